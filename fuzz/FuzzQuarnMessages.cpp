// Opened remote-assistance messages of both directions: every decoder takes any payload, keeps
// its limits (32 monitors, 10,000 inputs of 20 bytes, 262,144 clipboard characters) and what it
// accepts encodes back to a payload that decodes to the same.

#include "assist/UQuarnStream.h"

#include <cstdint>
#include <cstdlib>

// Offers the same payload to each decoder in turn, with no type byte to choose one, so a single
// input may be accepted by several. Round trips compare decoded values and not bytes, which leaves
// room for payloads that differ from what the encoder would write.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray P(reinterpret_cast<const char *>(Data), qsizetype(Size));

    TQuarnState State;
    if (DecodeState(P, State)) {
        TQuarnState Back;
        if (!DecodeState(EncodeState(State), Back) || Back.Control != State.Control
            || Back.SecureDesktop != State.SecureDesktop || Back.Agent != State.Agent)
            std::abort();
    }
    TQuarnMonitors Monitors;
    if (DecodeMonitors(P, Monitors)) {
        if (Monitors.Monitors.size() > QuarnMaxMonitors)
            std::abort();
        TQuarnMonitors Back;
        // Only the number of monitors is compared after the round trip, not their contents.
        if (!DecodeMonitors(EncodeMonitors(Monitors), Back) || Back.Monitors.size() != Monitors.Monitors.size())
            std::abort();
    }
    TQuarnVideo Video;
    // Nine bytes precede the access unit: 109 bytes in must give 100 out. The subtraction is
    // signed, so accepting a payload shorter than nine bytes gives a negative size that nothing
    // matches, and aborts.
    if (DecodeVideo(P, Video) && Video.AccessUnit.size() != P.size() - 9)
        std::abort();
    QList<QByteArray> Records;
    if (DecodeInputRecords(P, Records)) {
        if (Records.size() > QuarnMaxInputs)
            std::abort();
        for (const QByteArray &R : Records)
            if (R.size() != QuarnInputRecordSize)
                std::abort();
        QList<QByteArray> Back;
        if (!DecodeInputRecords(EncodeInputRecords(Records), Back) || Back != Records)
            std::abort();
    }
    int Index = 0;
    if (DecodeMonitorIndex(P, Index)) {
        int Back = -1;
        if (!DecodeMonitorIndex(EncodeMonitorIndex(Index), Back) || Back != Index)
            std::abort();
    }
    (void)DecodeFlag(P);
    QString Text;
    // The limit counts UTF-16 units of the decoded text, not payload bytes.
    if (DecodeClipboard(P, Text) && Text.size() > QuarnClipboardMaxChars)
        std::abort();
    return 0;
}
