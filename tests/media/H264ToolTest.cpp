// kelvor-h264's streams checked with FFmpeg's own tools: profile, coded size, key frames and
// parameter sets (ffprobe, the trace_headers filter), quality against the source and against
// FFmpeg's decoder (the psnr filter), and both colour conversions against libswscale.
#include "media/QuarnMF.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

struct TRun {
    int Exit = -1;
    QByteArray Out, Err;
};

TRun RunTool(const QString &AProgram, const QStringList &AArgs)
{
    QProcess P;
    P.start(AProgram, AArgs);
    TRun R;
    // Starting may take 30 seconds and the run five minutes. A crash also leaves by this return,
    // with R as it was built: Exit -1 and both outputs empty, so a caller's check for 0 covers it.
    if (!P.waitForStarted(30000) || !P.waitForFinished(300000) || P.exitStatus() != QProcess::NormalExit)
        return R;
    R.Exit = P.exitCode();
    R.Out = P.readAllStandardOutput();
    R.Err = P.readAllStandardError();
    return R;
}

// Text that is no JSON object gives an empty object. Its fields then read as 0 or an empty string,
// so the callers' expectations fail without a separate parse check.
QJsonObject Json(const QByteArray &ALine) { return QJsonDocument::fromJson(ALine.trimmed()).object(); }

// Average PSNR of the psnr filter between two inputs given as ffmpeg input arguments.
double Psnr(const QStringList &AInputs, const QString &AFilter)
{
    const TRun R = RunTool("ffmpeg", QStringList{"-hide_banner", "-nostats"} + AInputs +
                                     QStringList{"-lavfi", AFilter, "-f", "null", "-"});
    // Identical inputs give "inf", returned as 99 so that a lower bound such as 40 still holds.
    // With no match the captured text is empty and converts to 0, which is below both bounds used
    // here.
    const auto M = QRegularExpression("average:([0-9.]+|inf)").match(QString::fromUtf8(R.Err));
    EXPECT_TRUE(M.hasMatch()) << R.Err.right(2000).constData();
    return M.captured(1) == "inf" ? 99 : M.captured(1).toDouble();
}

QByteArray ReadAll(const QString &APath)
{
    QFile F(APath);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

bool WriteAll(const QString &APath, const QByteArray &AData)
{
    QFile F(APath);
    // F closes when it goes out of scope, which flushes what it buffers, so a tool started after
    // this call finds the whole file.
    return F.open(QIODevice::WriteOnly) && F.write(AData) == AData.size();
}

const uint8_t *U8(const QByteArray &A) { return reinterpret_cast<const uint8_t *>(A.constData()); }
uint8_t *U8(QByteArray &A) { return reinterpret_cast<uint8_t *>(A.data()); }

class H264Tool : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QString P(const QString &AName) const { return Dir.filePath(AName); }
};

}  // namespace

TEST_F(H264Tool, FullHdStreamProfileKeyFramesHeadersAndQuality)
{
    const TRun Enc = RunTool(KELVOR_H264_BIN, {"encode", "--width", "1920", "--height", "1080", "--fps",
                                           "30", "--kbps", "7465", "--frames", "12", "--key-at",
                                           "5,9", "--source", P("src.bgra"), "--out", P("out.h264")});
    ASSERT_EQ(Enc.Exit, 0) << Enc.Err.constData();
    const QJsonObject E = Json(Enc.Out);
    EXPECT_EQ(E["frames"].toInt(), 12);
    EXPECT_EQ(E["keyFrames"].toInt(), 3);
    EXPECT_GT(E["bytes"].toInt(), 1000);
    EXPECT_FALSE(E["encoder"].toString().isEmpty());

    const TRun Probe = RunTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "stream=profile,width,height,coded_height,has_b_frames",
                                       "-of", "json", P("out.h264")});
    const QJsonObject S = Json(Probe.Out)["streams"].toArray().first().toObject();
    EXPECT_TRUE(S["profile"].toString() == "Main" || S["profile"].toString().contains("Baseline"))
        << Probe.Out.constData();
    EXPECT_EQ(S["width"].toInt(), 1920);
    // H.264 codes whole macroblocks of 16 rows: 1080 / 16 is 67.5, so 68 rows of them make 1088.
    // The quality checks below crop back to 1080 because psnr needs inputs of equal size.
    EXPECT_EQ(S["height"].toInt(), 1088);
    EXPECT_EQ(S["has_b_frames"].toInt(), 0);

    // Key frames exactly where forced (and the first), every picture I or P.
    const TRun Frames = RunTool("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "frame=key_frame,pict_type", "-of", "csv=p=0", P("out.h264")});
    QStringList Keys, Types;
    for (const QByteArray &L : Frames.Out.split('\n'))
        if (!L.trimmed().isEmpty()) {
            // A line such as "1,I" gives "1" to Keys and "I" to Types. value() returns an empty
            // entry for a missing field, where indexing would be out of range.
            const QList<QByteArray> F = L.trimmed().split(',');
            Keys << F.value(0);
            Types << F.value(1);
        }
    ASSERT_EQ(Keys.size(), 12) << Frames.Out.constData();
    for (int I = 0; I < 12; ++I) {
        EXPECT_EQ(Keys[I] == "1", I == 0 || I == 5 || I == 9) << I;
        EXPECT_TRUE(Types[I] == "I" || Types[I] == "P") << I;
    }

    // SPS and PPS in front of every IDR, as the stream's own headers say.
    const TRun Trace = RunTool("ffmpeg", {"-hide_banner", "-i", P("out.h264"), "-c", "copy", "-bsf:v",
                                      "trace_headers", "-f", "null", "-"});
    QList<int> Kinds;
    // The filter logs a field with its bits and then its value, as in "nal_unit_type 00101 = 5";
    // the capture takes the decimal number.
    const QRegularExpression Re("nal_unit_type\\s+[01]+ = (\\d+)");
    for (auto It = Re.globalMatch(QString::fromUtf8(Trace.Err)); It.hasNext();)
        Kinds << It.next().captured(1).toInt();
    int Idrs = 0;
    bool Sps = false, Pps = false;
    for (int K : Kinds) {
        Sps |= K == 7;
        Pps |= K == 8;
        // Kinds 7, 8, 5, 5 count as one IDR picture: the first slice finds both flags set, and the
        // clearing below keeps a second slice of the same picture from counting. An IDR with
        // neither set in front is not counted, which the total of 3 then shows.
        if (K == 5 && (Sps || Pps)) {
            EXPECT_TRUE(Sps && Pps);
            ++Idrs;
        }
        if (K >= 1 && K <= 5)
            Sps = Pps = false;
    }
    EXPECT_EQ(Idrs, 3) << Kinds.size();

    // Start codes of both lengths occur.
    const QByteArray Stream = ReadAll(P("out.h264"));
    int Pos = 0, Len = 0, Three = 0, Four = 0;
    // Going on at Pos + Len steps over the code just found. The four bytes 00 00 00 01 end in a
    // three-byte code, which would be counted again from Pos + 1.
    for (FindStartCode(Stream, 0, Pos, Len); Pos >= 0; FindStartCode(Stream, Pos + Len, Pos, Len))
        (Len == 3 ? Three : Four)++;
    EXPECT_GT(Four, 0);
    EXPECT_GT(Three, 0);

    // Round trip against the source, and our decoder against FFmpeg's.
    const QStringList Raw{"-f", "rawvideo", "-pix_fmt", "bgra", "-s", "1920x1080", "-r", "30"};
    // Raw video has no header, so Raw supplies size, format and rate. The same rate on both inputs
    // lets psnr pair frame 0 with frame 0 and so on.
    EXPECT_GE(Psnr(Raw + QStringList{"-i", P("src.bgra"), "-r", "30", "-i", P("out.h264")},
                   "[1:v]crop=1920:1080:0:0,format=yuv420p[a];[0:v]format=yuv420p[b];[a][b]psnr"),
              35.0);
    const TRun Dec = RunTool(KELVOR_H264_BIN, {"decode", P("out.h264"), "--width", "1920", "--height",
                                           "1080", "--out", P("dec.bgra")});
    ASSERT_EQ(Dec.Exit, 0) << Dec.Err.constData();
    EXPECT_EQ(Json(Dec.Out)["frames"].toInt(), 12);
    // Both sides decode the same stream, so this bound is higher than the 35 above, which has to
    // allow for the loss of encoding.
    EXPECT_GE(Psnr(Raw + QStringList{"-i", P("dec.bgra"), "-r", "30", "-i", P("out.h264")},
                   "[1:v]crop=1920:1080:0:0,format=gbrp[a];[0:v]format=gbrp[b];[a][b]psnr"),
              40.0);
}

TEST_F(H264Tool, IdrAtEveryGroupOf600)
{
    // 605 frames run just past one group, so frames 0 and 600 are the two key frames expected.
    const TRun Enc = RunTool(KELVOR_H264_BIN, {"encode", "--width", "64", "--height", "48", "--fps",
                                           "30", "--kbps", "200", "--frames", "605", "--software",
                                           "--source", P("s.bgra"), "--out", P("o.h264")});
    ASSERT_EQ(Enc.Exit, 0) << Enc.Err.constData();
    EXPECT_EQ(Json(Enc.Out)["keyFrames"].toInt(), 2);
    const TRun Frames = RunTool("ffprobe", {"-v", "error", "-show_entries", "frame=key_frame",
                                        "-of", "csv=p=0", P("o.h264")});
    QList<QByteArray> Keys;  // the first field of each frame's line (side data adds empty lines)
    for (const QByteArray &L : Frames.Out.split('\n'))
        if (!L.trimmed().isEmpty())
            Keys << L.trimmed().split(',').first();
    ASSERT_EQ(Keys.size(), 605);
    for (int I = 0; I < 605; ++I)
        EXPECT_EQ(Keys[I] == "1", I == 0 || I == 600) << I;
}

TEST_F(H264Tool, ConversionsAgreeWithSwscale)
{
    // NV12 holds one chroma pair for a 2 x 2 block, so both sizes are even: 76800 luma bytes and
    // 38400 chroma bytes, W * H * 3 / 2 together. The size also stands as "320x240" in the ffmpeg
    // arguments and must change with them.
    const int W = 320, H = 240;
    // Each 2 x 2 block one colour, so swscale's chroma filter and our average agree.
    QByteArray Blocks(W * H * 4, '\0'), Noise(W * H * 4, '\0');
    for (int Y = 0; Y < H; Y += 2)
        for (int X = 0; X < W; X += 2) {
            const quint32 C = QRandomGenerator::global()->generate();
            // K runs over the block's four pixels, K / 2 choosing the row and K % 2 the column: K
            // = 3 is at (X + 1, Y + 1).
            for (int K = 0; K < 4; ++K)
                std::memcpy(U8(Blocks) + ((Y + K / 2) * W + X + K % 2) * 4, &C, 4);
        }
    for (auto &C : Noise)
        C = char(QRandomGenerator::global()->bounded(256));
    const QStringList In{"-hide_banner", "-v", "error", "-f", "rawvideo", "-s", "320x240", "-pix_fmt"};
    for (const auto &[Name, Pic, CheckChroma] : {std::tuple{"blocks", Blocks, true},
                                                 std::tuple{"noise", Noise, false}}) {
        ASSERT_TRUE(WriteAll(P("in.bgra"), Pic));
        // "area" makes swscale's chroma a box average, as ours is.
        const TRun R = RunTool("ffmpeg", In + QStringList{"bgra", "-i", P("in.bgra"), "-sws_flags", "area", "-pix_fmt", "nv12",
                                                      "-f", "rawvideo", "-y", P("ref.nv12")});
        ASSERT_EQ(R.Exit, 0) << R.Err.constData();
        const QByteArray Ref = ReadAll(P("ref.nv12"));
        ASSERT_EQ(Ref.size(), W * H * 3 / 2);
        QByteArray Ours(W * H * 3 / 2, '\0');
        BgraToNV12(U8(Pic), W * 4, W, H, U8(Ours), W, H);
        // With noise the four pixels of a block differ, so the comparison stops after the 76800
        // luma bytes.
        const int Upto = CheckChroma ? W * H * 3 / 2 : W * H;
        int Worst = 0;
        for (int I = 0; I < Upto; ++I)
            Worst = std::max(Worst, std::abs(int(U8(Ours)[I]) - int(U8(Ref)[I])));
        EXPECT_LE(Worst, 2) << Name;
    }

    // NV12 -> BGRA: random luma and chroma (one chroma pair covers a 2 x 2 block by nature).
    QByteArray Nv(W * H * 3 / 2, '\0');
    for (auto &C : Nv)
        C = char(QRandomGenerator::global()->bounded(16, 236));
    ASSERT_TRUE(WriteAll(P("in.nv12"), Nv));
    // "neighbor" repeats each chroma pair over its block, as we do.
    const TRun R = RunTool("ffmpeg", In + QStringList{"nv12", "-i", P("in.nv12"), "-sws_flags",
                                                  "neighbor+full_chroma_int", "-pix_fmt", "bgra",
                                                  "-f", "rawvideo", "-y", P("ref.bgra")});
    ASSERT_EQ(R.Exit, 0) << R.Err.constData();
    const QByteArray Ref = ReadAll(P("ref.bgra"));
    ASSERT_EQ(Ref.size(), W * H * 4);
    QByteArray Ours(W * H * 4, '\0');
    // The chroma pairs start right after the luma, at byte W * H, and have the same row length W:
    // 160 pairs of two bytes.
    NV12ToBgra(U8(Nv), U8(Nv) + W * H, W, W, H, U8(Ours), W * 4);
    int Worst = 0, Far = 0;
    for (int I = 0; I < W * H * 4; ++I) {
        if (I % 4 == 3)
            continue;
        const int D = std::abs(int(U8(Ours)[I]) - int(U8(Ref)[I]));
        Worst = std::max(Worst, D);
        Far += D > 2;
    }
    EXPECT_LE(Worst, 2) << Far << " channel values off by more than 2";
}
