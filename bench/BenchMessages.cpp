// Chat messages between two real stations, run by hand: station A sends N messages (1,000 by
// default) to station B, each station on a computer of its own (a lab host on one bridge, inside
// this program's private network namespace). Measured twice: paced (the next message leaves when
// the last receipt is back: the latency of one message) and as a burst (all queued at once:
// messages per second). Latency runs from the moment A's writer is called to B's chat event and
// to A's delivered event, on the monotonic clock every station stamps its events with. The CPU
// the two stations use per message is set beside the cost of the primitives each message pays,
// measured here in-process with the real routines: RSA signatures, the ECDH of a temporary-key
// wrapping, and AES-GCM. The burst's rate at B is set against the one-core crypto bound (one
// message per the slower side's crypto time) and the targets: >= 80 % of that bound, every
// message arriving, and a paced p99 from the send to B's chat event under 50 ms; the exit status
// is 0 only when all three are met.
//
//   bench_messages [--messages N] [--text-bytes B]
//
// Outside a private namespace it re-runs itself under `unshare --net`; it never starts a station
// on the machine's own networks.

#include "net/UCrypto.h"
#include "net/UForwardSecrecy.h"
#include "net/UIdentity.h"
#include "tests/support/NetLab.h"
#include "tests/support/NetNamespace.h"
#include "tests/support/StationProcess.h"

#include <QCommandLineParser>
#include <QFile>
#include <QCoreApplication>
#include <QHash>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

QString Guid(int N)
{
    return QString("{BE4C0000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

// Per message id: when A's writer was called, when B raised the message, when A had the receipt.
struct TTimes
{
    double Sent = 0;
    double Chat = 0;
    double Delivered = 0;
};

// Collects the times of the messages with ids starting AFrom from the events of A and B.
void CollectTimes(const TStationProcess &AA, const TStationProcess &AB, int AFromA, int AFromB,
                  QHash<QString, TTimes> &ATimes, const QStringList &AIds)
{
    for (int I = AFromB; I < AB.EventCount(); ++I) {
        const QJsonObject &E = AB.Events().at(I);
        if (E.value("event").toString() == "chat" && ATimes.contains(E.value("msgId").toString()))
            ATimes[E.value("msgId").toString()].Chat = E.value("at").toDouble();
    }
    int Next = 0;  // "sent" events come in the order the commands were written
    for (int I = AFromA; I < AA.EventCount(); ++I) {
        const QJsonObject &E = AA.Events().at(I);
        const QString Name = E.value("event").toString();
        if (Name == "sent" && Next < AIds.size())
            ATimes[AIds.at(Next++)].Sent = E.value("at").toDouble();
        else if (Name == "delivered" && ATimes.contains(E.value("msgId").toString()))
            ATimes[E.value("msgId").toString()].Delivered = E.value("at").toDouble();
    }
}

constexpr double TargetShareOfBound = 0.80;
constexpr double TargetPacedP99Ms = 50.0;

double Percentile(std::vector<double> AValues, double AP)
{
    if (AValues.empty())
        return 0;
    std::sort(AValues.begin(), AValues.end());
    const size_t At = std::min(AValues.size() - 1, size_t(AP / 100.0 * double(AValues.size())));
    return AValues[At];
}

// The p99 of send -> B's chat event.
double PrintLatencies(const char *ATitle, const QHash<QString, TTimes> &ATimes)
{
    std::vector<double> ToChat, ToReceipt;
    for (const TTimes &T : ATimes) {
        if (T.Sent > 0 && T.Chat > 0)
            ToChat.push_back(T.Chat - T.Sent);
        if (T.Sent > 0 && T.Delivered > 0)
            ToReceipt.push_back(T.Delivered - T.Sent);
    }
    std::printf("  %s: send -> B's chat event    p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  (%zu messages)\n", ATitle,
                Percentile(ToChat, 50), Percentile(ToChat, 99), Percentile(ToChat, 100), ToChat.size());
    std::printf("  %s: send -> A's receipt       p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  (%zu receipts)\n", ATitle,
                Percentile(ToReceipt, 50), Percentile(ToReceipt, 99), Percentile(ToReceipt, 100), ToReceipt.size());
    return Percentile(ToChat, 99);
}

const char *Verdict(bool AMet)
{
    return AMet ? "met" : "MISSED";
}

// CPU seconds (utime + stime) of a station's main thread; 0 when /proc does not tell.
double MainThreadCpuSeconds(qint64 APid)
{
    QFile F(QString("/proc/%1/task/%1/stat").arg(APid));
    if (!F.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray Stat = F.readAll();
    const QList<QByteArray> Fields = Stat.mid(Stat.lastIndexOf(')') + 2).split(' ');
    if (Fields.size() < 13)
        return 0;
    return (Fields.at(11).toDouble() + Fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

double ProcessCpuMs()
{
    timespec T{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
    return double(T.tv_sec) * 1000.0 + double(T.tv_nsec) / 1e6;
}

// CPU milliseconds per call of AWork, over ACount calls.
double CpuPerCall(int ACount, const std::function<void()> &AWork)
{
    AWork();  // warm up
    const double Start = ProcessCpuMs();
    for (int I = 0; I < ACount; ++I)
        AWork();
    return (ProcessCpuMs() - Start) / ACount;
}

// The primitives of one message, in this process with a key of its own: what the sender signs
// (the AUTH line over stamp and header, the sealed payload over stamp and text), the wrapping of
// the message key for the receiver's temporary key (ECDH with a one-time key) and its opening,
// and AES-GCM over the inner part. ABoundPerSec: messages a second that one core can pay the
// crypto of on the slower side.
bool MeasurePrimitives(int ATextBytes, double &ABoundPerSec)
{
    QTemporaryDir Home;
    qputenv("HOME", Home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (Home.path() + "/.config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (Home.path() + "/.local/share").toLocal8Bit());
    QString Why;
    if (!LoadOrCreateIdentity(Home.filePath("identity.key"), Why) && !IdentityLoaded()) {
        std::fprintf(stderr, "no identity key: %s\n", qPrintable(Why));
        return false;
    }
    if (!InitForwardSecrecy(Why)) {
        std::fprintf(stderr, "no temporary key: %s\n", qPrintable(Why));
        return false;
    }
    const QByteArray Public = IdentityPublicBlob();
    // Sizes as on the wire: a stamp of about 110 bytes, a header of about 4/3 of the sealed text.
    const QByteArray AuthInput = RandomBytes(110 + 1 + 420 + ATextBytes * 4 / 3);
    const QByteArray PayloadInput = RandomBytes(2 + 110 + ATextBytes);
    const QByteArray AuthSignature = SignData(AuthInput);
    const QByteArray PayloadSignature = SignData(PayloadInput);
    const QByteArray MessageKey = RandomBytes(32);
    const QByteArray TempPublic = CurrentTempPublic();
    const QByteArray Wrapped = SealToTempKey(TempPublic, MessageKey);
    const QByteArray Inner = RandomBytes(2 + 256 + 2 + 110 + ATextBytes);
    const QByteArray Sealed = AesGcmEncrypt(Inner, MessageKey);

    const int Rounds = 1000;
    const double Sign = CpuPerCall(Rounds, [&] { SignData(AuthInput); });
    const double SignPayload = CpuPerCall(Rounds, [&] { SignData(PayloadInput); });
    const double Verify = CpuPerCall(Rounds, [&] { VerifySignature(Public, AuthInput, AuthSignature); });
    const double VerifyPayload = CpuPerCall(Rounds, [&] { VerifySignature(Public, PayloadInput, PayloadSignature); });
    const double Seal = CpuPerCall(Rounds, [&] { SealToTempKey(TempPublic, MessageKey); });
    const double Open = CpuPerCall(Rounds, [&] { OpenFromTempKey(Wrapped); });
    const double Encrypt = CpuPerCall(Rounds * 10, [&] { AesGcmEncrypt(Inner, MessageKey); });
    const double Decrypt = CpuPerCall(Rounds * 10, [&] { AesGcmDecrypt(Sealed, MessageKey); });

    std::printf("\nprimitives (CPU of this process, %d-byte text):\n", ATextBytes);
    std::printf("  RSA-2048 sign:    AUTH line %.3f ms, payload %.3f ms\n", Sign, SignPayload);
    std::printf("  RSA-2048 verify:  AUTH line %.3f ms, payload %.3f ms\n", Verify, VerifyPayload);
    std::printf("  ECDH P-256:       wrap the message key %.3f ms (one-time key + agreement), open it %.3f ms\n", Seal,
                Open);
    std::printf("  AES-256-GCM:      seal the inner part %.4f ms, open it %.4f ms\n", Encrypt, Decrypt);
    // The sender signs twice (AUTH, payload) and wraps once, then verifies the receipt's AUTH;
    // the receiver verifies twice and opens once, then signs the receipt's AUTH.
    const double SenderRsa = Sign + SignPayload + Verify;
    const double ReceiverRsa = Verify + VerifyPayload + Sign;
    std::printf("  per message, sender:   RSA %.3f ms (2 signs + receipt verify), ECDH %.3f ms, AES %.4f ms"
                " = %.3f ms\n",
                SenderRsa, Seal, Encrypt, SenderRsa + Seal + Encrypt);
    std::printf("  per message, receiver: RSA %.3f ms (2 verifies + receipt sign), ECDH %.3f ms, AES %.4f ms"
                " = %.3f ms\n",
                ReceiverRsa, Open, Decrypt, ReceiverRsa + Open + Decrypt);
    ABoundPerSec = 1000.0 / std::max(SenderRsa + Seal + Encrypt, ReceiverRsa + Open + Decrypt);
    std::printf("  one-core crypto bound: %.0f messages/s (the slower side)\n", ABoundPerSec);
    FreeTempKeys();
    FreeIdentity();
    return true;
}

QString MessageText(int ABytes)
{
    const QString Sentence = "Convoy passed checkpoint 4, heading north on the river road; next report at 14:30. ";
    return Sentence.repeated(ABytes / int(Sentence.size()) + 1).left(ABytes).trimmed();
}

}  // namespace

int main(int argc, char **argv)
{
    if (!EnterTestNetworkNamespace(argc, argv)) {
        std::fprintf(stderr, "bench_messages: no private network namespace could be made; not running.\n");
        return 2;
    }
    QCoreApplication App(argc, argv);
    QCommandLineParser Parser;
    Parser.addHelpOption();
    const QCommandLineOption MessagesOpt("messages", "Messages per phase (1..100000).", "n", "1000");
    const QCommandLineOption TextOpt("text-bytes", "Length of each message text (1..8000).", "b", "200");
    Parser.addOptions({MessagesOpt, TextOpt});
    Parser.process(App);
    const int N = std::clamp(Parser.value(MessagesOpt).toInt(), 1, 100000);
    const int TextBytes = std::clamp(Parser.value(TextOpt).toInt(), 1, 8000);
    const QString Text = MessageText(TextBytes);

    QTemporaryDir Temp;
    TNetLab Lab;
    QString Why;
    if (!Temp.isValid() || !Lab.Create(2, Why)) {
        std::fprintf(stderr, "bench_messages: the lab could not be built: %s\n", qPrintable(Why));
        return 1;
    }
    std::vector<std::unique_ptr<TStationProcess>> Stations;
    for (int I = 0; I < 2; ++I) {
        TStationSetup Setup;
        Setup.Home = Temp.filePath(QString("s%1/home").arg(I));
        Setup.DataDir = Temp.filePath(QString("s%1/data").arg(I));
        Setup.Name = I == 0 ? "sender" : "receiver";
        Setup.Guid = Guid(I);
        Setup.AnnounceSec = 2;
        Stations.push_back(std::make_unique<TStationProcess>(Setup.Name));
        if (!Stations.back()->Start(Setup, Why, Lab.EnterHost(I)) || !Stations.back()->WaitForReady()) {
            std::fprintf(stderr, "station %d did not start: %s %s\n", I, qPrintable(Why),
                         qPrintable(Stations.back()->ErrorOutput()));
            return 1;
        }
    }
    TStationProcess &A = *Stations[0];
    TStationProcess &B = *Stations[1];
    for (int I = 0; I < 2; ++I) {
        const QString Other = Guid(1 - I);
        if (!Stations[size_t(I)]->WaitFor(
                [&Other](const QJsonObject &E) {
                    return E.value("event").toString() == "peers" &&
                           !TStationProcess::FindPeer(E.value("peers").toArray(), Other).isEmpty();
                },
                20000)) {
            std::fprintf(stderr, "station %d never saw the other\n", I);
            return 1;
        }
    }
    // Only the events measured here: less output for the stations to write.
    for (auto &S : Stations) {
        S->Send("peer-events off");
        S->Send("stage-events off");
    }
    TStationProcess::Pump(500);
    std::printf("%d messages of %d bytes from A (%s) to B (%s), lab hosts on bridge %s\n", N, int(Text.toUtf8().size()),
                qPrintable(Lab.HostAddress(0)), qPrintable(Lab.HostAddress(1)), qPrintable(Lab.BridgeName()));

    // Paced: one message in flight.
    QHash<QString, TTimes> Paced;
    QStringList PacedIds;
    int FromA = A.EventCount();
    int FromB = B.EventCount();
    for (int I = 0; I < N; ++I) {
        const QString Id = QString("p%1").arg(I);
        PacedIds << Id;
        Paced.insert(Id, {});
        const int From = A.EventCount();
        A.Send(QString("msg %1 - %2 %3").arg(Guid(1), Id, Text));
        if (!A.WaitFor(
                [&Id](const QJsonObject &E) {
                    return E.value("event").toString() == "delivered" && E.value("msgId").toString() == Id;
                },
                20000, nullptr, From)) {
            std::fprintf(stderr, "no receipt for %s\n", qPrintable(Id));
            return 1;
        }
    }
    B.WaitFor([&](const QJsonObject &E) { return E.value("msgId").toString() == PacedIds.last(); }, 5000, nullptr,
              FromB);
    CollectTimes(A, B, FromA, FromB, Paced, PacedIds);

    // Burst: everything queued at once.
    QHash<QString, TTimes> Burst;
    QStringList BurstIds;
    double CpuBefore[2] = {0, 0}, CpuAfter[2] = {0, 0}, MainBefore[2] = {0, 0}, MainAfter[2] = {0, 0};
    for (int I = 0; I < 2; ++I) {
        TStationProcess::CpuSeconds(Stations[size_t(I)]->Pid(), CpuBefore[I]);
        MainBefore[I] = MainThreadCpuSeconds(Stations[size_t(I)]->Pid());
    }
    FromA = A.EventCount();
    FromB = B.EventCount();
    for (int I = 0; I < N; ++I) {
        const QString Id = QString("b%1").arg(I);
        BurstIds << Id;
        Burst.insert(Id, {});
        A.Send(QString("msg %1 - %2 %3").arg(Guid(1), Id, Text));
    }
    int Chats = 0, Receipts = 0;
    A.WaitFor(
        [&Receipts, N](const QJsonObject &E) { return E.value("event").toString() == "delivered" && ++Receipts == N; },
        300000, nullptr, FromA);
    B.WaitFor([&Chats, N](const QJsonObject &E) { return E.value("event").toString() == "chat" && ++Chats == N; },
              10000, nullptr, FromB);
    for (int I = 0; I < 2; ++I) {
        TStationProcess::CpuSeconds(Stations[size_t(I)]->Pid(), CpuAfter[I]);
        MainAfter[I] = MainThreadCpuSeconds(Stations[size_t(I)]->Pid());
    }
    CollectTimes(A, B, FromA, FromB, Burst, BurstIds);

    double FirstSent = 0, LastChat = 0, LastReceipt = 0;
    int Arrived = 0, Delivered = 0;
    for (const TTimes &T : Burst) {
        if (T.Sent > 0 && (FirstSent == 0 || T.Sent < FirstSent))
            FirstSent = T.Sent;
        LastChat = std::max(LastChat, T.Chat);
        LastReceipt = std::max(LastReceipt, T.Delivered);
        Arrived += T.Chat > 0;
        Delivered += T.Delivered > 0;
    }

    std::printf("\nlatency:\n");
    const double PacedP99 = PrintLatencies("paced", Paced);
    PrintLatencies("burst", Burst);
    std::printf("\nburst: %d of %d arrived, %d receipts\n", Arrived, N, Delivered);
    const double RateAtB = LastChat > FirstSent ? Arrived / ((LastChat - FirstSent) / 1000.0) : 0;
    if (LastChat > FirstSent)
        std::printf("  %.0f messages/s at B (first send to last chat event: %.2f s), %.0f receipts/s at A\n",
                    RateAtB, (LastChat - FirstSent) / 1000.0, Delivered / ((LastReceipt - FirstSent) / 1000.0));
    std::printf("  station CPU per message (utime+stime, JSON output included): A %.3f ms, B %.3f ms\n",
                (CpuAfter[0] - CpuBefore[0]) * 1000.0 / N, (CpuAfter[1] - CpuBefore[1]) * 1000.0 / N);
    std::printf("  of which on the main thread: A %.3f ms, B %.3f ms\n", (MainAfter[0] - MainBefore[0]) * 1000.0 / N,
                (MainAfter[1] - MainBefore[1]) * 1000.0 / N);

    for (auto &S : Stations)
        S->Send("quit");
    for (auto &S : Stations)
        if (!S->WaitForExit(10000))
            S->Kill();

    double Bound = 0;
    if (!MeasurePrimitives(int(Text.toUtf8().size()), Bound))
        return 1;
    const double Share = RateAtB / Bound;
    const bool RateMet = Share >= TargetShareOfBound;
    const bool AllMet = Arrived == N && Delivered == N;
    const bool PacedMet = PacedP99 < TargetPacedP99Ms && !Paced.isEmpty();
    std::printf("\ntargets:\n");
    std::printf("  burst at B: %.0f messages/s = %.2f of the crypto bound %.0f/s (target >= %.2f): %s\n", RateAtB, Share,
                Bound, TargetShareOfBound, Verdict(RateMet));
    std::printf("  every message arrives: %d of %d, %d receipts: %s\n", Arrived, N, Delivered, Verdict(AllMet));
    std::printf("  paced p99 send -> B's chat event: %.2f ms (target < %.0f ms): %s\n", PacedP99, TargetPacedP99Ms,
                Verdict(PacedMet));
    return RateMet && AllMet && PacedMet ? 0 : 1;
}
