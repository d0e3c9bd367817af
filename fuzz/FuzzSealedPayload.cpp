// Sealed payloads and AUTH lines come from anyone who can reach the data port: opening and
// checking them must never crash. Each input is tried as it stands, then sealed as the inner
// part of a payload for this station's temporary key (so the signature and stamp readers are
// reached), and now and then signed with the station key as a stamp and content (so the checks
// behind the signature are reached too). The same goes for AUTH lines: the input split at its
// first line feed into the AUTH line and the header.

#include "fuzz/FuzzHome.h"
#include "net/UChatCore.h"

#include "net/UCrypto.h"
#include "net/UForwardSecrecy.h"
#include "net/UIdentity.h"
#include "net/UPeerTrust.h"
#include "net/UReplayGuard.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

const QString StationGuid = QStringLiteral("{F0220000-0000-0000-0000-000000000001}");
const QString SenderGuid = QStringLiteral("{F0220000-0000-0000-0000-000000000002}");

QTemporaryDir *Home = nullptr;
std::unique_ptr<TChatEngine> Engine;
QByteArray MessageKey;
unsigned Runs = 0;

QByteArray Len16(const QByteArray &ABytes)
{
    QByteArray Out;
    PackLen16(ABytes.left(65535), Out);
    return Out;
}

// AInner as the sealed part of a payload wrapped for this station's newest temporary key.
QByteArray SealedForMe(const QByteArray &AInner)
{
    return Len16(SealToTempKey(CurrentTempPublic(), MessageKey)) + AesGcmEncrypt(AInner, MessageKey);
}

// The input's first line as the stamp, the rest as the content, signed as a sender signs.
QByteArray SignedInner(const QByteArray &AInput)
{
    const qsizetype Lf = AInput.indexOf('\n');
    const QByteArray Stamp = Len16(Lf < 0 ? AInput : AInput.left(Lf));
    const QByteArray Content = Lf < 0 ? QByteArray() : AInput.mid(Lf + 1);
    return Len16(SignData(Stamp + Content)) + Stamp + Content;
}

}  // namespace

// A private home with a user key and machine id, an identity and a temporary key; the user's
// own settings and data are never touched. Pins and nonces stay in memory.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Home = MakeFuzzStation("fuzz_sealed_payload");
    LoadTrustStore(QString());
    LoadReplayStore(QString());
    QByteArray Old;
    CheckPeerKey(SenderGuid, IdentityPublicBlob(), Old);  // the sender is pinned to this station's key
    MessageKey = RandomBytes(32);
    Engine = std::make_unique<TChatEngine>("Fuzz", Home->filePath("received"), StationGuid, DataPort());
    std::atexit([] {
        Engine.reset();
        delete Home;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray Input(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    const bool Sign = ++Runs % 8 == 0;  // signing is slow: only now and then

    bool Ok = false;
    QString Why;
    Engine->OpenFromPeerWhy(SenderGuid, Input, Ok, Why);
    Engine->OpenFromPeerWhy(SenderGuid, SealedForMe(Input), Ok, Why);
    if (Sign)
        Engine->OpenFromPeer(SenderGuid, SealedForMe(SignedInner(Input)), Ok);

    const QString Text = QString::fromUtf8(Input);
    const qsizetype Lf = Text.indexOf(QLatin1Char('\n'));
    const QString Auth = Lf < 0 ? Text : Text.left(Lf);
    const QString Header = Lf < 0 ? QString() : Text.mid(Lf + 1);
    Engine->CheckAuth(Auth, Header, SenderGuid, Why);
    if (Sign) {
        // The first line as the stamp of an AUTH line signed over the rest.
        const QString Signed = QStringLiteral("AUTH\t") + EncodeBase64Text(Auth) + QLatin1Char('\t')
            + EncodeBase64Bytes(SignData(Auth.toUtf8() + '\n' + Header.toUtf8()));
        Engine->CheckAuth(Signed, Header, SenderGuid, Why);
    }
    return 0;
}
