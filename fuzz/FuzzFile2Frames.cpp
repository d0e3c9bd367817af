// The FILE2 frame reader takes whatever a sender writes after a header that checks out: it must
// never crash, hang, leak, or write past the size the sender signed, whatever the frames say.
// Each input becomes one stream: a freshly signed header whose chunk count, size, CRC and
// SHA-256 follow from the input, then frames made of the input's records, fed to a file
// reception over a socket pair in this process (no network). Saved files are removed after each.
//
// Input: byte 0 bends the header (bit 0: one chunk more announced, bit 1: one byte less, bit 2:
// seven bytes more, bit 3: no "crc", bit 4: the SHA-256 of nothing); then records of a kind
// byte, a 2-byte little-endian length and that many bytes. Kind % 4: 0 the bytes as a plain
// chunk; 1 compressed, flag 1; 2 sealed as they are with flag 1 (garbage to inflate); 3 written
// as they are, unsealed (garbage framing). Kinds 0 and 1 make up the file the header describes.

#include "fuzz/FuzzHome.h"
#include "net/UChatCore.h"
#include "net/UChatFiles.h"

#include "net/UCompression.h"
#include "net/UCrypto.h"
#include "net/UForwardSecrecy.h"
#include "net/UPeerTrust.h"
#include "net/UReplayGuard.h"
#include "tests/net/File2Feed.h"
#include "tests/support/File2Writer.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

QTemporaryDir *Home = nullptr;
std::unique_ptr<TFileReception> Receiver;  // reads the streams, for the station ReceiverGuid
std::unique_ptr<TChatEngine> Sender;       // signs the headers; never started
QString ReceiverGuid;
QString Received;
// What the reception hands on is looked at, so the copies it makes are used.
std::atomic<qint64> Sink{0};

// The stream of one input: the header line and the bytes after it; the size it announces.
qint64 MakeStream(const QByteArray &AInput, QString &AHeader, QByteArray &ABody)
{
    const int Bends = AInput.isEmpty() ? 0 : uchar(AInput.at(0));
    const QByteArray Key = RandomBytes(32);
    TFile2Description File{QStringLiteral("g"), QStringLiteral("m"), QStringLiteral("fuzz.bin"), 0, 0, {}, {}};
    TFileDigest Digest;
    for (qsizetype At = 1; At + 3 <= AInput.size();) {
        const int Kind = uchar(AInput.at(At)) % 4;
        const qsizetype Length = uchar(AInput.at(At + 1)) | (uchar(AInput.at(At + 2)) << 8);
        const QByteArray Bytes = AInput.mid(At + 3, Length);
        At += 3 + Length;
        ++File.Chunks;
        if (Kind == 3) {
            ABody += Bytes;
            continue;
        }
        if (Kind != 2) {
            Digest.Add(Bytes.constData(), Bytes.size());
            File.Size += Bytes.size();
        }
        QByteArray Frame = File2Frame(Kind == 1 ? ZCompress(Bytes) : Bytes, Key, false);
        if (Kind != 0)
            Frame[7] = 1;  // the flag's low byte
        ABody += Frame;
    }
    File.Chunks += Bends & 1;
    File.Size += (Bends & 4 ? 7 : 0) - (Bends & 2 ? 1 : 0);
    File.Crc = Bends & 8 ? QString() : Digest.CrcHex();
    File.Sha = Digest.ShaHex();
    if (Bends & 16)
        File.Sha = TFileDigest().ShaHex();
    AHeader = File2Header(*Sender, ReceiverGuid, File, SealToTempKey(CurrentTempPublic(), Key), TFileFaults());
    return File.Size;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Home = MakeFuzzStation("fuzz_file2_frames");
    LoadTrustStore(QString());   // pins in memory only
    LoadReplayStore(QString());  // nonces in memory only
    Received = Home->filePath("received");
    if (!QDir().mkpath(Received))
        std::abort();
    ReceiverGuid = NewGuidText();
    TFileReceptionEnv Station;
    Station.MyGuid = [] { return ReceiverGuid; };
    Station.ReceiveDir = [] { return Received; };
    Station.Log = [](const QString &S) { Sink += S.size(); };
    Station.Stage = [](TWorkStage S) { Sink += S; };
    Station.OpenSealed = [](const QString &, const QByteArray &, bool &AOk) {  // FILE only
        AOk = false;
        return QByteArray();
    };
    Station.Received = [](const TIncomingChatMsg &M, bool) { Sink += M.SavedPath.size() + M.MsgId.size(); };
    Receiver = std::make_unique<TFileReception>(std::move(Station));
    Sender = std::make_unique<TChatEngine>("Sender", Home->filePath("sent"), QString(), 0);
    QByteArray Old;
    if (CheckPeerKey(Sender->MyGuid(), IdentityPublicBlob(), Old) != pkcFirstPinned)
        std::abort();
    std::atexit([] {
        Receiver.reset();
        Sender.reset();
        delete Home;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray Input(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    QString Header;
    QByteArray Body;
    const qint64 Announced = MakeStream(Input, Header, Body);
    if (!FeedFile2(*Receiver, Header, Body))
        std::abort();
    const QDir Dir(Received);
    for (const QString &Name : Dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        // A file is kept only whole: exactly the size the header claims.
        if (QFileInfo(Dir.filePath(Name)).size() != Announced)
            std::abort();
        QFile::remove(Dir.filePath(Name));
    }
    // The input's nonce is never seen again; forgetting it now keeps the run free of what
    // looks like a leak to the fuzzer (which then searches every run for one).
    LoadReplayStore(QString());
    return 0;
}
