// The viewer's handling of tile messages: any bytes as the zlib payload (inflated only up to its
// own header's bound) and as the plain tile payload painted into a picture, and the placement of
// a picture in a rectangle for sizes taken from the input.

#include "assist/UQuarnWatch.h"

#include <QImage>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray P(reinterpret_cast<const char *>(Data), qsizetype(Size));
    QImage Picture(7, 5, QImage::Format_RGB32);
    try {
        const QByteArray Plain = InflateTiles(P);
        ApplyTiles(Picture, Plain);
    } catch (const std::runtime_error &) {
        // ends the session
    }
    ApplyTiles(Picture, P);
    if (Picture.width() < 1 || Picture.height() < 1 || qint64(Picture.width()) * Picture.height() > QuarnPictureMaxPixels)
        std::abort();

    if (Size >= 12) {
        int16_t V[6];
        std::memcpy(V, Data, sizeof V);
        const QRect Rect(V[2], V[3], V[4], V[5]);
        for (TQuarnViewMode Mode : {rvmFitSmooth, rvmFitSharp, rvmActual}) {
            const TQuarnDrawPlace Place = QuarnDrawPlace(V[0], V[1], Rect, Mode);
            if (!Place.Dest.isEmpty()
                && (Place.Source.left() < 0 || Place.Source.top() < 0 || Place.Source.right() >= V[0]
                    || Place.Source.bottom() >= V[1] || Place.Dest.left() < Rect.left() || Place.Dest.top() < Rect.top()
                    || Place.Dest.right() > Rect.right() + 1 || Place.Dest.bottom() > Rect.bottom() + 1))
                std::abort();
        }
    }
    return 0;
}
