#include "df/UDfSimulator.h"

#include "net/UChatTypes.h"

#include <QDate>
#include <QDateTime>
#include <QMutexLocker>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double SimTwoPi = 2.0 * M_PI;
constexpr double SpeedOfLight = 299792458.0;

// International Morse for letters and digits; "-" a dash, "." a dot.
const char *MorseCode(QChar AChar)
{
    static const char *const Letters[26] = {
        ".-", "-...", "-.-.", "-..", ".", "..-.", "--.", "....", "..", ".---", "-.-", ".-..", "--",
        "-.", "---", ".--.", "--.-", ".-.", "...", "-", "..-", "...-", ".--", "-..-", "-.--", "--.."};
    static const char *const Digits[10] = {"-----", ".----", "..---", "...--", "....-",
                                           ".....", "-....", "--...", "---..", "----."};
    const ushort C = AChar.toUpper().unicode();
    if (C >= 'A' && C <= 'Z')
        return Letters[C - 'A'];
    if (C >= '0' && C <= '9')
        return Digits[C - '0'];
    // Covers spaces, punctuation and non-ASCII letters; MorsePattern treats the space itself and
    // skips the others.
    return nullptr;
}

void AddUnits(QVector<bool> &APattern, int ACount, bool AOn)
{
    for (int I = 0; I < ACount; ++I)
        APattern.append(AOn);
}

// Emitter positions of the default scene: bearing and distance from the centre.
struct TDefaultEmitter
{
    const char *Name;
    qint64 FreqHz;
    qint64 BandwidthHz;
    TSimSignalKind Kind;
    double PowerDbm;
    double NearKm;
    double FarKm;
    // An emitter cycles only if OnSec and OffSec are both above zero; with 0 and 0 it transmits
    // continuously.
    double OnSec;
    double OffSec;
    bool Target;
};

// Order and names matter: LoadDefaultScenario spreads the bearings of the first three rows by
// index and finds the sweeper, hopper, drifting carrier and late starter by name to add their
// extra settings. Renaming one of those four rows silently drops its settings.
const TDefaultEmitter DefaultEmitters[] = {
    {"Target 1 FM", 180012500, 12500, skFM, 37, 4, 6, 0, 0, true},
    {"Target 2 PTT", 180450000, 12500, skBurstFM, 37, 7, 10, 6, 14, true},
    {"Target 3 CW", 179600000, 150, skCW, 30, 9, 12, 0, 0, true},
    {"Carrier 179.25", 179250000, 1, skCarrier, 30, 2, 4, 0, 0, false},
    {"FM broadcast 92.6", 92600000, 180000, skFM, 77, 30, 45, 0, 0, false},
    {"FM broadcast 96.8", 96800000, 180000, skFM, 74, 25, 40, 0, 0, false},
    {"FM broadcast 101.2", 101200000, 180000, skFM, 80, 40, 55, 0, 0, false},
    {"Airband tower", 118700000, 6000, skAM, 40, 15, 25, 4, 9, false},
    {"Airband approach", 127350000, 6000, skAM, 44, 25, 40, 7, 16, false},
    {"Airband test", 136900000, 6000, skAM, 34, 20, 30, 0, 0, false},
    {"2 m beacon", 144400000, 150, skCW, 10, 35, 45, 0, 0, false},
    {"Marine channel 16", 156800000, 16000, skBurstFM, 44, 15, 30, 5, 25, false},
    {"Paging 169.65", 169650000, 16000, skBurstFM, 50, 10, 20, 1, 6, false},
    {"DAB block 11C", 220352000, 1536000, skFM, 70, 25, 40, 0, 0, false},
    {"ISM 433.92", 433920000, 1, skCarrier, 10, 0.3, 1.0, 0.5, 7, false},
    {"PMR446 channel 1", 446006250, 12500, skBurstFM, 27, 1, 3, 4, 20, false},
    {"GSM 900 downlink", 935200000, 200000, skFM, 58, 2, 5, 0, 0, false},
    {"LTE 1800 downlink", 1815000000, 5000000, skFM, 60, 1.5, 4, 0, 0, false},
    {"Wi-Fi channel 6", 2437000000, 18000000, skBurstFM, 20, 0.2, 0.6, 0.3, 0.9, false},
    {"SIM sweeper", 59000000, 1000, skSweep, 16, 20, 30, 0, 0, false},
    {"SIM hopper", 312500000, 25000, skHopper, 20, 8, 14, 0, 0, false},
    {"SIM wideband burst", 430500000, 2000000, skWideband, 33, 3, 6, 3, 42, false},
    {"SIM drifting carrier", 150100000, 1, skDrift, 20, 5, 9, 0, 0, false},
    {"SIM intermittent voice", 160200000, 12500, skIntermittent, 30, 4, 8, 4, 20, false},
    {"SIM late starter", 170050000, 12500, skFM, 40, 2, 4, 0, 0, false},
};

// The wild-bearing rule shared by own and virtual measurements: 4 % of bearings are off by 20
// to 60 degrees either way.
void AddWildBearing(double &AError, quint64 &ARng)
{
    if (RandomUnit(ARng) < 0.04) {
        if (RandomUnit(ARng) < 0.5)
            AError -= 20.0 + 40.0 * RandomUnit(ARng);
        else
            AError += 20.0 + 40.0 * RandomUnit(ARng);
    }
}

// Seconds since the last reading; a huge gap for the first one and for a time before it.
double SinceLastSec(qint64 ALastMs, qint64 ANowMs)
{
    // Zero stands for "no reading yet". The huge gap exceeds ten time constants in
    // GaussMarkovStep, so the error is drawn afresh instead of being carried over.
    if (ALastMs == 0 || ANowMs < ALastMs)
        return 1e9;
    return double(ANowMs - ALastMs) / 1000.0;
}

} // namespace

// ---- Random generators

quint64 XorShiftNext(quint64 &AState)
{
    // The state must not be zero: the shifts and XORs would then give zero for ever. From a
    // nonzero state zero is never reached, as each step can be inverted.
    quint64 X = AState;
    X ^= X << 13;
    X ^= X >> 7;
    X ^= X << 17;
    AState = X;
    return X;
}

// Keeps the upper 53 bits, as many as a double's mantissa holds, so the result lies in [0, 1) and
// never rounds up to 1.
double RandomUnit(quint64 &AState)
{
    return double(XorShiftNext(AState) >> 11) * 0x1.0p-53;
}

// Same draw moved up by one step, giving (0, 1], so that callers can take its logarithm.
double RandomUnitOpen(quint64 &AState)
{
    return double((XorShiftNext(AState) >> 11) + 1) * 0x1.0p-53;
}

// Box-Muller transform, using only the cosine half: two draws from the state for one value of mean
// 0 and deviation 1. U1 comes from the open variant because log(0) would be infinite.
double RandomGauss(quint64 &AState)
{
    const double U1 = RandomUnitOpen(AState);
    const double U2 = RandomUnit(AState);
    return std::sqrt(-2.0 * std::log(U1)) * std::cos(SimTwoPi * U2);
}

// The tag goes into the upper 32 bits, so one time value yields a different sequence per purpose.
// The same value and tag give the same sequence again, which EmitterActive and EmitterFreqHz rely
// on.
void SeedRandom(quint64 &AState, quint64 AValue, quint32 ATag)
{
    AState = AValue ^ (quint64(ATag) << 32) ^ SimSeedMix;
    if (AState == 0)
        AState = SimSeedMix;
    // Discards the first outputs, since seeds that differ in few bits start out with similar
    // states.
    for (int I = 0; I < 12; ++I)
        XorShiftNext(AState);
}

// Advances a slowly wandering error whose deviation stays at ASigma whatever the step length: the
// old value shrinks by K and fresh noise fills the lost variance, K*K + (1 - K*K) = 1. With a time
// constant of 4 s and a step of 1 s, K is 0.779 and the noise factor 0.627.
void GaussMarkovStep(double &AValue, double ASigma, double ATauSec, double ADtSec, quint64 &AState)
{
    // A zero, negative or NaN step leaves the value alone and uses no random draw.
    if (!(ADtSec > 0))
        return;
    // After ten time constants the old value would keep a weight below 0.00005, so it is simply
    // replaced.
    if (ADtSec > 10.0 * ATauSec) {
        AValue = ASigma * RandomGauss(AState);
        return;
    }
    const double K = std::exp(-ADtSec / ATauSec);
    AValue = K * AValue + std::sqrt(std::max(0.0, 1.0 - K * K)) * ASigma * RandomGauss(AState);
}

// ---- Power and propagation

double DbmToMilliwatt(double ADbm)
{
    // The two limits keep the power finite: very low levels become exactly 0, and 3000 dBm gives
    // 1e300, still within a double's range.
    if (ADbm < -3000.0)
        return 0.0;
    return std::pow(10.0, std::min(ADbm, 3000.0) / 10.0);
}

double SafeExp(double X)
{
    // exp(-700) is about 1e-304, close to the smallest normal double, so anything below counts as
    // zero.
    return X < -700.0 ? 0.0 : std::exp(X);
}

// Has the form of the free-space formula in MHz and km, but loses 27 dB per decade of distance
// instead of 20. At 100 MHz and 10 km it gives 32.45 + 40 + 27 = 99.45 dB. Distances under 10 m
// count as 10 m, so standing on an emitter gives no infinite level.
double PathLossDb(double AFreqHz, double ADistM)
{
    return 32.45 + 20.0 * std::log10(std::max(AFreqHz / 1e6, 0.001))
           + 27.0 * std::log10(std::max(ADistM, 10.0) / 1000.0);
}

// Extra noise below 30 MHz, rising by 27 dB per decade downwards: 0 dB at 30 MHz, 27 dB at 3 MHz,
// and capped at 60 dB from about 180 kHz down.
double HfNoiseExcessDb(double AFreqHz)
{
    if (AFreqHz >= 30000000.0)
        return 0.0;
    return std::min(60.0, 27.0 * std::log10(30000000.0 / std::max(AFreqHz, 9000.0)));
}

// Thermal noise of -174 dBm per Hz, plus 8 dB, plus the bandwidth in dB. For 12.5 kHz at VHF this
// is 41 - 174 + 8, about -125 dBm.
double NoiseFloorDbm(double AFreqHz, double ABandwidthHz)
{
    return 10.0 * std::log10(std::max(ABandwidthHz, 1.0)) - 174.0 + 8.0 + HfNoiseExcessDb(AFreqHz);
}

// For a positive B the result lies in [0, B), also when A is negative: -1 with B = 360 gives 359.
// A zero B or a value that is not finite gives 0 instead of NaN.
double PositiveMod(double A, double B)
{
    if (B == 0 || !std::isfinite(A) || !std::isfinite(B))
        return 0.0;
    double R = A - B * std::trunc(A / B);
    if (R < 0)
        R += B;
    // Adding B to a tiny negative remainder can round to B itself, which would break the half-open
    // range.
    if (R >= B)
        R = 0.0;
    return R;
}

// ---- Spectrum components

double LaplaceMass(double A, double B, double S)
{
    if (B <= 0)
        return (SafeExp(B / S) - SafeExp(A / S)) / 2.0;
    if (A >= 0)
        return (SafeExp(-A / S) - SafeExp(-B / S)) / 2.0;
    return 1.0 - SafeExp(A / S) / 2.0 - SafeExp(-B / S) / 2.0;
}

// Antiderivative of the cumulative distribution behind LaplaceMass. Both branches give S / 2 at X
// = 0, so it has no jump there.
double LaplaceCdfIntegral(double X, double S)
{
    if (X < 0)
        return S / 2.0 * SafeExp(X / S);
    return X + S / 2.0 * SafeExp(-X / S);
}

// Share of a signal's power that falls into the bin from A to B, measured from the signal's
// centre. The signal is a flat block of AWidth smeared by an exponential skirt S; averaging the
// skirt's distribution over the block leads to the four integral terms.
double BinFraction(double A, double B, double AWidth, double S)
{
    double R;
    // A block this narrow counts as a single line: dividing the difference of nearly equal
    // integrals by a tiny or zero width would give noise or NaN.
    if (AWidth < 0.001 * S) {
        R = LaplaceMass(A, B, S);
    } else {
        const double H = AWidth / 2.0;
        R = (LaplaceCdfIntegral(B + H, S) - LaplaceCdfIntegral(B - H, S)
             - LaplaceCdfIntegral(A + H, S) + LaplaceCdfIntegral(A - H, S))
            / AWidth;
    }
    // Rounding can push the share slightly below 0 or above 1.
    return std::clamp(R, 0.0, 1.0);
}

// Limits the value before the cast, since converting a double outside the int range is undefined.
// NaN fails the first test and gives 0. ACount must be at least 1.
int ClampBinIndex(double AValue, int ACount)
{
    if (!(AValue > 0))
        return 0;
    if (AValue >= ACount - 1)
        return ACount - 1;
    return int(AValue);
}

// Turns text into on/off units, which EmitterActive plays at 100 ms each. A dot is one unit and a
// dash three, each followed by one unit off. "E" becomes one on and three off, plus the 20 units
// of pause at the end: 24 units or 2.4 s.
QVector<bool> MorsePattern(const QString &AText)
{
    QVector<bool> Pattern;
    for (const QChar C : AText) {
        if (C == QLatin1Char(' ')) {
            // The preceding letter already ended with three units off, so four more make the
            // seven-unit gap between words.
            AddUnits(Pattern, 4, false);
            continue;
        }
        const char *Code = MorseCode(C);
        if (!Code)
            continue;
        for (const char *P = Code; *P; ++P) {
            AddUnits(Pattern, *P == '-' ? 3 : 1, true);
            AddUnits(Pattern, 1, false);
        }
        // Together with the unit off after the last element this makes the three-unit gap between
        // letters.
        AddUnits(Pattern, 2, false);
    }
    AddUnits(Pattern, 20, false);
    return Pattern;
}

// ---- The simulator

TDfSimulator::TDfSimulator()
{
    const qint64 Now = UtcNowMs();
    FStartMs = Now;
    // Separate generators keep the uses independent: an extra spectrum call, for instance, does
    // not change the next measurement or GPS error.
    SeedRandom(FRngScene, quint64(Now), 1);
    SeedRandom(FRngMeasure, quint64(Now), 2);
    SeedRandom(FRngVirtual, quint64(Now), 3);
    SeedRandom(FRngGps, quint64(Now), 4);
    SeedRandom(FRngCompass, quint64(Now), 5);
    SeedRandom(FRngSpec, quint64(Now), 6);
    FMorse = MorsePattern(QString::fromLatin1(MorseText));
    BuildEightTable();
}

TDfSimulator::~TDfSimulator() = default;

// Tabulates the distance along a figure eight of radius 1, x = sin T and y = sin T * cos T, by
// summing speed times step at the middle of each step. The entries rise with the index, as the
// binary search in VehicleStateAt needs, and the last one is the length of a full lap.
void TDfSimulator::BuildEightTable()
{
    const double Step = SimTwoPi / EightSteps;
    FEightLen[0] = 0;
    for (int I = 1; I <= EightSteps; ++I) {
        const double T = (I - 0.5) * Step;
        const double C1 = std::cos(T);
        const double C2 = std::cos(2.0 * T);
        FEightLen[I] = FEightLen[I - 1] + std::sqrt(C1 * C1 + C2 * C2) * Step;
    }
}

// Draws the fixed random pattern of one emitter from FRngScene, so the caller must hold FLock.
// ReceivedDbm and FadeDb then depend on position alone: returning to a spot gives the same
// shadowing and fading.
void TDfSimulator::InitTexture(TSimTexture &ATex)
{
    static const double Wavelengths[3] = {80.0, 250.0, 700.0};
    for (int K = 0; K < 3; ++K) {
        const double A = SimTwoPi * RandomUnit(FRngScene);
        // Wave vector of one shadow ripple, with the wavelength in metres and a random direction:
        // the sine is the east part, the cosine the north part.
        ATex.ShadowKX[K] = SimTwoPi / Wavelengths[K] * std::sin(A);
        ATex.ShadowKY[K] = SimTwoPi / Wavelengths[K] * std::cos(A);
        ATex.ShadowPh[K] = SimTwoPi * RandomUnit(FRngScene);
    }
    for (int J = 0; J < 2; ++J) {
        const double A = SimTwoPi * RandomUnit(FRngScene);
        ATex.FadeDirX[J] = std::sin(A);
        ATex.FadeDirY[J] = std::cos(A);
        ATex.FadePh[J] = SimTwoPi * RandomUnit(FRngScene);
    }
    // Shifts the emitter's clock by up to an hour, so emitters with equal on and off times do not
    // key in step.
    ATex.KeyOffsetMs = qint64(RandomUnit(FRngScene) * 3600000.0);
    ATex.ModPh = SimTwoPi * RandomUnit(FRngScene);
}

// Rebuilds the whole scene around the given centre. The seed comes from the current time, so each
// load normally places the emitters differently. FSimDecl and FUseVirtual keep their values.
void TDfSimulator::LoadDefaultScenario(double ACentreLat, double ACentreLon)
{
    QMutexLocker Locker(&FLock);
    FLat0 = ACentreLat;
    FLon0 = ACentreLon;
    FStartMs = UtcNowMs();
    SeedRandom(FRngScene, quint64(FStartMs), 11);
    // Zero times make the next GPS and compass readings draw fresh errors instead of continuing
    // those of the previous scene.
    FGpsLastMs = 0;
    FCompassLastMs = 0;
    FGpsErrE = 0;
    FGpsErrN = 0;
    FCompassErr = 0;

    QVector<TSimEmitter> List;
    double B = 0;
    for (const TDefaultEmitter &D : DefaultEmitters) {
        TSimEmitter E;
        E.Name = QString::fromLatin1(D.Name);
        E.FreqHz = D.FreqHz;
        E.BandwidthHz = D.BandwidthHz;
        E.Kind = D.Kind;
        E.PowerDbm = D.PowerDbm;
        E.OnSec = D.OnSec;
        E.OffSec = D.OffSec;
        E.Target = D.Target;
        E.Enabled = true;
        const int Index = List.size();
        double Bearing;
        // Spreads the three targets around the centre: the second lies 110 to 150 degrees after
        // the first, the third 220 to 260. Any two are thus at least 70 degrees apart, the closest
        // case being 150 and 220.
        if (Index == 0) {
            B = 360.0 * RandomUnit(FRngScene);
            Bearing = B;
        } else if (Index == 1) {
            Bearing = B + 110.0 + 40.0 * RandomUnit(FRngScene);
        } else if (Index == 2) {
            Bearing = B + 220.0 + 40.0 * RandomUnit(FRngScene);
        } else {
            Bearing = 360.0 * RandomUnit(FRngScene);
        }
        const double Dist = (D.NearKm + (D.FarKm - D.NearKm) * RandomUnit(FRngScene)) * 1000.0;
        DestinationPoint(ACentreLat, ACentreLon, NormDeg(Bearing), Dist, E.Lat, E.Lon);
        // The sweeper runs from 30 to 88 MHz in 6 s. The hopper uses 10 channels from 225 to 400
        // MHz, about 19.4 MHz apart. The carrier drifts 12 kHz per minute and wraps after 60 kHz,
        // so every 5 minutes.
        if (E.Name == QLatin1String("SIM sweeper")) {
            E.SweepSpanHz = 58000000;
            E.SweepRateHzPerS = 58000000.0 / 6.0;
        } else if (E.Name == QLatin1String("SIM hopper")) {
            E.HopCount = 10;
            E.HopSpanHz = 175000000;
            E.HopDwellMs = 150;
        } else if (E.Name == QLatin1String("SIM drifting carrier")) {
            E.DriftHzPerMin = 12000;
            E.SweepSpanHz = 60000;
        } else if (E.Name == QLatin1String("SIM late starter")) {
            E.StartAfterSec = 90;
        }
        List.append(E);
    }
    FEmitters = List;
    FTex.resize(FEmitters.size());
    for (TSimTexture &T : FTex)
        InitTexture(T);

    FOwn = TSimVehicle();
    FOwn.Guid = QStringLiteral("sim-own");
    FOwn.Name = QStringLiteral("SIM own vehicle");
    FOwn.CentreLat = ACentreLat;
    FOwn.CentreLon = ACentreLon;
    FOwn.Motion = smCircle;
    FOwn.RadiusM = 1500;
    FOwn.SpeedKmh = 40;
    // Needs FStartMs set above: at zero elapsed time the vehicle is due north of the centre,
    // heading east. At 40 km/h a lap of 9.4 km takes about 14 minutes.
    FOwn = VehicleStateAt(FOwn, FStartMs);

    FVirtual.clear();
    // The two stations get centres 6 to 8 km out and 100 to 150 degrees apart, so their bearings
    // can cross at a useful angle. Motion, radius and speed stay at the defaults of TSimVehicle.
    const double V = 360.0 * RandomUnit(FRngScene);
    TSimVehicle S1;
    S1.Guid = QStringLiteral("sim-1");
    S1.Name = QStringLiteral("SIM Alpha");
    DestinationPoint(ACentreLat, ACentreLon, V, 6000.0 + 2000.0 * RandomUnit(FRngScene),
                     S1.CentreLat, S1.CentreLon);
    TSimVehicle S2;
    S2.Guid = QStringLiteral("sim-2");
    S2.Name = QStringLiteral("SIM Bravo");
    const double V2 = NormDeg(V + 100.0 + 50.0 * RandomUnit(FRngScene));
    DestinationPoint(ACentreLat, ACentreLon, V2, 6000.0 + 2000.0 * RandomUnit(FRngScene),
                     S2.CentreLat, S2.CentreLon);
    FVirtual.append(VehicleStateAt(S1, FStartMs));
    FVirtual.append(VehicleStateAt(S2, FStartMs));
}

QVector<TSimEmitter> TDfSimulator::GetEmitters() const
{
    QMutexLocker Locker(&FLock);
    return FEmitters;
}

// Textures stay with the index, not with the emitter's name. Editing or appending leaves the
// existing patterns alone, while removing an entry from the middle hands its pattern to the
// emitter that moves into its place.
void TDfSimulator::SetEmitters(const QVector<TSimEmitter> &AEmitters)
{
    QMutexLocker Locker(&FLock);
    const int Kept = std::min(FTex.size(), AEmitters.size());
    FEmitters = AEmitters;
    FTex.resize(FEmitters.size());
    for (int I = Kept; I < FTex.size(); ++I)
        InitTexture(FTex[I]);
}

// Ignores NaN, coordinates out of range and a bad index. It accepts any emitter, whatever its
// Target flag, and leaves the texture as it is.
void TDfSimulator::MoveTarget(int AIndex, double ALat, double ALon)
{
    if (std::isnan(ALat) || std::isnan(ALon) || std::fabs(ALat) > 90.0 || std::fabs(ALon) > 180.0)
        return;
    QMutexLocker Locker(&FLock);
    if (AIndex < 0 || AIndex >= FEmitters.size())
        return;
    FEmitters[AIndex].Lat = ALat;
    FEmitters[AIndex].Lon = ALon;
}

// Returns the vehicle as stored; its position is not advanced with time. StateAt gives the
// position for a given moment.
TSimVehicle TDfSimulator::GetOwn() const
{
    QMutexLocker Locker(&FLock);
    return FOwn;
}

void TDfSimulator::SetOwn(const TSimVehicle &AVehicle)
{
    QMutexLocker Locker(&FLock);
    FOwn = AVehicle;
}

QVector<TSimVehicle> TDfSimulator::GetVirtualStations() const
{
    QMutexLocker Locker(&FLock);
    return FVirtual;
}

void TDfSimulator::SetVirtualStations(const QVector<TSimVehicle> &AStations)
{
    QMutexLocker Locker(&FLock);
    FVirtual = AStations;
}

TSimVehicle TDfSimulator::StateAt(const TSimVehicle &AVehicle, qint64 ANowMs) const
{
    QMutexLocker Locker(&FLock);
    return VehicleStateAt(AVehicle, ANowMs);
}

qint64 TDfSimulator::ScenarioStartMs() const
{
    QMutexLocker Locker(&FLock);
    return FStartMs;
}

double TDfSimulator::SimDeclinationDeg() const
{
    QMutexLocker Locker(&FLock);
    return FSimDecl;
}

void TDfSimulator::SetSimDeclinationDeg(double AValue)
{
    QMutexLocker Locker(&FLock);
    FSimDecl = AValue;
}

bool TDfSimulator::UseVirtualStations() const
{
    QMutexLocker Locker(&FLock);
    return FUseVirtual;
}

void TDfSimulator::SetUseVirtualStations(bool AValue)
{
    QMutexLocker Locker(&FLock);
    FUseVirtual = AValue;
}

QVector<bool> TDfSimulator::Morse() const
{
    QMutexLocker Locker(&FLock);
    return FMorse;
}

QVector<TDfSimulator::TSimTexture> TDfSimulator::Textures() const
{
    QMutexLocker Locker(&FLock);
    return FTex;
}

// Converts to metres east and north of the scene centre, the frame that ReceivedDbm, FadeDb and
// StrongestInBand expect.
void TDfSimulator::SceneLocal(double ALat, double ALon, double &AEast, double &ANorth) const
{
    QMutexLocker Locker(&FLock);
    ToLocalMetres(FLat0, FLon0, ALat, ALon, AEast, ANorth);
}

// ---- Vehicles

TSimVehicle TDfSimulator::VehicleStateAt(const TSimVehicle &AVehicle, qint64 ANowMs) const
{
    TSimVehicle V = AVehicle;
    const double Speed = std::max(V.SpeedKmh, 0.0);
    const double R = V.RadiusM;
    double East = 0;
    double North = 0;
    // The radius is a divisor below. A smaller one, or another kind of motion, leaves the vehicle
    // standing at its centre with heading 0.
    if ((V.Motion == smCircle || V.Motion == smFigureEight) && R >= 1.0) {
        // Distance driven in units of the radius: an angle on the circle, a path length on the
        // unit figure eight. At 40 km/h and 1500 m, 60 s give 667 / 1500 = 0.444, or 25.5 degrees
        // clockwise from north, with heading 115.5.
        double Phi = Speed / 3.6 * (double(ANowMs - FStartMs) / 1000.0) / R;
        if (V.Motion == smCircle) {
            Phi -= SimTwoPi * std::trunc(Phi / SimTwoPi);
            East = R * std::sin(Phi);
            North = R * std::cos(Phi);
            V.HeadingDeg = NormDeg(Phi * DfRadToDeg + 90.0);
        } else {
            const double L = FEightLen[EightSteps];
            double S = std::fmod(Phi, L);
            if (S < 0)
                S += L;
            int Lo = 0;
            int Hi = EightSteps;
            // Finds the table step that contains S, keeping FEightLen[Lo] <= S and the entry at Hi
            // above it. Interpolating within the step gives the curve parameter, so the vehicle
            // keeps an even speed along the curve.
            while (Hi - Lo > 1) {
                const int Mid = (Lo + Hi) / 2;
                if (FEightLen[Mid] <= S)
                    Lo = Mid;
                else
                    Hi = Mid;
            }
            const double Step = FEightLen[Lo + 1] - FEightLen[Lo];
            const double U = Step > 0 ? std::clamp((S - FEightLen[Lo]) / Step, 0.0, 1.0) : 0.0;
            const double Theta = (Lo + U) * SimTwoPi / EightSteps;
            East = R * std::sin(Theta);
            North = R * std::sin(Theta) * std::cos(Theta);
            // Direction of the curve's derivative, cos T east and cos 2T north. With east as the
            // first argument, atan2 yields a compass heading.
            V.HeadingDeg = NormDeg(std::atan2(std::cos(Theta), std::cos(2.0 * Theta)) * DfRadToDeg);
        }
        V.CurSpeedKmh = Speed;
    } else {
        V.HeadingDeg = 0;
        V.CurSpeedKmh = 0;
    }
    FromLocalMetres(V.CentreLat, V.CentreLon, East, North, V.Lat, V.Lon);
    return V;
}

// ---- Emitters

bool TDfSimulator::EmitterActive(int AIndex, qint64 ANowMs, bool &AKeyed) const
{
    QMutexLocker Locker(&FLock);
    AKeyed = false;
    if (AIndex < 0 || AIndex >= FEmitters.size())
        return false;
    const TSimEmitter &E = FEmitters[AIndex];
    if (E.StartAfterSec > 0 && E.StartAfterSec * 1000.0 > double(ANowMs - FStartMs))
        return false;
    // The lower limit of 0 keeps the quotient and remainder below from going negative.
    qint64 T = std::max<qint64>(ANowMs + FTex[AIndex].KeyOffsetMs, 0);
    const double On = std::clamp(E.OnSec, 0.0, 86400.0);
    const double Off = std::clamp(E.OffSec, 0.0, 86400.0);
    bool Active = true;
    if (On > 0 && Off > 0) {
        const qint64 OnMs = std::max<qint64>(1, std::llround(On * 1000.0));
        const qint64 OffMs = std::max<qint64>(1, std::llround(Off * 1000.0));
        const qint64 Cycle = OnMs + OffMs;
        if (E.Kind == skIntermittent) {
            const qint64 Phase = T % Cycle;
            quint64 Rng;
            // The cycle number is the seed, so repeated queries for the same time agree without
            // any stored state. The first draw makes a quarter of the cycles silent, the second
            // places the transmission.
            SeedRandom(Rng, quint64(T / Cycle), quint32(AIndex + 1000));
            if (RandomUnit(Rng) < 0.25) {
                Active = false;  // a silent cycle
            } else {
                // Starting before OffMs guarantees that the transmission ends within its cycle.
                // With 4 s on and 20 s off it starts somewhere in the first 20 s of the 24 s
                // cycle.
                const qint64 Start = qint64(RandomUnit(Rng) * double(OffMs));
                Active = Start <= Phase && Phase < Start + OnMs;
            }
            T = Phase;
        } else {
            T %= Cycle;
            Active = T < OnMs;
        }
    }
    AKeyed = Active;
    // One Morse unit lasts 100 ms. For a cycling emitter T has been reduced to the position in the
    // cycle, so the text restarts with each transmission.
    if (Active && E.Kind == skCW && !FMorse.isEmpty())
        AKeyed = FMorse[int((T / 100) % FMorse.size())];
    return Active;
}

double TDfSimulator::EmitterFreqHz(int AIndex, qint64 ANowMs) const
{
    QMutexLocker Locker(&FLock);
    if (AIndex < 0 || AIndex >= FEmitters.size())
        return 0;
    const TSimEmitter &E = FEmitters[AIndex];
    const qint64 Shifted = ANowMs + FTex[AIndex].KeyOffsetMs;
    const double T = double(Shifted - FStartMs) / 1000.0;
    const double F = double(E.FreqHz);
    switch (E.Kind) {
    case skSweep:
        if (E.SweepSpanHz > 0 && E.SweepRateHzPerS != 0) {
            const double Span = double(E.SweepSpanHz);
            // A sawtooth across the span, centred on the nominal frequency. PositiveMod also
            // handles a negative rate, which sweeps downwards.
            return F - Span / 2.0 + PositiveMod(E.SweepRateHzPerS * T, Span);
        }
        return F;
    case skHopper: {
        const int N = std::clamp(E.HopCount, 1, 10000);
        if (N > 1 && E.HopSpanHz > 0) {
            // The minimum of 10 ms also rules out a division by zero.
            const qint64 Dwell = E.HopDwellMs <= 10 ? 10 : E.HopDwellMs;
            quint64 Rng;
            // The number of the dwell period is the seed, so the channel holds for the whole
            // period and is the same for every caller.
            SeedRandom(Rng, quint64(Shifted / Dwell), quint32(AIndex + 2000));
            const int K = int(RandomUnit(Rng) * N);
            const double Span = double(E.HopSpanHz);
            // Channels include both ends of the span: with 10 channels, K = 0 gives the lower edge
            // and K = 9 the upper.
            return F - Span / 2.0 + std::min(K, N - 1) * Span / (N - 1);
        }
        return F;
    }
    case skDrift: {
        double D = E.DriftHzPerMin * T / 60.0;
        // With a span the drift returns to the nominal frequency after covering it; without one it
        // moves away for good.
        if (E.SweepSpanHz > 0)
            D = PositiveMod(D, double(E.SweepSpanHz));
        return F + D;
    }
    default:
        return F;
    }
}

double TDfSimulator::EmitterWidthHz(int AIndex) const
{
    QMutexLocker Locker(&FLock);
    if (AIndex < 0 || AIndex >= FEmitters.size())
        return 0;
    const TSimEmitter &E = FEmitters[AIndex];
    // At least 1 Hz, because StrongestInBand divides by the width.
    double W = std::max<double>(double(E.BandwidthHz), 1.0);
    // A sweeping signal is as wide as the range it crosses in 0.1 s: at 58 MHz in 6 s that is
    // about 967 kHz.
    if (E.Kind == skSweep)
        W = std::max(W, std::fabs(E.SweepRateHzPerS) * 0.1);
    return W;
}

double TDfSimulator::ReceivedDbm(int AIndex, double AEast, double ANorth) const
{
    QMutexLocker Locker(&FLock);
    if (AIndex < 0 || AIndex >= FEmitters.size())
        return -300;
    const TSimEmitter &E = FEmitters[AIndex];
    const TSimTexture &X = FTex[AIndex];
    double EE, EN;
    ToLocalMetres(FLat0, FLon0, E.Lat, E.Lon, EE, EN);
    const double Dist = std::hypot(AEast - EE, ANorth - EN);
    double Shadow = 0;
    // Three ripples of amplitude sqrt(24) dB have a variance of 12 each and 36 together, so
    // shadowing has a deviation of 6 dB and never exceeds 14.7 dB.
    for (int K = 0; K < 3; ++K)
        Shadow += 4.898979 * std::sin(X.ShadowKX[K] * AEast + X.ShadowKY[K] * ANorth + X.ShadowPh[K]);
    return E.PowerDbm - PathLossDb(double(E.FreqHz), Dist) + Shadow;
}

// Fine ripple of at most 3 dB either way that repeats over about a wavelength, 1.67 m at 180 MHz.
// Spectrum and ListenInfo add it; Measure and VirtualObservations do not.
double TDfSimulator::FadeDb(int AIndex, double AEast, double ANorth) const
{
    QMutexLocker Locker(&FLock);
    if (AIndex < 0 || AIndex >= FEmitters.size())
        return 0;
    const TSimTexture &X = FTex[AIndex];
    const double Kappa = SimTwoPi * std::max<double>(double(FEmitters[AIndex].FreqHz), 1000.0) / SpeedOfLight;
    double Fade = 0;
    for (int J = 0; J < 2; ++J)
        Fade += 1.5 * std::sin(Kappa * (X.FadeDirX[J] * AEast + X.FadeDirY[J] * ANorth) + X.FadePh[J]);
    return Fade;
}

// True bearing in degrees from the given point to the emitter, without any error. A bad index or a
// point on top of the emitter gives 0.
double TDfSimulator::TrueBearingTo(double ALat, double ALon, int AIndex) const
{
    QMutexLocker Locker(&FLock);
    if (AIndex < 0 || AIndex >= FEmitters.size())
        return 0;
    double E, N;
    ToLocalMetres(ALat, ALon, FEmitters[AIndex].Lat, FEmitters[AIndex].Lon, E, N);
    if (std::fabs(E) < 1e-6 && std::fabs(N) < 1e-6)
        return 0;
    return NormDeg(std::atan2(E, N) * DfRadToDeg);
}

// Picks the enabled, active emitter with the highest level inside the band at this moment.
// AKeyedOnly also drops a CW emitter between its elements. On failure AIndex is -1 and the level
// -300; at equal levels the lower index wins.
bool TDfSimulator::StrongestInBand(double AEast, double ANorth, qint64 ACentreHz,
                                   qint64 ABandwidthHz, qint64 ANowMs, bool AKeyedOnly,
                                   int &AIndex, double &ALevelDbm, bool &AKeyed) const
{
    QMutexLocker Locker(&FLock);
    AIndex = -1;
    ALevelDbm = -300;
    AKeyed = false;
    const double Half = double(std::max<qint64>(ABandwidthHz, 10)) / 2.0;
    const double Bottom = double(ACentreHz) - Half;
    const double Top = double(ACentreHz) + Half;
    for (int I = 0; I < FEmitters.size(); ++I) {
        if (!FEmitters[I].Enabled)
            continue;
        const double F = EmitterFreqHz(I, ANowMs);
        const double W = EmitterWidthHz(I);
        const double Overlap = std::min(Top, F + W / 2.0) - std::max(Bottom, F - W / 2.0);
        if (!(Overlap > 0))
            continue;
        bool Keyed = false;
        if (!EmitterActive(I, ANowMs, Keyed))
            continue;
        if (AKeyedOnly && !Keyed)
            continue;
        // Only the part of the signal inside the band counts: 5 kHz of a 12.5 kHz signal costs 10
        // * log10(0.4), about 4 dB.
        const double Level = ReceivedDbm(I, AEast, ANorth) + 10.0 * std::log10(std::min(1.0, Overlap / W));
        if (AIndex < 0 || Level > ALevelDbm) {
            AIndex = I;
            ALevelDbm = Level;
            AKeyed = Keyed;
        }
    }
    return AIndex >= 0;
}

// Tells whether an enabled emitter could ever appear in the band. It takes no time: the whole
// sweep, hop or drift range counts, and on/off cycles and start delays are ignored.
bool TDfSimulator::AnyEmitterInBand(qint64 ACentreHz, qint64 ABandwidthHz) const
{
    QMutexLocker Locker(&FLock);
    const double Half = double(std::max<qint64>(ABandwidthHz, 10)) / 2.0;
    const double Bottom = double(ACentreHz) - Half, Top = double(ACentreHz) + Half;
    for (int I = 0; I < FEmitters.size(); ++I) {
        const TSimEmitter &E = FEmitters[I];
        if (!E.Enabled)
            continue;
        const double F = double(E.FreqHz), W = EmitterWidthHz(I);
        double Low = F, High = F;
        switch (E.Kind) {
        case skSweep:
            Low = F - double(E.SweepSpanHz) / 2.0;
            High = F + double(E.SweepSpanHz) / 2.0;
            break;
        case skHopper:
            Low = F - double(E.HopSpanHz) / 2.0;
            High = F + double(E.HopSpanHz) / 2.0;
            break;
        case skDrift:
            // A drift without a span has no limit, so no band can be ruled out.
            if (E.DriftHzPerMin != 0 && E.SweepSpanHz <= 0)
                return true;
            if (E.DriftHzPerMin != 0)
                High = F + double(E.SweepSpanHz);  // the drift wraps within the span above F
            break;
        default:
            break;
        }
        if (std::min(Top, High + W / 2.0) - std::max(Bottom, Low - W / 2.0) > 0)
            return true;
    }
    return false;
}

// ---- Measurements

bool TDfSimulator::Measure(double ALat, double ALon, double AHeadingTrueDeg, qint64 ACentreHz,
                           qint64 ABandwidthHz, const TAntennaProfile &AAntenna, qint64 ANowMs,
                           bool &AHasBearing, double &ARelBearingDeg, double &ALevelDbm)
{
    QMutexLocker Locker(&FLock);
    AHasBearing = false;
    ARelBearingDeg = 0;
    ALevelDbm = -200;
    double East, North;
    ToLocalMetres(FLat0, FLon0, ALat, ALon, East, North);
    int Index;
    double Level;
    bool Keyed;
    if (!StrongestInBand(East, North, ACentreHz, ABandwidthHz, ANowMs, true, Index, Level, Keyed))
        return false;
    Level += 1.5 * RandomGauss(FRngMeasure);
    const double Noise = NoiseFloorDbm(double(ACentreHz), double(std::max<qint64>(ABandwidthHz, 10)));
    const double Snr = Level - Noise;
    if (!(Snr >= MeasureThresholdDb))
        return false;
    // Signal and noise add as powers, not in dB: equal levels give 3 dB more. The antenna gain
    // comes in after the threshold test, so it shifts the reported level but not the chance of
    // detection.
    ALevelDbm = 10.0 * std::log10(DbmToMilliwatt(Level) + DbmToMilliwatt(Noise)) + AAntenna.GainDbi;
    if (AAntenna.CanDF) {
        const double True = TrueBearingTo(ALat, ALon, Index);
        double Sigma = std::max(AAntenna.BearingSigmaDeg, 0.1);
        // Bearings grow less certain below 20 dB: the deviation is doubled at 13 dB and tripled at
        // 6 dB, starting from a factor of 1 at 20 dB so that there is no jump.
        if (Snr < 20.0)
            Sigma *= (20.0 - Snr) / 7.0 + 1.0;
        double Error = Sigma * RandomGauss(FRngMeasure);
        AddWildBearing(Error, FRngMeasure);
        // Relative to the antenna's zero direction, so the vehicle heading and the mounting offset
        // are both subtracted from the true bearing.
        ARelBearingDeg = NormDeg(True + Error - (AHeadingTrueDeg + AAntenna.MountOffsetDeg));
        AHasBearing = true;
    }
    return true;
}

// Gives at most one observation per virtual station, at its position for ANowMs. Stations that
// hear nothing above the threshold are left out. Unlike Measure it reports true bearings, adds no
// antenna gain and keeps the deviation at 3 degrees whatever the signal strength.
QVector<TDfObservation> TDfSimulator::VirtualObservations(const TDfTask &ATask, qint64 ANowMs)
{
    QMutexLocker Locker(&FLock);
    QVector<TDfObservation> Result;
    if (!FUseVirtual || ATask.CentreHz <= 0 || FVirtual.isEmpty())
        return Result;
    for (const TSimVehicle &Station : FVirtual) {
        const TSimVehicle S = VehicleStateAt(Station, ANowMs);
        double East, North;
        ToLocalMetres(FLat0, FLon0, S.Lat, S.Lon, East, North);
        int Index;
        double Level;
        bool Keyed;
        if (!StrongestInBand(East, North, ATask.CentreHz, ATask.BandwidthHz, ANowMs, true, Index,
                             Level, Keyed))
            continue;
        Level += 1.5 * RandomGauss(FRngVirtual);
        const double Noise =
            NoiseFloorDbm(double(ATask.CentreHz), double(std::max<qint64>(ATask.BandwidthHz, 10)));
        if (!(Level - Noise >= MeasureThresholdDb))
            continue;
        double Error = 3.0 * RandomGauss(FRngVirtual);
        AddWildBearing(Error, FRngVirtual);
        TDfObservation O;
        O.TaskId = ATask.Id;
        O.StationGuid = S.Guid;
        O.StationName = S.Name;
        O.TimeMs = ANowMs;
        O.Lat = S.Lat;
        O.Lon = S.Lon;
        O.HasBearing = true;
        O.BearingDeg = NormDeg(TrueBearingTo(S.Lat, S.Lon, Index) + Error);
        O.BearingSigmaDeg = 3;
        O.HasLevel = true;
        O.LevelDbm = 10.0 * std::log10(DbmToMilliwatt(Level) + DbmToMilliwatt(Noise));
        O.SpeedKmh = S.CurSpeedKmh;
        O.Antenna = QStringLiteral("Simulated DF station");
        O.Simulated = true;
        Result.append(O);
    }
    return Result;
}

// ---- Own vehicle's GPS and compass

TGpsFix TDfSimulator::OwnGpsFix(qint64 ANowMs)
{
    QMutexLocker Locker(&FLock);
    const TSimVehicle S = VehicleStateAt(FOwn, ANowMs);
    const double Dt = SinceLastSec(FGpsLastMs, ANowMs);
    GaussMarkovStep(FGpsErrE, 2.2, 30.0, Dt, FRngGps);
    GaussMarkovStep(FGpsErrN, 2.2, 30.0, Dt, FRngGps);
    FGpsLastMs = ANowMs;
    const double East = FGpsErrE + 0.4 * RandomGauss(FRngGps);
    const double North = FGpsErrN + 0.4 * RandomGauss(FRngGps);
    double Lat, Lon;
    FromLocalMetres(S.Lat, S.Lon, East, North, Lat, Lon);
    double Speed;
    // A standing vehicle still shows a small speed, taken as an absolute value because speed
    // cannot be negative.
    if (S.CurSpeedKmh <= 0)
        Speed = std::fabs(0.2 * RandomGauss(FRngGps));
    else
        Speed = std::max(0.0, S.CurSpeedKmh + 0.3 * RandomGauss(FRngGps));
    ++FGpsCount;

    TGpsFix Fix;
    Fix.HasFix = true;
    Fix.Quality = gfqSimulation;
    Fix.Lat = Lat;
    Fix.Lon = Lon;
    Fix.SpeedKmh = Speed;
    Fix.HasSpeed = true;
    Fix.AltitudeM = 8.0 + 1.5 * RandomGauss(FRngGps);
    Fix.HasAltitude = true;
    Fix.Satellites = 9 + int(4.0 * RandomUnit(FRngGps));
    Fix.HDOP = 0.8 + 0.3 * RandomUnit(FRngGps);
    Fix.FixTimeUTC = QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC).addMSecs(ANowMs);
    Fix.SentencesSeen = 2 * FGpsCount;
    // Below about walking pace no course is given, so the small speeds of a standing vehicle do
    // not produce a random one.
    Fix.HasCourse = Speed > 3.0;
    Fix.CourseDeg = Fix.HasCourse ? NormDeg(S.HeadingDeg + 1.5 * RandomGauss(FRngGps)) : 0.0;
    Fix.HasMagVar = true;
    Fix.MagVarDeg = FSimDecl;
    return Fix;
}

// Advances the compass error, a wander with a 4 s time constant, and adds fresh jitter. A magnetic
// reading is the true heading minus FSimDecl, the same value OwnGpsFix reports as variation, so
// adding that restores the true heading.
double TDfSimulator::OwnCompassDeg(qint64 ANowMs, bool AMagnetic)
{
    QMutexLocker Locker(&FLock);
    const TSimVehicle S = VehicleStateAt(FOwn, ANowMs);
    GaussMarkovStep(FCompassErr, 1.8, 4.0, SinceLastSec(FCompassLastMs, ANowMs), FRngCompass);
    FCompassLastMs = ANowMs;
    double Heading = S.HeadingDeg + FCompassErr + 0.8 * RandomGauss(FRngCompass);
    if (AMagnetic)
        Heading -= FSimDecl;
    return NormDeg(Heading);
}

// ---- Spectrum and listening

void TDfSimulator::AddSignal(double AStart, double ABin, int ACount, double ACentre, double AWidth,
                             double ASkirt, double APower, double AFloor)
{
    if (!(APower > 0) || !(ABin > 0) || ACount <= 0)
        return;
    const double S = std::max(ASkirt, 0.5);
    const double Wd = std::max(AWidth, 0.0);
    // Estimate of the power in the strongest bin, used only to judge how far the signal reaches.
    // It cannot exceed the total power.
    const double Peak = std::min(APower, APower * ABin / (Wd + 2.0 * S));
    const double Limit = std::max(0.001 * AFloor, 1e-300);
    if (!(Peak / Limit > 1.0))
        return;
    // The skirt falls by a factor e per S, so after S * ln(Peak / Limit) it is down to a
    // thousandth of the noise floor, and bins beyond that can be skipped.
    const double Extent = S * std::log(Peak / Limit) + ABin;
    const double Hi = ACentre + Wd / 2.0 + Extent;
    const double Lo = ACentre - Wd / 2.0 - Extent;
    if (AStart > Hi || Lo > AStart + ACount * ABin)
        return;
    const int I0 = ClampBinIndex((Lo - AStart) / ABin, ACount);
    const int I1 = ClampBinIndex((Hi - AStart) / ABin, ACount);
    for (int I = I0; I <= I1; ++I) {
        const double X = AStart + I * ABin - ACentre;
        const double Share = BinFraction(X, X + ABin, Wd, S);
        if (Share > 0)
            FSpecSig[I] += APower * Share;
    }
}

void TDfSimulator::Spectrum(double ALat, double ALon, qint64 AStartHz, qint64 AStopHz, int ABins,
                            qint64 ANowMs, QVector<float> &ADbm)
{
    // The result has N entries, which differs from ABins when that is outside the limits.
    const int N = std::clamp(ABins, MinSpectrumBins, MaxSpectrumBins);
    ADbm.resize(N);
    const double Start = double(AStartHz);
    double Stop = double(AStopHz);
    // An empty or reversed range becomes N bins of 1 Hz, which keeps the bin width above zero.
    if (AStartHz >= AStopHz)
        Stop = Start + N;
    const double Bin = (Stop - Start) / N;

    QMutexLocker Locker(&FLock);
    if (FSpecSig.size() != N)
        FSpecSig.resize(N);
    std::fill(FSpecSig.begin(), FSpecSig.end(), 0.0);
    double East, North;
    ToLocalMetres(FLat0, FLon0, ALat, ALon, East, North);
    const double Floor = DbmToMilliwatt(SpectrumFloorDbmPerHz) * Bin;
    const double T = double(ANowMs - FStartMs) / 1000.0;

    for (int I = 0; I < FEmitters.size(); ++I) {
        const TSimEmitter &E = FEmitters[I];
        if (!E.Enabled)
            continue;
        const double F = EmitterFreqHz(I, ANowMs);
        const double W = EmitterWidthHz(I);
        // Skips emitters well outside the view before the costlier work, leaving 8 widths plus 20
        // kHz so that their skirts can still show at the edge.
        if (Start > F + 8.0 * W + 20000.0 || F - 8.0 * W - 20000.0 > Stop)
            continue;
        bool Keyed;
        if (!EmitterActive(I, ANowMs, Keyed))
            continue;
        if (E.Kind == skCW && !Keyed)
            continue;
        const double P = DbmToMilliwatt(ReceivedDbm(I, East, North) + FadeDb(I, East, North)
                                        + 0.7 * RandomGauss(FRngSpec));
        auto Add = [&](double ACentre, double AWidth, double ASkirt, double APower) {
            AddSignal(Start, Bin, N, ACentre, AWidth, ASkirt, APower, Floor);
        };
        // In each case the shares add up to P, so the shape of a signal does not change its total
        // power. Most of the power goes into a narrow line or block, and a small rest forms the
        // wide foot.
        switch (E.Kind) {
        case skCarrier:
        case skDrift:
            Add(F, 0, 1.5, 0.99996 * P);
            Add(F, 0, 2500, 0.00004 * P);
            break;
        case skAM: {
            // The modulation depth moves between 0.7 and 1.0. At 1.0 each sideband holds 0.1 of
            // the power, the carrier 0.7999 and the foot 0.0001.
            const double M = 0.7 + 0.3 * std::fabs(std::sin(SimTwoPi * 0.4 * T + FTex[I].ModPh));
            const double S = 0.1 * M;
            Add(F, 0, 1.5, P * (1.0 - 2.0 * S - 0.0001));
            Add(F - 1000.0, 0, 3, S * P);
            Add(F + 1000.0, 0, 3, S * P);
            Add(F, 0, std::max(W / 4.0, 200.0), 0.0001 * P);
            break;
        }
        case skCW:
            Add(F, 0, 1.5, 0.9997 * P);
            Add(F, 0, 120, 0.0003 * P);
            break;
        case skSweep:
            Add(F, W, std::max(0.02 * W, 30.0), P);
            break;
        case skWideband:
            Add(F, 0.96 * W, 0.01 * W, 0.995 * P);
            Add(F, 0, 0.05 * W, 0.005 * P);
            break;
        default:
            // Signals wider than 1 MHz get a steady flat block; narrower ones shift their centre
            // at random by a deviation of 5 % of the width on each call, as modulation would.
            if (W > 1000000.0) {
                Add(F, 0.92 * W, 0.01 * W, 0.999 * P);
                Add(F, 0, 0.1 * W, 0.001 * P);
            } else {
                const double C = F + 0.05 * W * RandomGauss(FRngSpec);
                Add(C, 0.8 * W, std::max(0.06 * W, 30.0), 0.998 * P);
                Add(C, 0, std::max(0.15 * W, 100.0), 0.002 * P);
            }
            break;
        }
    }

    // Noise power per bin: the mean of two exponential draws (mean 1 x floor), raised below
    // 30 MHz; then the signal with a scatter of +-20 %.
    for (int I = 0; I < N; ++I) {
        const double U1 = RandomUnitOpen(FRngSpec);
        const double U2 = RandomUnitOpen(FRngSpec);
        double Noise = Floor * (-0.5 * std::log(U1 * U2));
        const double Fc = Start + (I + 0.5) * Bin;
        if (Fc < 30000000.0)
            Noise *= DbmToMilliwatt(HfNoiseExcessDb(Fc));
        const double Value = Noise + FSpecSig[I] * (0.8 + 0.4 * RandomUnit(FRngSpec));
        // The lower limit avoids the logarithm of zero and corresponds to -300 dBm.
        ADbm[I] = float(10.0 * std::log10(std::max(Value, 1e-30)));
    }
}

// Returns the signal-to-noise ratio in dB of the strongest emitter in the band, or -100 if there
// is none. It draws from none of the shared generators, so equal arguments give equal results
// while the scene is unchanged.
double TDfSimulator::ListenInfo(double ALat, double ALon, qint64 AFreqHz, qint64 ABandwidthHz,
                                qint64 ANowMs, TSimSignalKind &AKind, double &AOffsetHz,
                                bool &AKeyed)
{
    QMutexLocker Locker(&FLock);
    AKind = skCarrier;
    AOffsetHz = 0;
    AKeyed = false;
    double East, North;
    ToLocalMetres(FLat0, FLon0, ALat, ALon, East, North);
    int Index;
    double Level;
    bool Keyed;
    // Emitters between Morse elements are accepted here, so the caller still learns kind and
    // offset and sees the gap through AKeyed.
    if (!StrongestInBand(East, North, AFreqHz, ABandwidthHz, ANowMs, false, Index, Level, Keyed))
        return -100;
    Level += FadeDb(Index, East, North);
    const double Noise = NoiseFloorDbm(double(AFreqHz), double(std::max<qint64>(ABandwidthHz, 10)));
    const TSimSignalKind Kind = FEmitters[Index].Kind;
    // An intermittent emitter differs from FM only in its timing, which AKeyed already carries.
    AKind = Kind == skIntermittent ? skFM : Kind;
    // Positive when the emitter is above the tuned frequency; it follows sweeps, hops and drift.
    AOffsetHz = EmitterFreqHz(Index, ANowMs) - double(AFreqHz);
    AKeyed = Keyed;
    return Level - Noise;
}
