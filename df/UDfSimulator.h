#pragma once
// The direction-finding simulator: a scene of transmitters ("emitters") around a point, the
// station's own vehicle driving a circle and two virtual DF stations standing still. From it the
// simulator computes what a receiver at a given place and time would get: the bearing and level
// of the strongest active emitter in a band, the virtual stations' observations, simulated GPS
// fixes and compass headings of the own vehicle, a spectrum and what a listener tuned to one
// frequency would hear.
//
// Every public operation holds the re-entrant lock for its whole run and hands out copies, so one
// measurement, fix or spectrum sees one consistent scene; other threads may call it too. Times
// are UTC milliseconds of the station's stamp clock (UtcNowMs). The random generators are
// seeded from that clock: tests fix them with SetUtcNowSource.

#include "df/UDfTypes.h"
#include "map/UGpsSerial.h"

#include <QRecursiveMutex>
#include <QString>
#include <QVector>

#include <array>

// Kind of an emitter's signal. Ordinals are kept.
enum TSimSignalKind : int {
    skCarrier,      // unmodulated carrier
    skAM,
    skFM,
    skCW,           // keyed Morse
    skBurstFM,      // push-to-talk bursts
    skSweep,        // swept carrier
    skHopper,       // frequency hopper
    skWideband,
    skDrift,        // drifting carrier
    skIntermittent  // voice at random times
};

struct TSimEmitter
{
    QString Name;                 // label on the map
    double Lat = 0;
    double Lon = 0;
    qint64 FreqHz = 0;            // nominal frequency
    qint64 BandwidthHz = 0;       // occupied bandwidth
    TSimSignalKind Kind = skCarrier;
    double PowerDbm = 0;          // transmitted power
    double OnSec = 0;             // keying cycle; 0 in either means always on
    double OffSec = 0;
    bool Target = false;          // one to be found; only these may be moved on the map
    bool Enabled = false;         // takes part at all
    qint64 SweepSpanHz = 0;       // span of a sweep; for a drifting carrier the span it drifts in
    double SweepRateHzPerS = 0;
    int HopCount = 0;             // hop channels
    qint64 HopSpanHz = 0;         // span over which the hop channels lie
    int HopDwellMs = 0;           // time on one hop channel
    double DriftHzPerMin = 0;
    double StartAfterSec = 0;     // silent for this long after the scene starts
};

enum TSimMotion : int { smStill, smCircle, smFigureEight };

// A vehicle or station of the scene: its motion and its state at some moment.
struct TSimVehicle
{
    QString Guid;
    QString Name;
    double CentreLat = 0;         // centre of its motion
    double CentreLon = 0;
    TSimMotion Motion = smStill;
    double RadiusM = 0;
    double SpeedKmh = 0;
    double Lat = 0;               // state
    double Lon = 0;
    double HeadingDeg = 0;        // true
    double CurSpeedKmh = 0;
};

// ---- Random generators: xorshift64 (13, 7, 17) over a 64-bit state.
quint64 XorShiftNext(quint64 &AState);
double RandomUnit(quint64 &AState);      // [0, 1)
double RandomUnitOpen(quint64 &AState);  // (0, 1]
double RandomGauss(quint64 &AState);     // standard normal (Box-Muller)
// State from a value and a tag; a zero state is replaced; 12 results thrown away.
void SeedRandom(quint64 &AState, quint64 AValue, quint32 ATag);
constexpr quint64 SimSeedMix = 0x2545F4914F6CDD1DULL;
// One step of a Gauss-Markov process of the given sigma and correlation time.
void GaussMarkovStep(double &AValue, double ASigma, double ATauSec, double ADtSec, quint64 &AState);

// ---- Power and propagation.
double DbmToMilliwatt(double ADbm);
double SafeExp(double X);
// Free-space loss in MHz and km with a distance exponent of 2.7, never closer than 10 m.
double PathLossDb(double AFreqHz, double ADistM);
// Extra atmospheric and man-made noise below 30 MHz.
double HfNoiseExcessDb(double AFreqHz);
// Receiver noise in a bandwidth: -174 dBm/Hz, 8 dB noise figure, HF excess.
double NoiseFloorDbm(double AFreqHz, double ABandwidthHz);
// A modulo that is never negative and always below B.
double PositiveMod(double A, double B);

// ---- Spectrum components: a flat box of some width with Laplace skirts of scale S.
// The Laplace distribution's mass between offsets A and B.
double LaplaceMass(double A, double B, double S);
// The integral of the Laplace distribution function up to X.
double LaplaceCdfIntegral(double X, double S);
// The share of a component of width AWidth and skirt S between offsets A and B, 0..1.
double BinFraction(double A, double B, double AWidth, double S);
// A bin position truncated into 0..ACount-1.
int ClampBinIndex(double AValue, int ACount);

// The keying pattern of a text in International Morse, one entry per 100 ms unit.
QVector<bool> MorsePattern(const QString &AText);

class TDfSimulator
{
public:
    // Fixed random pattern of one emitter's level over the ground and its keying offset.
    struct TSimTexture
    {
        std::array<double, 3> ShadowKX{};  // wave vectors, radians per metre east and north
        std::array<double, 3> ShadowKY{};
        std::array<double, 3> ShadowPh{};
        std::array<double, 2> FadeDirX{};  // unit directions of two fading waves
        std::array<double, 2> FadeDirY{};
        std::array<double, 2> FadePh{};
        qint64 KeyOffsetMs = 0;            // shift of keying and frequency patterns in time
        double ModPh = 0;                  // phase of the AM depth variation
    };

    static constexpr int EightSteps = 512;
    static constexpr int MinSpectrumBins = 2;
    static constexpr int MaxSpectrumBins = 65536;
    static constexpr double SpectrumFloorDbmPerHz = -166.0;
    static constexpr double MeasureThresholdDb = 6.0;
    static constexpr const char *MorseText = "VVV DE SIM";

    TDfSimulator();
    virtual ~TDfSimulator();
    TDfSimulator(const TDfSimulator &) = delete;
    TDfSimulator &operator=(const TDfSimulator &) = delete;

    // Replaces the whole scene around that point and restarts its clock.
    void LoadDefaultScenario(double ACentreLat, double ACentreLon);

    QVector<TSimEmitter> GetEmitters() const;
    // Textures of the first min(old, new) emitters stay; the others are drawn anew.
    void SetEmitters(const QVector<TSimEmitter> &AEmitters);
    // Ignored for coordinates that are not numbers or out of range and for indexes outside.
    void MoveTarget(int AIndex, double ALat, double ALon);
    TSimVehicle GetOwn() const;
    void SetOwn(const TSimVehicle &AVehicle);
    QVector<TSimVehicle> GetVirtualStations() const;
    void SetVirtualStations(const QVector<TSimVehicle> &AStations);
    TSimVehicle StateAt(const TSimVehicle &AVehicle, qint64 ANowMs) const;
    qint64 ScenarioStartMs() const;

    TGpsFix OwnGpsFix(qint64 ANowMs);
    double OwnCompassDeg(qint64 ANowMs, bool AMagnetic);

    // The strongest emitter keyed now in the band, as the antenna there would measure it; false
    // when nothing stands 6 dB above the noise. The bearing is relative to the antenna's zero.
    bool Measure(double ALat, double ALon, double AHeadingTrueDeg, qint64 ACentreHz,
                 qint64 ABandwidthHz, const TAntennaProfile &AAntenna, qint64 ANowMs,
                 bool &AHasBearing, double &ARelBearingDeg, double &ALevelDbm);
    QVector<TDfObservation> VirtualObservations(const TDfTask &ATask, qint64 ANowMs);

    // Power in dBm per bin seen at that place: ABins clamped into 2..65,536 entries.
    void Spectrum(double ALat, double ALon, qint64 AStartHz, qint64 AStopHz, int ABins,
                  qint64 ANowMs, QVector<float> &ADbm);
    // Signal-to-noise ratio in dB of what a receiver tuned there hears (-100: nothing), with the
    // signal's kind, its offset from the tuned frequency and whether it is keyed now.
    double ListenInfo(double ALat, double ALon, qint64 AFreqHz, qint64 ABandwidthHz,
                      qint64 ANowMs, TSimSignalKind &AKind, double &AOffsetHz, bool &AKeyed);

    double SimDeclinationDeg() const;
    void SetSimDeclinationDeg(double AValue);
    bool UseVirtualStations() const;
    void SetUseVirtualStations(bool AValue);

    // The scene's model, each under the lock; used by the receiver source, the tools and tests.
    // Emitter indexes outside the list give false, 0 or -300.
    bool EmitterActive(int AIndex, qint64 ANowMs, bool &AKeyed) const;
    double EmitterFreqHz(int AIndex, qint64 ANowMs) const;
    double EmitterWidthHz(int AIndex) const;
    double ReceivedDbm(int AIndex, double AEast, double ANorth) const;
    double FadeDb(int AIndex, double AEast, double ANorth) const;
    double TrueBearingTo(double ALat, double ALon, int AIndex) const;
    bool StrongestInBand(double AEast, double ANorth, qint64 ACentreHz, qint64 ABandwidthHz,
                         qint64 ANowMs, bool AKeyedOnly, int &AIndex, double &ALevelDbm,
                         bool &AKeyed) const;
    // Whether any enabled emitter ever comes into the band, over the whole of its sweep, hop or
    // drift range (a drift without a span may reach anything).
    bool AnyEmitterInBand(qint64 ACentreHz, qint64 ABandwidthHz) const;
    // A place on the scene's local frame (metres east and north of the centre).
    void SceneLocal(double ALat, double ALon, double &AEast, double &ANorth) const;
    QVector<bool> Morse() const;
    QVector<TSimTexture> Textures() const;

    // For a caller that needs several operations to see one scene; re-entrant.
    QRecursiveMutex &Lock() const { return FLock; }

private:
    void InitTexture(TSimTexture &ATex);
    void BuildEightTable();
    TSimVehicle VehicleStateAt(const TSimVehicle &AVehicle, qint64 ANowMs) const;
    void AddSignal(double AStart, double ABin, int ACount, double ACentre, double AWidth,
                   double ASkirt, double APower, double AFloor);

    mutable QRecursiveMutex FLock;
    QVector<TSimEmitter> FEmitters;
    QVector<TSimTexture> FTex;
    TSimVehicle FOwn;
    QVector<TSimVehicle> FVirtual;
    double FSimDecl = 2.0;
    bool FUseVirtual = true;
    qint64 FStartMs = 0;
    double FLat0 = 0;
    double FLon0 = 0;
    quint64 FRngScene = 0;
    quint64 FRngMeasure = 0;
    quint64 FRngVirtual = 0;
    quint64 FRngGps = 0;
    quint64 FRngCompass = 0;
    quint64 FRngSpec = 0;
    double FGpsErrE = 0;
    double FGpsErrN = 0;
    qint64 FGpsLastMs = 0;
    qint64 FGpsCount = 0;
    double FCompassErr = 0;
    qint64 FCompassLastMs = 0;
    QVector<bool> FMorse;
    std::array<double, EightSteps + 1> FEightLen{};
    QVector<double> FSpecSig;
};
