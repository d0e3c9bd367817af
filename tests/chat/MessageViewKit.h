/*
 * Gives message-view tests surroundings that do not change from run to run, so that layout and
 * single pixels can be compared. SetUpContext fills a context with font, size and callbacks that
 * return constants, and ends with UseScheme, which can be called again to change the colours.
 * TextRow and PromptRow build rows around the same GUIDs that the callbacks know.
 */
#pragma once
// What the message-view tests share: a view context on DejaVu Sans at 96 pixels per inch with a
// fixed "now", rows made in one line, and the colours of a light chat scheme.

#include "ui/UColorSchemes.h"
#include "chat/UMessageLayout.h"

#include <QDate>
#include <QImage>
#include <QTime>

// 14 December 2026 (a Monday) at 12:00 local time: "now" for every test.
inline TDateTime At(int AYear, int AMonth, int ADay, int AHour = 0, int AMinute = 0, int ASecond = 0)
{
    // Whole days since 30 December 1899 plus the part of the day: 18:00 on 31 December 1899 gives
    // 1 + 64800 / 86400 = 1.75.
    return double(QDate(1899, 12, 30).daysTo(QDate(AYear, AMonth, ADay))) +
           (AHour * 3600 + AMinute * 60 + ASecond) / 86400.0;
}
inline const TDateTime TestNow = At(2026, 12, 14, 12, 0);

const QString OwnGuid = QStringLiteral("{00000000-0000-0000-0000-00000000000A}");
const QString AlphaGuid = QStringLiteral("{11111111-1111-1111-1111-111111111111}");
const QString BravoGuid = QStringLiteral("{22222222-2222-2222-2222-222222222222}");

inline void UseScheme(TColorScheme AScheme, TMessageViewContext &AContext)
{
    const TSchemeColors Colors = SchemeColors(AScheme, TCustomStyle());
    SetSchemeUiPalette(AScheme, Colors);
    // Filled by position, so the order here must follow the order of the fields in Colors.
    AContext.Colors = {Colors.ListBg,          Colors.BubbleColorMine,         Colors.BubbleColorTheirs,
                       Colors.BubbleBorderColorMine, Colors.BubbleBorderColorTheirs, Colors.TextColor,
                       Colors.DimTextColor};
}

inline void SetUpContext(TMessageViewContext &AContext, int APPI = 96)
{
    AContext.FontFace = QStringLiteral("DejaVu Sans");
    AContext.FontSize = 10;
    AContext.PPI = APPI;
    AContext.Env.OwnGuid = [] { return OwnGuid; };
    AContext.Env.LocalNow = [] { return TestNow; };
    // The same value as LocalNow, so local time and UTC do not differ in these tests.
    AContext.Env.UtcNow = [] { return TestNow; };
    AContext.Env.VoterName = [](const QString &AGuid) {
        return AGuid == OwnGuid ? QStringLiteral("you") : AGuid == AlphaGuid ? QStringLiteral("Alpha") : QStringLiteral("Bravo");
    };
    UseScheme(csChat, AContext);
}

// A text row; outgoing when AFrom is OwnGuid.
inline TChatMessageRow TextRow(const QString &AFrom, const QString &ABody, TDateTime ATs, const QString &AConvKey = AlphaGuid)
{
    // Counts on through the whole run, so ids do not repeat, but a row's number depends on what
    // was made before it.
    static int Next = 0;
    TChatMessageRow Row;
    Row.MsgId = QStringLiteral("{MSG-%1}").arg(++Next);
    Row.Ts = ATs;
    Row.ConvKey = AConvKey;
    Row.Body = ABody;
    if (AFrom == OwnGuid) {
        Row.Direction = mdOutgoing;
        // An outgoing row names the conversation as its peer, an incoming one its sender.
        Row.PeerGuid = AConvKey;
        Row.PeerName = QStringLiteral("Alpha");
    } else {
        Row.Direction = mdIncoming;
        Row.PeerGuid = AFrom;
        Row.PeerName = AFrom == AlphaGuid ? QStringLiteral("Alpha") : AFrom.isEmpty() ? QString() : QStringLiteral("Bravo");
    }
    return Row;
}

inline TChatMessageRow PromptRow(TMsgKind AKind, const QString &AStatus, TDateTime ATs)
{
    TChatMessageRow Row = TextRow(AlphaGuid, QString(), ATs);
    Row.Kind = AKind;
    Row.ReqStatus = AStatus;
    Row.ReqGuid = BravoGuid;
    Row.ReqName = QStringLiteral("Bravo");
    Row.PeerName = QStringLiteral("Kelvor");
    if (AKind == mkResendPrompt)
        Row.Body = QStringLiteral("Alpha is back online but missed 3 message(s). Resend them?");
    return Row;
}

inline QRgb Pixel(const QImage &AImage, int AX, int AY)
{
    // Drops the alpha byte, so results compare directly with 0xRRGGBB values.
    return AImage.pixel(AX, AY) & 0xFFFFFF;
}
