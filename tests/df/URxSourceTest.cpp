// The simulated receiver: its spectrum and listening settings, and its audio measured as a
// listener would hear it (tones by Goertzel filter, clicks by their sharp edges, noise by level).

#include "df/URxSource.h"

#include "net/UChatTypes.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int Rate = 48000;

// Amplitude of the AHz component of ASamples (a sine of amplitude A gives about A).
double ToneAmplitude(const std::vector<float> &ASamples, double AHz, int ARate = Rate)
{
    const double W = 2 * M_PI * AHz / ARate;
    const double Coeff = 2 * std::cos(W);
    double S1 = 0, S2 = 0;
    for (float X : ASamples) {
        const double S0 = X + Coeff * S1 - S2;
        S2 = S1;
        S1 = S0;
    }
    const double Power = S1 * S1 + S2 * S2 - Coeff * S1 * S2;
    return 2 * std::sqrt(std::max(Power, 0.0)) / double(ASamples.size());
}

// Mean power of the components from AFromHz to AToHz (40 Goertzel filters): a noise band's level.
double BandPower(const std::vector<float> &ASamples, double AFromHz, double AToHz)
{
    double Sum = 0;
    for (int I = 0; I < 40; ++I) {
        const double A = ToneAmplitude(ASamples, AFromHz + (AToHz - AFromHz) * I / 39.0);
        Sum += A * A;
    }
    return Sum / 40;
}

double Rms(const std::vector<float> &ASamples)
{
    double Sum = 0;
    for (float X : ASamples)
        Sum += double(X) * X;
    return std::sqrt(Sum / double(ASamples.size()));
}

// The median of |x|: the level of the noise, blind to the few samples a click covers.
double MedianAbs(const std::vector<float> &ASamples)
{
    std::vector<float> A(ASamples.size());
    std::transform(ASamples.begin(), ASamples.end(), A.begin(), [](float X) { return std::fabs(X); });
    std::nth_element(A.begin(), A.begin() + long(A.size() / 2), A.end());
    return A[A.size() / 2];
}

// Samples where the second difference jumps: a click's edge. At 384 kHz band-limited noise bends
// far more gently from one sample to the next than a click, which decays within a few samples.
int ClickEdges(const std::vector<float> &ASamples)
{
    int Edges = 0;
    bool Inside = false;
    for (size_t I = 1; I + 1 < ASamples.size(); ++I) {
        const bool Sharp = std::fabs(ASamples[I + 1] - 2 * ASamples[I] + ASamples[I - 1]) > 0.2;
        Edges += Sharp && !Inside ? 1 : 0;
        Inside = Sharp;
    }
    return Edges;
}

// The clock and with it every generator's seed is fixed, so each test sees the same numbers.
class RxSourceTest : public ::testing::Test
{
protected:
    void SetUp() override { SetUtcNowSource([this] { return Now; }); }
    void TearDown() override { SetUtcNowSource({}); }

    // ASeconds of one steady signal after 100 ms of settling (the levels glide in over a block).
    std::vector<float> Listen(TSimRxSource &ASource, TDfDemod ADemod, double ASnrDb, TSimSignalKind AKind,
                              double AOffsetHz, double ASeconds = 1.0, int ARate = Rate)
    {
        const int BlockSize = ARate / 50;  // 20 ms blocks
        std::vector<float> Settle(ARate / 10);
        ASource.RenderListen(Settle.data(), int(Settle.size()), ARate, ADemod, 3000, ASnrDb, AKind, AOffsetHz, true);
        std::vector<float> Out(size_t(ASeconds * ARate));
        for (size_t Done = 0; Done < Out.size(); Done += BlockSize)
            ASource.RenderListen(Out.data() + Done, int(std::min<size_t>(BlockSize, Out.size() - Done)), ARate, ADemod,
                                 3000, ASnrDb, AKind, AOffsetHz, true);
        return Out;
    }

    qint64 Now = 46000LL * 86400000LL + 37 * 3600000LL / 10;
};

TEST_F(RxSourceTest, BeatTonesLieWhereTheDemodulationPutsThem)
{
    // Listening bandwidth 3000 Hz; a carrier AOffsetHz above the tuned frequency.
    struct TCase { TDfDemod Demod; double OffsetHz; double WantHz; };
    for (const TCase &C : {TCase{ddUSB, 1000, 1000}, TCase{ddLSB, -1000, 1000}, TCase{ddCW, 1000, 1700},
                           TCase{ddCW, -200, 500}, TCase{ddUSB, 2400, 2400}}) {
        TSimRxSource Source(nullptr);
        const std::vector<float> Out = Listen(Source, C.Demod, 40, skCarrier, C.OffsetHz);
        double BestHz = 0, Best = 0;
        for (double Hz = 100; Hz <= 4000; Hz += 50) {
            const double A = ToneAmplitude(Out, Hz);
            if (A > Best) {
                Best = A;
                BestHz = Hz;
            }
        }
        EXPECT_EQ(BestHz, C.WantHz) << DemodText(C.Demod).toStdString() << " " << C.OffsetHz;
        EXPECT_GT(Best, 0.1) << C.WantHz;
        EXPECT_NEAR(Rms(Out), Best / std::sqrt(2.0), 0.02) << "a clean tone with little noise, " << C.WantHz;
    }
}

TEST_F(RxSourceTest, BeatsFadeOutBetween3000And3600Hz)
{
    struct TCase { double BeatHz; bool Audible; };
    double At3000 = 0;
    for (const TCase &C : {TCase{3000, true}, TCase{3300, true}, TCase{3600, false}, TCase{5000, false}}) {
        TSimRxSource Source(nullptr);
        const double A = ToneAmplitude(Listen(Source, ddUSB, 40, skCarrier, C.BeatHz), C.BeatHz);
        if (C.BeatHz == 3000)
            At3000 = A;
        if (C.Audible)
            EXPECT_GT(A, 0.05) << C.BeatHz;
        else
            EXPECT_LT(A, 0.01 * At3000) << C.BeatHz;
    }
}

TEST_F(RxSourceTest, WeakFmKeepsMostNoiseAndClicksStrongFmNeither)
{
    // An unmodulated signal under FM demodulation: nothing but the noise and the clicks.
    constexpr int HighRate = 384000;
    TSimRxSource Quiet(nullptr);
    const std::vector<float> Nothing = Listen(Quiet, ddFM, -100, skCarrier, 0, 2.0, HighRate);
    EXPECT_EQ(ClickEdges(Nothing), 0);

    TSimRxSource Weak(nullptr);
    const std::vector<float> AtZero = Listen(Weak, ddFM, 0, skCarrier, 0, 2.0, HighRate);
    const double Kept = MedianAbs(AtZero) / MedianAbs(Nothing);
    EXPECT_GT(Kept, 0.72);
    EXPECT_LT(Kept, 0.88);
    // 0.0015 a sample at 0 dB: about 1150 clicks in two seconds.
    EXPECT_GT(ClickEdges(AtZero), 900);
    EXPECT_LT(ClickEdges(AtZero), 1400);

    for (double Snr : {16.0, 20.0, 30.0}) {
        TSimRxSource Strong(nullptr);
        const std::vector<float> Out = Listen(Strong, ddFM, Snr, skCarrier, 0, 2.0, HighRate);
        EXPECT_EQ(ClickEdges(Out), 0) << Snr;
        EXPECT_LT(MedianAbs(Out), 0.3 * MedianAbs(Nothing)) << Snr;
    }
}

TEST_F(RxSourceTest, StrongFmVoiceSpeaksInSyllablesAndPauses)
{
    TSimRxSource Source(nullptr);
    const std::vector<float> Out = Listen(Source, ddFM, 30, skFM, 0, 4.0);
    int Loud = 0, Silent = 0;
    for (size_t I = 0; I + 2400 <= Out.size(); I += 2400) {  // 50 ms windows
        const double R = Rms(std::vector<float>(Out.begin() + long(I), Out.begin() + long(I + 2400)));
        Loud += R > 0.08 ? 1 : 0;
        Silent += R < 0.01 ? 1 : 0;
    }
    EXPECT_GT(Loud, 10) << "syllables";
    EXPECT_GT(Silent, 2) << "pauses, with the noise 30 dB down";
    for (float X : Out)
        ASSERT_TRUE(std::isfinite(X) && std::fabs(X) <= 0.88f);
}

TEST_F(RxSourceTest, NothingInTheBandIsBandLimitedNoiseAtTheBaseLevel)
{
    // The noise is brought to unit variance by P, scaled by v and goes through the soft clipper
    // (0.88 x for small x).
    struct TCase { TDfDemod Demod; double V; double InBandHz; };
    for (const TCase &C : {TCase{ddAM, 0.2, 800}, TCase{ddFM, 0.22, 1500}, TCase{ddUSB, 0.18, 1500},
                           TCase{ddLSB, 0.18, 1500}, TCase{ddCW, 0.18, 700}}) {
        TSimRxSource Source(nullptr);
        const std::vector<float> Out = Listen(Source, C.Demod, -100, skFM, 0, 2.0);
        EXPECT_NEAR(Rms(Out) / (0.88 * C.V), 1.0, 0.12) << DemodText(C.Demod).toStdString();
        const double InBand = BandPower(Out, C.InBandHz - 200, C.InBandHz + 200);
        EXPECT_LT(BandPower(Out, 10, 50), 0.1 * InBand) << "below the band";
        EXPECT_LT(BandPower(Out, 12000, 20000), 0.05 * InBand) << "above the band";
    }
}

TEST_F(RxSourceTest, KeyRampsTakeFiveMilliseconds)
{
    // A strong carrier in USB, 1000 Hz above: key up, down, up. While the key is up only the
    // base noise is heard.
    TSimRxSource Source(nullptr);
    std::vector<float> Block(Rate / 10);
    auto Render = [&](bool AKeyed) {
        Source.RenderListen(Block.data(), int(Block.size()), Rate, ddUSB, 3000, 60, skCarrier, 1000, AKeyed);
    };
    auto ToneIn = [&](int AFrom, int ACount) {
        return ToneAmplitude(std::vector<float>(Block.begin() + AFrom, Block.begin() + AFrom + ACount), 1000);
    };
    Render(false);
    Render(false);
    EXPECT_LT(ToneIn(0, 4800), 0.01);
    EXPECT_NEAR(Rms(Block) / (0.88 * 0.18), 1.0, 0.15);

    // Key down: the tone (about 0.26) rises over 5 ms, measured in 1 ms windows.
    Render(true);
    EXPECT_LT(ToneIn(0, 48), 0.12);
    EXPECT_LT(ToneIn(48, 48), ToneIn(192, 48));
    for (int Ms = 6; Ms < 100; ++Ms)
        EXPECT_GT(ToneIn(Ms * 48, 48), 0.2) << Ms;

    // Key up: after 5 ms the tone is gone and the noise is back at its base level.
    Render(false);
    EXPECT_LT(ToneIn(240, 4560), 0.01);
    EXPECT_NEAR(Rms(std::vector<float>(Block.begin() + 240, Block.end())) / (0.88 * 0.18), 1.0, 0.15);
}

// A source whose filter states went bad: not-a-number, or grown beyond all bounds.
class TSpoiledSource : public TSimRxSource
{
public:
    TSpoiledSource() : TSimRxSource(nullptr) {}
    void Spoil(int AHow)
    {
        if (AHow == 0)
            FLp2 = std::nan("");
        else if (AHow == 1)
            FRy1[2] = std::nan("");
        else if (AHow == 2)
            FVHpY = std::nan("");
        else
            FRy1[0] = FRy2[0] = 1e9;
    }
};

TEST_F(RxSourceTest, SpoiledFilterStatesStartAfresh)
{
    for (int How = 0; How < 4; ++How) {
        TSpoiledSource Source;
        Listen(Source, ddFM, 30, skFM, 0, 0.5);
        Source.Spoil(How);
        std::vector<float> Spoiled(960);
        Source.RenderListen(Spoiled.data(), 960, Rate, ddFM, 3000, 30, skFM, 0, true);
        // The next blocks are ordinary again: finite, and at base level once the signal is gone.
        const std::vector<float> Voice = Listen(Source, ddFM, 30, skFM, 0, 2.0);
        for (float X : Voice)
            ASSERT_TRUE(std::isfinite(X)) << How;
        EXPECT_GT(Rms(Voice), 0.05) << How;
        const std::vector<float> After = Listen(Source, ddFM, -100, skFM, 0, 1.0);
        EXPECT_NEAR(Rms(After) / (0.88 * 0.22), 1.0, 0.12) << How;
    }
}

TEST_F(RxSourceTest, RenderAudioGivesSilenceUnlessItCanListen)
{
    TDfSimulator Sim;
    TSimRxSource Source(&Sim);
    Source.SetListen(200000000, 12500, ddFM);  // nothing there: noise once it can listen

    auto Rendered = [&](int ACount, int ARate) {
        QVector<float> Buf(10, 0.5f);
        Source.RenderAudio(Buf, ACount, ARate);
        return Buf;
    };
    auto AllZero = [](const QVector<float> &ABuf) {
        return std::all_of(ABuf.begin(), ABuf.end(), [](float X) { return X == 0.0f; });
    };

    Source.SetActive(true);
    EXPECT_TRUE(AllZero(Rendered(4800, Rate))) << "no scene loaded";
    EXPECT_EQ(Rendered(4800, Rate).size(), 4800);

    Sim.LoadDefaultScenario(52.1, 5.1);
    Source.SetActive(false);
    EXPECT_TRUE(AllZero(Rendered(4800, Rate))) << "inactive";
    Source.SetActive(true);
    for (int BadRate : {0, 7999, 384001})
        EXPECT_TRUE(AllZero(Rendered(4800, BadRate))) << BadRate;
    for (int GoodRate : {8000, 384000})
        EXPECT_FALSE(AllZero(Rendered(4800, GoodRate))) << GoodRate;

    // A count of 0 or below leaves the buffer as it was; a shorter count leaves the rest.
    for (int Count : {0, -3})
        EXPECT_EQ(Rendered(Count, Rate), QVector<float>(10, 0.5f)) << Count;
    const QVector<float> Short = Rendered(4, Rate);
    EXPECT_EQ(Short.size(), 10);
    EXPECT_NE(Short[0], 0.5f);
    EXPECT_EQ(Short.mid(4), QVector<float>(6, 0.5f));
}

TEST_F(RxSourceTest, RenderAudioHearsTheSceneFromTheOwnVehicle)
{
    TDfSimulator Sim;
    Sim.LoadDefaultScenario(52.1, 5.1);
    TSimRxSource Source(&Sim);
    Source.SetActive(true);
    QVector<float> Buf;

    // Empty band: base noise of FM.
    Source.SetListen(200000000, 12500, ddFM);
    std::vector<float> Empty;
    for (int Block = 0; Block < 50; ++Block, Now += 20) {
        Source.RenderAudio(Buf, 960, Rate);
        if (Block >= 5)
            Empty.insert(Empty.end(), Buf.begin(), Buf.end());
    }
    EXPECT_NEAR(Rms(Empty) / (0.88 * 0.22), 1.0, 0.12);

    // "Target 3 CW" tuned 1000 Hz low in CW: a 1700 Hz note that follows its Morse key. Over
    // one pattern of 102 units of 100 ms, 35 are keyed ("VVV DE SIM").
    Source.SetListen(179600000 - 1000, 3000, ddCW);
    int Keyed = 0;
    for (int Unit = 0; Unit < 102; ++Unit, Now += 100) {
        Source.RenderAudio(Buf, 4800, Rate);
        const std::vector<float> Block(Buf.begin() + 480, Buf.end());
        Keyed += ToneAmplitude(Block, 1700) > 0.05 ? 1 : 0;
    }
    EXPECT_EQ(Keyed, 35);
}

TEST_F(RxSourceTest, SimulatorSourceSettingsAndSpectrum)
{
    TDfSimulator Sim;
    TSimRxSource Source(&Sim);
    EXPECT_EQ(Source.Name(), "Simulator");
    EXPECT_EQ(Source.MinFreqHz(), 9000);
    EXPECT_EQ(Source.MaxFreqHz(), 6000000000LL);
    EXPECT_FALSE(Source.Available());
    Source.SetActive(true);
    EXPECT_TRUE(Source.Available());
    EXPECT_FALSE(TSimRxSource(nullptr).Available());

    qint64 Hz = 0, Bw = 0;
    TDfDemod Demod = ddAM;
    Source.GetListen(Hz, Bw, Demod);
    EXPECT_EQ(Hz, 180000000);
    EXPECT_EQ(Bw, 12500);
    EXPECT_EQ(Demod, ddFM);
    struct TListen { qint64 Hz, Bw; qint64 WantHz, WantBw; };
    for (const TListen &C : {TListen{145500000, 5, 145500000, 10}, TListen{10000000000LL, 12500, 6000000000LL, 12500},
                             TListen{1000, 30000000, 9000, 20000000}, TListen{-5, -5, 9000, 10}}) {
        Source.SetListen(C.Hz, C.Bw, ddCW);
        Source.GetListen(Hz, Bw, Demod);
        EXPECT_EQ(Hz, C.WantHz) << C.Hz;
        EXPECT_EQ(Bw, C.WantBw) << C.Bw;
        EXPECT_EQ(Demod, ddCW);
    }

    QVector<float> Dbm;
    EXPECT_FALSE(Source.GetSpectrum(170000000, 190000000, 1024, Dbm)) << "no scene loaded";
    Sim.LoadDefaultScenario(-33.9, 151.2);
    EXPECT_TRUE(Source.GetSpectrum(170000000, 190000000, 1024, Dbm));
    EXPECT_EQ(Dbm.size(), 1024);
    EXPECT_TRUE(Source.GetSpectrum(170000000, 170000002, 2, Dbm));
    EXPECT_EQ(Dbm.size(), 2);
    struct TBad { qint64 Start, Stop; int Bins; };
    for (const TBad &C : {TBad{170000000, 190000000, 1}, TBad{170000000, 190000000, 0},
                          TBad{190000000, 190000000, 1024}, TBad{190000001, 190000000, 1024}})
        EXPECT_FALSE(Source.GetSpectrum(C.Start, C.Stop, C.Bins, Dbm)) << C.Start << " " << C.Stop << " " << C.Bins;
    Source.SetActive(false);
    EXPECT_FALSE(Source.GetSpectrum(170000000, 190000000, 1024, Dbm)) << "inactive";
}

int RunDfSimAudio(const QStringList &AArgs)
{
    QProcess Sim;
    Sim.setStandardOutputFile(QProcess::nullDevice());
    Sim.start(KELVOR_DFSIM_BIN, AArgs);
    if (!Sim.waitForFinished(60000))
        return -1;
    return Sim.exitStatus() == QProcess::NormalExit ? Sim.exitCode() : -1;
}

TEST(DfSimAudioTest, WritesWhatTheOwnVehicleHearsAsWav)
{
    // "Target 3 CW" tuned 1000 Hz low in CW: a 1700 Hz note keyed by its Morse pattern.
    QTemporaryDir Dir;
    ASSERT_TRUE(Dir.isValid());
    const QString Wav = Dir.filePath("cw.wav");
    ASSERT_EQ(RunDfSimAudio({"--seconds", "0", "--bw", "3000", "--audio", Wav, "--listen-hz", "179599000", "--demod", "cw"}), 0);
    QFile File(Wav);
    ASSERT_TRUE(File.open(QIODevice::ReadOnly));
    const QByteArray Data = File.readAll();
    ASSERT_EQ(Data.size(), 44 + 5 * Rate * 2);
    EXPECT_EQ(Data.left(4), "RIFF");
    EXPECT_EQ(Data.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(Data.mid(36, 4), "data");
    const auto U16 = [&](int AAt) { return qFromLittleEndian<quint16>(Data.constData() + AAt); };
    const auto U32 = [&](int AAt) { return qFromLittleEndian<quint32>(Data.constData() + AAt); };
    EXPECT_EQ(U32(4), quint32(Data.size() - 8));
    EXPECT_EQ(U16(20), 1);  // PCM
    EXPECT_EQ(U16(22), 1);  // mono
    EXPECT_EQ(U32(24), quint32(Rate));
    EXPECT_EQ(U16(34), 16);
    EXPECT_EQ(U32(40), quint32(5 * Rate * 2));

    std::vector<float> Samples(size_t(5 * Rate));
    for (size_t I = 0; I < Samples.size(); ++I)
        Samples[I] = float(qFromLittleEndian<qint16>(Data.constData() + 44 + 2 * I)) / 32767.0f;
    // In 100 ms units: the note comes and goes, and no other pitch stands out.
    int Keyed = 0, Quiet = 0;
    double OtherTone = 0;
    for (size_t At = 0; At + 4800 <= Samples.size(); At += 4800) {
        const std::vector<float> Unit(Samples.begin() + long(At), Samples.begin() + long(At + 4800));
        const double Note = ToneAmplitude(Unit, 1700);
        Keyed += Note > 0.1 ? 1 : 0;
        Quiet += Note < 0.02 ? 1 : 0;
        for (double Other : {1000.0, 1200.0, 2400.0})
            OtherTone = std::max(OtherTone, ToneAmplitude(Unit, Other));
    }
    EXPECT_GT(Keyed, 5);
    EXPECT_GT(Quiet, 5);
    EXPECT_LT(OtherTone, 0.05);

    EXPECT_EQ(RunDfSimAudio({"--seconds", "0", "--audio", Wav, "--demod", "ssb"}), 2);
    EXPECT_EQ(RunDfSimAudio({"--seconds", "0", "--audio", Dir.filePath("no/such/folder.wav")}), 1);
}

}  // namespace
