// A known pattern painted over the root window of a test's own X server, for grabs to be checked
// byte for byte.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

// Paints AW x AH pixels from the top-left of the root window; the expected BGRA bytes (the
// fourth byte 0).
inline std::vector<uint8_t> PaintRootPattern(Display *AX, int AW, int AH)
{
    std::vector<uint8_t> Want(size_t(AW) * AH * 4, 0);
    char *Data = static_cast<char *>(std::malloc(Want.size()));
    XImage *Image = XCreateImage(AX, DefaultVisual(AX, 0), 24, ZPixmap, 0, Data, AW, AH, 32, 0);
    for (int Y = 0; Y < AH; ++Y)
        for (int X = 0; X < AW; ++X) {
            const unsigned long R = (X * 3 + Y) & 0xFF, G = (Y * 5 + (X >> 2)) & 0xFF, B = (X ^ Y) & 0xFF;
            XPutPixel(Image, X, Y, (R << 16) | (G << 8) | B);
            uint8_t *W = Want.data() + (size_t(Y) * AW + X) * 4;
            W[0] = uint8_t(B);
            W[1] = uint8_t(G);
            W[2] = uint8_t(R);
        }
    XPutImage(AX, DefaultRootWindow(AX), DefaultGC(AX, 0), Image, 0, 0, 0, 0, AW, AH);
    XDestroyImage(Image);  // frees Data too
    XSync(AX, False);
    return Want;
}
