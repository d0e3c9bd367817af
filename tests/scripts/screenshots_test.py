#!/usr/bin/env python3
"""scripts/screenshots on a build: one small producer run under Xvfb must give its pictures in
the folder named, each with something drawn on it (anti-aliased text and shapes, not one flat
colour); a filter that names no test fails the run.

Usage: screenshots_test.py SCREENSHOTS_SCRIPT BUILD_DIR
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

PRODUCER = "MessageList.Screenshots"
PICTURES = ["messages-chat.png", "messages-green.png", "pinned-chat.png", "pinned-green.png"]


def png_colours(path, limit):
    """The distinct colours of an 8-bit, non-interlaced RGB or RGBA PNG, counted up to limit."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour_type, _, _, interlace = header
    if depth != 8 or colour_type not in (2, 6) or interlace:
        raise ValueError(f"{path}: depth {depth}, colour type {colour_type}, interlace {interlace}")
    step = 3 if colour_type == 2 else 4
    stride = width * step
    raw = zlib.decompress(idat)
    previous = bytearray(stride)
    colours = set()
    for row in range(height):
        kind = raw[row * (stride + 1)]
        line = bytearray(raw[row * (stride + 1) + 1:(row + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up = previous[i]
            corner = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        for i in range(0, stride, step):
            colours.add(bytes(line[i:i + step]))
        if len(colours) >= limit:
            break
        previous = line
    return len(colours)


def main():
    script, build = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        pictures = os.path.join(tmp, "pictures")
        run = subprocess.run(["bash", script, build, pictures, PRODUCER], capture_output=True, text=True,
                             timeout=300)
        if run.returncode != 0:
            failures.append(f"{PRODUCER}: exit {run.returncode}\n{run.stdout}{run.stderr}")
        elif f"{len(PICTURES)} picture(s) from 1 test(s) in {pictures}" not in run.stdout:
            failures.append(f"{PRODUCER}: the folder and the count are not said\n{run.stdout}")
        for name in PICTURES:
            path = os.path.join(pictures, name)
            if not os.path.exists(path):
                failures.append(f"{name} was not made")
            elif png_colours(path, 64) < 64:
                failures.append(f"{name} is (nearly) blank")

        none = subprocess.run(["bash", script, build, pictures, "NoSuchSuite.NoSuchTest"], capture_output=True,
                              text=True, timeout=300)
        if none.returncode == 0 or "no test of" not in none.stderr:
            failures.append(f"a filter that names no test: exit {none.returncode}\n{none.stdout}{none.stderr}")
    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
