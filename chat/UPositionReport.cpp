/*
 * Draws a position as a small PNG card and reads positions back out of stored chat rows. The
 * card's file name carries the coordinates behind CardPrefix, the same constant the reader tests,
 * so writer and reader must change together. DrawPositionCard paints the whole card in memory
 * before it touches the disk, and TryGetMessagePosition strips the prefix and leaves the number or
 * MGRS parsing to others. Nothing is kept between calls.
 */
#include "chat/UPositionReport.h"

#include "map/UMGRS.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>

#include <cmath>

namespace {
// Both prefixes are cut off by their length after a match that ignores case. With another wording
// here, rows already stored would no longer be recognised.
const QString TextPrefix = QStringLiteral("My position: ");
const QString CardPrefix = QStringLiteral("position_");

constexpr int CardWidth = 280;
constexpr int CardHeight = 150;
constexpr int GridStep = 20;

// The card's fonts are given in points at 96 pixels per inch, so the card comes out the same
// whatever screen the station has.
QFont CardFont(int APoints, bool ABold)
{
    QFont Font(QGuiApplication::font().family());
    // Pixel size keeps the screen's density out of it: 11 points give 14.67, rounded to 15 pixels.
    Font.setPixelSize(qRound(APoints * 96.0 / 72.0));
    Font.setBold(ABold);
    return Font;
}

// Text with its top-left corner at (ALeft, ATop), on a transparent background.
void DrawTextAt(QPainter &APainter, int ALeft, int ATop, const QString &AText)
{
    // The box is as large as the card but starts at the text, so it reaches past the right edge: a
    // long station name is cut off there, not wrapped.
    APainter.drawText(QRect(ALeft, ATop, CardWidth, CardHeight), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                      AText);
}

void PaintCard(QImage &AImage, const QString &AStationName, const QString &AMgrs, const QDateTime &AUtcNow)
{
    QPainter P(&AImage);
    P.setBackgroundMode(Qt::TransparentMode);
    // A new QImage holds undefined pixels, so the fill must come first and cover all of it.
    P.fillRect(AImage.rect(), QColor(0xEC, 0xF2, 0xF5));

    P.setPen(QPen(QColor(0xCC, 0xD6, 0xDC), 1));
    for (int X = GridStep; X < CardWidth; X += GridStep)
        P.drawLine(X, 0, X, CardHeight - 1);
    for (int Y = GridStep; Y < CardHeight; Y += GridStep)
        P.drawLine(0, Y, CardWidth - 1, Y);

    P.setFont(CardFont(9, false));
    P.setPen(QColor(0x70, 0x70, 0x70));
    DrawTextAt(P, 10, 8, QStringLiteral("POSITION REPORT"));

    P.setFont(CardFont(11, true));
    P.setPen(Qt::black);
    DrawTextAt(P, 10, 26, AStationName);

    // Cross hairs and the dot, centred at (44, 96).
    const QColor Red(0xC0, 0x00, 0x00);
    P.setPen(QPen(Red, 1));
    P.drawLine(26, 96, 62, 96);
    P.drawLine(44, 78, 44, 114);
    P.setPen(QPen(Qt::white, 2));
    P.setBrush(Red);
    // 37 + 14 / 2 = 44 and 89 + 14 / 2 = 96. Drawn after the lines, so the dot covers their
    // crossing.
    P.drawEllipse(QRect(37, 89, 14, 14));
    P.setBrush(Qt::NoBrush);

    P.setFont(CardFont(11, true));
    P.setPen(QColor(0x20, 0x20, 0x20));
    DrawTextAt(P, 76, 74, QStringLiteral("MGRS"));
    DrawTextAt(P, 76, 94, AMgrs);

    P.setFont(CardFont(8, false));
    P.setPen(QColor(0x80, 0x80, 0x80));
    DrawTextAt(P, 10, 128,
               AUtcNow.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                   + QStringLiteral(" UTC   -   MGRS (WGS84)"));
}
}  // namespace

bool ParseLatLonPair(const QString &ALat, const QString &ALon, double &ALatitude, double &ALongitude)
{
    ALatitude = 0;
    ALongitude = 0;
    // QString::toDouble reads the C locale whatever the operator's: a point, no group separators.
    bool LatOk = false, LonOk = false;
    const double Lat = ALat.trimmed().toDouble(&LatOk);
    const double Lon = ALon.trimmed().toDouble(&LonOk);
    if (!LatOk || !LonOk || !std::isfinite(Lat) || !std::isfinite(Lon))
        return false;
    if (Lat < -90 || Lat > 90 || Lon < -180 || Lon > 180)
        return false;
    ALatitude = Lat;
    ALongitude = Lon;
    return true;
}

bool TryGetMessagePosition(const TChatMessageRow &ARow, double &ALatitude, double &ALongitude)
{
    ALatitude = 0;
    ALongitude = 0;
    if (ARow.Kind == mkFile) {
        if (!ARow.FileName.startsWith(CardPrefix, Qt::CaseInsensitive))
            return false;
        // The name without its extension: everything before the last point.
        QString Stem = ARow.FileName;
        // Only the last point starts the extension, as the coordinates have points of their own:
        // "position_52.1_4.3_x.png" becomes "position_52.1_4.3_x".
        const int Dot = Stem.lastIndexOf('.');
        if (Dot >= 0)
            Stem.truncate(Dot);
        // Leaves "52.1", "4.3" and whatever follows; the parts after the second are ignored.
        const QStringList Parts = Stem.mid(CardPrefix.size()).split('_');
        return Parts.size() >= 2 && ParseLatLonPair(Parts[0], Parts[1], ALatitude, ALongitude);
    }
    if (ARow.Kind == mkText) {
        if (!ARow.Body.startsWith(TextPrefix, Qt::CaseInsensitive))
            return false;
        const QString Rest = ARow.Body.mid(TextPrefix.size()).trimmed();
        // Once the text looks like MGRS, the answer of ParseMgrs is final; "lat, lon" is not tried
        // after it.
        if (LooksLikeMgrs(Rest))
            return ParseMgrs(Rest, ALatitude, ALongitude);
        const QStringList Parts = Rest.split(',');
        return Parts.size() >= 2 && ParseLatLonPair(Parts[0], Parts[1], ALatitude, ALongitude);
    }
    return false;
}

QString PositionCardName(double ALatitude, double ALongitude, const QDateTime &ALocalNow)
{
    // All four texts go into one arg call, so a percent sign in one is not taken for a place
    // marker. The order is the one TryGetMessagePosition reads.
    return QStringLiteral("%1%2_%3_%4.png")
        .arg(CardPrefix, FormatCoord(ALatitude), FormatCoord(ALongitude),
             ALocalNow.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

bool DrawPositionCard(const QString &APath, const QString &AStationName, const QString &AMgrs,
                      const QDateTime &AUtcNow, QString &AWhy)
{
    AWhy.clear();
    // Fonts need a GUI application; a headless station has none.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        AWhy = QStringLiteral("no display to draw text on");
        return false;
    }
    QImage Card(CardWidth, CardHeight, QImage::Format_RGB888);
    PaintCard(Card, AStationName, AMgrs, AUtcNow);

    // Written aside and renamed, so a failed save leaves no half a picture behind.
    QSaveFile File(APath);
    if (!File.open(QIODevice::WriteOnly)) {
        AWhy = QStringLiteral("cannot create \"%1\": %2").arg(APath, File.errorString());
        return false;
    }
    // The format is named, so the extension of APath has no say in it.
    QImageWriter Writer(&File, "png");
    if (!Writer.write(Card)) {
        AWhy = QStringLiteral("cannot write \"%1\" as PNG: %2").arg(APath, Writer.errorString());
        File.cancelWriting();
        return false;
    }
    // Only here does the new picture take the place of a file already at APath.
    if (!File.commit()) {
        AWhy = QStringLiteral("cannot save \"%1\": %2").arg(APath, File.errorString());
        return false;
    }
    return true;
}
