// Discovery datagrams come from anyone who can reach the discovery port: the receiver must
// never crash on any input, plain or sealed, signed or not. Two engines that never start (so
// nothing is bound): one without network keys, one with a key, each input going to one of them
// in turn; the keyed one also gets the input sealed under its key, and an input that looks like
// an announcement is also fed signed, so the checks behind the signature are reached.

#include "fuzz/FuzzHome.h"
#include "net/UChatCore.h"

#include "net/UForwardSecrecy.h"
#include "net/UIdentity.h"
#include "net/UPeerTrust.h"
#include "platform/userprotect.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

const QString StationGuid = QStringLiteral("{F0220000-0000-0000-0000-000000000001}");
const QString Passphrase = QStringLiteral("fuzz network");
// The sender's address stays empty: answers to pings are built but go nowhere.
const QString FromIP;

QTemporaryDir *Home = nullptr;
std::unique_ptr<TChatEngine> Plain;
std::unique_ptr<TChatEngine> Keyed;
QByteArray NetKey;
unsigned Runs = 0;

void MakeEngines()
{
    Plain.reset();
    Keyed.reset();
    LoadTrustStore(QString());  // pins in memory only, forgotten with the engines
    Plain = std::make_unique<TChatEngine>("Fuzz", Home->filePath("received"), StationGuid, DataPort());
    Keyed = std::make_unique<TChatEngine>("Fuzz", Home->filePath("received"), StationGuid, DataPort());
    Keyed->SetNetworkPassphrases({Passphrase});
}

// The input as an announcement of 17 fields signed by this process's key, which it carries.
QByteArray SignedVariant(const QByteArray &AInput)
{
    QStringList Fields = QString::fromUtf8(AInput).split(QLatin1Char('\t'));
    while (Fields.size() < 17)
        Fields << QString();
    Fields = Fields.mid(0, 16);
    Fields[13] = EncodeBase64Bytes(IdentityPublicBlob());
    const QString Body = Fields.join(QLatin1Char('\t'));
    return (Body + QLatin1Char('\t') + EncodeBase64Bytes(SignData(Body.toUtf8()))).toUtf8();
}

}  // namespace

// A private home with a user key and machine id, an identity and a temporary key; the user's
// own settings and data are never touched.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Home = MakeFuzzStation("fuzz_datagram");
    NetKey = DeriveNetworkKey(Passphrase);
    MakeEngines();
    std::atexit([] {
        Plain.reset();
        Keyed.reset();
        delete Home;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray Input(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    // The peer table and the refusal records grow with every new station id: start over now and then.
    if (++Runs % 4096 == 0)
        MakeEngines();
    TChatEngine &Engine = Runs % 2 == 0 ? *Plain : *Keyed;

    Engine.HandleDatagram(Input, FromIP, nullptr, false);
    Engine.HandleDatagram(Input, FromIP, nullptr, true);
    if (&Engine == Keyed.get())
        Engine.HandleDatagram(WrapDatagram(QString::fromUtf8(Input), NetKey), FromIP, nullptr, Runs % 4 == 1);
    if (Input.startsWith("CHATP2P1\t")) {
        const QByteArray Signed = SignedVariant(Input);
        Engine.HandleDatagram(&Engine == Keyed.get() ? WrapDatagram(QString::fromUtf8(Signed), NetKey) : Signed,
                              FromIP, nullptr, false);
    }
    return 0;
}
