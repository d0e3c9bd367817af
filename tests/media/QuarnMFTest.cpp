// The H.264 encoder and decoder of remote assistance, their Annex-B helpers and the colour
// conversions, in this process.
#include "media/QuarnMF.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QThreadPool>

#include <cmath>

namespace {

// Takes ints so that bytes above 0x7F, such as 0xF0, can be listed without a narrowing error; each
// value is cut to one char.
QByteArray Bytes(std::initializer_list<int> AList)
{
    QByteArray B;
    for (int V : AList)
        B.append(char(V));
    return B;
}

// A BGRA picture with a moving bar over a gradient.
QByteArray Picture(int AW, int AH, int AN)
{
    // All bytes start at zero and the loop below sets only the first three of each pixel, so the
    // fourth byte of the picture stays 0.
    QByteArray P(qsizetype(AW) * AH * 4, '\0');
    for (int Y = 0; Y < AH; ++Y)
        for (int X = 0; X < AW; ++X) {
            auto *Px = reinterpret_cast<uint8_t *>(P.data()) + (size_t(Y) * AW + X) * 4;
            // Raising AN by one shifts the bar 5 pixels to the left, wrapping round the edge. At a
            // width of 320 the bar is 40 wide: columns 0 to 39 for AN 0, then 0 to 34 and 315 to
            // 319 for AN 1.
            const bool Bar = ((X + AN * 5) % AW) < AW / 8;
            Px[0] = Bar ? 230 : uint8_t(X * 255 / AW);
            Px[1] = Bar ? 230 : uint8_t(Y * 255 / AH);
            Px[2] = Bar ? 230 : uint8_t((X + Y) & 255);
        }
    return P;
}

// The overload follows constness. A non-const array goes through data(), which detaches shared
// storage first, so a write never reaches another QByteArray that shares the bytes.
const uint8_t *U8(const QByteArray &A) { return reinterpret_cast<const uint8_t *>(A.constData()); }
uint8_t *U8(QByteArray &A) { return reinterpret_cast<uint8_t *>(A.data()); }

// Luma PSNR of two BGRA pictures through the BT.601 luma weights.
double LumaPsnr(const QByteArray &A, const QByteArray &B)
{
    double Se = 0;
    // The pixel count comes from the first picture, so the second must be at least as long.
    const int N = int(A.size() / 4);
    for (int I = 0; I < N; ++I) {
        auto L = [](const uint8_t *P) { return 0.114 * P[0] + 0.587 * P[1] + 0.299 * P[2]; };
        const double D = L(U8(A) + 4 * I) - L(U8(B) + 4 * I);
        Se += D * D;
    }
    // Equal pictures would divide by zero and so count as 99 dB. An error of one grey level in
    // every pixel gives about 48 dB; the bound of 35 dB used below means a root mean square error
    // of about 4.5 levels.
    return Se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (Se / N));
}

// A hardware encoder that takes every picture and never gives anything back.
class TSilentEncoder : public TEncoderBackend {
public:
    // The count lives in the test and is not owned here, so the test can still read it after the
    // encoder has turned to software.
    explicit TSilentEncoder(int *ACalls) : FCalls(ACalls) {}
    QByteArray Encode(const uint8_t *, int64_t, bool) override
    {
        ++*FCalls;
        // An empty array is how a backend says that it has no output for this picture.
        return {};
    }
    int *FCalls;
};

}  // namespace

TEST(QuarnMFSizes, PaddingClampsAndBands)
{
    // Sizes go up to the next multiple of 16 and are at least 64: 48 would already be a multiple
    // but becomes 64, 65 becomes 80, and 1366 becomes 86 x 16 = 1376.
    const struct { int In, Padded; } Pads[] = {{1, 64}, {30, 64}, {40, 64}, {48, 64}, {65, 80},
                                                {1080, 1088}, {1366, 1376}, {1920, 1920}};
    for (const auto &C : Pads)
        EXPECT_EQ(PaddedSize(C.In), C.Padded) << C.In;
    const struct { int In, Out; } Fps[] = {{0, 1}, {1, 1}, {30, 30}, {120, 120}, {240, 120}};
    for (const auto &C : Fps)
        EXPECT_EQ(ClampFps(C.In), C.Out) << C.In;
    const struct { int In, Out; } Kbps[] = {{50, 100}, {100, 100}, {7465, 7465}, {300000, 200000}};
    for (const auto &C : Kbps)
        EXPECT_EQ(ClampKbps(C.In), C.Out) << C.In;
    // 1600 / 6 is 266.7, so 267 rows when rounded up, then 268 to be even: one chroma row serves
    // two luma rows, and an odd band would split such a pair between two bands.
    EXPECT_EQ(NV12BandRows(1600, 6), 268);
    EXPECT_GE(6 * NV12BandRows(1600, 6), 1600);  // the sixth band ends at row 1600
    EXPECT_LT(5 * NV12BandRows(1600, 6), 1600);
    // BGRA rows stand alone, so a band may have an odd number of rows: 1080 / 8 = 135.
    EXPECT_EQ(BgraBandRows(1080, 8), 135);

    // The core reports the values after padding and clamping, not those passed in: a rate of 0
    // reads back as 1 and 50 kbps as 100.
    TEncoderCore Small(40, 30, 0, 50, {}, true);
    EXPECT_EQ(Small.PadW(), 64);
    EXPECT_EQ(Small.PadH(), 64);
    EXPECT_EQ(Small.Fps(), 1);
    EXPECT_EQ(Small.Kbps(), 100);
    TEncoderCore Big(1920, 1080, 240, 300000, {}, true);
    EXPECT_EQ(Big.PadH(), 1088);
    EXPECT_EQ(Big.Fps(), 120);
    EXPECT_EQ(Big.Kbps(), 200000);
    // One zero width and one negative height: either bad side alone must be refused, and the
    // message names both numbers as they were passed.
    for (auto [W, H] : {std::pair{0, 10}, std::pair{10, -1}}) {
        try {
            TH264Encoder E(W, H, 30, 1000);
            ADD_FAILURE() << "no exception";
        } catch (const EQuarnMF &E) {
            EXPECT_EQ(E.Message(), QString::asprintf("Bad picture size %d x %d", W, H));
        }
    }
}

TEST(QuarnMFConvert, BgraToNV12FollowsTheFormulasAndRepeatsEdges)
{
    // An odd size into a padded picture: every output byte against the integer formulas.
    const int W = 37, H = 23, DW = 64, DH = 64;
    QByteArray Src(W * H * 4, '\0');
    // Random bytes reach rounding cases that a smooth picture would miss. The expected values
    // below are worked out from the same bytes, so no fixed seed is needed.
    for (auto &C : Src)
        C = char(QRandomGenerator::global()->bounded(256));
    // NV12 takes one luma byte per pixel and half as many chroma bytes, hence 3 / 2. The fill
    // value lets an output byte that was never written show up against the formulas.
    QByteArray Dst(DW * DH * 3 / 2, '\x55');
    BgraToNV12(U8(Src), W * 4, W, H, U8(Dst), DW, DH);
    // Gives the source pixel behind a padded position by holding both coordinates at the last
    // column and row: (40, 30) reads pixel (36, 22).
    auto Px = [&](int X, int Y) {
        return U8(Src) + (size_t(std::min(Y, H - 1)) * W + std::min(X, W - 1)) * 4;
    };
    for (int Y = 0; Y < DH; ++Y)
        for (int X = 0; X < DW; ++X) {
            const uint8_t *P = Px(X, Y);
            // The result is limited-range luma. White gives (220 x 255 + 128) >> 8 = 219, plus 16
            // = 235, and black gives 16.
            const int L = ((66 * P[2] + 129 * P[1] + 25 * P[0] + 128) >> 8) + 16;
            ASSERT_EQ(U8(Dst)[Y * DW + X], L) << X << "," << Y;
        }
    for (int Y = 0; Y < DH; Y += 2)
        for (int X = 0; X < DW; X += 2) {
            // Chroma is taken from the sum of a 2 x 2 block without dividing first. At X = 36 the
            // block reads column 36 twice, because the picture is 37 wide.
            int Bs = 0, Gs = 0, Rs = 0;
            for (auto [Dx, Dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
                const uint8_t *P = Px(X + Dx, Y + Dy);
                Bs += P[0], Gs += P[1], Rs += P[2];
            }
            // The chroma plane starts after all DW * DH luma bytes, padding included. Its rows are
            // DW bytes wide and hold U and V in turn, so the even X is also the byte offset of the
            // pair.
            const uint8_t *UV = U8(Dst) + DW * DH + (Y / 2) * DW + X;
            // The shift by 10 undoes the 8 bits of the weights and the sum of four pixels. 131584
            // is 128 x 1024 plus 512 for rounding; for grey the weights cancel out and 128
            // remains.
            ASSERT_EQ(UV[0], (112 * Bs - 38 * Rs - 74 * Gs + 131584) >> 10);
            ASSERT_EQ(UV[1], (112 * Rs - 94 * Gs - 18 * Bs + 131584) >> 10);
        }

    // 1920 x 1080 in bands gives the same bytes as one pass; rows 1080..1087 repeat row 1079.
    const QByteArray Hd = Picture(1920, 1080, 3);
    // The two buffers start with different bytes, so a stretch that neither conversion writes
    // cannot pass as equal.
    QByteArray One(1920 * 1088 * 3 / 2, '\0'), Eight(One.size(), '\1');
    BgraToNV12(U8(Hd), 1920 * 4, 1920, 1080, U8(One), 1920, 1088, 1);
    BgraToNV12(U8(Hd), 1920 * 4, 1920, 1080, U8(Eight), 1920, 1088, 8);
    EXPECT_EQ(One, Eight);
    for (int Y = 1080; Y < 1088; ++Y)
        EXPECT_EQ(One.mid(Y * 1920, 1920), One.mid(1079 * 1920, 1920)) << Y;
}

TEST(QuarnMFConvert, NV12ToBgraAnchorsOddWidthAndBands)
{
    // The last two rows leave the legal range to reach the clamps. For Y, U and V all 0, blue and
    // red fall below 0, while green is (-4768 + 12800 + 26624 + 128) >> 8 = 135.
    const struct { int Y, U, V, B, G, R; } Anchors[] = {
        {16, 128, 128, 0, 0, 0}, {235, 128, 128, 255, 255, 255}, {0, 0, 0, 0, 135, 0},
        {255, 255, 255, 255, 125, 255}};
    for (const auto &A : Anchors) {
        // Two pixels in one row share a single chroma pair, the smallest input the conversion can
        // take without an odd side in its width.
        const uint8_t Y[2] = {uint8_t(A.Y), uint8_t(A.Y)}, UV[2] = {uint8_t(A.U), uint8_t(A.V)};
        uint8_t Out[8];
        NV12ToBgra(Y, UV, 2, 2, 1, Out, 8);
        EXPECT_EQ(Out[0], A.B) << A.Y;
        EXPECT_EQ(Out[1], A.G) << A.Y;
        EXPECT_EQ(Out[2], A.R) << A.Y;
        // Out is not initialised, so this zero has to be written by the conversion itself.
        EXPECT_EQ(Out[3], 0);
    }

    // Width 1365: the last column takes the last chroma pair of its row; nothing beyond the width.
    const int W = 1365, Stride = 1376, H = 4;
    QByteArray Nv(Stride * H * 3 / 2, '\0');
    for (auto &C : Nv)
        C = char(QRandomGenerator::global()->bounded(256));
    // Each output row has room for three pixels more than the width. Those 12 bytes must keep
    // their fill value, which shows that the conversion stops at the width and not at the stride.
    QByteArray Out((W + 3) * 4 * H, '\x77');
    NV12ToBgra(U8(Nv), U8(Nv) + Stride * H, Stride, W, H, U8(Out), (W + 3) * 4);
    for (int Y = 0; Y < H; ++Y) {
        // Columns 0 and 1 share the first chroma pair. 1363 ends pair 681, and 1364 is alone with
        // pair 682, where code that works on pairs of pixels would go wrong.
        for (int X : {0, 1, 700, 1363, 1364}) {
            // The bias of 1024 * 256 keeps the sum positive before the shift and is taken off
            // again as 1024 in Cl. The lowest possible sum without it is 298 x -16 + 128 - 516 x
            // 128 = -70688.
            const int L = 298 * (U8(Nv)[Y * Stride + X] - 16) + 128 + 1024 * 256;
            const uint8_t *UV = U8(Nv) + Stride * H + (Y / 2) * Stride + (X / 2) * 2;
            auto Cl = [](int V) { return std::clamp((V >> 8) - 1024, 0, 255); };
            const uint8_t *P = U8(Out) + Y * (W + 3) * 4 + X * 4;
            EXPECT_EQ(P[0], Cl(L + 516 * (UV[0] - 128)));
            EXPECT_EQ(P[1], Cl(L - 100 * (UV[0] - 128) - 208 * (UV[1] - 128)));
            EXPECT_EQ(P[2], Cl(L + 409 * (UV[1] - 128)));
        }
        EXPECT_EQ(Out.mid(Y * (W + 3) * 4 + W * 4, 12), QByteArray(12, '\x77')) << Y;
    }

    // The chroma plane lies behind 1088 luma rows although only 1080 rows are converted back, so
    // the calls below must pass its address from the padded height.
    QByteArray Nv12(1920 * 1088 * 3 / 2, '\0');
    const QByteArray Hd = Picture(1920, 1080, 1);
    BgraToNV12(U8(Hd), 1920 * 4, 1920, 1080, U8(Nv12), 1920, 1088);
    // Different fill bytes again, so that an unwritten part in both results would be seen as a
    // difference.
    QByteArray A(1920 * 1080 * 4, '\0'), B(A.size(), '\1');
    NV12ToBgra(U8(Nv12), U8(Nv12) + 1920 * 1088, 1920, 1920, 1080, U8(A), 1920 * 4, 1);
    NV12ToBgra(U8(Nv12), U8(Nv12) + 1920 * 1088, 1920, 1920, 1080, U8(B), 1920 * 4, 8);
    EXPECT_EQ(A, B);
}

TEST(QuarnMFAnnexB, StartCodesAndNals)
{
    struct Case { QByteArray Buf; int From, Pos, Len; };
    const Case Cases[] = {
        {Bytes({0, 0, 1, 0x65}), 0, 0, 3},
        {Bytes({0, 0, 0, 1, 0x67}), 0, 0, 4},
        {Bytes({9, 9, 9, 0, 0, 0, 1, 0x41}), 0, 3, 4},
        {Bytes({0, 0, 1, 0x41, 0, 0, 1, 0x41}), 3, 4, 3},  // the zero before is part of the NAL
        {Bytes({0, 0, 0, 1}), 1, 1, 3},                    // a zero before From does not count
        {Bytes({0, 0, 2, 0, 0}), 0, -1, 0},
        {Bytes({}), 0, -1, 0}};
    for (const Case &C : Cases) {
        // 99 is no valid answer in any case, so a call that leaves one of its outputs alone when
        // nothing is found fails here.
        int Pos = 99, Len = 99;
        FindStartCode(C.Buf, C.From, Pos, Len);
        EXPECT_EQ(Pos, C.Pos) << C.Buf.toHex().constData();
        EXPECT_EQ(Len, C.Len) << C.Buf.toHex().constData();
    }
    const QByteArray Au = Bytes({0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0, 0, 1,
                                 0x68, 3, 0, 0, 1, 0x65, 4, 5, 6});
    const QList<TNal> Nals = SplitNals(Au);
    ASSERT_EQ(Nals.size(), 4);  // the empty stretch between two start codes is no NAL
    // The kind is the low five bits of the first byte after the start code: 0x67 gives 7 and 0x65
    // gives 5. The length counts that byte but not the start code, so 0x67, 1, 2 is 3 long.
    const int Kinds[] = {9, 7, 8, 5}, Lens[] = {2, 3, 2, 4};
    for (int I = 0; I < 4; ++I) {
        EXPECT_EQ(Nals[I].Kind, Kinds[I]);
        EXPECT_EQ(Nals[I].Len, Lens[I]);
    }
    EXPECT_TRUE(HasPictureNal(Au));
    // The first 20 bytes end with the 0x68 byte, so the delimiter and the parameter sets are there
    // but no slice.
    EXPECT_FALSE(HasPictureNal(Au.left(20)));
    // The sets come out with four-byte start codes, even the 0x68 one that had three bytes in the
    // input, and the delimiter is dropped.
    EXPECT_EQ(ExtractHeaders(Au), Bytes({0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}));
    // Cut after the first set: with 0x67 but no 0x68 there is no usable header, so the result is
    // empty and not half a pair.
    EXPECT_TRUE(ExtractHeaders(Au.left(14)).isEmpty());
}

TEST(QuarnMFAnnexB, ParameterSetsGoBeforeIdrsThatLackThem)
{
    const QByteArray Sps = Bytes({0, 0, 0, 1, 0x67, 0x4D, 1}), Pps = Bytes({0, 0, 0, 1, 0x68, 2});
    const QByteArray Aud = Bytes({0, 0, 0, 1, 0x09, 0x10}), Idr = Bytes({0, 0, 1, 0x65, 0x88, 7});
    const QByteArray P = Bytes({0, 0, 1, 0x41, 0x9A});
    // The cache is carried from call to call, so the order of the steps below matters: each one
    // starts with what the earlier units taught it.
    QByteArray Cache;
    QByteArray Unit = Idr;
    PatchParameterSets(Unit, Cache);  // nothing known yet: left alone
    EXPECT_EQ(Unit, Idr);
    Unit = Aud + Sps + Pps + Idr;
    PatchParameterSets(Unit, Cache);  // learnt, left as it is
    EXPECT_EQ(Unit, Aud + Sps + Pps + Idr);
    EXPECT_EQ(Cache, Sps + Pps);
    // The sets must go between the delimiter and the IDR, since an access unit delimiter has to be
    // the first NAL of its unit.
    Unit = Aud + Idr;
    PatchParameterSets(Unit, Cache);
    EXPECT_EQ(Unit, Aud + Sps + Pps + Idr);
    Unit = Idr;
    PatchParameterSets(Unit, Cache);
    EXPECT_EQ(Unit, Sps + Pps + Idr);
    // 0x41 is a slice of kind 1, not an IDR. A decoder cannot start there, so the sets are not
    // added even though they are known.
    Unit = Aud + P;
    PatchParameterSets(Unit, Cache);
    EXPECT_EQ(Unit, Aud + P);
    // A changed set in the stream must replace the cached one; otherwise later IDRs would get sets
    // that do not match them.
    const QByteArray Sps2 = Bytes({0, 0, 0, 1, 0x67, 0x42, 9});
    Unit = Sps2 + Pps + Idr;
    PatchParameterSets(Unit, Cache);
    EXPECT_EQ(Cache, Sps2 + Pps);
}

TEST(QuarnMFEncoder, HardwareWithoutOutputGivesWayToSoftwareInTheSameCall)
{
    int Calls = 0;
    // The factory returns the backend and fills in its name, the reason for a refusal and whether
    // there is no device at all. This one succeeds, so only the name matters.
    auto Silent = [&Calls](const TEncoderParams &, QString &AName, QString &, bool &) {
        AName = "Silent hardware";
        return std::unique_ptr<TEncoderBackend>(new TSilentEncoder(&Calls));
    };
    TH264Encoder Enc(320, 240, 30, 1000, Silent);
    EXPECT_TRUE(Enc.IsHardware());
    EXPECT_EQ(Enc.EncoderName(), "Silent hardware");
    const QByteArray Pic = Picture(320, 240, 0);
    // A single empty result is tolerated: the call returns nothing, and the hardware is asked
    // again for the next picture.
    EXPECT_TRUE(Enc.Encode(U8(Pic), 320 * 4, false).isEmpty());
    const QByteArray Out = Enc.Encode(U8(Pic), 320 * 4, false);  // the second miss
    EXPECT_EQ(Calls, 2);
    EXPECT_FALSE(Enc.IsHardware());
    EXPECT_EQ(Enc.EncoderName(), "libx264 H.264 encoder (software)");
    QList<int> Kinds;
    // The software stream starts in the middle of a session, so its first unit must carry both
    // parameter sets and an IDR although the caller did not ask for a key frame.
    for (const TNal &N : SplitNals(Out))
        Kinds << N.Kind;
    EXPECT_TRUE(Kinds.contains(7) && Kinds.contains(8) && Kinds.contains(5)) << Kinds.size();

    // Hardware that refuses, and no hardware at all: the note says which.
    auto Refuses = [](const TEncoderParams &, QString &AName, QString &AWhy, bool &) {
        // A null backend with a name and a reason means that a device exists but would not start;
        // both texts end up in the encoder's name.
        AName = "Card";
        AWhy = "busy";
        return std::unique_ptr<TEncoderBackend>();
    };
    EXPECT_EQ(TH264Encoder(64, 64, 30, 500, Refuses).EncoderName(),
              "libx264 H.264 encoder (software) - hardware encoder refused: Card: busy");
    auto None = [](const TEncoderParams &, QString &, QString &, bool &ANoDevice) {
        ANoDevice = true;
        return std::unique_ptr<TEncoderBackend>();
    };
    EXPECT_EQ(TH264Encoder(64, 64, 30, 500, None).EncoderName(),
              "libx264 H.264 encoder (software) - no hardware H.264 encoder on this PC (graphics "
              "driver or virtual machine)");
    // A null picture is a caller's mistake and raises, unlike a missing output, which gives an
    // empty array.
    EXPECT_THROW(Enc.Encode(nullptr, 0, false), EQuarnMF);
}

TEST(QuarnMFDecoder, RoundTripKeyFramesDamageAndRecovery)
{
    const int W = 320, H = 200;
    TH264Encoder Enc(W, H, 30, 3000, {}, true);
    QList<QByteArray> Units, Pics;
    for (int N = 0; N < 12; ++N) {
        Pics << Picture(W, H, N);
        // Picture 8 is encoded as a forced key frame, the point where the damaged decoder further
        // down can start afresh.
        Units << Enc.Encode(U8(Pics.last()), W * 4, N == 8);
    }
    // A P picture before any key frame: false, nothing written.
    {
        // A decoder of its own, so that the P picture and the empty unit leave no state behind in
        // the one used for the round trip.
        TH264Decoder Dec(W, H);
        QByteArray Out(W * H * 4, '\x33');
        EXPECT_FALSE(Dec.Decode(Units[2], U8(Out), W * 4));
        EXPECT_EQ(Out, QByteArray(W * H * 4, '\x33'));
        EXPECT_FALSE(Dec.Decode({}, U8(Out), W * 4));
    }
    TH264Decoder Dec(W, H);
    QByteArray Out(W * H * 4, '\0');
    for (int N = 0; N < 4; ++N) {
        ASSERT_TRUE(Dec.Decode(Units[N], U8(Out), W * 4)) << N;
        EXPECT_GT(LumaPsnr(Out, Pics[N]), 35) << N;
    }
    // Damage: garbage behind a start code and a cut unit; no raise, then the forced key frame at
    // 8 brings the picture back.
    QByteArray Garbage = Bytes({0, 0, 0, 1, 0x65});
    for (int I = 0; I < 400; ++I)
        Garbage.append(char(QRandomGenerator::global()->bounded(256)));
    // Only the absence of an exception is checked. The bytes after 0x65 are random, so whether a
    // picture comes out is left open.
    EXPECT_NO_THROW(Dec.Decode(Garbage, U8(Out), W * 4));
    // Unit 4 was never fed and unit 5 is cut to a third, so the pictures that later P pictures
    // refer to are now missing or wrong.
    EXPECT_NO_THROW(Dec.Decode(Units[5].left(Units[5].size() / 3), U8(Out), W * 4));
    ASSERT_TRUE(Dec.Decode(Units[8], U8(Out), W * 4));
    EXPECT_GT(LumaPsnr(Out, Pics[8]), 35);
    // A picture after the key frame shows that the decoder follows the stream again and did not
    // just show one good picture.
    ASSERT_TRUE(Dec.Decode(Units[9], U8(Out), W * 4));
    EXPECT_GT(LumaPsnr(Out, Pics[9]), 35);
}

TEST(QuarnMFDecoder, StreamChangeIsCutToTheCreationSize)
{
    TH264Decoder Dec(200, 120);
    QByteArray Out(200 * 120 * 4, '\x11');
    const QByteArray Small = Picture(96, 64, 0), Big = Picture(400, 300, 0);
    TH264Encoder E1(96, 64, 30, 1000, {}, true), E2(400, 300, 30, 2000, {}, true);
    // The stream is smaller than the size the decoder was made for. The output keeps its own
    // stride of 200 pixels, and the picture goes to the top left corner.
    ASSERT_TRUE(Dec.Decode(E1.Encode(U8(Small), 96 * 4, false), U8(Out), 200 * 4));
    // 96 x 64 written, the rest of the picture untouched.
    EXPECT_EQ(Out.mid(96 * 4, 104 * 4), QByteArray(104 * 4, '\x11'));
    EXPECT_EQ(Out.mid(64 * 200 * 4, 200 * 4), QByteArray(200 * 4, '\x11'));
    // The same decoder now gets a stream of another size without being made anew, so it must take
    // up the new parameter sets by itself.
    ASSERT_TRUE(Dec.Decode(E2.Encode(U8(Big), 400 * 4, false), U8(Out), 200 * 4));
    QByteArray Crop;
    for (int Y = 0; Y < 120; ++Y)
        Crop += Big.mid(Y * 400 * 4, 200 * 4);
    EXPECT_GT(LumaPsnr(Out, Crop), 35);
}

TEST(QuarnMFDecoder, SizeBounds)
{
    // A side may be at most 16384. 8193 x 8193 keeps to that but has 67,125,249 pixels, more than
    // the 67,108,864 that both accepted sizes below reach exactly.
    for (auto [W, H] : {std::pair{0, 10}, {10, 0}, {16385, 10}, {10, 16385}, {8193, 8193}}) {
        try {
            TH264Decoder D(W, H);
            ADD_FAILURE() << W << "x" << H;
        } catch (const EQuarnMF &E) {
            EXPECT_EQ(E.Message(), QString::asprintf("Bad picture size %d x %d", W, H));
        }
    }
    EXPECT_NO_THROW(TH264Decoder(8192, 8192));
    EXPECT_NO_THROW(TH264Decoder(16384, 4096));
    // A stream larger than the decoder's pixel bound is refused without a raise.
    TH264Decoder Capped(64, 64, 64 * 64);
    // The stream has 76,800 pixels against a bound of 4096, so the refusal comes from the size of
    // the stream and not from that of the output.
    TH264Encoder Enc(320, 240, 30, 1000, {}, true);
    const QByteArray Pic = Picture(320, 240, 0);
    QByteArray Out(64 * 64 * 4, '\x22');
    EXPECT_FALSE(Capped.Decode(Enc.Encode(U8(Pic), 320 * 4, false), U8(Out), 64 * 4));
    EXPECT_EQ(Out, QByteArray(64 * 64 * 4, '\x22'));
}

TEST(QuarnMFConvert, BandsFinishWhenCalledFromABusyThreadPool)
{
    // Conversions called from the pool's own threads, more than it has: each caller must finish
    // its bands itself instead of waiting on tasks queued behind it.
    const QByteArray Hd = Picture(1920, 1080, 2);
    QByteArray Expected(1920 * 1088 * 3 / 2, '\0');
    // The reference is made in one band before the pool is loaded, so it does not depend on the
    // behaviour under test.
    BgraToNV12(U8(Hd), 1920 * 4, 1920, 1080, U8(Expected), 1920, 1088, 1);
    const int Callers = QThreadPool::globalInstance()->maxThreadCount() * 2;
    // The copies share one buffer at first. Each task detaches its own element through the
    // non-const U8, and the vector is never resized, so the tasks write to separate memory.
    std::vector<QByteArray> Outs(size_t(Callers), QByteArray(Expected.size(), '\0'));
    for (int I = 0; I < Callers; ++I)
        QThreadPool::globalInstance()->start([&Hd, &Outs, I] {
            BgraToNV12(U8(Hd), 1920 * 4, 1920, 1080, U8(Outs[size_t(I)]), 1920, 1088, 8);
        });
    // The tasks use the local pictures by reference, so they must be done before the results are
    // read. The limit of two minutes turns a deadlock into a failed test instead of a hang.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(120000));
    for (const QByteArray &O : Outs)
        EXPECT_EQ(O, Expected);
}
