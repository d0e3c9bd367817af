/*
 * Lets the GPS service keep its preferences in the program's settings by forwarding its key
 * interface to a single TRegKey opened on KelvorKey.
 */
#include "app/UGpsPrefs.h"

#include "platform/USettingsStore.h"

namespace {
class TGpsSettingsKey : public TGpsPrefsKey
{
public:
    bool Open(bool AWrite) override
    {
        // The reason text is dropped here, because the interface reports only whether the key
        // opened.
        QString Why;
        return FKey.OpenUser(KelvorKey, AWrite, Why);
    }
    bool ReadString(const QString &AName, QString &AValue) override { return FKey.ReadString(AName, AValue); }
    bool ReadInteger(const QString &AName, int &AValue) override { return FKey.ReadInteger(AName, AValue); }
    void WriteString(const QString &AName, const QString &AValue) override { FKey.WriteString(AName, AValue); }
    void WriteInteger(const QString &AName, int AValue) override { FKey.WriteInteger(AName, AValue); }
    void Close() override { FKey.Close(); }

private:
    TRegKey FKey;
};
}  // namespace

std::unique_ptr<TGpsPrefsKey> NewGpsSettingsKey()
{
    return std::make_unique<TGpsSettingsKey>();
}
