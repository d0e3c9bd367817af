// The activity strip's rules: stage words and which light each stage lights, the light-colour
// test, the GPS flash, the geometry of pills, new-file icon and click area, and what a click
// opens.

#include "app/UActivity.h"

#include <gtest/gtest.h>

namespace {

// Labels 6 pixels a character, so positions can be worked out by hand.
int SixPerChar(const QString &AText)
{
    return 6 * int(AText.size());
}

}  // namespace

TEST(UActivity, EachStageHasItsWordAndLightsOneLight)
{
    struct TCase {
        TWorkStage Stage;
        const char *Word;
        int Lit;  // TActivityLight, -1 none
    };
    const TCase Cases[] = {
        {wsIdle, "", -1},
        {wsCompressing, "Compressing", alZlib},
        {wsDecompressing, "Decompressing", alZlib},
        {wsEncrypting, "Encrypting", alAes},
        {wsDecrypting, "Decrypting", alAes},
        {wsChecksum, "Checksum", alCrc},
        {wsSending, "Sending", alTx},
        {wsReceiving, "Receiving", alRx},
        {wsChunking, "Chunking", alChunking},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Word);
        EXPECT_EQ(StageName(C.Stage), C.Word);
        TActivityState State;
        State.Stage = C.Stage;
        for (int L = 0; L < ActivityLightCount; ++L)
            EXPECT_EQ(ActivityLightLit(TActivityLight(L), State), L == C.Lit) << ActivityLightLabel(TActivityLight(L)).toStdString();
        // SWARM and GPS light beside any stage.
        State.SwarmLit = State.GpsActive = true;
        EXPECT_TRUE(ActivityLightLit(alSwarm, State));
        EXPECT_TRUE(ActivityLightLit(alGps, State));
    }
    EXPECT_FALSE(StageLightOn(wsSending, 5));
    EXPECT_FALSE(StageLightOn(wsCompressing, -1));
    EXPECT_TRUE(StageLightOn(wsReceiving, 4));

    const QStringList Labels = {"SWARM", "CHUNKING", "GPS", "ZLIB", "AES-256", "CRC-32", "TX", "RX"};
    const TColor Colours[] = {RgbColor(232, 232, 0),  RgbColor(0, 192, 0),   RgbColor(128, 255, 0),
                              RgbColor(255, 165, 0),  RgbColor(80, 192, 80), RgbColor(0, 192, 255),
                              RgbColor(255, 215, 0),  RgbColor(192, 96, 255)};
    for (int L = 0; L < ActivityLightCount; ++L) {
        EXPECT_EQ(ActivityLightLabel(TActivityLight(L)), Labels[L]);
        EXPECT_EQ(ActivityLightColor(TActivityLight(L)), Colours[L]);
    }
}

TEST(UActivity, LightColourMeansMoreThan384)
{
    EXPECT_FALSE(IsLightColor(RgbColor(128, 128, 128)));  // exactly 384
    EXPECT_TRUE(IsLightColor(RgbColor(128, 128, 129)));
    EXPECT_TRUE(IsLightColor(RgbColor(211, 211, 211)));   // the chat scheme's surface
    EXPECT_FALSE(IsLightColor(RgbColor(255, 128, 0)));
    EXPECT_TRUE(IsLightColor(clWindow));                   // system colours resolved first
    EXPECT_FALSE(IsLightColor(clWindowText));
}

TEST(UActivity, GpsPillFlashesOnOddTicks)
{
    const TColor Unlit = RgbColor(1, 2, 3);
    for (const bool Connected : {true, false}) {
        TActivityState State;
        State.GpsActive = Connected;
        const TColor Usual = Connected ? RgbColor(128, 255, 0) : Unlit;
        const TColor Want[] = {Usual, GpsFlashColor, Usual, GpsFlashColor, Usual};  // ticks 0 .. 4
        for (int Ticks = 4; Ticks >= 0; --Ticks) {
            State.GpsFlashTicks = Ticks;
            EXPECT_EQ(ActivityPillColor(alGps, State, Unlit), Want[Ticks]) << Ticks << " connected " << Connected;
        }
        State.GpsFlashTicks = 3;  // the flash is the GPS pill's alone
        EXPECT_EQ(ActivityPillColor(alSwarm, State, Unlit), Unlit);
    }
}

TEST(UActivity, PillsIconAndClickAreaAreLaidOutFromTheRight)
{
    // 96 pixels per inch: pills 22 high from y 3; the rightmost pill ends 6 pixels from the edge.
    const QRect Client(0, 0, 600, 28);
    TActivityLayout L = LayoutActivityStrip(Client, 96, 0, SixPerChar);
    EXPECT_EQ(L.Pills[alRx], QRect(594 - 24, 3, 24, 22));  // "RX": 12 + 12
    EXPECT_EQ(L.Pills[alTx], QRect(566 - 24, 3, 24, 22));  // 4 pixels apart
    EXPECT_EQ(L.Pills[alSwarm].width(), 6 * 5 + 12);
    for (int I = 1; I < ActivityLightCount; ++I)
        EXPECT_EQ(L.Pills[I - 1].left() + L.Pills[I - 1].width() + 4, L.Pills[I].left());
    EXPECT_TRUE(L.NewFileIcon.isEmpty());
    EXPECT_TRUE(L.NewFileRect.isEmpty());
    EXPECT_EQ(L.WordRight, L.Pills[alSwarm].left() - 4 - 8);

    // With unseen files the icon follows left of SWARM: max(9, 22 * 3 / 4) = 16 wide.
    L = LayoutActivityStrip(Client, 96, 2, SixPerChar);
    const int IconRight = L.Pills[alSwarm].left() - 4;
    EXPECT_EQ(L.NewFileIcon, QRect(IconRight - 16, 3, 16, 22));
    EXPECT_EQ(L.NewFileRect, QRect(IconRight - 16 - 3, 1, 16 + 6, 22 + 4));
    EXPECT_EQ(L.WordRight, IconRight - 16 - 4 - 8);

    // At 144 pixels per inch every length but the word's gap scales by 1.5.
    const QRect Big(10, 5, 900, 42);
    L = LayoutActivityStrip(Big, 144, 1, SixPerChar);
    EXPECT_EQ(L.Pills[alRx], QRect(10 + 900 - 9 - 30, 5 + 5, 30, 42 - 9));  // S(6)=9, S(3)=5 (4.5 rounds up)
    EXPECT_EQ(L.NewFileIcon.width(), std::max(14, 33 * 3 / 4));
    EXPECT_EQ(L.NewFileRect.left(), L.NewFileIcon.left() - 5);
    EXPECT_EQ(L.NewFileRect.top(), L.NewFileIcon.top() - 3);
    EXPECT_EQ(L.WordRight, L.NewFileIcon.left() - 6 - 8);
}

TEST(UActivity, OnlyALeftClickOnTheIconOpensTheFiles)
{
    const QRect Area(100, 1, 22, 26);
    EXPECT_TRUE(ActivityClickOpensFiles(Qt::LeftButton, QPoint(100, 1), 1, Area));
    EXPECT_TRUE(ActivityClickOpensFiles(Qt::LeftButton, QPoint(121, 26), 3, Area));
    EXPECT_FALSE(ActivityClickOpensFiles(Qt::LeftButton, QPoint(122, 10), 3, Area));
    EXPECT_FALSE(ActivityClickOpensFiles(Qt::RightButton, QPoint(110, 10), 3, Area));
    EXPECT_FALSE(ActivityClickOpensFiles(Qt::LeftButton, QPoint(110, 10), 0, Area));
    EXPECT_FALSE(ActivityClickOpensFiles(Qt::LeftButton, QPoint(0, 0), 1, QRect()));
}
