#pragma once
// Receiver sources: what a spectrum display and a listening window are fed from. TRxSource is
// the interface; TSimRxSource implements it over the direction-finding simulator, so a station
// without a receiver sees and hears the simulated scene from the own vehicle's place.
//
// The simulated audio is band-limited noise whose level falls as the signal gets stronger, plus,
// by demodulation and signal kind, a synthetic voice (a small formant synthesizer), a 1 kHz tone,
// a beat tone, a warbling beat, a distorted voice and the clicks of a weak FM signal.

#include "df/UDfSimulator.h"
#include "df/UDfTypes.h"

#include <QMutex>
#include <QString>
#include <QVector>

#include <atomic>

class TRxSource
{
public:
    virtual ~TRxSource() = default;
    virtual QString Name() const = 0;
    virtual bool Available() const = 0;
    virtual qint64 MinFreqHz() const = 0;
    virtual qint64 MaxFreqHz() const = 0;
    // The power in dBm per bin between the two frequencies; false when there is none.
    virtual bool GetSpectrum(qint64 AStartHz, qint64 AStopHz, int ABins, QVector<float> &ADbm) = 0;
    virtual void SetListen(qint64 AFreqHz, qint64 ABandwidthHz, TDfDemod ADemod) = 0;
    // Fills the first ACount samples (mono, about +-1) of ABuf, lengthening it when shorter.
    virtual void RenderAudio(QVector<float> &ABuf, int ACount, int ARate) = 0;
};

class TSimRxSource : public TRxSource
{
public:
    explicit TSimRxSource(TDfSimulator *ASim);  // not owned
    ~TSimRxSource() override;

    QString Name() const override;
    bool Available() const override;
    qint64 MinFreqHz() const override;
    qint64 MaxFreqHz() const override;
    bool GetSpectrum(qint64 AStartHz, qint64 AStopHz, int ABins, QVector<float> &ADbm) override;
    void SetListen(qint64 AFreqHz, qint64 ABandwidthHz, TDfDemod ADemod) override;
    void RenderAudio(QVector<float> &ABuf, int ACount, int ARate) override;

    // The source gives data only while active.
    bool Active() const { return FActive.load(); }
    void SetActive(bool AValue) { FActive.store(AValue); }
    // What RenderAudio listens to (as SetListen stored it).
    void GetListen(qint64 &AFreqHz, qint64 &ABandwidthHz, TDfDemod &ADemod) const;

    // One block of ACount samples at ARate for a signal the listening model found (snr -100:
    // nothing heard). ABuf holds at least ACount entries. The audio state carries over.
    void RenderListen(float *ABuf, int ACount, int ARate, TDfDemod ADemod, qint64 ABandwidthHz, double ASnrDb,
                      TSimSignalKind AKind, double AOffsetHz, bool AKeyed);
    // The audio state back to its start values.
    void ResetAudio();

    static constexpr qint64 MinListenHz = 9000;
    static constexpr qint64 MaxListenHz = 6000000000LL;

private:
    double NoiseSample();
    double RandomUnit();
    double SinLookup(double APhase) const;
    double VoiceSample(int ARate);
    void VoiceControl(int ARate);
    void NewSyllable(bool AFirst, int ARate);

    TDfSimulator *FSim = nullptr;
    std::atomic<bool> FActive{false};
    mutable QMutex FListenLock;  // guards the three listening settings
    qint64 FListenHz = 180000000;
    qint64 FListenBw = 12500;
    TDfDemod FListenDemod = ddFM;
    float FSinTab[4096];
    quint64 FRng = 0;

protected:
    // Audio state, owned by the one thread that renders (protected: a test spoils it to see the
    // guard at work).
    double FHpX = 0, FHpY = 0;      // noise high-pass input and output
    double FLp1 = 0, FLp2 = 0;      // the two noise low-passes
    double FKeyEnv = 0;             // key envelope, 0..1
    double FPrevNgSig = 0;          // noise level of the previous block
    double FPrevSigAmp = 0;         // signal amplitude of the previous block
    double FClick = 0;              // decaying click
    double FTonePh = 0, FBeatPh = 0;  // cycles
    int FLastMode = 0;              // sound mode of the last block that heard a signal
    double FLastBeatHz = 0;
    int FVoiceCtrl = 0;             // samples until the next voice control update
    double FSylPos = 0;             // 0..1 within the syllable
    double FSylDur = 0;             // seconds
    double FPauseLeft = 0;          // seconds
    int FSylLeft = 0;               // syllables left in the phrase
    int FFricLeft = 0;              // samples of fricative noise to come
    double FFricPrev = 0;
    double FEnvCur = 0, FEnvStep = 0;
    double FFormant[3] = {}, FFormantTarget[3] = {};
    double FRa1[3] = {}, FRa2[3] = {}, FRg[3] = {};
    double FRy1[3] = {}, FRy2[3] = {};
    double FPitch = 0, FPitchTarget = 0, FPitchPh = 0;
    double FVHpX = 0, FVHpY = 0;    // the voice's DC blocker
    double FVoicePeak = 0;
    double FPeakDecay = 0;
};
