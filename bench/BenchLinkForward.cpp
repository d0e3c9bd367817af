// Forwarded companion-link texts between two real stations, run by hand: stations A and B in lab
// hosts, a client on A's link socket approved through the operator's command, and a forwarding
// rule on A that sends transcripts between 144 and 146 MHz to B. The client posts N transcripts
// (90 by default) at M a minute (30 by default, the forwarding cap); for each, the time from the
// client's post to B's chat event, as p50 and p99. The anchor, measured in the same run and
// interleaved with the posts: an ordinary `send` of the same text from A to B, from the command's
// write to B's chat event. Printed: both and their ratios, so the figure survives a loaded machine.
// Start times are this program's monotonic clock, end times B's "at" stamp of the same clock.
//
//   bench_link_forward [--posts N] [--per-minute M]
//
// Outside a private namespace it re-runs itself under `unshare --net`; the stations run in lab
// hosts of its own.

#include "bench/BenchKit.h"
#include "bench/BenchStations.h"
#include "tests/support/LinkClient.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

constexpr qint64 PostFreqHz = 145500000;
// The forwarding cap counts fixed minutes from the first forwarded text; a post opening the next
// minute a hair early would be held back as the 31st, so each minute's first post waits this long.
constexpr double MinuteGuardMs = 50;

QString ForwardGuid(int AIndex) { return QString("{B1F00000-0000-4000-8000-%1}").arg(AIndex + 1, 12, 10, QChar('0')); }

// Anna (0) or Bert (1), on the default discovery port: the link runs there only.
std::unique_ptr<TStationProcess> StartForwardStation(TNetLab &ALab, const QTemporaryDir &ATemp, int AIndex)
{
    TStationSetup Setup;
    Setup.Name = AIndex == 0 ? "Anna" : "Bert";
    Setup.Guid = ForwardGuid(AIndex);
    Setup.Port = 51500;
    return StartStation(ALab, ATemp, AIndex, Setup);
}

// B's "at" of the first chat event from AFrom on whose body satisfies AMatches; 0 after the time.
double ChatAt(TStationProcess &AB, int AFrom, const std::function<bool(const QString &)> &AMatches,
              QString *ABody = nullptr)
{
    QJsonObject Got;
    if (!AB.WaitFor([&AMatches](const QJsonObject &E) { return IsNamed(E, "chat") && AMatches(E["body"].toString()); },
                    10000, &Got, AFrom))
        return 0;
    if (ABody)
        *ABody = Got["body"].toString();
    return Got["at"].toDouble();
}

}  // namespace

int main(int argc, char **argv)
{
    if (!EnterTestNetworkNamespace(argc, argv)) {
        std::fprintf(stderr, "bench_link_forward: no private network namespace could be made; not running.\n");
        return 2;
    }
    QCoreApplication App(argc, argv);
    QCommandLineParser Parser;
    Parser.addHelpOption();
    const QCommandLineOption PostsOpt("posts", "Transcripts the client posts (1..10000).", "n", "90");
    const QCommandLineOption RateOpt("per-minute", "Posts a minute (1..30, the forwarding cap).", "m", "30");
    Parser.addOptions({PostsOpt, RateOpt});
    Parser.process(App);
    const int Posts = std::clamp(Parser.value(PostsOpt).toInt(), 1, 10000);
    const int PerMinute = std::clamp(Parser.value(RateOpt).toInt(), 1, 30);

    QTemporaryDir Temp;
    UsePrivateHome(Temp.filePath("bench-home"));
    TNetLab Lab;
    QString Why;
    if (!Temp.isValid() || !Lab.Create(2, Why)) {
        std::fprintf(stderr, "bench_link_forward: the lab could not be built: %s\n", qPrintable(Why));
        return 1;
    }
    std::vector<std::unique_ptr<TStationProcess>> Stations;
    for (int I = 0; I < 2; ++I) {
        Stations.push_back(StartForwardStation(Lab, Temp, I));
        if (!Stations.back())
            return 1;
    }
    TStationProcess &A = *Stations[0], &B = *Stations[1];
    for (int I = 0; I < 2; ++I) {
        const QString Other = ForwardGuid(1 - I);
        if (!Stations[size_t(I)]->WaitFor(
                [&Other](const QJsonObject &E) {
                    return IsNamed(E, "peers") && !TStationProcess::FindPeer(E["peers"].toArray(), Other).isEmpty();
                },
                30000)) {
            std::fprintf(stderr, "station %d never saw the other\n", I);
            return 1;
        }
    }
    for (auto &S : Stations) {
        S->Send("peer-events off");
        S->Send("stage-events off");
    }

    // The client approved on A, and A's one rule: transcripts of 144..146 MHz to B.
    TLinkClient Client;
    const QString SocketPath = Temp.filePath("s0/home/run/KelvorLink-") + QString::number(getuid());
    if (!Client.Open(SocketPath, Why, 15000)) {
        std::fprintf(stderr, "bench_link_forward: no link socket at %s: %s\n", qPrintable(SocketPath), qPrintable(Why));
        return 1;
    }
    if (!Client.Approve(A, "bench")) {
        std::fprintf(stderr, "bench_link_forward: the client was not approved\n");
        return 1;
    }
    const QJsonObject Rule{{"kinds", "transcript"}, {"fromHz", "144000000"}, {"toHz", "146000000"},
                           {"target", "station"},   {"guid", ForwardGuid(1)},  {"name", "Bert"}};
    QJsonObject State;
    if (!A.Ask("link-rules " + QString::fromUtf8(QJsonDocument(QJsonArray{Rule}).toJson(QJsonDocument::Compact)),
               "linkState", State)
        || State["rulesOn"].toInt() != 1) {
        std::fprintf(stderr, "bench_link_forward: the forwarding rule was not taken: %s\n",
                     QJsonDocument(State).toJson(QJsonDocument::Compact).constData());
        return 1;
    }
    TStationProcess::Pump(500);

    const double IntervalMs = 60000.0 / PerMinute;
    std::printf("%d transcripts at %d a minute from a link client on A (%s) forwarded to B (%s), lab hosts on "
                "bridge %s; each followed by a `send` of the same text from A to B\n",
                Posts, PerMinute, qPrintable(Lab.HostAddress(0)), qPrintable(Lab.HostAddress(1)),
                qPrintable(Lab.BridgeName()));
    std::fflush(stdout);
    std::vector<double> Forwarded, Sent;
    int Refused = 0, Lost = 0, SendsLost = 0;
    const double Start = NowMs();
    for (int I = 0; I < Posts; ++I) {
        const double Due = Start + I * IntervalMs + (I / PerMinute) * MinuteGuardMs;
        while (NowMs() < Due)
            TStationProcess::Pump(std::max(1, std::min(100, int(Due - NowMs()))));
        const QString Text = QString("channel 16: vessel calling harbour control, over (%1)").arg(I);
        const QString Tail = "] " + Text;

        int FromB = B.EventCount();
        const double PostAt = NowMs();
        if (!Client.Send({{"t", "post"}, {"kind", "transcript"}, {"text", Text},
                          {"freq", QString::number(PostFreqHz)}})
            || !Client.Next()["ok"].toBool()) {
            ++Refused;
            continue;
        }
        QString Body;
        const double ForwardAt =
            ChatAt(B, FromB, [&Tail](const QString &ABody) { return ABody.endsWith(Tail); }, &Body);
        if (ForwardAt <= 0) {
            ++Lost;
            continue;
        }
        Forwarded.push_back(ForwardAt - PostAt);

        // The anchor: the text B just received, sent as A's operator sends it.
        FromB = B.EventCount();
        const double SendAt = NowMs();
        A.Send("send " + ForwardGuid(1) + " " + TStationProcess::Arg(Body));
        const double SendChatAt = ChatAt(B, FromB, [&Body](const QString &ABody) { return ABody == Body; });
        if (SendChatAt <= 0) {
            ++SendsLost;
            continue;
        }
        Sent.push_back(SendChatAt - SendAt);
    }
    const double Took = (NowMs() - Start) / 1000.0;

    for (auto &S : Stations)
        S->Send("quit");
    for (auto &S : Stations)
        if (!S->WaitForExit(15000))
            S->Kill();

    const double F50 = Percentile(Forwarded, 0.5), F99 = Percentile(Forwarded, 0.99);
    const double S50 = Percentile(Sent, 0.5), S99 = Percentile(Sent, 0.99);
    std::printf("%d posts in %.1f s: %zu forwarded to B, %d refused by the link, %d not at B; %zu sends arrived, %d "
                "not\n",
                Posts, Took, Forwarded.size(), Refused, Lost, Sent.size(), SendsLost);
    std::printf("%-40s p50 %8.2f ms  p99 %8.2f ms\n", "client post -> B's chat event", F50, F99);
    std::printf("%-40s p50 %8.2f ms  p99 %8.2f ms\n", "A's send -> B's chat event", S50, S99);
    if (S50 > 0 && S99 > 0)
        std::printf("%-40s p50 %8.2f     p99 %8.2f\n", "forwarded / send", F50 / S50, F99 / S99);
    return Refused == 0 && Lost == 0 && SendsLost == 0 ? 0 : 1;
}
