// Cards arrive from any station and lie on disk as .card files: whatever the text, parsing must
// not crash, and a card it accepts must keep the limits the rest of the file share relies on.

#include "share/UFileShare.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QString Text = QString::fromUtf8(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    TShareEntry Entry;
    if (!ParseCard(Text, Entry))
        return 0;
    // An accepted card names files by its id and makes a downloader keep PieceCount hashes.
    if (Entry.FileId.size() != 32 || Entry.PieceSize != SharePieceSize || Entry.PieceCount < 1 ||
        Entry.PieceCount > ShareMaxCardSize / SharePieceSize || Entry.Size > ShareMaxCardSize)
        std::abort();
    for (const QChar C : Entry.FileId)
        if (!((C >= '0' && C <= '9') || (C >= 'a' && C <= 'f')))
            std::abort();
    // What is stored parses back to the same file.
    TShareEntry Again;
    if (!ParseCard(SignedCardText(Entry), Again) || Again.FileId != Entry.FileId || Again.Size != Entry.Size ||
        Again.FileName != Entry.FileName || Again.Signature != Entry.Signature)
        std::abort();
    return 0;
}
