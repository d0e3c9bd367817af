// Task JSON arrives from other stations, drafts, templates and task files: whatever the text,
// reading must not crash, and what is read writes back to a text that reads to the same value.

#include "tasks/UTasks.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QString Text = QString::fromUtf8(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    TaskFieldsFromJsonText(Text);
    TJsonValue Value;
    if (!ReadJson(Text, Value))
        return 0;
    const QString Written = WriteJson(Value);
    for (const QChar C : Written)
        if (C.unicode() < 0x20 || C.unicode() > 0x7F)
            std::abort();  // the written form is pure ASCII
    TJsonValue Again;
    if (!ReadJson(Written, Again) || WriteJson(Again) != Written)
        std::abort();
    if (Value.IsObject()) {
        TTask Task;
        DecodeTaskJson(Value, Task);
        TTask Back;
        TJsonValue Encoded;
        if (!ReadJson(WriteJson(EncodeTaskJson(Task)), Encoded))
            std::abort();
        DecodeTaskJson(Encoded, Back);
        if (Back.Title != Task.Title || Back.Fields.size() != Task.Fields.size() || Back.Category != Task.Category)
            std::abort();
        double Lat = 0, Lon = 0;
        for (const TTaskField &F : Task.Fields)
            TaskFieldLatLon(F, Lat, Lon);
        IsoUtcToLocalText(Task.CreatedUtc);
    }
    return 0;
}
