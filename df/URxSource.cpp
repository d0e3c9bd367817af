/*
 * Answers spectrum requests from the simulator's scene and synthesizes the matching listening
 * audio sample by sample. Both paths place the own vehicle at the current time and ask the
 * simulator what is received there. For audio, RenderAudio turns the stored tuning into a
 * signal-to-noise ratio, kind, offset and key state, and RenderListen makes noise, tones, clicks
 * or voice from them. Filter memories, phases and envelopes carry over between blocks without a
 * lock, so one thread must render them in order and make any ResetAudio call. The tuning has a
 * mutex and the active flag is atomic, so other threads may change those.
 */
#include "df/URxSource.h"

#include "net/UChatTypes.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

constexpr double AudioTwoPi = 6.283185307179586;

// Sound modes of one block.
enum : int { amNone, amVoice, amTone, amBeat, amWarble, amDistorted };

constexpr double VowelFormants[7][3] = {
    {730, 1090, 2440}, {530, 1840, 2480}, {270, 2290, 3010}, {570, 840, 2410},
    {300, 870, 2240},  {660, 1720, 2410}, {490, 1350, 1690}};
constexpr double ResonatorBandwidth[3] = {90, 110, 160};
constexpr double ResonatorGain[3] = {1.0, 0.6, 0.3};

// V brought into ALo..AHi, checked in that order (ALo wins should the range be empty).
double AudioClamp(double AV, double ALo, double AHi)
{
    return AV < ALo ? ALo : (AV > AHi ? AHi : AV);
}

double DbToPower(double ADb)
{
    // The clamp keeps the power finite and above zero for extreme input; 10 dB gives 10 here but
    // about 3.16 in DbToAmplitude.
    return std::pow(10.0, AudioClamp(ADb, -300.0, 300.0) / 10.0);
}

double DbToAmplitude(double ADb)
{
    return std::pow(10.0, AudioClamp(ADb, -300.0, 300.0) / 20.0);
}

// A first-order band edge at ALo and a second-order one at AHi.
double BandResponse(double AF, double ALo, double AHi)
{
    // Zero beat is silent. A 700 Hz beat in a band of 300 to 3000 Hz gives 0.919 / 1.054, about
    // 0.87.
    if (AF <= 0)
        return 0;
    const double L = AF / ALo;
    const double H = AF / AHi;
    return L / std::sqrt(L * L + 1) / (H * H + 1);
}

void Zeros(QVector<float> &ABuf, int ACount)
{
    std::fill(ABuf.begin(), ABuf.begin() + ACount, 0.0f);
}

}  // namespace

TSimRxSource::TSimRxSource(TDfSimulator *ASim)
    : FSim(ASim)
{
    for (int I = 0; I < 4096; ++I)
        FSinTab[I] = float(std::sin(AudioTwoPi * I / 4096.0));
    SeedRandom(FRng, quint64(UtcNowMs()), 0);
    // Needed although the fields have initializers: those leave FSylDur at 0, and VoiceControl
    // divides by it.
    ResetAudio();
}

TSimRxSource::~TSimRxSource() = default;

QString TSimRxSource::Name() const
{
    return QStringLiteral("Simulator");
}

bool TSimRxSource::Available() const
{
    return FActive.load() && FSim != nullptr;
}

qint64 TSimRxSource::MinFreqHz() const
{
    return MinListenHz;
}

qint64 TSimRxSource::MaxFreqHz() const
{
    return MaxListenHz;
}

// The vehicle's place and the spectrum are taken for the same instant. An exception or a result of
// fewer than two bins counts as no spectrum.
bool TSimRxSource::GetSpectrum(qint64 AStartHz, qint64 AStopHz, int ABins, QVector<float> &ADbm)
{
    if (!FActive.load() || !FSim || ABins <= 1 || AStartHz >= AStopHz)
        return false;
    try {
        const TSimVehicle Own = FSim->GetOwn();
        if (Own.Guid.isEmpty())
            return false;  // no scene loaded
        const qint64 Now = UtcNowMs();
        const TSimVehicle State = FSim->StateAt(Own, Now);
        FSim->Spectrum(State.Lat, State.Lon, AStartHz, AStopHz, ABins, Now, ADbm);
    } catch (const std::exception &) {
        return false;
    }
    return ADbm.size() > 1;
}

void TSimRxSource::SetListen(qint64 AFreqHz, qint64 ABandwidthHz, TDfDemod ADemod)
{
    QMutexLocker Lock(&FListenLock);
    FListenHz = std::clamp(AFreqHz, MinListenHz, MaxListenHz);
    // The template argument is spelled out because the int bounds and the qint64 value would not
    // deduce to one type.
    FListenBw = std::clamp<qint64>(ABandwidthHz, 10, 20000000);
    FListenDemod = ADemod;
}

void TSimRxSource::GetListen(qint64 &AFreqHz, qint64 &ABandwidthHz, TDfDemod &ADemod) const
{
    // All three values are copied under one lock, so a reader never gets the frequency of one
    // SetListen call with the bandwidth of another.
    QMutexLocker Lock(&FListenLock);
    AFreqHz = FListenHz;
    ABandwidthHz = FListenBw;
    ADemod = FListenDemod;
}

void TSimRxSource::RenderAudio(QVector<float> &ABuf, int ACount, int ARate)
{
    if (ACount <= 0)
        return;
    if (ABuf.size() < ACount)
        ABuf.resize(ACount);
    // Silence given here leaves the audio state untouched, so the sound later resumes from the
    // levels and phases it had.
    if (!FActive.load() || !FSim || ARate < 8000 || ARate > 384000) {
        Zeros(ABuf, ACount);
        return;
    }
    try {
        qint64 FreqHz = 0, BandwidthHz = 0;
        TDfDemod Demod = ddFM;
        GetListen(FreqHz, BandwidthHz, Demod);
        const TSimVehicle Own = FSim->GetOwn();
        if (Own.Guid.isEmpty()) {
            Zeros(ABuf, ACount);  // no scene loaded
            return;
        }
        const qint64 Now = UtcNowMs();
        const TSimVehicle State = FSim->StateAt(Own, Now);
        if (std::isnan(State.Lat) || std::isnan(State.Lon)) {
            Zeros(ABuf, ACount);
            return;
        }
        TSimSignalKind Kind = skCarrier;
        double OffsetHz = 0;
        bool Keyed = false;
        const double Snr = FSim->ListenInfo(State.Lat, State.Lon, FreqHz, BandwidthHz, Now, Kind, OffsetHz, Keyed);
        RenderListen(ABuf.data(), ACount, ARate, Demod, BandwidthHz, Snr, Kind, OffsetHz, Keyed);
    } catch (const std::exception &) {
        Zeros(ABuf, ACount);
        ResetAudio();
    }
}

// First fixes the levels for the whole block from demodulation, ratio and kind, then glides to
// them from the previous block's levels sample by sample, so that block borders make no steps.
void TSimRxSource::RenderListen(float *ABuf, int ACount, int ARate, TDfDemod ADemod, qint64 ABandwidthHz,
                                double ASnrDb, TSimSignalKind AKind, double AOffsetHz, bool AKeyed)
{
    if (ACount <= 0 || ARate <= 0)
        return;
    const double Rate = ARate;
    const double Bw = double(ABandwidthHz);

    // The audio band and the base noise level of the demodulation.
    double Lo = 300, Hi = 3000, V = 0.18;
    // AM passes half the bandwidth, as both sidebands fold onto the same audio. CW centres the
    // band on a 700 Hz note: a bandwidth of 500 Hz gives 450 to 950 Hz.
    switch (ADemod) {
    case ddAM:
        Hi = AudioClamp(Bw / 2, 400.0, 3000.0);
        V = 0.2;
        break;
    case ddFM:
        Hi = 4000;
        V = 0.22;
        break;
    case ddUSB:
    case ddLSB:
        Hi = AudioClamp(Bw, 600.0, 3000.0);
        break;
    case ddCW:
        Lo = std::max(150.0, 700 - Bw / 2);
        Hi = AudioClamp(700 + Bw / 2, 800.0, 3000.0);
        break;
    }
    // Keeps the upper edge below half the sample rate; at 8000 Hz the 4000 of FM becomes 3600.
    Hi = std::min(Hi, 0.45 * Rate);

    // One high-pass, two low-passes in a row, and the gain P that brings the filtered noise back
    // to unit variance.
    const double HpK = std::exp(-AudioTwoPi * Lo / Rate);
    const double LpA = 1 - std::exp(-AudioTwoPi * Hi / Rate);
    const double Q = 1 - LpA;
    const double LpA4 = LpA * LpA * LpA * LpA;
    const double OneMinusQ2 = 1 - Q * Q;
    // The variance of white noise after two equal one-pole low-passes is LpA^4 (1 + Q^2) / (1 -
    // Q^2)^3. The factor 1 - 1.2 Lo / Hi approximates what the high-pass removes, 0.88 for 300 and
    // 3000 Hz. The small floors keep the division and the root finite.
    const double P = 1 / std::sqrt(std::max(std::max(0.3, 1 - 1.2 * Lo / Hi) * LpA4 * (Q * Q + 1)
                                                / std::max(OneMinusQ2 * OneMinusQ2 * OneMinusQ2, 1e-12),
                                            1e-9));

    // Levels of this block.
    const bool Heard = ASnrDb > -99;
    int Mode = amNone;
    double Sig = 0, Beat = 0, ClickRate = 0, U = V;
    const bool VoiceKind = AKind == skFM || AKind == skBurstFM;
    // With nothing heard, the last sound keeps its mode, level and pitch while the key envelope
    // fades it out; dropping them at once would click.
    if (!Heard) {
        Mode = std::clamp(FLastMode, 0, 5);
        Sig = FPrevSigAmp;
        Beat = FLastBeatHz;
    } else if (ADemod == ddFM) {
        // Noise quiets as the signal grows: half of V at 6 dB, about a hundredth at 26 dB. A kind
        // that is neither AM nor voice adds no sound and is noticed by this quieting alone.
        U = V / (DbToPower(ASnrDb - 6) + 1);
        const double S = 1 / (DbToPower(4 - ASnrDb) + 1);
        if (AKind == skAM) {
            Mode = amTone;
            Sig = 0.06 * S;
        } else if (VoiceKind) {
            Mode = amVoice;
            Sig = 0.4 * S;
        }
        // A chance per sample, so the click rate scales with ARate: up to 3 dB it is 0.0015, or 72
        // a second at 48000 Hz, then it falls by a factor e every 2.2 dB.
        if (ASnrDb > -3 && ASnrDb < 16)
            ClickRate = 0.0015 * std::exp(-std::max(ASnrDb - 3, 0.0) / 2.2);
    } else if (ADemod == ddAM) {
        U = V / (DbToAmplitude(ASnrDb - 15) + 1);
        const double S = std::min(1.0, DbToAmplitude(ASnrDb));
        if (AKind == skAM) {
            Mode = amTone;
            Sig = 0.35 * S;
        } else if (VoiceKind) {
            Mode = amDistorted;
            Sig = 0.3 * S;
        }
    } else {
        U = V / (DbToAmplitude(ASnrDb - 18) + 1);
        // In CW a signal tuned exactly is heard at 700 Hz, and one 700 Hz below falls to zero
        // beat.
        Beat = ADemod == ddCW ? std::fabs(AOffsetHz + 700) : std::fabs(AOffsetHz);
        // The last factor fades high beats out between 3000 and 3600 Hz, so 3300 Hz is halved.
        Sig = 0.35 * std::min(1.0, DbToAmplitude(ASnrDb - 3)) * BandResponse(Beat, Lo, Hi)
              * AudioClamp((3600 - Beat) / 600, 0.0, 1.0);
        Mode = VoiceKind ? amWarble : amBeat;
    }

    const double ToneStep = 1000 / Rate;
    const double BeatStep = std::min(Beat, 0.45 * Rate) / Rate;
    const double KeyTarget = AKeyed && Heard ? 1.0 : 0.0;
    const double KeyStep = 1 / (0.005 * Rate);  // 5 ms ramps

    for (int J = 0; J < ACount; ++J) {
        // Y reaches exactly 1 on the last sample, which is where the next block's glide starts.
        const double Y = double(J + 1) / ACount;
        if (FKeyEnv < KeyTarget)
            FKeyEnv = std::min(KeyTarget, FKeyEnv + KeyStep);
        else if (FKeyEnv > KeyTarget)
            FKeyEnv = std::max(KeyTarget, FKeyEnv - KeyStep);

        const double Z = NoiseSample();
        FHpY = HpK * (FHpY + Z - FHpX);
        FHpX = Z;
        FLp1 += LpA * (FHpY - FLp1);
        FLp2 += LpA * (FLp1 - FLp2);
        // The noise glides from the last block's level to this one's, and back to v while the
        // key is up.
        double Out = FLp2 * P * (V + (FPrevNgSig + (U - FPrevNgSig) * Y - V) * FKeyEnv);

        const double Amp = (FPrevSigAmp + (Sig - FPrevSigAmp) * Y) * FKeyEnv;
        // Below this level no generator runs, so the voice and the phases stand still and go on
        // from there when the signal returns.
        if (Amp > 1e-6) {
            double S = 0;
            switch (Mode) {
            case amVoice:
                S = VoiceSample(ARate);
                break;
            case amTone:
                FTonePh += ToneStep;
                if (FTonePh >= 1)
                    FTonePh -= 1;
                S = SinLookup(FTonePh);
                break;
            case amBeat:
                FBeatPh += BeatStep;
                if (FBeatPh >= 1)
                    FBeatPh -= 1;
                S = SinLookup(FBeatPh);
                break;
            case amWarble:
                // The voice swings the beat by up to about 1500 Hz either way. A negative
                // frequency folds to positive, and the cap keeps the step under half a cycle, so
                // one subtraction wraps the phase.
                FBeatPh += std::min(std::fabs(Beat + 1500 * VoiceSample(ARate)), 0.45 * Rate) / Rate;
                if (FBeatPh >= 1)
                    FBeatPh -= 1;
                S = SinLookup(FBeatPh);
                break;
            case amDistorted:
                S = AudioClamp(VoiceSample(ARate) * 1.8, -0.8, 0.8);
                break;
            default:
                break;
            }
            Out += Amp * S;
        }

        if (ClickRate > 0 && RandomUnit() < ClickRate * FKeyEnv) {
            const bool Negative = RandomUnit() < 0.5;
            FClick = 0.35 + 0.35 * RandomUnit();
            if (Negative)
                FClick = -FClick;
        }
        if (FClick != 0) {
            Out += FClick;
            // The largest click, about 0.7, drops below the cutoff after some 45 samples.
            FClick *= 0.82;
            if (std::fabs(FClick) < 1e-4)
                FClick = 0;
        }

        // Soft clipper: about 0.88 x near zero, 0.88 at +-3.
        const double X = AudioClamp(Out, -3.0, 3.0);
        ABuf[J] = float(X * 0.88 * (X * X + 27) / (9 * X * X + 27));
    }

    FPrevNgSig = U;
    FPrevSigAmp = Sig;
    // A silent block must not overwrite these, as the fade may need them in a later block.
    if (Heard) {
        FLastMode = Mode;
        FLastBeatHz = Beat;
    }
    // A filter that blew up or went to not-a-number starts afresh.
    bool Bad = std::isnan(FLp2) || std::isnan(FVHpY) || std::fabs(FRy1[0]) > 1e6;
    for (double R : FRy1)
        Bad = Bad || std::isnan(R);
    // NaN in a feedback filter would otherwise stay there for good; the reset acts from the next
    // block on.
    if (Bad)
        ResetAudio();
}

void TSimRxSource::ResetAudio()
{
    FHpX = FHpY = FLp1 = FLp2 = 0;
    FKeyEnv = 0;
    // Equals the base noise level of FM, so a first FM block does not start from silence.
    FPrevNgSig = 0.22;
    FPrevSigAmp = 0;
    FClick = 0;
    FTonePh = FBeatPh = 0;
    FLastMode = 0;
    FLastBeatHz = 0;
    // Zero makes the next VoiceSample call VoiceControl first, which fills in the resonator
    // coefficients cleared below.
    FVoiceCtrl = 0;
    FSylPos = 0;
    FSylDur = 0.25;
    FPauseLeft = 0.3;  // the voice begins with a pause
    FSylLeft = 4;
    FFricLeft = 0;
    FFricPrev = 0;
    FEnvCur = FEnvStep = 0;
    for (int K = 0; K < 3; ++K) {
        FFormant[K] = FFormantTarget[K] = VowelFormants[0][K];
        FRa1[K] = FRa2[K] = FRg[K] = 0;
        FRy1[K] = FRy2[K] = 0;
    }
    FPitch = FPitchTarget = 120;
    FPitchPh = 0;
    FVHpX = FVHpY = 0;
    FVoicePeak = 0.05;
    FPeakDecay = 0.9999;
}

// The sum of four 16-bit slices of one draw: roughly normal with unit variance.
double TSimRxSource::NoiseSample()
{
    const quint64 X = XorShiftNext(FRng);
    // Each slice averages 32767.5, hence 131070 for four; the scale is one over their standard
    // deviation. Results stay within about +-3.46.
    const qint64 Sum = qint64(X >> 48) + qint64(X & 0xFFFF) + qint64((X >> 16) & 0xFFFF) + qint64((X >> 32) & 0xFFFF);
    return double(Sum - 131070) * 2.642899599151418e-5;
}

double TSimRxSource::RandomUnit()
{
    // The scope operator reaches the free function, which this method's own name hides.
    return ::RandomUnit(FRng);
}

double TSimRxSource::SinLookup(double APhase) const
{
    // The mask wraps the index: phase 0.25 reads entry 1024, the peak, and phase 1.0 reads entry 0
    // again.
    return FSinTab[qint64(APhase * 4096) & 4095];
}

// Pulses and breath noise excite three parallel resonators; their sum loses its DC part, is
// levelled by a running peak and shaped by the syllable envelope.
double TSimRxSource::VoiceSample(int ARate)
{
    if (FVoiceCtrl <= 0) {
        VoiceControl(ARate);
        // Must match Blk in VoiceControl, which spreads its envelope step over that many samples:
        // 96 at 48000 Hz, about 2 ms.
        FVoiceCtrl = std::max(16, ARate / 500);
    }
    --FVoiceCtrl;

    // One pulse per pitch period over a little breath noise.
    FPitchPh += FPitch / ARate;
    double E = 0.02 * NoiseSample();
    if (FPitchPh >= 1) {
        FPitchPh -= 1;
        E += 1;
    }
    double Sum = 0;
    for (int K = 0; K < 3; ++K) {
        const double Y = FRa1[K] * FRy1[K] + FRa2[K] * FRy2[K] + FRg[K] * E;
        // The older output has to be shifted before the newer one is replaced.
        FRy2[K] = FRy1[K];
        FRy1[K] = Y;
        Sum += ResonatorGain[K] * Y;
    }
    const double H = 0.995 * (FVHpY + Sum - FVHpX);
    FVHpX = Sum;
    FVHpY = H;

    // The peak rises at once and decays slowly, which holds the voice near full scale whatever the
    // resonators' gain.
    FVoicePeak = std::fabs(H) > FVoicePeak ? std::fabs(H) : FVoicePeak * FPeakDecay;
    FEnvCur = AudioClamp(FEnvCur + FEnvStep, 0.0, 1.0);
    // The floor of 0.02 limits the boost of near silence to 50 times.
    const double V = H / std::max(FVoicePeak, 0.02) * FEnvCur;
    if (FFricLeft > 0) {
        --FFricLeft;
        const double Z = NoiseSample();
        // Differencing successive noise samples favours high frequencies, which gives the hiss.
        const double R = 0.4 * V + 0.2 * (Z - FFricPrev);
        FFricPrev = Z;
        return R;
    }
    return V;
}

// Moves the phrase on by one control step: a pause, then syllables until FSylLeft runs out, then a
// new pause. It also sets the slopes and coefficients VoiceSample uses until the next step.
void TSimRxSource::VoiceControl(int ARate)
{
    const int Blk = std::max(16, ARate / 500);
    const double Dt = double(Blk) / ARate;
    double Target = 0;
    if (FPauseLeft > 0) {
        FPauseLeft -= Dt;
        if (FPauseLeft <= 0)
            NewSyllable(true, ARate);
    } else {
        FSylPos += Dt / FSylDur;
        if (FSylPos >= 1) {
            --FSylLeft;
            if (FSylLeft > 0) {
                NewSyllable(false, ARate);
            } else {
                // A draw of 0.5 gives a pause of 0.4 s, and one of 0.5 below gives a phrase of 5
                // syllables.
                FPauseLeft = 0.15 + 0.5 * RandomUnit();
                FSylLeft = 2 + int(6 * RandomUnit());
                FSylPos = 0;
            }
        }
    }
    // A rounded hump, 0 at both ends of the syllable, about 0.84 at a quarter and 1 in the middle;
    // during a pause the target stays 0.
    if (FPauseLeft <= 0)
        Target = std::sqrt(std::max(0.0, std::sin(M_PI * AudioClamp(FSylPos, 0.0, 1.0))));
    FEnvStep = (Target - FEnvCur) / Blk;

    const double FormantGlide = 1 - std::exp(-Dt / 0.035);
    for (int K = 0; K < 3; ++K)
        FFormant[K] += (FFormantTarget[K] - FFormant[K]) * FormantGlide;
    // The pitch sinks by about 12 percent a second through the phrase, but not below 80 Hz.
    FPitchTarget = std::max(80.0, FPitchTarget * (1 - 0.12 * Dt));
    FPitch += (FPitchTarget - FPitch) * (1 - std::exp(-Dt / 0.15));

    for (int K = 0; K < 3; ++K) {
        // The pole radius follows from the bandwidth and stays below 1, so the resonator is
        // stable; the angle W sets its frequency.
        const double R = std::exp(-M_PI * ResonatorBandwidth[K] / ARate);
        const double F = AudioClamp(FFormant[K], 100.0, 0.45 * ARate);
        const double W = AudioTwoPi * F / ARate;
        FRa1[K] = 2 * R * std::cos(W);
        FRa2[K] = -R * R;
        FRg[K] = std::sin(W);
    }
    FPeakDecay = std::exp(-1 / (0.4 * ARate));
}

void TSimRxSource::NewSyllable(bool AFirst, int ARate)
{
    FSylPos = 0;
    FSylDur = 0.17 + 0.16 * RandomUnit();
    // The clamp keeps the index inside the table even if the draw were 1.
    const int Vowel = std::clamp(int(7 * RandomUnit()), 0, 6);
    for (int K = 0; K < 3; ++K)
        FFormantTarget[K] = VowelFormants[Vowel][K] * (0.93 + 0.14 * RandomUnit());
    // A phrase opens at a fresh pitch of about 112 to 146 Hz; later syllables vary the sinking
    // one, so the melody stays connected.
    if (AFirst)
        FPitchTarget = 112 + 34 * RandomUnit();
    else
        FPitchTarget = AudioClamp(FPitchTarget * (0.94 + 0.14 * RandomUnit()), 85.0, 170.0);
    // About four syllables in ten open with hiss; a length draw of 0.5 gives 0.055 s, or 2640
    // samples at 48000 Hz.
    if (RandomUnit() < 0.4)
        FFricLeft = int(std::lround((0.03 + 0.05 * RandomUnit()) * ARate));
    else
        FFricLeft = 0;
}
