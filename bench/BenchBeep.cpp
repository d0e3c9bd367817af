// The acoustic time check's beep onset against its CLOCK_REALTIME mark, as heard on a private
// sound server's null sink monitor: p50 and p99 of (onset - mark) in ms and the share inside the
// -50..+10 ms window, for the beeper and, in the same run, for the same tone written at the mark
// by a plain pa_simple program (clock_nanosleep to the mark, one write). Three runs.
// Usage: build/bench/bench_beep [marks per run, default 20]

#include "platform/pulsestream.h"
#include "tests/support/SoundServer.h"
#include "tools/UTimeBeeper.h"

#include <pulse/simple.h>

#include <QCoreApplication>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {
constexpr int Rate = 44100;
constexpr qint64 IntervalMs = 500;

double NowMs()
{
    timespec T{};
    clock_gettime(CLOCK_REALTIME, &T);
    return double(T.tv_sec) * 1000 + double(T.tv_nsec) / 1e6;
}

// Records the monitor and notes the CLOCK_REALTIME time of every onset of sound.
class TOnsets
{
public:
    bool Start()
    {
        const pa_sample_spec Spec{PA_SAMPLE_FLOAT32LE, Rate, 1};
        pa_buffer_attr Attr;
        Attr.maxlength = uint32_t(-1);
        Attr.tlength = Attr.prebuf = Attr.minreq = uint32_t(-1);
        Attr.fragsize = Rate / 200 * 4;  // 5 ms
        int Error = 0;
        FStream = pa_simple_new(nullptr, "bench_beep", PA_STREAM_RECORD, "kelvortest.monitor", "onsets", &Spec,
                                nullptr, &Attr, &Error);
        if (!FStream)
            return false;
        FThread = std::thread([this] { Run(); });
        return true;
    }
    ~TOnsets()
    {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
        if (FStream)
            pa_simple_free(FStream);
    }
    std::vector<double> Take()
    {
        std::lock_guard<std::mutex> Guard(FLock);
        std::vector<double> Out;
        Out.swap(FOnsets);
        return Out;
    }

private:
    void Run()
    {
        std::vector<float> Chunk(Rate / 200);
        int Quiet = Rate;
        while (!FStop) {
            int Error = 0;
            if (pa_simple_read(FStream, Chunk.data(), Chunk.size() * sizeof(float), &Error) < 0)
                return;
            const double End = NowMs() - double(pa_simple_get_latency(FStream, &Error)) / 1000;
            for (size_t I = 0; I < Chunk.size(); ++I) {
                if (std::fabs(Chunk[I]) > 0.02f) {
                    if (Quiet > Rate / 10) {
                        std::lock_guard<std::mutex> Guard(FLock);
                        FOnsets.push_back(End - double(Chunk.size() - I) * 1000 / Rate);
                    }
                    Quiet = 0;
                } else {
                    ++Quiet;
                }
            }
        }
    }
    pa_simple *FStream = nullptr;
    std::atomic<bool> FStop{false};
    std::thread FThread;
    std::mutex FLock;
    std::vector<double> FOnsets;
};

// The same tone written at the mark by a plain pa_simple stream.
void PlainWriter(int AMarks, const QVector<qint16> &ATone)
{
    const pa_sample_spec Spec{PA_SAMPLE_S16LE, Rate, 1};
    pa_buffer_attr Attr;
    Attr.maxlength = Attr.tlength = Attr.minreq = Attr.fragsize = uint32_t(-1);
    Attr.prebuf = 2;  // plays as soon as it has a frame, as a beep must
    int Error = 0;
    pa_simple *S = pa_simple_new(nullptr, "bench_beep", PA_STREAM_PLAYBACK, nullptr, "plain", &Spec, nullptr, &Attr,
                                 &Error);
    if (!S)
        return;
    for (int M = 0; M < AMarks; ++M) {
        timespec T{};
        clock_gettime(CLOCK_REALTIME, &T);
        const qint64 Now = qint64(T.tv_sec) * 1000 + T.tv_nsec / 1000000;
        const qint64 Mark = (Now / IntervalMs + 1) * IntervalMs;
        const timespec At{time_t(Mark / 1000), long(Mark % 1000) * 1000000};
        clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &At, nullptr);
        pa_simple_write(S, ATone.constData(), size_t(ATone.size()) * 2, &Error);
    }
    pa_simple_drain(S, &Error);
    pa_simple_free(S);
}

struct TFigures {
    double P50 = 0, P99 = 0, Inside = 0;
    size_t Count = 0;
};

TFigures Figures(const std::vector<double> &AOnsets)
{
    std::vector<double> Err;
    for (double T : AOnsets) {
        const double Mark = std::round(T / IntervalMs) * IntervalMs;
        Err.push_back(T - Mark);
    }
    TFigures F;
    F.Count = Err.size();
    if (Err.empty())
        return F;
    std::sort(Err.begin(), Err.end());
    F.P50 = Err[Err.size() / 2];
    F.P99 = Err[std::min(Err.size() - 1, size_t(std::ceil(Err.size() * 0.99)) - 1)];
    F.Inside = 100.0 * double(std::count_if(Err.begin(), Err.end(), [](double E) { return E >= -50 && E <= 10; })) /
               double(Err.size());
    return F;
}

void Print(const char *AWho, int ARun, const TFigures &F)
{
    std::printf("run %d  %-8s beeps %3zu  onset-mark p50 %7.2f ms  p99 %7.2f ms  inside -50..+10 ms %5.1f %%\n",
                ARun, AWho, F.Count, F.P50, F.P99, F.Inside);
}
}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication App(argc, argv);
    const int Marks = argc > 1 ? std::max(3, atoi(argv[1])) : 20;
    TSoundServer Server;
    QString Why;
    if (!Server.Start(Why)) {
        std::fprintf(stderr, "bench_beep: %s\n", qPrintable(Why));
        return 1;
    }
    TOnsets Onsets;
    if (!Onsets.Start()) {
        std::fprintf(stderr, "bench_beep: the monitor cannot be recorded\n");
        return 1;
    }
    QThread::msleep(500);  // the null sink settles at the monitor's pace
    QVector<qint16> Tone;
    MakeToneSamples(Tone, 880, ToneLengthMs(IntervalMs));
    std::printf("beep every %lld ms, %d marks a run, tone %d samples\n", IntervalMs, Marks, int(Tone.size()));
    for (int Run = 1; Run <= 3; ++Run) {
        Onsets.Take();
        {
            TTimeBeeper Beeper(PulseSoundSystem());
            if (!Beeper.Start(IntervalMs, 880, {}, Why)) {
                std::fprintf(stderr, "bench_beep: %s\n", qPrintable(Why));
                return 1;
            }
            QThread::msleep(quint64(Marks * IntervalMs + 300));
        }
        QThread::msleep(300);
        Print("beeper", Run, Figures(Onsets.Take()));
        PlainWriter(Marks, Tone);
        QThread::msleep(300);
        Print("plain", Run, Figures(Onsets.Take()));
    }
    return 0;
}
