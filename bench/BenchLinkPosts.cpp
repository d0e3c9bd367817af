// The companion link under its full post rate: a seqpacket client posts 20 texts a second for a
// minute (each acked before the next), with a ping after each post on the same socket. Reported:
// post sent -> post event on the main thread, and ping sent -> pong read, as p50 and p99, and the
// post latency divided by the round trip of the same run, so the figure survives a loaded machine,
// and the posts refused as over the rate (jitter at the window's edge).
// No station runs here; the socket lives in a private runtime folder.

#include "bench/BenchKit.h"
#include "link/UKelvorLinkThread.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

double Quantile(std::vector<double> AMs, double AQ)
{
    if (AMs.empty())
        return 0;
    std::sort(AMs.begin(), AMs.end());
    return AMs[std::min(AMs.size() - 1, size_t(AQ * double(AMs.size())))];
}

QByteArray NextMessage(TLocalSocket &ASock, int AMs)
{
    if (LocalWaitReadable({ASock.Fd()}, AMs) != 0)
        return QByteArray();
    QByteArray Got;
    ASock.Receive(Got, 65536);
    return Got;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    QCommandLineParser Parser;
    Parser.addHelpOption();
    const QCommandLineOption SecondsOpt("seconds", "How long to post (1..3600).", "s", "60");
    const QCommandLineOption RateOpt("rate", "Posts a second (1..20).", "n", "20");
    Parser.addOptions({SecondsOpt, RateOpt});
    Parser.process(App);
    const int Seconds = std::clamp(Parser.value(SecondsOpt).toInt(), 1, 3600);
    const int Rate = std::clamp(Parser.value(RateOpt).toInt(), 1, 20);
    QTemporaryDir Home;
    UsePrivateHome(Home.path());
    QString Why;
    const QString Path = KelvorLinkSocketPath(Why);

    const int Total = Seconds * Rate;
    std::vector<double> SentAt(Total, 0), EventAt(Total, 0);
    std::atomic<int> Events{0};
    QObject Context;
    std::unique_ptr<TKelvorLinkThread> Thread;
    TKelvorLinkEvents E;
    E.OnLog = [](const QString &S) { std::fprintf(stderr, "%s\n", qPrintable(S)); };
    E.OnConnected = [&](int AId, qint64, const QString &, quint64) {
        Thread->Send(AId, R"({"t":"welcome","ok":true,"token":"","room":""})", true, false);
    };
    E.OnPost = [&](int, const TLinkPost &APost) {
        const int N = int(APost.FreqHz);
        if (N >= 0 && N < Total)
            EventAt[N] = NowMs();
        ++Events;
    };
    Thread = std::make_unique<TKelvorLinkThread>(&Context, E, Path);

    std::vector<double> RoundTrips;
    std::atomic<bool> ClientDone{false};
    int Refused = 0;
    std::thread Client([&] {
        std::unique_ptr<TLocalSocket> Sock;
        for (int Try = 0; Try < 200 && !Sock; ++Try) {
            QString W;
            Sock = TLocalSocket::Connect(Path, W);
            if (!Sock)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!Sock || !NextMessage(*Sock, 5000).contains("\"ok\":true")) {
            std::fprintf(stderr, "bench_link_posts: the link did not approve the client\n");
            ClientDone = true;
            return;
        }
        const double Start = NowMs();
        for (int I = 0; I < Total; ++I) {
            const double Due = Start + I * 1000.0 / Rate;
            while (NowMs() < Due)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            const QByteArray Post = R"({"t":"post","kind":"transcript","text":"channel 16: vessel calling, over","freq":)"
                                    + QByteArray::number(I) + "}";
            SentAt[I] = NowMs();
            Sock->Send(Post, 5000);
            if (!NextMessage(*Sock, 5000).contains("\"ok\":true"))
                ++Refused;
            const double Ping = NowMs();
            Sock->Send(R"({"t":"ping"})", 5000);
            if (NextMessage(*Sock, 5000) == R"({"t":"pong"})")
                RoundTrips.push_back(NowMs() - Ping);
        }
        ClientDone = true;
    });
    WaitUntil([&] { return ClientDone && Events.load() >= Total - Refused; }, (Seconds + 30) * 1000);
    Client.join();
    Thread.reset();

    std::vector<double> Latency;
    for (int I = 0; I < Total; ++I)
        if (EventAt[I] > 0)
            Latency.push_back(EventAt[I] - SentAt[I]);
    const double P50 = Quantile(Latency, 0.5), P99 = Quantile(Latency, 0.99);
    const double R50 = Quantile(RoundTrips, 0.5), R99 = Quantile(RoundTrips, 0.99);
    std::printf("posts %d at %d/s over %d s: %zu events, %d refused\n", Total, Rate, Seconds, Latency.size(), Refused);
    std::printf("%-36s p50 %8.3f ms  p99 %8.3f ms\n", "post sent -> post event (main)", P50, P99);
    std::printf("%-36s p50 %8.3f ms  p99 %8.3f ms\n", "ping sent -> pong read", R50, R99);
    if (R50 > 0 && R99 > 0)
        std::printf("%-36s p50 %8.2f      p99 %8.2f\n", "post-to-event / ping round trip", P50 / R50, P99 / R99);
    // At a steady 20 a second a post that arrives a little early in a window that began a little
    // late is refused as the 21st: those are counted, not failures.
    return Latency.size() + size_t(Refused) == size_t(Total) ? 0 : 1;
}
