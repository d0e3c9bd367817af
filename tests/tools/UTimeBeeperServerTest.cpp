// The beeper against a private sound server of the test's own: each tone comes out of the null
// sink's monitor at its frequency, as long as its interval's tone, once a mark.

#include "tools/UTimeBeeper.h"

#include "platform/pulsestream.h"
#include "tests/support/SoundServer.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// The share of a signal's energy at AHz (Goertzel).
double EnergyShareAt(const std::vector<float> &ASamples, double AHz, int ARate)
{
    const double W = 2 * M_PI * AHz / ARate, Coeff = 2 * std::cos(W);
    double S1 = 0, S2 = 0, Total = 0;
    for (float X : ASamples) {
        const double S0 = X + Coeff * S1 - S2;
        S2 = S1;
        S1 = S0;
        Total += double(X) * X;
    }
    const double Power = S1 * S1 + S2 * S2 - Coeff * S1 * S2;
    return Total > 0 ? 2 * Power / (double(ASamples.size()) * Total) : 0;
}

// Runs of sound (first channel) at least 20 ms apart, as sample lists.
std::vector<std::vector<float>> Bursts(const std::vector<float> &AMono, int ARate)
{
    std::vector<std::vector<float>> Out;
    int Quiet = ARate;
    for (float X : AMono) {
        if (std::fabs(X) > 0.01f) {
            if (Quiet > ARate / 50)
                Out.emplace_back();
            Quiet = 0;
        } else {
            ++Quiet;
        }
        if (Quiet < ARate / 50 && !Out.empty())
            Out.back().push_back(X);
    }
    for (auto &B : Out)  // without the quiet tail
        while (!B.empty() && std::fabs(B.back()) <= 0.01f)
            B.pop_back();
    return Out;
}

TEST(UTimeBeeperServer, EachToneComesOutOfTheSinkOnceAMarkAtItsFrequencyAndLength)
{
    TSoundServer Server;
    QString Why;
    ASSERT_TRUE(Server.Start(Why)) << Why.toStdString();
    TSoundFailure Failure = sfNone;
    auto Monitor = PulseSoundSystem().OpenLoopback(Failure);
    ASSERT_TRUE(Monitor);
    const TSoundFormat Format = Monitor->Format();
    ASSERT_TRUE(Format.Float);
    ASSERT_TRUE(MonitorDelivers(*Monitor)) << "the monitor never delivered";

    struct TCase {
        qint64 Interval;
        int Hz, ToneMs;
    };
    for (const TCase &C : {TCase{500, 880, 60}, TCase{1000, 659, 100}, TCase{500, 440, 60}}) {
        TTimeBeeper Beeper(PulseSoundSystem());
        ASSERT_TRUE(Beeper.Start(C.Interval, C.Hz, {}, Why)) << Why.toStdString();
        std::vector<float> Mono;
        QByteArray Frames;
        bool Silent = false;
        QElapsedTimer Clock;
        Clock.start();
        while (Clock.elapsed() < 2300) {
            if (Monitor->Read(Frames, Silent)) {
                const int Count = int(Frames.size() / Format.BlockAlign);
                for (int I = 0; I < Count; ++I) {
                    float X;
                    std::memcpy(&X, Frames.constData() + qsizetype(I) * Format.BlockAlign, sizeof X);
                    Mono.push_back(X);
                }
            }
            QThread::msleep(10);
        }
        const int Played = Beeper.Thread()->FPlayed;
        Beeper.Stop();
        const auto Found = Bursts(Mono, Format.Rate);
        EXPECT_GE(Played, int(2000 / C.Interval)) << C.Hz;
        // The first and last may be cut by the recording's edges.
        ASSERT_GE(int(Found.size()), int(2000 / C.Interval) - 1) << C.Hz;
        EXPECT_LE(int(Found.size()), Played + 1) << C.Hz;
        for (size_t I = 1; I + 1 < Found.size(); ++I) {
            const double Ms = 1000.0 * double(Found[I].size()) / Format.Rate;
            EXPECT_NEAR(Ms, C.ToneMs, 12) << C.Hz << " burst " << I;
            EXPECT_GT(EnergyShareAt(Found[I], C.Hz, Format.Rate), 0.8) << C.Hz << " burst " << I;
            EXPECT_LT(EnergyShareAt(Found[I], C.Hz * 1.2, Format.Rate), 0.1) << C.Hz << " burst " << I;
        }
    }
}

}  // namespace
