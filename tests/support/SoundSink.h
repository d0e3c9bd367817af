#pragma once
// What a test hears from the null sink of a private sound server (SoundServer.h): a fixture that
// starts the server and keeps its sink rendering in small blocks, the loopback capture polled as
// the serving loop polls it, and the share of a tone's energy in the captured packets.

#include "media/QuarnAudio.h"
#include "platform/pulsestream.h"
#include "tests/support/SoundServer.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

class TSoundSinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString Why;
        ASSERT_TRUE(FServer.Start(Why)) << Why.toStdString();
        // An idle null sink renders in blocks of up to two seconds until a stream asks for less:
        // a monitor stream of our own keeps it at 10 ms from its first frames on.
        TSoundFailure Failure = sfNone;
        FWarm = PulseSoundSystem().OpenLoopback(Failure);
        ASSERT_TRUE(FWarm);
        ASSERT_TRUE(MonitorDelivers(*FWarm)) << "the monitor never delivered";
    }

    // Polls ACapture every 20 ms for AMs, as the serving loop does; every packet returned.
    static QList<QByteArray> PollFor(TLoopbackCapture &ACapture, int AMs, const std::function<bool()> &AUntil = {})
    {
        QList<QByteArray> Packets;
        QElapsedTimer Clock;
        Clock.start();
        while (Clock.elapsed() < AMs && !(AUntil && AUntil())) {
            Packets += ACapture.Poll();
            QThread::msleep(20);
        }
        Packets += ACapture.Poll();
        return Packets;
    }

    TSoundServer FServer;
    std::unique_ptr<TSoundCapture> FWarm;
};

// The share of a signal's energy at AHz (Goertzel), 16,000 samples a second.
inline double EnergyShareAt(const std::vector<double> &ASamples, double AHz)
{
    const double W = 2 * M_PI * AHz / 16000.0, Coeff = 2 * std::cos(W);
    double S1 = 0, S2 = 0, Total = 0;
    for (double X : ASamples) {
        const double S0 = X + Coeff * S1 - S2;
        S2 = S1;
        S1 = S0;
        Total += X * X;
    }
    const double Power = S1 * S1 + S2 * S2 - Coeff * S1 * S2;
    return Total > 0 ? 2 * Power / (double(ASamples.size()) * Total) : 0;
}

// The samples of mu-law packets.
inline std::vector<double> Decoded(const QList<QByteArray> &APackets)
{
    std::vector<double> Samples;
    for (const QByteArray &P : APackets)
        for (char C : P)
            Samples.push_back(MuLawDecode(uint8_t(C)));
    return Samples;
}
