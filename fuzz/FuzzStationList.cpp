// A station list reaches this station as a file in a chat, from any station: the check that
// recognises it, its tolerant reader and the import into the engine's remote stations must
// never crash, hang or leak, and take only IPv4 addresses. Each input is taken twice: as it is,
// and as a text made of the list's own pieces (a byte below the number of pieces stands for one:
// attributes, tags, comments, references, the mark, addresses), so that short inputs reach deep.
// Each text is read, saved as a received file and checked, then saved behind the list's mark
// (so that it is recognised) and imported into an engine that knows a station at one address.
//
// The engine is never started, so nothing is sent; still, like every target that makes an
// engine, it runs only in a network namespace of its own.

#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzStation.h"

#include "app/UStationImport.h"
#include "net/UChatCore.h"
#include "net/UPeerTrust.h"
#include "net/UReplayGuard.h"
#include "platform/netaddr.h"
#include "tools/UStationList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

#include <memory>

namespace {

const QString KnownGuid = QStringLiteral("{F0230000-0000-4000-8000-000000000001}");
const QString KnownAddress = QStringLiteral("10.77.0.1");
const QByteArray Mark = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- Kelvor station list. -->\r\n";

QTemporaryDir *Home = nullptr;
QTemporaryDir *Files = nullptr;  // the received files, in memory where possible
std::unique_ptr<TChatEngine> Engine;
qint64 Sink = 0;

const char *const Pieces[] = {
    "address=\"", "address='", "ip=\"", "ip='", " address = ", "<address>", "</address>", "<station ", "/>",
    "\"", "'", " ", "\r\n", "\t", "<!--", "-->", "<!", "--", "<?xml version=\"1.0\"?>",
    "<!-- Kelvor station list.", "\xEF\xBB\xBF", "&amp;", "&lt;", "&gt;", "&quot;", "&apos;", "&#49;",
    "10.77.0.1", "127.0.0.1", "10.0.0.", "192.168.1.", "255", "256", ".", "0", "1",
};
constexpr int PieceCount = int(sizeof(Pieces) / sizeof(Pieces[0]));

QByteArray FromPieces(const QByteArray &AInput)
{
    QByteArray Text;
    for (const char C : AInput) {
        const auto Byte = static_cast<unsigned char>(C);
        if (Byte < PieceCount)
            Text += Pieces[Byte];
        else
            Text += C;
    }
    return Text;
}

// A trimmed dotted IPv4 address, its value in AValue.
bool IsIPv4(const QString &AText, quint32 &AValue)
{
    return !AText.isEmpty() && AText == TrimText(AText) && ParseIPv4(AText, AValue);
}

void Save(const QString &APath, const QByteArray &ABytes)
{
    QFile File(APath);
    if (!File.open(QIODevice::WriteOnly | QIODevice::Truncate) || File.write(ABytes) != ABytes.size())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    RequireOwnNetNamespace("fuzz_station_list", "makes a station");
    Home = MakeFuzzStation("fuzz_station_list");
    LoadTrustStore(QString());  // pins in memory only
    LoadReplayStore(QString());
    TChatTimings Timings;
    Timings.DropAfterSec = 1000000;  // the known station stays known however long the run
    Engine = std::make_unique<TChatEngine>("Fuzz", Home->filePath("received"), QString(), 0, Timings);
    // A station heard at one address, so that a list naming it meets the checks for known stations.
    Engine->HandleDatagram(SignedAnnouncement(KnownGuid, 9).toUtf8(), KnownAddress, nullptr, false);
    TPeerInfo Known;
    if (!Engine->TryGetPeer(KnownGuid, Known))
        std::abort();
    Files = QDir(QStringLiteral("/dev/shm")).exists()
                ? new QTemporaryDir(QStringLiteral("/dev/shm/fuzz_station_list-XXXXXX"))
                : new QTemporaryDir(Home->filePath("files-XXXXXX"));
    if (!Files->isValid())
        std::abort();
    std::atexit([] {
        Engine.reset();
        delete Files;
        delete Home;
    });
    return 0;
}

namespace {

// The addresses the reader takes from AText: as many as it says, each a trimmed IPv4 address.
QStringList ReadAddresses(const QString &AText)
{
    QStringList Addresses;
    int Invalid = -1;
    const int Count = ParseStationListXml(AText, Addresses, Invalid);
    quint32 Value = 0;
    if (Count != Addresses.size() || Invalid < 0)
        std::abort();
    for (const QString &Address : Addresses)
        if (!IsIPv4(Address, Value))
            std::abort();
    return Addresses;
}

// One text through the reader, the recognition of a received file and the import.
void Check(const QByteArray &ABytes)
{
    const auto Log = [](const QString &ALine) { Sink += ALine.size(); };
    ReadAddresses(QString::fromUtf8(ABytes));

    // As a received file: recognised or not, whatever it holds.
    const QString Received = Files->filePath("received.xml");
    Save(Received, ABytes);
    Sink += IsStationListFile(Received, QStringLiteral("Fuzz"), Log);

    // Behind the mark: always a list, imported into the remote stations as they were.
    const QByteArray Listed = Mark + ABytes;
    const QString Marked = Files->filePath("marked.xml");
    Save(Marked, Listed);
    if (!Engine->GetRemoteStations().isEmpty())
        Engine->SetRemoteStations({});
    QString Message;
    if (!ImportStationList(*Engine, Marked, QStringLiteral("Fuzz"), false, Message, Log) || Message.isEmpty())
        std::abort();
    // Only addresses the list holds, each once, never this computer's own.
    const QStringList Addresses = ReadAddresses(QString::fromUtf8(Listed));
    QStringList Remote = Engine->GetRemoteStations();
    if (Remote.removeDuplicates() != 0)
        std::abort();
    quint32 Value = 0;
    for (const QString &Address : Remote)
        if (!Addresses.contains(Address) || !IsIPv4(Address, Value) || (Value >> 24) == 127)
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray Input(reinterpret_cast<const char *>(Data), static_cast<qsizetype>(Size));
    Check(Input);
    Check(FromPieces(Input));
    return 0;
}
