// A GPS receiver is outside input: whatever bytes come from the serial port, the line
// assembler and the sentence handler must not crash, and no sentence, corrupt or not, may leave
// the fix with a latitude beyond 90° or a longitude beyond 180°.

#include "map/UGpsSerial.h"

#include <QCoreApplication>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {
void CheckFix(const TGpsFix &AFix)
{
    if (!(std::abs(AFix.Lat) <= 90) || !(std::abs(AFix.Lon) <= 180) || AFix.SentencesSeen < 0)
        std::abort();
    if (AFix.HasCourse && !(AFix.CourseDeg >= 0 && AFix.CourseDeg < 360))
        std::abort();
    if (AFix.HasMagVar && !(std::abs(AFix.MagVarDeg) <= 180))
        std::abort();
    if (AFix.Quality < gfqInvalid || AFix.Quality > gfqSimulation)
        std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int Argc = 1;
    static char *Argv[] = {const_cast<char *>("fuzz_gps_nmea"), nullptr};
    new QCoreApplication(Argc, Argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const char *Bytes = reinterpret_cast<const char *>(Data);
    // The bytes as the port brings them, in two reads split in the middle; never started, so
    // no thread and no port.
    {
        TGpsSerialReader Reader(QStringLiteral("fuzz"), 4800);
        Reader.HandleBytes(Bytes, qsizetype(Size / 2));
        Reader.HandleBytes(Bytes + Size / 2, qsizetype(Size - Size / 2));
        CheckFix(Reader.CurrentFix());
    }
    // The same bytes as one line.
    {
        TGpsSerialReader Reader(QStringLiteral("fuzz"), 4800);
        Reader.HandleSentence(QByteArray(Bytes, qsizetype(Size)));
        CheckFix(Reader.CurrentFix());
    }
    // The queued fix deliveries went with the readers.
    QCoreApplication::sendPostedEvents();
    return 0;
}
