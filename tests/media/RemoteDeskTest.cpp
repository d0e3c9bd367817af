// Remote assistance's screen logic without a display: the big-endian helpers, grey, the tile
// payload, the input records, and capture and injection against a stand-in display that
// records what it is asked and fails where told.

#include "media/URemoteDesk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

std::vector<uint8_t> Pattern(int AW, int AH, int ASeed)
{
    std::vector<uint8_t> P(size_t(AW) * AH * 4);
    // I * 7 alone repeats every 256 bytes, which is the width of a 64-pixel tile. The shifted term
    // changes the pattern every 512 bytes, so that rows and tiles further apart differ.
    for (size_t I = 0; I < P.size(); ++I)
        P[I] = uint8_t(I * 7 + ASeed * 13 + (I >> 9));
    return P;
}

TEST(RemoteDeskBytes, BigEndianHelpersAndGrey)
{
    QByteArray B(6, '\0');
    // Written at offset 1 so that the zero bytes on both sides show any write outside the four,
    // and so that no alignment is assumed.
    WriteU32BE(B, 1, 0x81020304u);
    EXPECT_EQ(B.toHex(), "008102030400");
    EXPECT_EQ(qint32(ReadU32BE(B, 1)), qint32(0x81020304u)) << "signed view of the same bits";
    EXPECT_EQ(ReadU16BE(B, 1), 0x8102);

    // grey = (77 r + 150 g + 29 b) >> 8 into blue, green and red; the fourth byte stays
    uint8_t Px[8] = {10, 20, 200, 0x5A, 255, 255, 255, 7};
    GreyBgra(Px, 2);
    // For red 200, green 20 and blue 10 this is (15400 + 3000 + 290) >> 8 = 73.
    const uint8_t G = uint8_t((77 * 200 + 150 * 20 + 29 * 10) >> 8);
    EXPECT_EQ(Px[0], G);
    EXPECT_EQ(Px[1], G);
    EXPECT_EQ(Px[2], G);
    EXPECT_EQ(Px[3], 0x5A);
    EXPECT_EQ(Px[4], 255) << "the weights add up to 256: white stays white";
    EXPECT_EQ(Px[7], 7);
    // A null pointer or a count of zero must return at once; here the null comes with a count of
    // 5, so the pointer has to be checked by itself.
    GreyBgra(nullptr, 5);
    GreyBgra(Px, 0);
}

TEST(RemoteDeskTiles, GridOrderSizesAndChanges)
{
    // 1366 is 21 x 64 + 22 and 768 is 12 x 64, so the grid has 22 columns, the last one narrow,
    // and 12 full rows.
    const int W = 1366, H = 768;
    std::vector<uint8_t> Pic = Pattern(W, H, 1);
    TTileDiffer Differ;
    QByteArray Full = Differ.Diff(Pic.data(), W, H, false);
    ASSERT_GE(Full.size(), 12);
    // The payload starts with 12 bytes: width, height and tile count, four bytes each. Every tile
    // then has 8 bytes of position and size before its pixels.
    EXPECT_EQ(ReadU32BE(Full, 0), quint32(W));
    EXPECT_EQ(ReadU32BE(Full, 4), quint32(H));
    ASSERT_EQ(ReadU32BE(Full, 8), 22u * 12u) << "the first call sends every tile";
    // Walk the tiles: grid order, edge sizes, pixels as blue, green, red.
    int Pos = 12, Index = 0;
    for (int Y = 0; Y < H; Y += 64)
        for (int X = 0; X < W; X += 64, ++Index) {
            ASSERT_LE(Pos + 8, Full.size());
            EXPECT_EQ(ReadU16BE(Full, Pos), X);
            EXPECT_EQ(ReadU16BE(Full, Pos + 2), Y);
            const int TW = ReadU16BE(Full, Pos + 4), TH = ReadU16BE(Full, Pos + 6);
            EXPECT_EQ(TW, X == 21 * 64 ? 22 : 64) << "the right-most column is 1366 - 21 x 64 wide";
            EXPECT_EQ(TH, 64);
            // The bottom right pixel of the tile is compared with the last three payload bytes.
            // That finds a wrong row step or tile size that the first pixel would not show.
            const uint8_t *Src = Pic.data() + (size_t(Y + TH - 1) * W + X + TW - 1) * 4;
            const char *Last = Full.constData() + Pos + 8 + (TW * TH - 1) * 3;
            EXPECT_EQ(uint8_t(Last[0]), Src[0]);
            EXPECT_EQ(uint8_t(Last[2]), Src[2]);
            Pos += 8 + TW * TH * 3;
        }
    // The walk must end exactly at the end of the payload, so there are no bytes behind the last
    // tile.
    EXPECT_EQ(Pos, Full.size());

    EXPECT_TRUE(Differ.Diff(Pic.data(), W, H, false).isEmpty()) << "an unchanged picture";

    // The fourth byte of one pixel in the last tile counts as a change; only that tile is sent.
    Pic[(size_t(H - 1) * W + W - 1) * 4 + 3] ^= 1;
    QByteArray One = Differ.Diff(Pic.data(), W, H, false);
    // One tile of 22 x 64 pixels with three bytes each: 12 + 8 + 4224 = 4244 bytes. The changed
    // fourth byte is compared but not carried in the payload.
    ASSERT_EQ(One.size(), 12 + 8 + 22 * 64 * 3);
    EXPECT_EQ(ReadU32BE(One, 8), 1u);
    EXPECT_EQ(ReadU16BE(One, 12), 21 * 64);
    EXPECT_EQ(ReadU16BE(One, 14), 11 * 64);
    EXPECT_TRUE(Differ.Diff(Pic.data(), W, H, false).isEmpty()) << "the change was kept";

    // A forced full picture sends all 22 x 12 = 264 tiles even though nothing has changed since
    // the last call.
    EXPECT_EQ(ReadU32BE(Differ.Diff(Pic.data(), W, H, true), 8), 264u) << "AFull";
    Differ.Reset();
    EXPECT_EQ(ReadU32BE(Differ.Diff(Pic.data(), W, H, false), 8), 264u) << "after Reset";
    // The size changes without a Reset, so the differ must notice by itself that its kept picture
    // no longer fits.
    std::vector<uint8_t> Small = Pattern(65, 1, 2);
    QByteArray Resized = Differ.Diff(Small.data(), 65, 1, false);
    EXPECT_EQ(ReadU32BE(Resized, 8), 2u) << "a new size is full: tiles 64 x 1 and 1 x 1";
    EXPECT_EQ(Resized.size(), 12 + 8 + 64 * 3 + 8 + 3);
}

TEST(RemoteDeskInputs, WireFormAndFaults)
{
    // One record of each kind: 0 moves, 1 is a button, 2 the wheel and 3 a key. The negative X and
    // the Y above 65535 need the full signed 32 bits.
    QList<TRemoteInput> In;
    In.append({0, -5, 70000, 0, false, 0, 0, 0, false});
    In.append({1, 10, 20, 2, true, 0, 0, 0, false});
    In.append({2, 1, 2, 0, false, -240, 0, 0, false});
    In.append({3, 0, 0, 0, true, 0, 0x0D, 0x1C, true});
    const QByteArray Wire = EncodeInputs(In);
    // A four-byte count comes first, then 20 bytes per record, so record N starts at 4 + 20 x N:
    // the button at 24, the wheel at 44 and the key at 64.
    ASSERT_EQ(Wire.size(), 4 + 4 * 20);
    EXPECT_EQ(Wire.mid(24, 12).toHex(), "010201000000000a00000014")
        << "kind, button, down, extended, X, Y";
    EXPECT_EQ(Wire.mid(44 + 12, 4).toHex(), "ffffff10") << "the wheel sign-extended";
    EXPECT_EQ(Wire.mid(64 + 16, 4).toHex(), "000d001c");

    // The records need not start at the front of a message; the reader begins at the offset it is
    // given, here behind three other bytes.
    const QByteArray Prefixed = QByteArray("xyz") + Wire;
    const QList<TRemoteInput> Out = DecodeInputs(Prefixed, 3);
    ASSERT_EQ(Out.size(), 4);
    EXPECT_EQ(Out[0].X, -5);
    EXPECT_EQ(Out[0].Y, 70000);
    EXPECT_EQ(Out[1].Button, 2);
    EXPECT_TRUE(Out[1].Down);
    EXPECT_EQ(Out[2].Wheel, -240);
    EXPECT_EQ(Out[3].VK, 0x0D);
    EXPECT_EQ(Out[3].Scan, 0x1C);
    EXPECT_TRUE(Out[3].Extended);

    QByteArray Odd = Wire;
    Odd[4 + 2] = char(0x80);  // any non-zero byte reads as true
    // Byte 12 is the highest of the wheel's four. The low 16 bits are in bytes 14 and 15 and are
    // still zero, so the wheel reads as 0.
    Odd[4 + 12] = 0x7F;       // the reader keeps the low 16 bits of the wheel
    EXPECT_TRUE(DecodeInputs(Odd, 0)[0].Down);
    EXPECT_EQ(DecodeInputs(Odd, 0)[0].Wheel, 0);

    // The limit itself is still accepted; together with the next case this fixes the edge at
    // exactly 10,000 records.
    const QList<TRemoteInput> Max(KMaxRemoteInputs, TRemoteInput{});
    EXPECT_EQ(DecodeInputs(EncodeInputs(Max), 0).size(), 10000);
    // The buffer is long enough for its count, so only the limit on the number of records can
    // refuse it.
    QByteArray TooMany(4 + 10001 * 20, '\0');
    WriteU32BE(TooMany, 0, 10001);
    struct {
        const char *Why;
        QByteArray Buf;
        int Start;
    } Cases[] = {
        {"10,001 records", TooMany, 0},
        {"one byte short", Wire.left(Wire.size() - 1), 0},
        {"count only three bytes", Wire.left(3), 0},
        {"negative count", QByteArray::fromHex("ffffffff"), 0},
        {"start past the end", Wire, int(Wire.size()) - 3},
        {"negative start", Wire, -1},
    };
    // A faulty buffer gives no records at all, not the ones before the fault: with one byte
    // missing at the end, the three whole records are dropped too.
    for (const auto &C : Cases)
        EXPECT_TRUE(DecodeInputs(C.Buf, C.Start).isEmpty()) << C.Why;
    // A valid message without records gives the same empty list as a faulty one, so the caller
    // cannot tell them apart by the result.
    EXPECT_TRUE(DecodeInputs(QByteArray::fromHex("00000000"), 0).isEmpty()) << "no records";
}

// A display whose fast grab and plain grab give what the test sets, and which records input.
struct TFakeState {
    // The test's clock. It moves only when a test changes it, so the retry times can be checked to
    // the millisecond without waiting.
    quint64 Now = 100000;
    bool FastOpens = true, FastBreaks = false, SlowWorks = true;
    int Opens = 0, SlowGrabs = 0;
    std::vector<uint8_t> Screen;  // what both grabs deliver
    TDeskCursor Cursor;
    bool HaveCursor = false;
    // Unset and empty mean different things: with no value the grab cannot tell what changed,
    // while a value without rows says that nothing did.
    std::optional<TDeskDamage> Damage;  // what the fast grab reports; unset: it cannot tell
    QStringList Log;
};

// Reads its behaviour from the shared state on every call, so a test can make a grab break or
// change the screen after the capture has taken it over.
class TFakeGrab : public TDeskFastGrab {
public:
    explicit TFakeGrab(TFakeState &AState) : FState(AState) {}
    const uint8_t *Next() override
    {
        // A null pointer is how a fast grab says that it has broken; the capture then has to use
        // the plain grab.
        if (FState.FastBreaks)
            return nullptr;
        // Hands out a copy, so a test can change the screen between two captures without also
        // changing a picture that was already delivered.
        FCopy = FState.Screen;
        return FCopy.data();
    }
    const uint8_t *Refresh(TDeskDamage &ADamage) override
    {
        // Without a report the base class answers, which is the path of a grab that does not know
        // its changed rows.
        if (!FState.Damage)
            return TDeskFastGrab::Refresh(ADamage);
        ADamage = *FState.Damage;
        // Goes through Next so that a break set by the test also shows when rows are reported.
        return Next();
    }
    TFakeState &FState;
    std::vector<uint8_t> FCopy;
};

class TFakeDisplay : public TDeskDisplay {
public:
    explicit TFakeDisplay(TFakeState &AState) : FState(AState) {}
    // Empty unless a test fills it, which stands for a display that names no monitors.
    QList<TDeskRect> Monitors() override { return FMonitors; }
    TDeskRect Screen() override { return {0, 0, 800, 600}; }
    std::unique_ptr<TDeskFastGrab> OpenFastGrab(const TDeskRect &) override
    {
        // Counted before the throw, so failed attempts are in the number too; the retry times are
        // checked through it.
        ++FState.Opens;
        if (!FState.FastOpens)
            throw std::runtime_error("no shared memory");
        return std::make_unique<TFakeGrab>(FState);
    }
    bool GrabSlow(const TDeskRect &ARect, uint8_t *ADest) override
    {
        ++FState.SlowGrabs;
        if (!FState.SlowWorks)
            return false;
        // The position of the rectangle is ignored and bytes are taken from the start of Screen.
        // Screen must therefore hold at least as many pixels as asked for: 4 x 4 takes 64 of the
        // 128 bytes of an 8 x 4 picture.
        std::memcpy(ADest, FState.Screen.data(), size_t(ARect.Width()) * ARect.Height() * 4);
        return true;
    }
    bool Cursor(TDeskCursor &ACursor) override
    {
        ACursor = FState.Cursor;
        return FState.HaveCursor;
    }
    void MovePointer(qint32 AX, qint32 AY) override { FState.Log << QString("move %1 %2").arg(AX).arg(AY); }
    void PressButton(int AButton, bool ADown) override
    {
        FState.Log << QString("button %1 %2").arg(AButton).arg(ADown ? "down" : "up");
    }
    void PressKey(quint16 AVK, quint16, bool AExtended, bool ADown) override
    {
        FState.Log << QString("key %1%2 %3").arg(AVK).arg(AExtended ? "e" : "").arg(ADown ? "down" : "up");
    }
    void Flush() override { FState.Log << "flush"; }
    quint64 TickMs() override { return FState.Now; }
    QList<TDeskRect> FMonitors;
    TFakeState &FState;
};

TEST(RemoteDeskCapture, FastGrabChangesFallbackAndRetryTimes)
{
    TFakeState S;
    const TDeskRect R{0, 0, 8, 4};
    S.Screen = Pattern(8, 4, 3);
    // The capture owns the display, but the display only refers to S. S is declared first and so
    // is destroyed last.
    TDeskCapture Cap(std::make_unique<TFakeDisplay>(S));
    bool Changed = false;
    // Left and right are both 5, so the width is 0 and the call must fail before it grabs
    // anything.
    EXPECT_FALSE(Cap.Capture({5, 5, 5, 9}, Changed)) << "an empty rectangle";

    ASSERT_TRUE(Cap.Capture(R, Changed));
    EXPECT_TRUE(Changed);
    EXPECT_EQ(Cap.Source(), "graphics card");
    EXPECT_EQ(Cap.Width(), 8);
    EXPECT_EQ(Cap.Height(), 4);
    EXPECT_EQ(std::memcmp(Cap.Bits(), S.Screen.data(), S.Screen.size()), 0);
    ASSERT_TRUE(Cap.Capture(R, Changed));
    EXPECT_FALSE(Changed) << "the same picture and no pointer";

    // The pointer: a 2 x 1 cursor, one opaque white and one half-covered black pixel
    // (premultiplied), its hot spot at (1, 0), at (4, 2) on the screen.
    S.HaveCursor = true;
    // The hot spot is taken off the position, so the image starts at 4 - 1 = 3 in row 2: white
    // lands on (3, 2) and the half-covered black on (4, 2).
    S.Cursor = {4, 2, 1, 0, 2, 1, 7, {0xFFFFFFFFu, 0x80000000u}};
    ASSERT_TRUE(Cap.Capture(R, Changed));
    EXPECT_TRUE(Changed) << "the pointer appeared";
    const uint8_t *At = Cap.Bits() + (2 * 8 + 3) * 4;
    EXPECT_EQ(At[0], 255);
    EXPECT_EQ(At[2], 255);
    const uint8_t *Half = At + 4;
    const uint8_t *Under = S.Screen.data() + (2 * 8 + 4) * 4;
    // The colours are premultiplied, so black adds nothing and 255 - 128 = 127 parts of the screen
    // remain, rounded to the nearest: 200 becomes 25527 / 255 = 100.
    EXPECT_EQ(Half[1], uint8_t((Under[1] * 127 + 127) / 255));
    ASSERT_TRUE(Cap.Capture(R, Changed));
    EXPECT_FALSE(Changed) << "the pointer where it was";
    S.Cursor.X = 5;
    ASSERT_TRUE(Cap.Capture(R, Changed));
    EXPECT_TRUE(Changed) << "a moved pointer alone";
    // The pointer now covers columns 4 and 5, so column 3 must show the screen again; drawing on
    // top of the last result would leave the white pixel there.
    EXPECT_EQ(Cap.Bits()[(2 * 8 + 3) * 4 + 1], S.Screen[(2 * 8 + 3) * 4 + 1]) << "no trail left";
    // Neither position nor pixels change here. The serial number alone tells the capture that the
    // shape is new.
    S.Cursor.Serial = 8;
    ASSERT_TRUE(Cap.Capture(R, Changed));
    EXPECT_TRUE(Changed) << "a new pointer shape";
    S.Screen[5] ^= 1;
    ASSERT_TRUE(Cap.Capture(R, Changed));
    EXPECT_TRUE(Changed) << "one changed byte";

    // A break: the plain grab at once, the fast one again after 1000 ms.
    S.FastBreaks = true;
    // The call in which the fast grab breaks still delivers a picture, so the caller sees no gap.
    ASSERT_TRUE(Cap.Capture(R, Changed));
    EXPECT_EQ(Cap.Source(), "GDI");
    // The screen is the same as before, but a switch to another source counts as a change.
    EXPECT_TRUE(Changed);
    S.FastBreaks = false;
    const int Opens = S.Opens;
    S.Now += 999;
    Cap.Capture(R, Changed);
    EXPECT_EQ(S.Opens, Opens);
    EXPECT_EQ(Cap.Source(), "GDI");
    // One more millisecond makes exactly 1000 since the break, and the waiting time ends at that
    // value, not after it.
    S.Now += 1;
    Cap.Capture(R, Changed);
    EXPECT_EQ(S.Opens, Opens + 1);
    EXPECT_EQ(Cap.Source(), "graphics card");

    // Another rectangle of the same size: a new fast grab at once.
    Cap.Capture({8, 0, 16, 4}, Changed);
    // A fast grab belongs to one rectangle. The same size at another position needs a new one, and
    // no waiting time applies.
    EXPECT_EQ(S.Opens, Opens + 2);

    // A failed open: plain grabs, the next try after 2000 ms.
    S.FastOpens = false;
    // The new rectangle leads to an immediate attempt, which throws. The capture must catch that
    // and carry on with the plain grab.
    Cap.Capture({0, 0, 4, 4}, Changed);
    EXPECT_EQ(Cap.Source(), "GDI");
    EXPECT_EQ(S.Opens, Opens + 3);
    S.Now += 1999;
    Cap.Capture({0, 0, 4, 4}, Changed);
    EXPECT_EQ(S.Opens, Opens + 3);
    // The 2000 ms run from the failed attempt. At 1999 no new try was made; now there is one, and
    // it fails again, so the waiting time starts anew.
    S.Now += 1;
    Cap.Capture({0, 0, 4, 4}, Changed);
    EXPECT_EQ(S.Opens, Opens + 4);

    // A failed plain grab: zeros and false.
    S.SlowWorks = false;
    // Both ways now fail: the fast grab is still waiting for its next try and the plain one
    // returns false.
    EXPECT_FALSE(Cap.Capture({0, 0, 4, 4}, Changed));
    EXPECT_TRUE(Changed);
    // 4 x 4 pixels with four bytes each are 64 bytes; they must all be cleared so that the last
    // picture is not taken for a new one.
    EXPECT_EQ(std::count(Cap.Bits(), Cap.Bits() + 64, 0), 64);

    TDeskCapture NoDisplay(nullptr);
    EXPECT_FALSE(NoDisplay.Capture(R, Changed));
}

TEST(RemoteDeskCapture, ReportedRowsAloneAreComparedAndThePointerMended)
{
    TFakeState S;
    const TDeskRect R{0, 0, 8, 6};
    S.Screen = Pattern(8, 6, 3);
    S.HaveCursor = true;
    S.Cursor = {2, 1, 0, 0, 1, 2, 7, {0xFFFFFFFFu, 0xFFFFFFFFu}};  // white, 1 x 2 at (2, 1)
    // The grab reports no changed rows from the start. The first capture must look at every row
    // all the same, since it has nothing to compare with.
    S.Damage = TDeskDamage{false, {}};
    TDeskCapture Cap(std::make_unique<TFakeDisplay>(S));
    bool Changed = false;
    // Builds the expected picture from the screen plus the white pointer at column 2 of rows 1 and
    // 2. It is valid only while the pointer stands at (2, 1), and it leaves out the fourth byte of
    // each pixel.
    auto Expect = [&](const char *AWhat) {
        std::vector<uint8_t> Want = S.Screen;
        for (int Y : {1, 2})
            std::fill_n(Want.begin() + (Y * 8 + 2) * 4, 3, 255);
        for (size_t I = 0; I < Want.size(); I += 4)
            EXPECT_EQ(std::memcmp(Cap.Bits() + I, Want.data() + I, 3), 0) << AWhat << ", byte " << I;
    };
    ASSERT_TRUE(Cap.Capture(R, Changed));
    EXPECT_EQ(Cap.ComparedRows(), (std::vector<TDeskRows>{{0, 6}})) << "the first picture whole";
    Expect("first");

    // A change outside the reported rows is not looked at; inside them it is found.
    S.Screen[(4 * 8 + 1) * 4] ^= 0x40;
    S.Screen[(0 * 8 + 5) * 4 + 2] ^= 0x40;
    // Row ranges exclude their end, so {0, 1} is row 0 alone. The change in row 4 is kept out on
    // purpose.
    S.Damage->Rows = {{0, 1}};
    ASSERT_TRUE(Cap.Capture(R, Changed));
    EXPECT_TRUE(Changed);
    EXPECT_EQ(Cap.ChangedRows(), (std::vector<TDeskRows>{{0, 1}}));
    // The capture trusts the report: row 4 stays out of date until a later report names it.
    EXPECT_NE(Cap.Bits()[(4 * 8 + 1) * 4], S.Screen[(4 * 8 + 1) * 4]) << "row 4 was not reported";
    S.Damage->Rows = {{1, 3}, {4, 6}};
    ASSERT_TRUE(Cap.Capture(R, Changed));
    EXPECT_TRUE(Changed);
    EXPECT_EQ(Cap.ComparedRows(), (std::vector<TDeskRows>{{1, 3}, {4, 6}}));
    // Rows 1 and 2 were reported and carry the pointer in the output. The comparison runs against
    // the picture without the pointer, so they do not count as changed; of rows 4 and 5 only row 4
    // differs.
    EXPECT_EQ(Cap.ChangedRows(), (std::vector<TDeskRows>{{4, 5}})) << "rows under the pointer are clean";
    Expect("rows 4 and 5 reported");
    S.Damage->Rows = {};
    ASSERT_TRUE(Cap.Capture(R, Changed));
    EXPECT_FALSE(Changed);

    // The pointer moves over rows nobody reported: its old place is mended from the clean picture.
    S.Cursor.X = 6;
    S.Cursor.Y = 3;
    // The report still names no rows, so the changed picture comes from the pointer alone.
    ASSERT_TRUE(Cap.Capture(R, Changed));
    EXPECT_TRUE(Changed);
    EXPECT_EQ(std::memcmp(Cap.Bits() + (1 * 8 + 2) * 4, S.Screen.data() + (1 * 8 + 2) * 4, 3), 0) << "no trail";
    EXPECT_EQ(Cap.Bits()[(3 * 8 + 6) * 4], 255);
    // The pointer goes back to where the check above expects it; without this the next call of
    // Expect would fail.
    S.Cursor.X = 2;
    S.Cursor.Y = 1;

    // Written into by its user (grey): whole again from the clean picture.
    GreyBgra(Cap.Bits(), 8 * 6);
    // The capture cannot see that its output was overwritten, so the user has to say so. No rows
    // are reported here, and without this call the grey pixels would stay.
    Cap.BitsWritten();
    ASSERT_TRUE(Cap.Capture(R, Changed));
    Expect("after grey");

    // A grab that cannot tell: every row compared, as before.
    S.Damage.reset();
    S.Screen[(5 * 8 + 7) * 4] ^= 0x40;
    ASSERT_TRUE(Cap.Capture(R, Changed));
    EXPECT_TRUE(Changed);
    EXPECT_EQ(Cap.ComparedRows(), (std::vector<TDeskRows>{{0, 6}}));
    // All six rows were compared, but only the one that differs is named. A user of the picture
    // can rely on the narrower list.
    EXPECT_EQ(Cap.ChangedRows(), (std::vector<TDeskRows>{{5, 6}}));
    Expect("every row");
    ASSERT_TRUE(Cap.Capture(R, Changed));
    EXPECT_FALSE(Changed);
    // The list belongs to the latest capture and is emptied when nothing changed, so row 5 is not
    // reported twice.
    EXPECT_TRUE(Cap.ChangedRows().empty());
}

TEST(RemoteDeskInject, ClampButtonsWheelAndKeys)
{
    TFakeState S;
    TFakeDisplay D(S);
    EXPECT_EQ(ListMonitors(D).size(), 1) << "none named: the screen";
    EXPECT_EQ(ListMonitors(D)[0], (TDeskRect{0, 0, 800, 600}));

    // Left, top, right and bottom. Right and bottom lie outside, so the last pixel the pointer can
    // reach is (299, 149).
    const TDeskRect M{100, 50, 300, 150};
    QList<TRemoteInput> In;
    // Positions count from the corner of the monitor and are clamped to it: X -1000 becomes 100
    // and Y 10 becomes 60.
    In.append({0, -1000, 10, 0, false, 0, 0, 0, false});
    In.append({0, 5000, 5000, 0, false, 0, 0, 0, false});
    In.append({1, 0, 0, 0, true, 0, 0, 0, false});
    In.append({1, 0, 0, 1, true, 0, 0, 0, false});
    In.append({1, 0, 0, 2, false, 0, 0, 0, false});
    // Button 3 has no counterpart on the display: the pointer is still moved, but nothing is
    // pressed.
    In.append({1, 0, 0, 3, true, 0, 0, 0, false});
    // A wheel step is 120. 240 gives two clicks of button 4, -120 gives one of button 5, and 60 is
    // less than a step and gives only the move.
    In.append({2, 1, 1, 0, false, 240, 0, 0, false});
    In.append({2, 1, 1, 0, false, -120, 0, 0, false});
    In.append({2, 1, 1, 0, false, 60, 0, 0, false});
    In.append({3, 0, 0, 0, true, 0, 0x41, 0, false});
    In.append({3, 0, 0, 0, false, 0, 0x0D, 0, true});
    InjectInputs(D, In, M);
    // Buttons 0, 1 and 2 come out as 1, 3 and 2. Each button or wheel record moves the pointer
    // first, keys do not, and one flush ends the whole list instead of one per record.
    const QStringList Want = {
        "move 100 60", "move 299 149",
        "move 100 50", "button 1 down", "move 100 50", "button 3 down",
        "move 100 50", "button 2 up", "move 100 50",
        "move 101 51", "button 4 down", "button 4 up", "button 4 down", "button 4 up",
        "move 101 51", "button 5 down", "button 5 up", "move 101 51",
        "key 65 down", "key 13e up", "flush"};
    EXPECT_EQ(S.Log, Want);
}

}  // namespace
