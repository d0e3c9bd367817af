#!/usr/bin/env python3
"""scripts/check-floors on small planted trees: each case is a source tree with a build folder
whose compile_commands.json is a copy of the real build's commands naming the planted files and
whose kelvor-links.json declares the links between the planted libraries, and the offending
lines the script must print (none: it must pass).

Usage: check_floors_test.py CHECK_FLOORS REAL_BUILD_DIR
"""
import json
import os
import re
import shlex
import subprocess
import sys
import tempfile

# Present in every case: one file pair of each floor, keyed by the target that compiles the .cpp.
BASE = {
    "platform/safefile": ("kelvor_platform", ""),
    "net/UNetThing": ("kelvor_net", '#include "platform/safefile.h"\n'),
    "chat/UChatThing": ("kelvor_chat", '#include "net/UNetThing.h"\n'),
    "chat/UChatDlg": ("kelvor_chat_ui", '#include <QDialog>\n#include "ui/UMsgDlg.h"\n'),
    "ui/UMsgDlg": ("kelvor_ui", '#include <QDialog>\n#include "net/UNetThing.h"\n'),
    "window/Unit1": ("kelvor_window", '#include "chat/UChatDlg.h"\n#include "ui/UMsgDlg.h"\n'),
}
# The links of those libraries, {target: ([PUBLIC], [PRIVATE])}; a case adds or replaces entries.
BASE_LINKS = {
    "kelvor_platform": ([], []),
    "kelvor_net": (["kelvor_platform"], []),
    "kelvor_chat": (["kelvor_net"], []),
    "kelvor_chat_ui": (["kelvor_chat", "kelvor_ui"], []),
    "kelvor_ui": (["kelvor_net", "kelvor_platform"], []),
    "kelvor_window": (["kelvor_ui", "kelvor_chat_ui"], []),
}

# (name, {planted file: (target compiling it or None for a header, text)}, expected lines)
# The planted text starts on line 2 of its file.
CASES = [
    ("a core includes the drawing kit",
     {"chat/UPlanted.cpp": ("kelvor_chat", '#include "ui/UMsgDlg.h"\n')},
     ['chat/UPlanted.cpp:2: includes "ui/UMsgDlg.h" (floor ui above this file\'s: core (kelvor_chat))']),
    ("a core includes Qt Widgets",
     {"chat/UPlanted.cpp": ("kelvor_chat", "#include <QWidget>\n")},
     ["chat/UPlanted.cpp:2: includes <QWidget> (Qt Widgets below the ui floor: this file is core (kelvor_chat))"]),
    ("the service's programs have no windows",
     {"service/UServiceMain.cpp": ("kelvor-service", '#include <QApplication>\n#include "net/UNetThing.h"\n')},
     ["service/UServiceMain.cpp:2: includes <QApplication> (Qt Widgets below the ui floor: this file is core "
      "(kelvor-service))"]),
    ("a core includes Qt Core, Qt Gui (also Qt Widgets' forwarding header) and lower floors",
     {"chat/UPlanted.cpp": ("kelvor_chat", "#include <QImage>\n#include <QAction>\n#include <qaction.h>\n"
                            '#include "net/UNetThing.h"\n#include "platform/safefile.h"\n'
                            '#include "chat/UChatThing.h"\n')},
     []),
    ("a subsystem's windows include the kit, Qt Widgets and each other",
     {"chat/UPlanted.cpp": ("kelvor_chat_ui", '#include <QWidget>\n#include "ui/UMsgDlg.h"\n'
                            '#include "chat/UChatDlg.h"\n'),
      "share/UShareDlg.cpp": ("kelvor_share_ui", '#include "chat/UChatDlg.h"\n')},
     []),
    ("net includes a subsystem core",
     {"net/UPlanted.cpp": ("kelvor_net", '#include "chat/UChatThing.h"\n')},
     ['net/UPlanted.cpp:2: includes "chat/UChatThing.h" (floor core above this file\'s: net (kelvor_net))']),
    ("the kit includes a subsystem's windows",
     {"ui/UPlanted.cpp": ("kelvor_ui", '#include "chat/UChatDlg.h"\n')},
     ['ui/UPlanted.cpp:2: includes "chat/UChatDlg.h" (floor _ui above this file\'s: ui (kelvor_ui))']),
    ("a subsystem's windows include window/",
     {"chat/UPlanted.cpp": ("kelvor_chat_ui", '#include "window/Unit1.h"\n')},
     ['chat/UPlanted.cpp:2: includes "window/Unit1.h" (only window/ includes window/: this file is _ui (kelvor_chat_ui))']),
    ("a window file compiled into a core library",
     {"window/UPlanted.cpp": ("kelvor_chat", '#include "chat/UChatDlg.h"\n')},
     ['window/UPlanted.cpp:2: includes "chat/UChatDlg.h" (floor _ui above this file\'s: core (kelvor_chat))']),
    ("a header takes the floor of its .cpp",
     {"chat/UPlanted.h": (None, "#include <QDialog>\n"),
      "chat/UPlanted.cpp": ("kelvor_chat", '#include "chat/UPlanted.h"\n'),
      "map/UMapDlg.h": (None, "#include <QDialog>\n"),
      "map/UMapDlg.cpp": ("kelvor_map_ui", '#include "map/UMapDlg.h"\n')},
     ["chat/UPlanted.h:2: includes <QDialog> (Qt Widgets below the ui floor: this file is core (kelvor_chat))"]),
    ("a header without a .cpp is core when a core includes it",
     {"chat/UDlgParts.h": (None, "#include <QLabel>\n"),
      "chat/UPlanted.cpp": ("kelvor_chat", '#include "chat/UDlgParts.h"\n'),
      "chat/UPlantedDlg.cpp": ("kelvor_chat_ui", '#include "chat/UDlgParts.h"\n')},
     ["chat/UDlgParts.h:2: includes <QLabel> (Qt Widgets below the ui floor: this file is core "
      "(included by chat/UPlanted.cpp))"]),
    ("a header without a .cpp that only windows include belongs to them",
     {"chat/UDlgParts.h": (None, '#include <QLabel>\n#include "ui/UMsgDlg.h"\n'),
      "chat/UPlantedDlg.cpp": ("kelvor_chat_ui", '#include "chat/UDlgParts.h"\n')},
     []),
    ("a header of ui/ without a .cpp is on the ui floor",
     {"ui/UKitParts.h": (None, "#include <QWidget>\n"),
      "chat/UPlanted.cpp": ("kelvor_chat", '#include "ui/UKitParts.h"\n')},
     ['chat/UPlanted.cpp:2: includes "ui/UKitParts.h" (floor ui above this file\'s: core (kelvor_chat))']),
    ("tests, fuzz targets and benchmarks are not checked",
     {"tests/chat/UPlantedTest.cpp": ("test_chat", '#include "window/Unit1.h"\n#include <QWidget>\n'),
      "tests/support/Kit.cpp": ("kelvor_testsupport", '#include "window/Unit1.h"\n'),
      "bench/BenchPlanted.cpp": ("bench_planted", '#include "window/Unit1.h"\n')},
     []),
    ("a core includes a test kit",
     {"tests/support/Kit.h": (None, ""),
      "chat/UPlanted.cpp": ("kelvor_chat", '#include "tests/support/Kit.h"\n')},
     ['chat/UPlanted.cpp:2: includes "tests/support/Kit.h" (tests are no floor: this file is core (kelvor_chat))']),
    ("a core file reached through a unity source",
     {"chat/UPlanted.cpp": ("unity:kelvor_chat", '#include "ui/UMsgDlg.h"\n#include <QWidget>\n')},
     ['chat/UPlanted.cpp:2: includes "ui/UMsgDlg.h" (floor ui above this file\'s: core (kelvor_chat))',
      "chat/UPlanted.cpp:3: includes <QWidget> (Qt Widgets below the ui floor: this file is core (kelvor_chat))"]),
]

# The ranks of the cores, the declared links and circles between libraries:
# (name, {planted file: (target or None, text)}, {target: ([PUBLIC], [PRIVATE])}, expected lines)
APP_PAIR = {"app/UAppThing.h": (None, '#include "chat/UChatThing.h"\n'),
            "app/UAppThing.cpp": ("kelvor_app", '#include "app/UAppThing.h"\n')}
MAP_PAIR = {"map/UMapThing.h": (None, ""), "map/UMapThing.cpp": ("kelvor_map", '#include "map/UMapThing.h"\n')}
SHARE_PAIR = {"share/UShareThing.h": (None, ""),
              "share/UShareThing.cpp": ("kelvor_share", '#include "chat/UChatThing.h"\n')}
TASK_PAIR = {"tasks/UTaskThing.h": (None, ""),
             "tasks/UTaskThing.cpp": ("kelvor_tasks", '#include "share/UShareThing.h"\n')}
LINK_CASES = [
    ("the cores include and link down their ranks, each through a declared link",
     {**APP_PAIR, **MAP_PAIR, **SHARE_PAIR, **TASK_PAIR,
      "media/UCodec.cpp": ("kelvor_media", '#include "platform/safefile.h"\n'),
      "service/UServiceThing.cpp": ("kelvor_service", '#include "media/UCodec.h"\n#include "chat/UChatThing.h"\n'),
      "media/UCodec.h": (None, "")},
     {"kelvor_app": (["kelvor_chat", "kelvor_tasks"], []), "kelvor_map": (["kelvor_platform"], []),
      "kelvor_share": (["kelvor_chat"], []), "kelvor_tasks": (["kelvor_share"], []),
      "kelvor_media": ([], ["kelvor_platform"]),
      "kelvor_service": (["kelvor_media", "kelvor_chat"], [])},
     []),
    ("a chat -> app include",
     {**APP_PAIR, "chat/UPlanted.cpp": ("kelvor_chat", '#include "app/UAppThing.h"\n')},
     {"kelvor_app": (["kelvor_chat"], [])},
     ['chat/UPlanted.cpp:2: includes "app/UAppThing.h" (core kelvor_app ranks above this file\'s: kelvor_chat)']),
    ("a chat <-> share circle",
     {**SHARE_PAIR, "chat/UPlanted.cpp": ("kelvor_chat", '#include "share/UShareThing.h"\n')},
     {"kelvor_share": (["kelvor_chat"], []), "kelvor_chat": (["kelvor_net", "kelvor_share"], [])},
     ['chat/UPlanted.cpp:2: includes "share/UShareThing.h" (core kelvor_share ranks above this file\'s: kelvor_chat)',
      "chat/CMakeLists.txt: kelvor_chat links kelvor_share (core kelvor_share ranks above kelvor_chat)"]),
    ("a circle of includes between cores of one rank",
     {**SHARE_PAIR, **TASK_PAIR, "share/UPlanted.cpp": ("kelvor_share", '#include "tasks/UTaskThing.h"\n')},
     {"kelvor_share": (["kelvor_chat", "kelvor_tasks"], []), "kelvor_tasks": (["kelvor_share"], [])},
     ['circle between libraries: kelvor_share -> kelvor_tasks -> kelvor_share (share/UPlanted.cpp:2: includes '
      '"tasks/UTaskThing.h"; tasks/UTaskThing.cpp:2: includes "share/UShareThing.h")']),
    ("a circle of links alone, between windows",
     {},
     {"kelvor_chat_ui": (["kelvor_chat", "kelvor_ui", "kelvor_share_ui"], []), "kelvor_share_ui": ([], ["kelvor_chat_ui"])},
     ["circle between libraries: kelvor_chat_ui -> kelvor_share_ui -> kelvor_chat_ui (kelvor_chat_ui links "
      "kelvor_share_ui; kelvor_share_ui links kelvor_chat_ui)"]),
    ("an undeclared include, and one a PRIVATE link does not pass on",
     {**MAP_PAIR, "chat/UPlanted.cpp": ("kelvor_chat", '#include "map/UMapThing.h"\n'),
      "tasks/UTaskThing.cpp": ("kelvor_tasks", '#include "chat/UChatThing.h"\n#include "net/UNetThing.h"\n'
                                               '#include "map/UMapThing.h"\n'),
      "tasks/UTaskThing.h": (None, "")},
     {"kelvor_map": (["kelvor_platform"], []), "kelvor_share": (["kelvor_net"], ["kelvor_map"]),
      "kelvor_tasks": ([], ["kelvor_chat", "kelvor_share"])},
     ['chat/UPlanted.cpp:2: includes "map/UMapThing.h" (no declared link: kelvor_chat links neither kelvor_map nor '
      'a library that passes it on)',
      'tasks/UTaskThing.cpp:4: includes "map/UMapThing.h" (no declared link: kelvor_tasks links neither kelvor_map '
      'nor a library that passes it on)']),
    ("a circle of folders whose libraries keep the floors and ranks and make no circle",
     {"share/UShareKeys.h": (None, ""),
      "share/UShareKeys.cpp": ("kelvor_share", '#include "tasks/UTaskKeys.h"\n'),
      "tasks/UTaskKeys.h": (None, ""),
      "tasks/UTaskKeys.cpp": ("kelvor_tasks", '#include "tasks/UTaskKeys.h"\n'),
      "tasks/UTaskDlg.cpp": ("kelvor_tasks_ui", '#include "share/UShareKeys.h"\n#include "ui/UMsgDlg.h"\n')},
     {"kelvor_share": (["kelvor_net"], ["kelvor_tasks"]), "kelvor_tasks": (["kelvor_net"], []),
      "kelvor_tasks_ui": (["kelvor_ui"], ["kelvor_tasks", "kelvor_share"])},
     ['circle between folders: share/ -> tasks/ -> share/ (share/UShareKeys.cpp:2: includes "tasks/UTaskKeys.h"; '
      'tasks/UTaskDlg.cpp:2: includes "share/UShareKeys.h")']),
    ("a circle of folders made by links alone: a core links another folder's, whose windows link the first's",
     {},
     {"kelvor_share": (["kelvor_net"], ["kelvor_tasks"]), "kelvor_tasks": (["kelvor_net"], []),
      "kelvor_share_ui": (["kelvor_share", "kelvor_ui"], []),
      "kelvor_tasks_ui": (["kelvor_tasks", "kelvor_ui", "kelvor_share_ui"], [])},
     ["circle between folders: share/ -> tasks/ -> share/ (kelvor_share links kelvor_tasks; kelvor_tasks_ui "
      "links kelvor_share_ui)"]),
    ("a core without a rank",
     {"radar/URadar.cpp": ("kelvor_radar", '#include "net/UNetThing.h"\n')},
     {"kelvor_radar": (["kelvor_net"], [])},
     ["radar/CMakeLists.txt: kelvor_radar is a core without a rank (CORE_RANKS in scripts/check-floors)"]),
]


def real_command(real_build):
    """A real compile command of a core library: its Qt include folders are the installed ones."""
    with open(os.path.join(real_build, "compile_commands.json"), encoding="utf-8") as f:
        for entry in json.load(f):
            if "/kelvor_chat.dir/" in entry["command"] and entry["file"].endswith(".cpp"):
                return shlex.split(entry["command"])
    raise SystemExit(f"no kelvor_chat command in {real_build}/compile_commands.json")


def compile_entry(words, build, target, source):
    words = list(words)
    words[words.index("-o") + 1] = f"CMakeFiles/{target}.dir/{os.path.basename(source)}.o"
    words[words.index("-c") + 1] = source
    return {"directory": build, "command": shlex.join(words), "file": source}


def target_folder(target):
    """kelvor_chat_ui -> chat, kelvor-service -> service, kelvor_media -> media."""
    return "window" if target == "kelvor" else re.split(r"[_-]", target[len("kelvor_"):])[0]


def run_case(script, words, planted, links):
    with tempfile.TemporaryDirectory() as tmp:
        src, build = os.path.join(tmp, "src"), os.path.join(tmp, "build")
        os.makedirs(build)
        with open(os.path.join(build, "CMakeCache.txt"), "w") as cache:
            cache.write(f"CMAKE_HOME_DIRECTORY:INTERNAL={src}\n")
        files = {}
        for stem, (target, text) in BASE.items():
            files[stem + ".h"] = (None, "#pragma once\n" + text)
            files[stem + ".cpp"] = (target, f'#include "{stem}.h"\n')
        files.update({name: (target, "// planted\n" + text) for name, (target, text) in planted.items()})
        entries = []
        for name, (target, text) in files.items():
            path = os.path.join(src, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
            if target and target.startswith("unity:"):
                target = target.split(":", 1)[1]
                unity = os.path.join(build, "CMakeFiles", f"{target}.dir", "Unity", "unity_0_cxx.cxx")
                os.makedirs(os.path.dirname(unity), exist_ok=True)
                with open(unity, "w") as f:
                    f.write(f'/* generated by CMake */\n\n#include "{path}"\n')
                path = unity
            if target:
                entries.append(compile_entry(words, build, target, path))
        with open(os.path.join(build, "compile_commands.json"), "w") as f:
            json.dump(entries, f, indent=2)
        with open(os.path.join(build, "kelvor-links.json"), "w") as f:
            json.dump({target: {"folder": target_folder(target), "public": public, "private": private}
                       for target, (public, private) in {**BASE_LINKS, **links}.items()}, f, indent=2)
        result = subprocess.run([sys.executable, script, build], capture_output=True, text=True)
        return result.returncode, result.stdout.splitlines(), result.stderr


def main(argv):
    script, real_build = argv[1], argv[2]
    words = real_command(real_build)
    failures = 0
    for name, planted, links, expected in [(n, p, {}, e) for n, p, e in CASES] + LINK_CASES:
        code, lines, err = run_case(script, words, planted, links)
        want = 1 if expected else 0
        if code != want or lines != expected:
            failures += 1
            print(f"FAIL {name}: exit {code} (want {want})\n  printed: {lines}\n  wanted:  {expected}\n  {err}")
        else:
            print(f"ok   {name}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
