// Mu-law against sox, the loopback capture's mix, rate conversion and packets over streams of
// the test's own making, and the player's queue rules over a playback stream that records what
// it is told.

#include "media/QuarnAudio.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <set>

namespace {

// sox converting ABytes from one raw form to another (arguments before and after the file names).
QByteArray SoxConvert(const QByteArray &ABytes, const QStringList &AIn, const QStringList &AOut)
{
    QTemporaryDir Dir;
    const QString In = Dir.filePath("in.raw"), Out = Dir.filePath("out.raw");
    QFile File(In);
    if (!File.open(QIODevice::WriteOnly))
        return {};
    File.write(ABytes);
    File.close();
    QProcess Sox;
    // -D turns sox's dithering off, so the same bytes give the same result on every run and exact
    // comparison is possible.
    Sox.start("sox", QStringList{"-D"} + AIn + QStringList{In} + AOut + QStringList{Out});
    // waitForFinished is false for a sox that could not start, too, hence the hint at the package.
    // The empty result then fails the caller's size check.
    if (!Sox.waitForFinished(30000) || Sox.exitCode() != 0) {
        ADD_FAILURE() << "sox failed (is the sox package installed?): " << Sox.readAllStandardError().toStdString();
        return {};
    }
    QFile Result(Out);
    return Result.open(QIODevice::ReadOnly) ? Result.readAll() : QByteArray();
}

TEST(QuarnMuLaw, TheVectorsOfTheCodec)
{
    // The pairs cover the clipping level and the zeros: -32768 and -32635 share 0x00, as do 32767
    // and 32635 with 0x80. The step for 100 spans 100 to 107, so 0xF2 decodes to its middle, 104,
    // in the list below.
    struct {
        int16_t Sample;
        uint8_t Code;
    } const Encodes[] = {{0, 0xFF}, {-32768, 0x00}, {32767, 0x80}, {-1, 0x7F}, {1, 0xFF}, {32635, 0x80},
                         {-32635, 0x00}, {100, 0xF2}, {-100, 0x72}};
    for (const auto &E : Encodes)
        EXPECT_EQ(MuLawEncode(E.Sample), E.Code) << E.Sample;
    struct {
        uint8_t Code;
        int16_t Sample;
    } const Decodes[] = {{0xFF, 0}, {0x7F, 0}, {0x00, -32124}, {0x80, 32124}, {0xF2, 104}, {0x72, -104}};
    for (const auto &D : Decodes)
        EXPECT_EQ(MuLawDecode(D.Code), D.Sample) << int(D.Code);
}

TEST(QuarnMuLaw, AllCodesDecodeAsSoxDoesAndEncodeBack)
{
    QByteArray Codes;
    for (int C = 0; C < 256; ++C)
        Codes.append(char(C));
    const QByteArray Pcm = SoxConvert(Codes, {"-t", "ul", "-r", "8000", "-c", "1"},
                                      {"-t", "raw", "-e", "signed", "-b", "16", "-L"});
    // 256 codes of one byte become 256 samples of two bytes. A stop here keeps the reads at 2 * C
    // inside the buffer when sox failed and Pcm is empty.
    ASSERT_EQ(Pcm.size(), 512);
    for (int C = 0; C < 256; ++C) {
        const int16_t Sox = qFromLittleEndian<int16_t>(Pcm.constData() + 2 * C);
        EXPECT_EQ(MuLawDecode(uint8_t(C)), Sox) << "code " << C;
        if (C != 0x7F) {  // -0 comes back as +0
            EXPECT_EQ(MuLawEncode(MuLawDecode(uint8_t(C))), C) << "code " << C;
        }
    }
}

// Every sample codes to the step that holds it: its code decodes to that step's middle, at most
// half a step away, and larger samples never code to smaller values.
TEST(QuarnMuLaw, EverySampleCodesToTheStepThatHoldsIt)
{
    int Previous = -32768, Wrong = 0;
    for (int S = -32768; S < 32768 && Wrong < 10; ++S) {
        const uint8_t Code = MuLawEncode(int16_t(S));
        const int Back = MuLawDecode(Code);
        // Mu-law stores its bits inverted, so the exponent is read from bits 4 to 6 of ~Code: 0xF2
        // gives 0, 0x00 gives 7.
        const int Exponent = (~Code >> 4) & 7;
        const int Clamped = std::clamp(S, -32635, 32635);
        // A step is 8 << Exponent wide, so half of it is 4 << Exponent. Sample 100 comes back as
        // 104, exactly the 4 allowed. 32767 is first clamped to 32635: 511 from 32124 is within
        // 512, where the unclamped 643 would not be.
        if (std::abs(Back - Clamped) > (4 << Exponent) || Back < Previous) {
            ADD_FAILURE() << "sample " << S << " codes to " << int(Code) << ", which decodes to " << Back;
            ++Wrong;
        }
        Previous = Back;
    }
}

// A capture stream that hands out the blocks a test queues, one a Read.
class TFakeCapture : public TSoundCapture
{
public:
    explicit TFakeCapture(TSoundFormat AFormat) : FFormat(AFormat) {}
    TSoundFormat Format() const override { return FFormat; }
    // False means that no block waits at the moment, not that the stream has ended: a test may
    // queue more and poll the capture again.
    bool Read(QByteArray &AFrames, bool &ASilent) override
    {
        if (Blocks.empty())
            return false;
        AFrames = Blocks.front().first;
        ASilent = Blocks.front().second;
        Blocks.pop_front();
        return true;
    }
    // The stream is handed over to the capture under test, so a test keeps this pointer to go on
    // queueing. It is valid as long as the stream lives.
    std::deque<std::pair<QByteArray, bool>> *Queue() { return &Blocks; }

    TSoundFormat FFormat;
    std::deque<std::pair<QByteArray, bool>> Blocks;
};

// A playback stream that records what it is told; the test says which buffers are played.
class TFakePlayback : public TSoundPlayback
{
public:
    // Calls gets one letter for a call, in order, so a test compares a whole sequence at once:
    // "PWW" is a pause and two accepted writes.
    void Pause() override { Calls += "P"; }
    void Restart() override { Calls += "R"; }
    void Reset() override
    {
        Calls += "X";
        Busy.clear();
    }
    bool Write(int ABuffer, const QByteArray &AData) override
    {
        // A refused write leaves no letter, no record and no busy buffer, so the player's count
        // can be checked against a stream that took nothing.
        if (FailWrites)
            return false;
        Calls += "W";
        Written.push_back({ABuffer, AData});
        Busy.insert(ABuffer);
        return true;
    }
    // A buffer that was never written counts as done too. Tests take a number out of Busy to say
    // that it has been played.
    bool Done(int ABuffer) override { return !Busy.count(ABuffer); }

    QString Calls;
    std::vector<std::pair<int, QByteArray>> Written;
    std::set<int> Busy;
    bool FailWrites = false;
};

// Hands out the fake streams a test prepared (or the failure it set).
class TFakeSystem : public TSoundSystem
{
public:
    std::unique_ptr<TSoundCapture> OpenLoopback(TSoundFailure &AFailure) override
    {
        AFailure = Failure;
        if (Failure != sfNone)
            return nullptr;
        auto Capture = std::make_unique<TFakeCapture>(Format);
        CaptureQueue = Capture->Queue();
        return Capture;
    }
    std::unique_ptr<TSoundPlayback> OpenPlayback(const TSoundFormat &AFormat, TSoundFailure &AFailure) override
    {
        AFailure = Failure;
        PlaybackFormat = AFormat;
        if (Failure != sfNone)
            return nullptr;
        auto Wave = std::make_unique<TFakePlayback>();
        // Playback does not own the stream, which goes to the caller, so the pointer must not be
        // used once the player is gone.
        Playback = Wave.get();
        return Wave;
    }

    TSoundFailure Failure = sfNone;
    // Channels, rate, bytes in a frame, bits in a sample, float or not: 48 kHz stereo with two
    // 4-byte floats in 8 bytes. A test changes it before it builds the capture, because
    // OpenLoopback copies it into the stream.
    TSoundFormat Format{2, 48000, 8, 32, true};
    TSoundFormat PlaybackFormat;
    std::deque<std::pair<QByteArray, bool>> *CaptureQueue = nullptr;
    TFakePlayback *Playback = nullptr;
};

TSoundFormat FloatFormat(int AChannels, int ARate)
{
    return {AChannels, ARate, AChannels * 4, 32, true};
}

TSoundFormat IntFormat(int AChannels, int ARate, int ABits)
{
    return {AChannels, ARate, AChannels * ABits / 8, ABits, false};
}

// AFrames frames of AFormat whose channel C holds AValue(frame, C) (-1 .. 1).
template <typename F>
QByteArray Frames(const TSoundFormat &AFormat, int AFrames, F AValue)
{
    QByteArray Bytes(qsizetype(AFrames) * AFormat.BlockAlign, '\0');
    for (int I = 0; I < AFrames; ++I)
        for (int C = 0; C < AFormat.Channels; ++C) {
            // A frame advances by BlockAlign, a channel by its sample size, so padding at a
            // frame's end stays zero: in 12-byte float frames, channel 1 of frame 2 lies at 2 * 12
            // + 4 = 28.
            char *At = Bytes.data() + qsizetype(I) * AFormat.BlockAlign + C * AFormat.Bits / 8;
            const double V = AValue(I, C);
            // Floats are stored as given, which lets tests pass 3.0 or NaN; the integer forms
            // below need values from -1 to 1 to fit.
            if (AFormat.Float) {
                const float Value = float(V);
                std::memcpy(At, &Value, 4);
            } else if (AFormat.Bits == 16) {
                qToLittleEndian<int16_t>(int16_t(std::lround(V * 32767)), At);
            } else if (AFormat.Bits == 24) {
                const int32_t Value = int32_t(std::lround(V * 8388607));
                At[0] = char(Value & 0xFF);
                At[1] = char((Value >> 8) & 0xFF);
                At[2] = char((Value >> 16) & 0xFF);
            } else {
                qToLittleEndian<int32_t>(int32_t(std::lround(V * 2147483647.0)), At);
            }
        }
    return Bytes;
}

QByteArray Joined(const QList<QByteArray> &APackets)
{
    QByteArray All;
    for (const QByteArray &P : APackets) {
        EXPECT_EQ(P.size(), TLoopbackCapture::PacketBytes);
        All += P;
    }
    return All;
}

TEST(QuarnLoopbackCapture, EveryFormatGivesSixteenThousandSamplesASecondOfTheChannelsMean)
{
    // Left and right differ, so the codes show the mean, not one channel.
    struct {
        TSoundFormat Format;
        const char *Name;
    } const Cases[] = {
        {FloatFormat(2, 48000), "48 kHz stereo float"}, {FloatFormat(1, 44100), "44.1 kHz mono float"},
        {IntFormat(2, 44100, 16), "44.1 kHz stereo 16-bit"}, {IntFormat(2, 22050, 24), "22.05 kHz stereo 24-bit"},
        {IntFormat(6, 96000, 32), "96 kHz six channels 32-bit"},
        {IntFormat(1, 8000, 16), "8 kHz mono 16-bit: each sample twice"}, {FloatFormat(2, 11025), "11.025 kHz stereo float"},
        {{2, 48000, 12, 32, true}, "48 kHz stereo float in 12-byte frames"},
    };
    for (const auto &Case : Cases) {
        SCOPED_TRACE(Case.Name);
        TFakeSystem System;
        System.Format = Case.Format;
        TLoopbackCapture Capture(&System);
        // The channels stand at 0.5, 0.4 and so on, giving a mean of 0.45 for stereo and 0.25 for
        // six channels. The value does not change with time, so averaging over frames leaves it as
        // it is.
        const auto Value = [](int, int C) { return 0.5 - 0.1 * C; };
        double Mean = 0;
        for (int C = 0; C < Case.Format.Channels; ++C)
            Mean += Value(0, C);
        Mean /= Case.Format.Channels;
        // One second in uneven blocks, as a device delivers it.
        int Left = Case.Format.Rate;
        // Block lengths go 441, 100, 713, 1004 and on; the + 13 keeps them above zero, so the loop
        // ends, and min() cuts the last block to what is left of the second.
        for (int Block = 441; Left > 0; Block = Block * 7 % 1000 + 13) {
            const int N = std::min(Block, Left);
            System.CaptureQueue->push_back({Frames(Case.Format, N, Value), false});
            Left -= N;
        }
        const QByteArray All = Joined(Capture.Poll());
        // 16000 samples are 50 full packets of 320, at each input rate in the table. Frames lost
        // between two blocks could leave the last packet short and cost its whole 320 samples.
        ASSERT_EQ(All.size(), 16000);
        const uint8_t Expected = MuLawEncode(int16_t(std::lround(Mean * 32767)));
        for (int I = 0; I < All.size(); ++I)
            ASSERT_EQ(uint8_t(All[I]), Expected) << "sample " << I;
    }
}

TEST(QuarnLoopbackCapture, FortyEightKilohertzAveragesEachThreeFramesIntoOneSample)
{
    TFakeSystem System;
    TLoopbackCapture Capture(&System);
    // 960 frames: exactly one packet; frame values climb in threes whose means are known.
    const auto Value = [](int I, int) { return (I % 3 - 1) * 0.3 + (I / 3) / 400.0 - 0.4; };
    System.CaptureQueue->push_back({Frames(System.Format, 960, Value), false});
    const QList<QByteArray> Packets = Capture.Poll();
    ASSERT_EQ(Packets.size(), 1);
    for (int S = 0; S < 320; ++S) {
        // For S = 0 the three frames are -0.7, -0.4 and -0.1 and the mean is -0.4; the next triple
        // lies 1/400 higher. Coding the first or last frame of a triple instead of the mean would
        // miss by 0.3.
        const double Mean = (Value(3 * S, 0) + Value(3 * S + 1, 0) + Value(3 * S + 2, 0)) / 3;
        EXPECT_EQ(uint8_t(Packets[0][S]), MuLawEncode(int16_t(std::lround(Mean * 32767)))) << S;
    }
}

TEST(QuarnLoopbackCapture, WholePacketsLeaveAndTheRestWaits)
{
    TFakeSystem System;
    TLoopbackCapture Capture(&System);
    const auto Tone = [](int I, int) { return 0.6 * std::sin(I * 0.13); };
    System.CaptureQueue->push_back({Frames(System.Format, 500, Tone), false});
    EXPECT_TRUE(Capture.Poll().isEmpty());  // 166 samples: not yet a packet
    // 500 frames leave two over after 166 samples. They have to join the next 460, as (500 + 460)
    // / 3 is exactly 320; rounding each block down would give 166 + 153 = 319 and no packet.
    System.CaptureQueue->push_back({Frames(System.Format, 460, Tone), false});
    EXPECT_EQ(Capture.Poll().size(), 1);
    // Five seconds at once: the pending buffer grows past its first size.
    for (int I = 0; I < 5; ++I)
        System.CaptureQueue->push_back({Frames(System.Format, 48000, Tone), false});
    // 5 * 48000 / 3 = 80000 samples make 250 packets with no rest, so the second Poll finds
    // nothing.
    EXPECT_EQ(Capture.Poll().size(), 250);
    EXPECT_TRUE(Capture.Poll().isEmpty());
}

TEST(QuarnLoopbackCapture, SilenceIsCodedAs255ButPacketsOfSilenceAloneAreNotReturned)
{
    TFakeSystem System;
    TLoopbackCapture Capture(&System);
    const auto Loud = [](int, int) { return 0.5; };
    // A buffer with the silent flag: its frames count as zero whatever they hold.
    System.CaptureQueue->push_back({Frames(System.Format, 960, Loud), true});
    EXPECT_TRUE(Capture.Poll().isEmpty());
    // Digital silence and -0 (code 0x7F) likewise.
    System.CaptureQueue->push_back({Frames(System.Format, 480, [](int, int) { return 0.0; }), false});
    // -4e-5 * 32767 is about -1.3, which rounds to -1, and -1 codes to 0x7F.
    System.CaptureQueue->push_back({Frames(System.Format, 480, [](int, int) { return -4e-5; }), false});
    EXPECT_TRUE(Capture.Poll().isEmpty());
    // Half silence, half sound: returned, with the silence as 255.
    System.CaptureQueue->push_back({Frames(System.Format, 480, Loud), true});
    System.CaptureQueue->push_back({Frames(System.Format, 480, Loud), false});
    const QList<QByteArray> Packets = Capture.Poll();
    ASSERT_EQ(Packets.size(), 1);
    // The silent half (480 frames, 160 samples) stays in the packet, so the sound after it keeps
    // its place in time.
    EXPECT_EQ(Packets[0].left(160), QByteArray(160, char(0xFF)));
    EXPECT_EQ(Packets[0].mid(160), QByteArray(160, char(MuLawEncode(int16_t(std::lround(0.5 * 32767))))));
}

TEST(QuarnLoopbackCapture, LoudInputIsClampedAndNaNIsSilence)
{
    TFakeSystem System;
    TLoopbackCapture Capture(&System);
    System.CaptureQueue->push_back({Frames(System.Format, 480, [](int, int) { return 3.0; }), false});
    System.CaptureQueue->push_back({Frames(System.Format, 480, [](int, int) { return -3.0; }), false});
    // One frame in three holds 0.5 and the two NaN frames count as 0, so the mean is 0.5 / 3, or
    // 5461 as a 16-bit sample.
    System.CaptureQueue->push_back({Frames(System.Format, 960, [](int I, int) { return I % 3 ? NAN : 0.5; }), false});
    const QByteArray All = Joined(Capture.Poll());
    ASSERT_EQ(All.size(), 640);
    EXPECT_EQ(All.left(160), QByteArray(160, char(MuLawEncode(32767))));
    EXPECT_EQ(All.mid(160, 160), QByteArray(160, char(MuLawEncode(-32767))));
    EXPECT_EQ(All.mid(320), QByteArray(320, char(MuLawEncode(int16_t(std::lround(0.5 / 3 * 32767))))));
}

TEST(QuarnLoopbackCapture, RefusesWhatItCannotOpenWithTheTexts)
{
    struct {
        TSoundFailure Failure;
        const char *Text;
    } const Failures[] = {{sfNoServer, "No audio devices"},
                          {sfNoDevice, "No playback device"},
                          {sfNoFormat, "No audio format"},
                          {sfCannotOpen, "Cannot record the playback device"}};
    for (const auto &F : Failures) {
        TFakeSystem System;
        System.Failure = F.Failure;
        try {
            TLoopbackCapture Capture(&System);
            ADD_FAILURE() << "opened despite " << F.Text;
        } catch (const EQuarnAudio &E) {
            EXPECT_STREQ(E.what(), F.Text);
        }
    }
    try {
        TLoopbackCapture Capture(nullptr);
        ADD_FAILURE() << "opened without a sound system";
    } catch (const EQuarnAudio &E) {
        EXPECT_STREQ(E.what(), "No audio devices");
    }

    const TSoundFormat Unsupported[] = {
        {0, 48000, 8, 32, true},   // no channels
        {2, 7999, 8, 32, true},    // too slow
        {2, 48000, 1, 16, false},  // a frame smaller than its channels
        {2, 48000, 4, 8, false},   // 8-bit samples
        {2, 48000, 4, 32, false},  // two 32-bit samples do not fit four bytes
        {2, 48000, 16, 64, true},  // 64-bit float
    };
    for (const TSoundFormat &Format : Unsupported) {
        TFakeSystem System;
        System.Format = Format;
        try {
            TLoopbackCapture Capture(&System);
            ADD_FAILURE() << "took " << Format.Channels << " channels, " << Format.Rate << " Hz, " << Format.Bits
                          << " bits";
        } catch (const EQuarnAudio &E) {
            EXPECT_STREQ(E.what(), "Unsupported audio format");
        }
    }
}

QByteArray Packet(int ABytes, char ACode = 0x10)
{
    return QByteArray(ABytes, ACode);
}

TEST(QuarnAudioPlayer, OpensPausedAsSixteenKilohertzMonoAndStartsAtTheThirdPacket)
{
    TFakeSystem System;
    TAudioPlayer Player(&System);
    EXPECT_EQ(System.PlaybackFormat.Channels, 1);
    EXPECT_EQ(System.PlaybackFormat.Rate, 16000);
    EXPECT_EQ(System.PlaybackFormat.BlockAlign, 2);
    EXPECT_EQ(System.PlaybackFormat.Bits, 16);
    TFakePlayback &Wave = *System.Playback;
    EXPECT_EQ(Wave.Calls, "P");
    EXPECT_TRUE(Player.Waiting());
    Player.Play(Packet(320));
    Player.Play(Packet(320));
    EXPECT_EQ(Wave.Calls, "PWW");
    EXPECT_TRUE(Player.Waiting());
    Player.Play(Packet(320));
    // The first two packets reach the stream at once but it stays paused; the third is written
    // before the restart, so playing begins with 60 ms in hand.
    EXPECT_EQ(Wave.Calls, "PWWWR");
    EXPECT_FALSE(Player.Waiting());
    EXPECT_EQ(Player.InUseCount(), 3);
    // The packets went out decoded, in the lowest free buffers.
    ASSERT_EQ(Wave.Written.size(), 3u);
    for (int I = 0; I < 3; ++I) {
        EXPECT_EQ(Wave.Written[size_t(I)].first, I);
        ASSERT_EQ(Wave.Written[size_t(I)].second.size(), 640);
        EXPECT_EQ(qFromLittleEndian<int16_t>(Wave.Written[size_t(I)].second.constData()), MuLawDecode(0x10));
    }
}

TEST(QuarnAudioPlayer, PacketSizesAndAFullQueue)
{
    TFakeSystem System;
    TAudioPlayer Player(&System);
    TFakePlayback &Wave = *System.Playback;
    // An empty packet and one of 1281 bytes are ignored; 1 and 1280 are the smallest and largest
    // sizes accepted below.
    Player.Play(QByteArray());
    Player.Play(Packet(1281));
    EXPECT_TRUE(Wave.Written.empty());
    Player.Play(Packet(1));
    Player.Play(Packet(1280, char(0x80)));
    ASSERT_EQ(Wave.Written.size(), 2u);
    EXPECT_EQ(Wave.Written[0].second.size(), 2);
    // 1,280 samples: 80 ms at 16,000 a second.
    ASSERT_EQ(Wave.Written[1].second.size(), 2560);
    // Byte 2558 is the start of the last sample, 2 * 1279, so the packet's end is shown to be
    // decoded too.
    EXPECT_EQ(qFromLittleEndian<int16_t>(Wave.Written[1].second.constData() + 2558), 32124);

    for (int I = 0; I < 8; ++I)
        Player.Play(Packet(320));
    EXPECT_EQ(Player.InUseCount(), 10);
    Player.Play(Packet(320));  // the eleventh while ten wait
    EXPECT_EQ(Wave.Written.size(), 10u);
    EXPECT_EQ(Player.InUseCount(), 10);

    // Two played: room for two more, in the buffers they freed.
    Wave.Busy.erase(3);
    Wave.Busy.erase(5);
    // Two of these fill buffers 3 and 5 and the third is dropped, since ten are in use again.
    for (int I = 0; I < 3; ++I)
        Player.Play(Packet(320));
    ASSERT_EQ(Wave.Written.size(), 12u);
    EXPECT_EQ(Wave.Written[10].first, 3);
    EXPECT_EQ(Wave.Written[11].first, 5);

    // A stream that cannot take a buffer leaves it free.
    Wave.Busy.erase(0);
    Wave.FailWrites = true;
    Player.Play(Packet(320));
    // Ten were in use; buffer 0 was played and the refused write did not claim it.
    EXPECT_EQ(Player.InUseCount(), 9);
}

TEST(QuarnAudioPlayer, RunningDryCollectsThreeAgainAndClearWaitsToo)
{
    TFakeSystem System;
    TAudioPlayer Player(&System);
    TFakePlayback &Wave = *System.Playback;
    for (int I = 0; I < 4; ++I)
        Player.Play(Packet(320));
    EXPECT_FALSE(Player.Waiting());
    Wave.Busy.clear();  // all played: the stream ran dry
    Wave.Calls.clear();
    // This Play finds the earlier buffers played, so it pauses the stream before it writes; the
    // recorded order starts with P for that reason.
    Player.Play(Packet(320));
    EXPECT_TRUE(Player.Waiting());
    Player.Play(Packet(320));
    EXPECT_EQ(Wave.Calls, "PWW");
    Player.Play(Packet(320));
    EXPECT_EQ(Wave.Calls, "PWWWR");
    EXPECT_FALSE(Player.Waiting());

    Wave.Calls.clear();
    Player.Clear();
    EXPECT_EQ(Wave.Calls, "XP");
    EXPECT_EQ(Player.InUseCount(), 0);
    EXPECT_TRUE(Player.Waiting());
    Player.Play(Packet(320));
    Player.Play(Packet(320));
    EXPECT_TRUE(Player.Waiting());
    EXPECT_EQ(Wave.Written.back().first, 1);  // from the lowest buffer again
}

TEST(QuarnAudioPlayer, CannotPlaySoundWithoutAStream)
{
    TFakeSystem System;
    System.Failure = sfNoServer;
    // The casts give both entries one type, which the list needs. The player has one text for a
    // failed opening and a null system.
    for (TSoundSystem *Sound : {static_cast<TSoundSystem *>(&System), static_cast<TSoundSystem *>(nullptr)}) {
        try {
            TAudioPlayer Player(Sound);
            ADD_FAILURE() << "opened";
        } catch (const EQuarnAudio &E) {
            EXPECT_STREQ(E.what(), "Cannot play sound");
        }
    }
}

}  // namespace
