// The decrypted text of a library file comes from anywhere: reading it must refuse or accept
// without crashing, and what it accepts keeps the file's limits.

#include "mapobjects/UMapObjects.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray Bytes(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    QList<TLibItem> Items;
    qint64 Version = -1;
    QString Why;
    if (ParseLibraryFile(Bytes, Items, Version, Why)) {
        if (Items.isEmpty() || Items.size() > LibraryFileMaxItems || Version < 0 || !Why.isEmpty())
            std::abort();
        for (const TLibItem &I : Items)
            if (I.Id.isEmpty() || I.Name.isEmpty() || I.Id.size() > 64 || I.Name.size() > 200)
                std::abort();
    } else if (!Items.isEmpty() || Why.isEmpty()) {
        std::abort();
    }
    return 0;
}
