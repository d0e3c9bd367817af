// The companion contacts layer of the map tab: a switch with the count in the side panel, a timer
// that prunes the contact set and repaints when it changed, the trails, symbols and labels, and
// the hit test for the hover text. The contacts are only shown here, never sent anywhere.

#include "link/UMapContacts.h"

#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "ui/UWrapCheck.h"
#include "platform/USettingsStore.h"
#include "link/ULinkContacts.h"
#include "map/UMapDlg.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace {

const QString ShowContactsValue = QStringLiteral("ShowSonvaroContacts");
const QString CaptionNone = QStringLiteral("Sonvaro contacts (ships, aircraft, APRS)");

constexpr TColor IconPenColor = 0x00141414;
constexpr TColor LabelFrameColor = 0x00A0A0A0;
constexpr TColor LabelTrainingColor = 0x005AE1FF;  // pale yellow
constexpr int ContactsTickMs = 2000;

struct TOutlinePoint {
    float X, Y;
};

// At 96 pixels per inch around the position, y downwards, the nose pointing north.
constexpr TOutlinePoint ShipOutline[] = {{0, -10}, {5, -3}, {5, 8}, {-5, 8}, {-5, -3}};
constexpr TOutlinePoint AircraftOutline[] = {
    {0, -11},  {1.6f, -8},  {1.6f, -2},   {10, 2.5f},   {10, 4.5f},   {1.6f, 2.5f},
    {1.2f, 7.5f}, {4.5f, 9.5f}, {4.5f, 11},  {0, 10},      {-4.5f, 11},  {-4.5f, 9.5f},
    {-1.2f, 7.5f}, {-1.6f, 2.5f}, {-10, 4.5f}, {-10, 2.5f}, {-1.6f, -2}, {-1.6f, -8}};
constexpr TOutlinePoint ArrowOutline[] = {{0, -9}, {6, 7}, {0, 3}, {-6, 7}};

// Nearest integer, halves to the even one.
int RoundEven(double AValue)
{
    return int(std::nearbyint(AValue));
}

// A rectangle as the classic canvas call gives it: the right and bottom edges excluded.
QRect CanvasRect(int ALeft, int ATop, int ARight, int ABottom)
{
    return QRect(ALeft, ATop, ARight - ALeft - 1, ABottom - ATop - 1);
}

} // namespace

TColor ContactKindColor(const QString &AKind)
{
    if (AKind == QLatin1String("ship"))
        return 0x00D77800;
    if (AKind == QLatin1String("aircraft"))
        return 0x000078E6;
    if (AKind == QLatin1String("aprs"))
        return 0x003CA01E;
    return 0x00876E6E;
}

void DrawContactIcon(QPainter &ACv, int AX, int AY, const TLinkContact &AContact, double AScale, TColor AColor)
{
    ACv.setPen(QPen(ToQColor(IconPenColor), 1, Qt::SolidLine));
    ACv.setBrush(QBrush(ToQColor(AColor), Qt::SolidPattern));
    if (AContact.Kind == QLatin1String("fixed")) {
        const int A = RoundEven(AScale * 4);
        ACv.drawRect(CanvasRect(AX - A, AY - A, AX + A + 1, AY + A + 1));
        return;
    }
    if (!AContact.HasCourse) {
        const int A = RoundEven(AScale * 5);
        ACv.drawEllipse(CanvasRect(AX - A, AY - A, AX + A + 1, AY + A + 1));
        return;
    }
    const TOutlinePoint *First = ArrowOutline, *Last = std::end(ArrowOutline);
    if (AContact.Kind == QLatin1String("ship")) {
        First = ShipOutline;
        Last = std::end(ShipOutline);
    } else if (AContact.Kind == QLatin1String("aircraft")) {
        First = AircraftOutline;
        Last = std::end(AircraftOutline);
    }
    const double C = AContact.Course * M_PI / 180.0;
    const double Cos = std::cos(C), Sin = std::sin(C);
    QPolygon Poly;
    for (const TOutlinePoint *P = First; P != Last; ++P)
        Poly << QPoint(AX + RoundEven((P->X * Cos - P->Y * Sin) * AScale),
                       AY + RoundEven((P->X * Sin + P->Y * Cos) * AScale));
    ACv.drawPolygon(Poly);
}

TMapContactsLayer::TMapContactsLayer(TMapForm *ATab) : TMapLayer(ATab, mloContacts)
{
    FSrShow = ReadKelvorBool(ShowContactsValue, true);  // an unreadable setting keeps the layer shown

    // On a narrowed side panel the caption goes on to a second line instead of being cut.
    FSrChk = new TWrapCheckBox(CaptionNone, View().SidePanel());
    FSrChk->setMinimumHeight(View().Scaled(20));
    FSrChk->setToolTip(QStringLiteral(
        "What Sonvaro on this computer hears: AIS ships, ADS-B aircraft and APRS stations. TRAINING marks "
        "simulated or played-back material. Shown here only, never sent to other stations."));
    FSrChk->setChecked(FSrShow);
    connect(FSrChk, &QCheckBox::clicked, this, [this] { ContactsToggleClick(); });
    View().AddToSidePanel(FSrChk);

    FSrVersion = -1;
    FSrCount = -1;
    FSrTimer = new QTimer(this);
    FSrTimer->setInterval(ContactsTickMs);
    connect(FSrTimer, &QTimer::timeout, this, [this] { Refresh(); });
    FSrTimer->start();
    UpdateContactCount();
}

TMapContactsLayer::~TMapContactsLayer()
{
    delete FSrChk.data();  // the switch, unless the tab's controls went first
}

void TMapContactsLayer::TabClosing()
{
    FSrTimer->stop();
}

void TMapContactsLayer::Paint(QPainter &ACv, const QRect &AView)
{
    if (FSrShow)
        DrawContacts(ACv, AView);
    else
        ClearContactHits();
}

QString TMapContactsLayer::HoverAt(int AX, int AY, bool ATaken)
{
    return ATaken ? QString() : ContactHintAt(AX, AY);
}

void TMapContactsLayer::Refresh()
{
    ContactsTick();
}

void TMapContactsLayer::UpdateContactCount()
{
    const int N = LinkContacts().Count();
    if (N == FSrCount)
        return;
    FSrCount = N;
    if (FSrChk)
        FSrChk->setText(N <= 0 ? CaptionNone : QStringLiteral("Sonvaro contacts (%1)").arg(N));
}

void TMapContactsLayer::ContactsTick()
{
    if (View().Dragging())
        return;
    TLinkContacts &Set = LinkContacts();
    Set.Prune();
    UpdateContactCount();
    if (Set.Version() == FSrVersion)
        return;
    FSrVersion = Set.Version();
    if (FSrShow)
        View().RedrawOverlays();
}

void TMapContactsLayer::ContactsToggleClick()
{
    FSrShow = FSrChk->isChecked();
    WriteKelvorBool(ShowContactsValue, FSrShow);  // a failure leaves the choice to this tab
    if (!FSrShow)
        ClearContactHits();  // no hover text for contacts that are no longer drawn
    View().RedrawOverlays();
}

void TMapContactsLayer::ClearContactHits()
{
    FSrKeys.clear();
    FSrX.clear();
    FSrY.clear();
}

void TMapContactsLayer::DrawContacts(QPainter &ACv, const QRect &AView)
{
    const QList<TLinkContact> Snap = LinkContacts().Snapshot();
    ClearContactHits();
    if (Snap.isEmpty())
        return;
    FSrKeys.reserve(Snap.size());
    FSrX.reserve(Snap.size());
    FSrY.reserve(Snap.size());

    const QPen OldPen = ACv.pen();
    const QBrush OldBrush = ACv.brush();

    const TMapViewContext &Form = View();
    const int Margin = Form.Scaled(60);
    const double Scale = FormCurrentPPI(Tab()) / 96.0;

    // Every trail under every symbol; far-away points are clamped before they reach the painter.
    for (const TLinkContact &C : Snap) {
        if (C.Trail.size() <= 1)
            continue;
        ACv.setPen(QPen(ToQColor(ContactKindColor(C.Kind)), 1, Qt::SolidLine));
        QPolygon Line;
        for (const TLinkTrailPoint &T : C.Trail) {
            const QPointF P = Form.LatLonToScreen(T.Lat, T.Lon);
            Line << QPoint(ClampPixel(float(P.x())), ClampPixel(float(P.y())));
        }
        ACv.drawPolyline(Line);
    }

    const QFontMetrics Fm = ACv.fontMetrics();
    const int TextH = Fm.height();
    for (const TLinkContact &C : Snap) {
        const QPointF P = Form.LatLonToScreen(C.Lat, C.Lon);
        if (P.x() < AView.left() - Margin || P.y() < AView.top() - Margin ||
            P.x() > AView.left() + AView.width() + Margin || P.y() > AView.top() + AView.height() + Margin)
            continue;
        const int X = ClampPixel(float(P.x())), Y = ClampPixel(float(P.y()));
        FSrKeys.append(C.Key);
        FSrX.append(X);
        FSrY.append(Y);
        DrawContactIcon(ACv, X, Y, C, Scale, ContactKindColor(C.Kind));
        const int Reach = Form.Scaled(11);  // the widest outline's reach from its point
        View().NoteLabel(QRect(X - Reach, Y - Reach, 2 * Reach + 1, 2 * Reach + 1));

        // The label is plain text on one line, whatever the report's name holds.
        const QString Text = LinkContactLabel(C);
        const int TextW = Fm.horizontalAdvance(Text);
        const int Left = X + Form.Scaled(10);
        const int Top = Y - TextH / 2 - Form.Scaled(8);
        ACv.setPen(QPen(ToQColor(LabelFrameColor), 1, Qt::SolidLine));
        ACv.setBrush(QBrush(ToQColor(C.Simulated ? LabelTrainingColor : clWhite), Qt::SolidPattern));
        const QRect Box = CanvasRect(Left - Form.Scaled(2), Top, Left + TextW + Form.Scaled(3), Top + TextH);
        ACv.drawRect(Box);
        View().NoteLabel(Box.adjusted(0, 0, 1, 1));  // with its frame's last pixels
        ACv.setPen(QPen(Qt::black));
        ACv.setBrush(Qt::NoBrush);
        ACv.drawText(QRect(Left, Top, TextW + 1, TextH), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Text);
    }

    ACv.setPen(OldPen);
    ACv.setBrush(OldBrush);
}

QString TMapContactsLayer::ContactAt(int AX, int AY) const
{
    const int Radius = View().Scaled(12);
    int Best = -1, BestSum = 0;
    const int N = int(std::min({FSrKeys.size(), FSrX.size(), FSrY.size()}));
    for (int I = 0; I < N; ++I) {
        const int Dx = std::abs(FSrX[I] - AX), Dy = std::abs(FSrY[I] - AY);
        if (Dx > Radius || Dy > Radius)
            continue;
        if (Best < 0 || Dx + Dy < BestSum) {
            Best = I;
            BestSum = Dx + Dy;
        }
    }
    return Best < 0 ? QString() : FSrKeys[Best];
}

QString TMapContactsLayer::ContactHintAt(int AX, int AY) const
{
    if (!FSrShow)
        return {};
    const QString Key = ContactAt(AX, AY);
    TLinkContact C;
    if (Key.isEmpty() || !LinkContacts().Find(Key, C))
        return {};
    return HintSafeText(LinkContactHint(C));
}
