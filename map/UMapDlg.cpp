// TMapForm: the window, its controls and timers, the opening of map files and overlays, and the
// registered layers.

#include "map/UMapDlg.h"

#include "map/UDefaultMap.h"

#include "ui/UFormFit.h"
#include "ui/UModernUI.h"
#include "ui/UMsgDlg.h"
#include "platform/USettingsStore.h"
#include "map/UGeoPackage.h"
#include "map/UGeoTiff.h"
#include "map/UGeoTiffSource.h"
#include "map/UMapSource.h"
#include "map/UMbTiles.h"
#include "map/UGpsService.h"
#include "ui/UModernUIDraw.h"
#include "ui/UModernUIControls.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <utility>

// Only the middle byte is set, so this is the same green whether it is read as a TColor
// ($00BBGGRR) or as RRGGBB.
int MapFrameColor = 0x00C000;

namespace {

// Besides being shown, this text is measured in BuildControls: its width decides where the second
// column of the status group starts, so a longer wording moves that column to the right.
const QString NoMapInfo = QStringLiteral("No map loaded - choose one in Settings > Maps.");

// The top panel: three groups of controls side by side, the last one kept at the right edge.
// A panel too narrow for all three puts the groups that do not fit on further rows (the panel
// grows by a row's height each time) rather than cut them off. A row is as high as its highest
// group.
class TGroupedTopPanel : public QWidget
{
public:
    using QWidget::QWidget;
    // The order of the calls is the order on the panel, and the group added last is the one
    // Arrange moves to the right edge. Adding does not place anything; the next Arrange does.
    void AddGroup(QWidget *AGroup) { FGroups.append(AGroup); }
    // Places the groups again (a group changed its height).
    void Arrange()
    {
        // last() below needs at least one group.
        if (FGroups.isEmpty())
            return;
        int Total = 0;
        for (QWidget *G : FGroups)
            Total += G->width();
        int X = 0, Y = 0, RowH = 0;
        for (QWidget *G : FGroups) {
            // A group opens a new row only if something stands before it, so one that is wider
            // than the panel keeps its row and leaves no empty row above it. Example: with groups
            // of 400, 250 and 200 pixels in a panel of 700, the first two end at 650, the third
            // would end at 850 and goes to X 0 on the second row; with rows of 90 the panel
            // becomes 180 high.
            if (X > 0 && X + G->width() > width()) {
                X = 0;
                Y += RowH;
                RowH = 0;
            }
            G->move(X, Y);
            X += G->width();
            RowH = std::max(RowH, G->height());
        }
        // If the total fits, nothing was wrapped and there is one row, so the last group can go to
        // the right edge at Y 0.
        if (Total <= width())
            FGroups.last()->move(width() - FGroups.last()->width(), 0);
        // A new height causes another resize event and so another Arrange. The second pass finds
        // the same height and ends the chain here.
        if (height() != Y + RowH)
            setFixedHeight(Y + RowH);
    }

protected:
    void resizeEvent(QResizeEvent *AEvent) override
    {
        QWidget::resizeEvent(AEvent);
        Arrange();
    }

private:
    QList<QWidget *> FGroups;
};

// Words wider than AWidth (a map or overlay name without blanks) given a place to break after
// every character (a zero-width space), so that a word-wrapping label shows them whole too.
QString BreakLongWords(const QString &AText, const QFontMetrics &AMetrics, int AWidth)
{
    // Empty parts are kept by split, so several blanks in a row come back unchanged from the join
    // at the end.
    QStringList Words = AText.split(QLatin1Char(' '));
    for (QString &Word : Words) {
        if (AMetrics.horizontalAdvance(Word) <= AWidth)
            continue;
        QString Broken;
        for (const QChar C : std::as_const(Word)) {
            Broken += C;
            // A character outside the basic plane is stored as two QChars. No break is put after
            // the first of them, as that would tear the pair apart and show two broken characters.
            if (!C.isHighSurrogate())
                Broken += QChar(0x200B);
        }
        Word = Broken;
    }
    return Words.join(QLatin1Char(' '));
}

// The label gets its final font before adjustSize, because callers read its width to place the
// control that follows it.
QLabel *TopLabel(QWidget *AParent, const QString &AText, int AX, int AY, bool ABold = false)
{
    auto *L = new QLabel(AText, AParent);
    L->setTextFormat(Qt::PlainText);
    if (ABold) {
        QFont F = L->font();
        F.setBold(true);
        L->setFont(F);
    }
    L->move(AX, AY);
    L->adjustSize();
    return L;
}

void SetLabelColor(QLabel *ALabel, const QColor &AColor)
{
    QPalette P = ALabel->palette();
    P.setColor(QPalette::WindowText, AColor);
    ALabel->setPalette(P);
}

// A number read as the map tab reads typed intervals: the text's integer, or AFallback.
int TextToInt(const QString &AText, int AFallback)
{
    // The whole trimmed text has to be a number: " 15 " gives 15, while "15s" and an empty text
    // give AFallback.
    bool Ok = false;
    const int N = AText.trimmed().toInt(&Ok);
    return Ok ? N : AFallback;
}

} // namespace

// Builds the window and its first view without opening a map; the map and the overlay follow in
// InitTick. The centre is the focus point if there is one, else the own position if the engine has
// one.
TMapForm::TMapForm(QWidget *AOwner, TChatEngine *AEngine, const QList<TPeerInfo> &APeers, bool AHasFocus,
                   double AFocusLat, double AFocusLon, bool AMaximized)
    : QDialog(AOwner)
{
    setWindowTitle(QStringLiteral("Maps - position and distances"));
    // The font has to be in place before BuildControls, which measures texts in it to find columns
    // and widths.
    SetDialogFont(this);
    BuildControls();
    if (AMaximized)
        setWindowState(Qt::WindowMaximized);

    FMap->OnPaint = [this] { MapPaint(); };
    FMap->OnDblClick = [this](int X, int Y) { MapDblClick(X, Y); };
    FMap->OnMouseDown = [this](Qt::MouseButton B, Qt::KeyboardModifiers S, int X, int Y) { MapMouseDown(B, S, X, Y); };
    FMap->OnMouseMove = [this](Qt::MouseButton B, Qt::KeyboardModifiers S, int X, int Y) { MapMouseMove(B, S, X, Y); };
    FMap->OnMouseUp = [this](Qt::MouseButton B, Qt::KeyboardModifiers S, int X, int Y) { MapMouseUp(B, S, X, Y); };
    FMap->OnMouseWheel = [this](const QPoint &P, int D) { return MapMouseWheel(P, D); };
    FMap->OnKeyDown = [this](QKeyEvent *AEvent) { MapKeyDown(AEvent); };
    FMap->OnResize = [this] { MapViewResized(); };
    FMap->OnDragOver = [this](QDragMoveEvent *AEvent) { MapDragOver(AEvent); };
    FMap->OnDragDrop = [this](QDropEvent *AEvent) { MapDragDrop(AEvent); };

    FEngine = AEngine;
    FPeers = APeers;

    // The zoom and its range 0 to 20 hold while no map is open; an opened map brings its own
    // limits through TakeMapFile.
    FZoom = 12;
    FMinZoom = 0;
    FMaxZoom = 20;
    if (FEngine) {
        FHasFix = FEngine->MyHasPosition();
        FLat = FEngine->MyLatitude();
        FLon = FEngine->MyLongitude();
    }
    if (FHasFix) {
        FCentreLat = FLat;
        FCentreLon = FLon;
    }
    FHasFocus = AHasFocus;
    FFocusLat = AFocusLat;
    FFocusLon = AFocusLon;
    // Comes after the own position so that the focus point wins when both are known.
    if (FHasFocus) {
        FCentreLat = FFocusLat;
        FCentreLon = FFocusLon;
    }

    CreateTimers();
    LoadMgrsPref();
    ApplyMgrsMode();
    LoadBrightness();
    BuildMarkers();
    SyncZoomTrackbar();
    UpdateStatusLabels();
    RefreshStationList();

    ScaleToMainFormPpi(this);

    // Remembers the view as built. InitTick compares it with the view at that time to learn
    // whether it was moved in between; plain copies are compared, so the exact comparison of the
    // doubles holds.
    FBuiltZoom = FZoom;
    FBuiltLat = FCentreLat;
    FBuiltLon = FCentreLon;
    // The map file opens once the window has been shown.
    FInitTimer = new QTimer(this);
    FInitTimer->setObjectName(QStringLiteral("FInitTimer"));
    FInitTimer->setInterval(50);
    FInitTimer->setSingleShot(true);
    connect(FInitTimer, &QTimer::timeout, this, [this] { InitTick(); });
    FInitTimer->start();
}

// Takes the tab down in steps: the view is saved while the map is still open, the layers are told
// while the controls and timers still exist, and only then are the callbacks, the map and the
// layers removed.
TMapForm::~TMapForm()
{
    // Before InitTick has run, the view is only the built one; saving it then would overwrite the
    // view kept from the last time.
    if (FEmbedded && FViewStarted)
        SaveView();
    for (TMapLayer *L : std::as_const(FLayers))
        L->TabClosing();
    for (QTimer *T : {FInitTimer, FPeerTimer, FFlyTimer})
        if (T)
            T->stop();
    // The map view is a child widget, which Qt deletes only after this body has run and the form's
    // members are gone. A cleared callback cannot lead a late event into them.
    OnPollIntervalChanged = nullptr;
    FMap->OnPaint = nullptr;
    FMap->OnResize = nullptr;
    FMap->OnKeyDown = nullptr;
    FMap->OnDragOver = nullptr;
    FMap->OnDragDrop = nullptr;
    CloseMap();
    FOverlay.reset();
    FTileCache.clear();
    // The layers and the controls they made go while the tab is whole.
    qDeleteAll(std::exchange(FLayers, {}));
    // Called last, with the object still a TMapForm but its map, overlay and layers gone: the
    // receiver can compare the pointer and forget it, but finds nothing left to ask for.
    if (OnGone)
        OnGone(this);
}

// Places the controls of the top panel by hand in three groups, widens each group to its contents,
// then builds the side panel and joins everything with layouts. Signals are mostly connected after
// a control has its first value, so that building does not run the handlers.
void TMapForm::BuildControls()
{
    resize(1086, 693);
    setMinimumSize(940, 620);

    auto *Top = new TGroupedTopPanel(this);
    pnlTop = Top;
    pnlTop->setFixedHeight(90);
    pnlTop->resize(1086, 90);
    // A group starts with no width; the loop after the last control gives it one. Its parent is
    // the top panel, which therefore deletes it.
    const auto Group = [Top] {
        auto *G = new QWidget(Top);
        G->resize(0, 90);
        Top->AddGroup(G);
        return G;
    };
    // The three are created from left to right, so the status group stands first and the view
    // group, as the last, is the one kept at the right edge.
    QWidget *StatusGroup = Group(), *ByHandGroup = Group(), *ViewGroup = Group();

    TopLabel(StatusGroup, QStringLiteral("Station"), 8, 6);
    FLblName = TopLabel(StatusGroup, QStringLiteral("Station"), 64, 6, true);
    FLblName->setTextFormat(Qt::PlainText);  // the station's name as typed
    TopLabel(StatusGroup, QStringLiteral("Position"), 8, 26);
    FLblPos = TopLabel(StatusGroup, QStringLiteral("(none)"), 64, 26, true);
    FLblPos->resize(200, FLblPos->height());
    FLblFixAge = TopLabel(StatusGroup, QStringLiteral("updated --:--:--"), 8, 46);
    FLblFixAge->resize(262, FLblFixAge->height());
    // Wraps where the map's description is longer than its column; the group grows to hold it.
    FLblMapInfo = new QLabel(NoMapInfo, StatusGroup);
    FLblMapInfo->setTextFormat(Qt::PlainText);
    FLblMapInfo->setWordWrap(true);
    FLblMapInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The field keeps the text as it was given. The label may hold a copy with break marks in it,
    // so the text must not be read back from the label.
    FMapInfoText = NoMapInfo;
    // The second column starts where the no-map line ends in the font at hand.
    const int ColX = std::max(280, 8 + FLblMapInfo->fontMetrics().horizontalAdvance(NoMapInfo) + 12);
    // How far the second column moved from its designed 280. Example: a no-map line of 300 pixels
    // gives ColX 8 + 300 + 12 = 320 and ColDx 40, so the interval edit starts at 396 or further
    // right.
    const int ColDx = ColX - 280;
    // Starts at 8 and ends 10 pixels before the second column: 8 + ColX - 18 = ColX - 10.
    FLblMapInfo->setGeometry(8, 68, ColX - 18, 16);
    FLblGpsStatus = new QLabel(QStringLiteral("GPS: see Settings > GPS / Maps"), StatusGroup);
    FLblGpsStatus->setTextFormat(Qt::PlainText);
    FLblGpsStatus->setWordWrap(true);
    // A fix with the hint below it takes three lines in wider fonts: the first stays whole.
    FLblGpsStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    FLblGpsStatus->setGeometry(ColX, 4, 260, 40);
    FChkPublish = new QCheckBox(QStringLiteral("Share my position with other stations"), StatusGroup);
    FChkPublish->setChecked(true);
    FChkPublish->move(ColX, 44);
    FChkPublish->adjustSize();
    // clicked comes from the operator only; a setChecked in the code does not run PublishToggle,
    // as toggled would.
    connect(FChkPublish, &QCheckBox::clicked, this, [this] { PublishToggle(); });
    QLabel *RefreshCap = TopLabel(StatusGroup, QStringLiteral("Refresh every"), ColX, 67);
    // Controls after a caption start where the caption ends in the font at hand.
    const int EdtX = std::max(356 + ColDx, RefreshCap->x() + RefreshCap->width() + 4);
    FEdtInterval = new QLineEdit(QStringLiteral("5"), StatusGroup);
    FEdtInterval->setGeometry(EdtX, 64, 40, 21);
    FUdInterval = new QSpinBox(StatusGroup);
    // The same limits as in SetPollSeconds and PollSeconds; they have to be changed together.
    FUdInterval->setRange(1, 3600);
    FUdInterval->setValue(5);
    // Only the arrows show: the text is the edit beside it.
    FUdInterval->setGeometry(EdtX + 40, 64, 18, 21);
    FUdInterval->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    // The arrows write into the edit. A text that already means this number is left alone, so "05"
    // is not rewritten to "5".
    connect(FUdInterval, &QSpinBox::valueChanged, this, [this](int V) {
        if (TextToInt(FEdtInterval->text(), 0) != V)
            FEdtInterval->setText(QString::number(V));
    });
    // Connected after the edit got its "5": IntervalChange uses FPeerTimer, which exists only once
    // CreateTimers has run.
    connect(FEdtInterval, &QLineEdit::textChanged, this, [this] { IntervalChange(); });
    TopLabel(StatusGroup, QStringLiteral("seconds"), EdtX + 62, 67);

    QLabel *ByHand = TopLabel(ByHandGroup, QStringLiteral("Position by hand"), 4, 6);
    // Labels in this list get the muted colour in ApplyColours and follow a change of the scheme
    // there.
    FMutedLabels << ByHand;
    FChkMgrs = new QCheckBox(QStringLiteral("USE MGRS"), ByHandGroup);
    FChkMgrs->move(116, 5);
    FChkMgrs->adjustSize();
    connect(FChkMgrs, &QCheckBox::clicked, this, [this] { MgrsToggleClick(); });
    lblLat = TopLabel(ByHandGroup, QStringLiteral("latitude"), 4, 37);
    lblLon = TopLabel(ByHandGroup, QStringLiteral("longitude"), 4, 65);
    const int PosX = std::max({60, lblLat->x() + lblLat->width() + 4, lblLon->x() + lblLon->width() + 4});
    FEdtLat = new QLineEdit(ByHandGroup);
    // Wide enough for the MGRS example shown in it while empty.
    const int EdtW = std::max(100, FEdtLat->fontMetrics().horizontalAdvance(QStringLiteral("e.g. 31U DQ 48251 11932")) + 14);
    FEdtLat->setGeometry(PosX, 34, EdtW, 21);
    FEdtLon = new QLineEdit(ByHandGroup);
    FEdtLon->setGeometry(PosX, 62, EdtW, 21);
    for (QLineEdit *E : {FEdtLat, FEdtLon})
        connect(E, &QLineEdit::returnPressed, this, [this] { UseManualClick(); });
    FBtnUseManual = new QPushButton(QStringLiteral("&Use"), ByHandGroup);
    FBtnUseManual->setGeometry(PosX + EdtW + 6, 34, 50, 51);
    // Push buttons in a QDialog are auto-default, so Enter in an edit could press one as well.
    // Enter is already handled by returnPressed of the two edits.
    FBtnUseManual->setAutoDefault(false);
    connect(FBtnUseManual, &QPushButton::clicked, this, [this] { UseManualClick(); });

    FBtnZoomOut = new QPushButton(QStringLiteral("-"), ViewGroup);
    FBtnZoomOut->setGeometry(4, 6, 30, 26);
    connect(FBtnZoomOut, &QPushButton::clicked, this, [this] { ZoomOutClick(); });
    FTbZoom = new QSlider(Qt::Horizontal, ViewGroup);
    FTbZoom->setGeometry(38, 4, 150, 30);
    FTbZoom->setRange(0, 0);
    FTbZoom->setPageStep(1);
    connect(FTbZoom, &QSlider::valueChanged, this, [this] { ZoomTrackChange(); });
    FBtnZoomIn = new QPushButton(QStringLiteral("+"), ViewGroup);
    FBtnZoomIn->setGeometry(192, 6, 30, 26);
    connect(FBtnZoomIn, &QPushButton::clicked, this, [this] { ZoomInClick(); });
    FLblZoom = TopLabel(ViewGroup, QStringLiteral("z12"), 228, 11);
    // Wide enough for the longest level text, so that its group keeps room for it.
    FLblZoom->resize(std::max(36, FLblZoom->fontMetrics().horizontalAdvance(QStringLiteral("z24  (24-24)")) + 2),
                     FLblZoom->height());
    FBtnCentre = new QPushButton(QStringLiteral("Centre on me"), ViewGroup);
    FBtnCentre->setGeometry(4, 35, 218, 25);
    connect(FBtnCentre, &QPushButton::clicked, this, [this] { CentreClick(); });
    QLabel *BrightCap = TopLabel(ViewGroup, QStringLiteral("Brightness"), 4, 66);
    FTbBright = new QSlider(Qt::Horizontal, ViewGroup);
    const int BrightX = std::max(68, BrightCap->x() + BrightCap->width() + 4);
    // A longer caption moves the left end only; the right end stays at 222, in line with the
    // zoom-in button (192 + 30). Example: BrightX 80 leaves a slider of 142 pixels.
    FTbBright->setGeometry(BrightX, 61, 222 - BrightX, 26);
    FTbBright->setRange(20, 100);
    // Set before the connection below, so this start value does not call BrightnessChange.
    FTbBright->setValue(50);
    FTbBright->setTickPosition(QSlider::TicksBelow);
    FTbBright->setTickInterval(10);
    FTbBright->setPageStep(10);
    FTbBright->setToolTip(QStringLiteral("Brightness of the map image only - stations, names and DF stay as they are"));
    connect(FTbBright, &QSlider::valueChanged, this, [this] { BrightnessChange(); });
    for (QPushButton *B : {FBtnZoomOut, FBtnZoomIn, FBtnCentre})
        B->setAutoDefault(false);
    // Each group as wide as its controls in the font at hand, with a margin of 8.
    for (QWidget *G : {StatusGroup, ByHandGroup, ViewGroup}) {
        int Right = 0;
        // Only direct children count, because a deeper one, such as the edit inside the spin box,
        // has coordinates of its own parent. QRect::right() is the last pixel inside, hence the +
        // 1.
        for (QWidget *C : G->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            Right = std::max(Right, C->geometry().right() + 1);
        G->resize(Right + 8, G->height());
    }

    pnlSide = new QWidget(this);
    pnlSide->setFixedWidth(300);
    auto *Side = new QVBoxLayout(pnlSide);
    Side->setContentsMargins(4, 4, 4, 4);
    FLblPeerCount = new QLabel(QStringLiteral("Stations sharing a position: 0"), pnlSide);
    FLblPeerCount->setTextFormat(Qt::PlainText);
    QFont Bold = FLblPeerCount->font();
    Bold.setBold(true);
    FLblPeerCount->setFont(Bold);
    FLblPeerCount->setWordWrap(true);  // the side panel narrows on a narrow tab
    // Clear of the fold button at the panel's top right.
    FLblPeerCount->setContentsMargins(0, 0, Scaled(26), 0);
    FLblNav = new QLabel(QStringLiteral("Drag to pan, wheel to zoom, double-click to zoom in, hover a person for names."), pnlSide);
    FLblNav->setWordWrap(true);  // as many lines as the panel's width needs
    FMutedLabels << FLblNav;
    FLv = new QTreeWidget(pnlSide);
    FLv->setRootIsDecorated(false);
    FLv->setUniformRowHeights(true);
    FLv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FLv->setSelectionBehavior(QAbstractItemView::SelectRows);
    FLv->setHeaderLabels({QStringLiteral("Station"), QStringLiteral("Distance"), QStringLiteral("Bearing")});
    FLv->setColumnWidth(0, 120);
    FLv->setColumnWidth(1, 80);
    FLv->setColumnWidth(2, 70);
    FLv->setToolTip(QStringLiteral("Double-click a station to fly to its position on the map"));
    connect(FLv, &QTreeWidget::itemDoubleClicked, this, [this] { LvDblClick(); });
    Side->addWidget(FLblPeerCount);
    Side->addWidget(FLblNav);
    Side->addWidget(FLv, 1);
    FBtnSideFold = new TUiIconButton(pnlSide);
    FBtnSideFold->SetGlyphPx(Scaled(12));
    FBtnSideFold->SetGlyph(QString(QChar(0xE76C)));  // the panel is at the right: ">" folds it
    FBtnSideFold->SetFallback(QStringLiteral(">"));
    FBtnSideFold->setToolTip(QStringLiteral("Hide the station list"));
    FBtnSideFold->OnClick = [this](QObject *) { SideFoldClick(); };

    // Needs the labels made above. The map view does not exist yet and is not touched; the list of
    // layers is still empty.
    ApplyColours();
    FMap = new TMapView(this);
    auto *Body = new QHBoxLayout;
    Body->setContentsMargins(0, 0, 0, 0);
    Body->setSpacing(0);
    // The stretch of 1 gives the map the width the side panel leaves. BodyRow later finds this row
    // by the map view in it.
    Body->addWidget(FMap, 1);
    Body->addWidget(pnlSide);
    auto *Main = new QVBoxLayout(this);
    Main->setContentsMargins(0, 0, 0, 0);
    Main->setSpacing(0);
    Main->addWidget(pnlTop);
    Main->addLayout(Body, 1);

    // Each control is named after its field, so that it can be found by name.
    const std::pair<QObject *, const char *> Named[] = {
        {pnlTop, "pnlTop"},           {pnlSide, "pnlSide"},         {FLblName, "FLblName"},
        {FLblPos, "FLblPos"},         {FLblFixAge, "FLblFixAge"},   {FLblMapInfo, "FLblMapInfo"},
        {FLblGpsStatus, "FLblGpsStatus"}, {lblLat, "lblLat"},       {lblLon, "lblLon"},
        {FLblZoom, "FLblZoom"},       {FLblPeerCount, "FLblPeerCount"}, {FLblNav, "FLblNav"},
        {FChkPublish, "FChkPublish"}, {FChkMgrs, "FChkMgrs"},       {FEdtInterval, "FEdtInterval"},
        {FEdtLat, "FEdtLat"},         {FEdtLon, "FEdtLon"},         {FUdInterval, "FUdInterval"},
        {FBtnUseManual, "FBtnUseManual"}, {FBtnZoomOut, "FBtnZoomOut"}, {FBtnZoomIn, "FBtnZoomIn"},
        {FBtnCentre, "FBtnCentre"},   {FTbZoom, "FTbZoom"},         {FTbBright, "FTbBright"},
        {FLv, "FLv"},                 {FBtnSideFold, "FBtnSideFold"}, {FMap, "FMap"},
    };
    for (const auto &[Object, Name] : Named)
        Object->setObjectName(QLatin1String(Name));
}

void TMapForm::ApplyColours()
{
    // The dialog colours of the scheme in use; the greys of the tab are its muted colour.
    QPalette P = palette();
    // A TColor has red in its lowest byte: 0x112233 becomes red 0x33, green 0x22 and blue 0x11.
    const auto Q = [](int C) { return QColor(C & 0xFF, (C >> 8) & 0xFF, (C >> 16) & 0xFF); };
    P.setColor(QPalette::Window, Q(DialogBackColor()));
    P.setColor(QPalette::WindowText, Q(DialogTextColor()));
    // SetMapInfo reads this entry back as the muted colour for its label.
    P.setColor(QPalette::Disabled, QPalette::WindowText, Q(DialogMutedColor()));
    setPalette(P);
    setAutoFillBackground(true);
    for (QLabel *L : FMutedLabels)
        SetLabelColor(L, Q(DialogMutedColor()));
    // An error text keeps its red through a change of the scheme.
    if (!FMapInfoError)
        SetLabelColor(FLblMapInfo, Q(DialogMutedColor()));
    // Empty until ShowGpsStatus has run once. The service's own colour is stored, not the adjusted
    // one, so it can be adjusted afresh to the new background.
    if (FGpsStatusColor)
        SetLabelColor(FLblGpsStatus, ToQColor(GpsStatusTextColor(*FGpsStatusColor)));
    for (TMapLayer *L : std::as_const(FLayers))
        L->SchemeChanged();
}

void TMapForm::CreateTimers()
{
    FLblGpsStatus->setText(QStringLiteral("GPS: see Settings > GPS / Maps"));
    FPeerTimer = new QTimer(this);
    FPeerTimer->setObjectName(QStringLiteral("FPeerTimer"));
    // 5000 milliseconds match the "5" that the interval edit starts with; IntervalChange replaces
    // them.
    FPeerTimer->setInterval(5000);
    connect(FPeerTimer, &QTimer::timeout, this, [this] { PeerTick(); });
    FPeerTimer->start();
    FFlyTimer = new QTimer(this);
    FFlyTimer->setObjectName(QStringLiteral("FFlyTimer"));
    // Only prepared here, not started, unlike the peer timer.
    FFlyTimer->setInterval(50);
    connect(FFlyTimer, &QTimer::timeout, this, [this] { FlyTick(); });
}

// Opens the map and the overlay, then settles the view: the focus point if there is one, else the
// saved view for an embedded tab that nobody moved, else what the opened map chose.
void TMapForm::InitTick()
{
    FInitTimer->stop();
    // The tab shows what it showed when it was last closed, unless it has a point to show or its
    // view was moved already.
    const bool Untouched = FZoom == FBuiltZoom && FCentreLat == FBuiltLat && FCentreLon == FBuiltLon;
    // Opening can move the view through StartView, which is why Untouched is worked out before
    // this call.
    ChooseMapFile();
    LoadOverlay();
    // From here on the view is worth saving, and the destructor may do so.
    FViewStarted = true;
    if (!FHasFocus) {
        if (FEmbedded && Untouched)
            RestoreView();
        return;
    }
    // Set again, because StartView may have moved the centre to the middle of the map.
    FCentreLat = FFocusLat;
    FCentreLon = FFocusLon;
    RefreshAvailableZooms();
    if (!FAvailZooms.isEmpty()) {
        // Goes from the last offered level to the first and takes the first hit. Example: with
        // levels 8, 10 and 12 and tiles at this point only in 8 and 10, the zoom becomes 10.
        // Without a hit it stays as it is.
        for (int I = FAvailZooms.size() - 1; I >= 0; --I)
            if (HasTileAt(FAvailZooms[I], FFocusLat, FFocusLon)) {
                FZoom = FAvailZooms[I];
                break;
            }
        SyncZoomTrackbar();
    }
    UpdateStatusLabels();
    RedrawAfterMove();
}

void TMapForm::EmbedIn(QWidget *AHost)
{
    FEmbedded = true;
    EmbedFormIn(this, AHost);
    if (AHost)
        setVisible(true);
}

void TMapForm::FocusMap()
{
    if (FMap->isVisible() && FMap->isEnabled())
        FMap->setFocus();
}

// An embedded tab is freed with deleteLater, not delete, as this event is still being handled. If
// the close was refused the tab lives on.
void TMapForm::closeEvent(QCloseEvent *AEvent)
{
    QDialog::closeEvent(AEvent);
    // The embedded tab frees itself; the modal picker is freed by its caller.
    if (AEvent->isAccepted() && FEmbedded)
        deleteLater();
}

// Receives wheel turns that reach the form itself and hands them to the map with the global
// position. A purely sideways turn has a Delta of 0 and takes the default way, as does one the map
// refuses.
void TMapForm::wheelEvent(QWheelEvent *AEvent)
{
    const int Delta = AEvent->angleDelta().y();
    if (Delta != 0 && MapMouseWheel(AEvent->globalPosition().toPoint(), Delta))
        AEvent->accept();
    else
        QDialog::wheelEvent(AEvent);
}

void TMapForm::resizeEvent(QResizeEvent *AEvent)
{
    QDialog::resizeEvent(AEvent);
    // The layers go first, since FitSidePanel counts the widths of their panels.
    for (TMapLayer *L : std::as_const(FLayers))
        L->TabResized();
    FitSidePanel();
}

int TMapForm::PanelsBesideMap() const
{
    int Panels = 0;
    // Counts only the widgets before the map in the row, which is where AddPanelBesideMap puts
    // them; the station list stands after the map. Items that are not widgets have no width here.
    if (QBoxLayout *Row = BodyRow())
        for (int I = 0; I < Row->indexOf(FMap); ++I)
            if (QWidget *W = Row->itemAt(I)->widget())
                Panels += W->width();
    return Panels;
}

void TMapForm::FitSidePanel()
{
    // 300 pixels as designed; on a narrow tab down to 200, so that the map keeps 360 where it can
    // beside the layers' panels (hidden ones keep their place). Where even 200 would leave the map
    // less than half of the tab, the panel folds to a strip, unless the operator opened it; then
    // the layers' panels give way to it.
    if (!pnlSide || !FLv)
        return;
    // Asked twice, as the layers may give up width in between. Example at scale 1: a tab of 700
    // without panels leaves 500, at least 350, and is wide enough; with panels of 200 only 300 are
    // left and it is narrow.
    const auto Narrow = [this] { return width() - PanelsBesideMap() - Scaled(200) < (width() + 1) / 2; };
    if (FSideOpenedNarrow && !FSideCollapsed && Narrow())
        for (TMapLayer *L : std::as_const(FLayers))
            L->GiveRoomToSidePanel();
    FSideNarrow = Narrow();
    // Once there is room again the operator's opening is forgotten, so the next narrowing folds
    // the panel by itself.
    if (!FSideNarrow)
        FSideOpenedNarrow = false;
    // Has to come before the return below: it carries out the fold or brings the contents back,
    // while the width of the open panel is set further down.
    ApplySideFold();
    if (SideFolded())
        return;
    // At scale 1 and without layer panels, a tab of 600 gives 600 - 360 = 240, one of 1086 is held
    // at 300 and one of 500 at 200.
    const int Side = std::clamp(width() - PanelsBesideMap() - Scaled(360), Scaled(200), Scaled(300));
    FBtnSideFold->setGeometry(Side - Scaled(26), Scaled(4), Scaled(22), Scaled(22));
    // With the width unchanged the columns are left alone, and with them any widths the operator
    // dragged. After a fold the width is that of the strip, so the columns are set again.
    if (pnlSide->width() == Side)
        return;
    pnlSide->setFixedWidth(Side);
    // The station names give up the width; distance and bearing keep theirs while the three fit
    // the list, and narrow to their headings' width where they do not.
    const int Room = Side - Scaled(8) - 2 * FLv->frameWidth() - FLv->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QFontMetrics Fm(FLv->header()->font());
    // Example at scale 1 with a frame of 1 and a scroll bar of 16: a Side of 240 leaves a Room of
    // 214, so distance gets 80 and bearing 70. At 200 the Room is 174; headings of 50 and 45
    // pixels then give 64 and 59.
    const int Dist = std::min(Scaled(80), std::max(Fm.horizontalAdvance(QStringLiteral("Distance")) + Scaled(14),
                                                   Room - Scaled(60) - Scaled(70)));
    const int Bear = std::min(Scaled(70), std::max(Fm.horizontalAdvance(QStringLiteral("Bearing")) + Scaled(14),
                                                   Room - Scaled(60) - Dist));
    // The names lose what the panel lost from 300, but never go below 50. In the example, 240
    // gives min(120 - 60, 214 - 150) = 60, and 200 gives 20, raised to 50.
    FLv->setColumnWidth(0, std::max(std::min(Scaled(120) - (Scaled(300) - Side), Room - Dist - Bear), Scaled(50)));
    FLv->setColumnWidth(1, Dist);
    FLv->setColumnWidth(2, Bear);
}

// There are two reasons to fold: the operator's click, which holds at any width, and a narrow tab,
// which an explicit opening overrides.
bool TMapForm::SideFolded() const
{
    return FSideCollapsed || (FSideNarrow && !FSideOpenedNarrow);
}

void TMapForm::SideFoldClick()
{
    if (SideFolded()) {
        FSideCollapsed = false;
        // The opening counts as an override only if the tab is narrow now; in a wide tab a later
        // narrowing may still fold the panel.
        FSideOpenedNarrow = FSideNarrow;
    } else {
        FSideCollapsed = true;
        FSideOpenedNarrow = false;
    }
    FitSidePanel();
}

// The panel opened last gets the room: an earlier opening of the station list no longer counts, so
// in a narrow tab the list folds.
void TMapForm::PanelOpenedBesideMap()
{
    FSideOpenedNarrow = false;
    FitSidePanel();
}

// Acts only when the wanted state differs from FSideFoldShown, so it can be called on each resize
// without losing the list of hidden widgets.
void TMapForm::ApplySideFold()
{
    const bool Fold = SideFolded();
    if (Fold && !FSideFoldShown) {
        FSideFoldShown = true;
        // Everything of the panel but the button goes, and comes back as it was.
        FSideHidden.clear();
        // isHidden() tells a widget's own state, so this also works while the tab is not on
        // screen, where isVisible() would be false throughout. Widgets hidden already are not
        // listed and so are not shown by unfolding.
        for (QObject *O : pnlSide->children())
            if (auto *W = qobject_cast<QWidget *>(O); W && W != FBtnSideFold && !W->isWindow() && !W->isHidden()) {
                FSideHidden << W;
                W->hide();
            }
        // The strip is the button with a margin on both sides: 4 + 22 + 4 = 30.
        pnlSide->setFixedWidth(Scaled(30));
        FBtnSideFold->setGeometry(Scaled(4), Scaled(6), Scaled(22), Scaled(22));
        FBtnSideFold->SetGlyph(QString(QChar(0xE76B)));
        FBtnSideFold->SetFallback(QStringLiteral("<"));
        FBtnSideFold->setToolTip(QStringLiteral("Show the station list"));
    } else if (!Fold && FSideFoldShown) {
        FSideFoldShown = false;
        // QPointer turns null when a widget is deleted during the fold, so such a widget is
        // skipped. The width is not restored here; FitSidePanel does that after this call.
        for (const QPointer<QWidget> &W : std::exchange(FSideHidden, {}))
            if (W)
                W->show();
        FBtnSideFold->SetGlyph(QString(QChar(0xE76C)));
        FBtnSideFold->SetFallback(QStringLiteral(">"));
        FBtnSideFold->setToolTip(QStringLiteral("Hide the station list"));
    }
    // Widgets added to the panel later would otherwise lie above the button and take its clicks.
    FBtnSideFold->raise();
}

int GpsStatusTextColor(int AColor)
{
    // The service's "window text" is the tab's text colour; its green, orange and red are moved
    // until they read on the tab's background.
    if (AColor == GpsColorWindowText)
        return DialogTextColor();
    return ReadableAt(AColor, {DialogBackColor()});
}

void TMapForm::ShowGpsStatus(const QString &AText, int AColor)
{
    FLblGpsStatus->setText(AText + QLatin1Char('\n') + QStringLiteral("(Settings > GPS / Maps)"));
    // The colour as the service gave it, for ApplyColours to adapt again.
    FGpsStatusColor = AColor;
    SetLabelColor(FLblGpsStatus, ToQColor(GpsStatusTextColor(AColor)));
}

void TMapForm::SetPollSeconds(int ASeconds)
{
    const int N = std::clamp(ASeconds, 1, 3600);
    FUdInterval->setValue(N);
    // Needed besides the spin box: if that already holds N, it sends no signal, and an unreadable
    // or differently written text would stay in the edit.
    FEdtInterval->setText(QString::number(N));
}

int TMapForm::PollSeconds() const
{
    // An unreadable text counts as 5, "0" as 1 and "9999" as 3600.
    return std::clamp(TextToInt(FEdtInterval->text(), 5), 1, 3600);
}

// Runs at each change of the text, so also on half-typed numbers. An empty text, a word or a
// number below 1 leaves the timer as it is and tells nobody.
void TMapForm::IntervalChange()
{
    const int N = TextToInt(FEdtInterval->text(), 0);
    if (N <= 0)
        return;
    // Limited before the multiplication, so a huge number cannot overflow the milliseconds.
    FPeerTimer->setInterval(std::min(N, 3600) * 1000);
    if (N <= 3600 && FUdInterval->value() != N) {
        // Without the blocker the spin box would report the change back to the handler that writes
        // into the edit being typed in.
        const QSignalBlocker Quiet(FUdInterval);
        FUdInterval->setValue(N);
    }
    if (OnPollIntervalChanged)
        OnPollIntervalChanged(this);
}

// ---- layers

void TMapForm::AddLayer(TMapLayer *ALayer)
{
    // A null layer, one made for another tab and one already listed are ignored. A layer that is
    // taken belongs to the tab, whose destructor deletes it; a second entry would mean a second
    // delete.
    if (!ALayer || ALayer->Tab() != this || FLayers.contains(ALayer))
        return;
    // Searches from the end for the place, so layers of equal order keep the order they were added
    // in. Example: 15 added to 10, 20, 20 goes to index 1, another 20 goes to the end.
    qsizetype At = FLayers.size();
    while (At > 0 && FLayers[At - 1]->Order() > ALayer->Order())
        --At;
    FLayers.insert(At, ALayer);
}

// The list is kept with the lowest order first; this is the same list reversed, topmost first.
QList<TMapLayer *> TMapForm::LayersTopDown() const
{
    return QList<TMapLayer *>(FLayers.crbegin(), FLayers.crend());
}

// Searches the row by the map view in it instead of keeping a pointer. Gives null while the form
// has no layout yet, which the callers check.
QBoxLayout *TMapForm::BodyRow() const
{
    if (QLayout *Main = layout())
        for (int I = 0; I < Main->count(); ++I)
            if (auto *Row = qobject_cast<QBoxLayout *>(Main->itemAt(I)->layout()); Row && Row->indexOf(FMap) >= 0)
                return Row;
    return nullptr;
}

void TMapForm::AddPanelBesideMap(QWidget *APanel)
{
    // Goes directly left of the map, so a panel added later stands nearer to the map than earlier
    // ones. The layout makes the form its parent.
    if (QBoxLayout *Row = BodyRow())
        Row->insertWidget(Row->indexOf(FMap), APanel);
}

void TMapForm::AddToSidePanel(QWidget *AWidget)
{
    if (auto *Side = qobject_cast<QBoxLayout *>(pnlSide->layout()))
        Side->addWidget(AWidget, 0, Qt::AlignBottom);
    // A widget that arrives during a fold joins the hidden ones, so that unfolding shows it; one
    // that is hidden itself stays out of the list.
    if (SideFolded() && AWidget && !AWidget->isHidden()) {
        FSideHidden << AWidget;
        AWidget->hide();
    }
}

// ---- map files

QString TMapForm::ReadMapFilePref()
{
    return ReadKelvorString(QStringLiteral("MapFile"));
}

void TMapForm::WriteMapFilePref(const QString &AFile)
{
    WriteKelvorString(QStringLiteral("MapFile"), AFile);
}

QStringList TMapForm::DefaultMapCandidates(const QString &APref)
{
    // The remembered file comes first and may be empty; ChooseMapFile skips it then. After it the
    // folder counts more than the name: folders A, B and names x, y give A/x, A/y, B/x, B/y.
    QStringList List{APref};
    const QStringList Names = DefaultMapNames();
    for (const QString &Folder : DefaultMapFolders())
        for (const QString &Name : Names)
            List << QDir(Folder).filePath(Name);
    return List;
}

void TMapForm::ChooseMapFile()
{
    const QString Pref = ReadMapFilePref();
    // Notes which setting led to the map on show, for ReloadMapFile to compare with. It can differ
    // from FMapPath when a default file was taken.
    FLoadedPref = Pref;
    for (const QString &File : DefaultMapCandidates(Pref)) {
        if (File.isEmpty() || !QFileInfo(File).isFile())
            continue;
        OpenMapFile(File);
        // A default file that was found is shown, not remembered as the choice.
        if (File.compare(Pref, Qt::CaseInsensitive) != 0)
            WriteMapFilePref(Pref);
        // The first file that exists ends the search, even if it could not be opened, so at most
        // one candidate brings up a message.
        return;
    }
}

void TMapForm::ReloadMapFile()
{
    LoadOverlay();
    const QString Pref = ReadMapFilePref();
    // Nothing to do if the setting is unchanged and a map is open, which covers a default map
    // under an empty setting, or if the setting names the open file, whatever the case of its
    // letters.
    if ((HasMap() && Pref == FLoadedPref) || (!Pref.isEmpty() && Pref.compare(FMapPath, Qt::CaseInsensitive) == 0))
        return;
    FLoadedPref = Pref;
    if (!Pref.isEmpty() && QFileInfo(Pref).isFile()) {
        OpenMapFile(Pref);
        return;
    }
    // The setting is empty or its file is gone: back to the state without a map, then the default
    // places are tried. CloseMap does not touch the name, format, levels, bounds or label, so they
    // are reset here.
    CloseMap();
    FMapName.clear();
    FMapFormat.clear();
    FMinZoom = 0;
    FMaxZoom = 20;
    FHasBounds = false;
    SetMapInfo(NoMapInfo, false);
    ChooseMapFile();
    // A successful opener has done these three steps in MapOpened; without a map they have to be
    // done here.
    if (!HasMap()) {
        RefreshAvailableZooms();
        UpdateStatusLabels();
        InvalidateBase();
    }
}

// The kind is found by asking for a GeoPackage, then for a GeoTIFF; anything else is tried as
// MBTiles, which reports the error if it is none.
void TMapForm::OpenMapFile(const QString &AFile)
{
    if (IsGeoPackageFile(AFile))
        OpenTileSource(AFile);
    else if (TGeoTiffMap::IsGeoTiffFile(AFile))
        OpenGeoTiff(AFile);
    else
        OpenMbTiles(AFile);
    // The opener replaced the label's text, and with it the part about the overlay.
    UpdateOverlayInfo();
}

// Sets text and error state together. UpdateOverlayInfo calls ShowMapInfo instead, so adding the
// overlay's part does not turn a red text grey.
void TMapForm::SetMapInfo(const QString &AText, bool AError)
{
    ShowMapInfo(AText);
    FMapInfoError = AError;
    SetLabelColor(FLblMapInfo, AError ? QColor(Qt::red) : palette().color(QPalette::Disabled, QPalette::WindowText));
}

void TMapForm::ShowMapInfo(const QString &AText)
{
    FMapInfoText = AText;
    FLblMapInfo->setText(BreakLongWords(AText, FLblMapInfo->fontMetrics(), FLblMapInfo->width()));
    // The name comes from the map file: shown as plain text, never as markup.
    FLblMapInfo->setToolTip(Qt::convertFromPlainText(HintSafeText(AText), Qt::WhiteSpaceNormal));
    // As many lines as the text needs below the station's lines; the status group grows with it.
    const int Height = std::max(16, FLblMapInfo->heightForWidth(FLblMapInfo->width()));
    FLblMapInfo->resize(FLblMapInfo->width(), Height);
    QWidget *Group = FLblMapInfo->parentWidget();
    // The group has at least its designed 90. Example at y 68: a text 48 high gives 68 + 48 + 4 =
    // 120. The width stays, so only the rows move.
    Group->resize(Group->width(), std::max(90, FLblMapInfo->y() + Height + 4));
    // The cast holds because BuildControls made pnlTop as this class. The panel does not notice a
    // changed group by itself, so it is told.
    static_cast<TGroupedTopPanel *>(pnlTop)->Arrange();
}

// What every opener does once its map is open: the zoom clamped, the file remembered, the
// offered levels, the labels and a new base image.
void TMapForm::MapOpened(const QString &AFile)
{
    // clamp needs a lower limit not above the upper one; the inner max keeps that true even for a
    // file whose levels are stated the wrong way round.
    FZoom = std::clamp(FZoom, FMinZoom, std::max(FMinZoom, FMaxZoom));
    WriteMapFilePref(AFile);
    RefreshAvailableZooms();
    UpdateStatusLabels();
    InvalidateBase();
}

// The fields every opener sets for its open map.
void TMapForm::TakeMapFile(const QString &AFile, const QString &AName, const QString &AFormat, int AMinZoom, int AMaxZoom)
{
    FMapPath = AFile;
    // A map without a name takes the file's name up to the last dot: "city.v2.mbtiles" becomes
    // "city.v2".
    FMapName = AName.isEmpty() ? QFileInfo(AFile).completeBaseName() : AName;
    FMapFormat = AFormat;
    FMinZoom = AMinZoom;
    FMaxZoom = AMaxZoom;
}

// Without an own position the view starts at the middle of the map's bounds, at AZoom within
// the map's levels (also without bounds when AZoomWithoutBounds).
void TMapForm::StartView(int AZoom, bool AZoomWithoutBounds)
{
    if (FHasFix || (!FHasBounds && !AZoomWithoutBounds))
        return;
    if (FHasBounds) {
        FCentreLat = (FBoundsS + FBoundsN) / 2;
        FCentreLon = (FBoundsW + FBoundsE) / 2;
    }
    // The lower limit is applied last and wins. With AZoom 8, a map of levels 10 to 14 starts at
    // 10 and one of 0 to 6 starts at 6.
    FZoom = std::max(std::min(FMaxZoom, AZoom), FMinZoom);
}

void TMapForm::OpenMbTiles(const QString &AFile)
{
    CloseMap();
    FMapName.clear();
    FMapFormat.clear();
    FMinZoom = 0;
    FMaxZoom = 20;
    FHasBounds = false;
    // Opened in a local object and handed to FMbTiles only on success, so HasMap stays false after
    // a failure.
    auto File = std::make_unique<TMbTilesFile>();
    QString Why;
    if (!File->Open(AFile, Why)) {
        CloseMap();
        ShowError(QStringLiteral("That file could not be opened as an MBTiles map.") + "\n\n" + Why);
        return;
    }
    // Still good after the move below: moving a unique_ptr passes on the pointer, while the object
    // itself stays where it is.
    const TMbTilesMeta &Meta = File->Meta();
    FMbTiles = std::move(File);
    TakeMapFile(AFile, Meta.Name, Meta.Format, Meta.MinZoom, Meta.MaxZoom);
    FHasBounds = Meta.HasBounds;
    FBoundsW = Meta.West;
    FBoundsS = Meta.South;
    FBoundsE = Meta.East;
    FBoundsN = Meta.North;
    QString Info = QStringLiteral("%1  -  %2, zoom %3..%4").arg(FMapName, FMapFormat).arg(FMinZoom).arg(FMaxZoom);
    const bool Vector = MbTilesIsVector(Meta);
    if (Vector)
        Info += QStringLiteral("  -  VECTOR, cannot be drawn");
    // A vector file stays open and is remembered like any other; its line is shown as an error,
    // and the warning explains why nothing is drawn.
    SetMapInfo(Info, Vector);
    if (Vector)
        ShowWarning(QStringLiteral("This is a VECTOR MBTiles file (format \"") + FMapFormat + QStringLiteral("\").") + "\n\n" +
                    QStringLiteral("Its tiles hold compressed geometry that has to be styled and rendered by a ") +
                    QStringLiteral("vector engine - they are not images, so there is nothing to draw.") + "\n\n" +
                    QStringLiteral("A RASTER MBTiles file is needed (PNG or JPEG tiles). Positions, distances ") +
                    QStringLiteral("and bearings work regardless of whether a map is loaded."));
    StartView(8, true);
    MapOpened(AFile);
}

void TMapForm::OpenGeoTiff(const QString &AFile)
{
    CloseMap();
    QString Why;
    std::unique_ptr<TGeoTiffMap> Map = TGeoTiffMap::Create(AFile, true, Why);
    if (Map && Map->IsWebMercatorTiled()) {
        // The first and last entry are taken below as the lowest and highest zoom, so the list has
        // to be in ascending order.
        const QList<int> Levels = Map->ZoomLevels();
        if (Levels.isEmpty()) {
            ShowError(QStringLiteral("That TIFF has no tiled image levels, so it cannot be drawn as a map.") + "\n" +
                      QStringLiteral("It needs to be a tiled, pyramidal GeoTIFF in EPSG:3857."));
            return;
        }
        FGeoTiff = std::move(Map);
        TakeMapFile(AFile, QString(), QStringLiteral("geotiff"), Levels.first(), Levels.last());
        const TGeoTiffLevel &L = FGeoTiff->Levels().front();
        // The level's corners, in world pixels of its own zoom, are turned into degrees. Sorting
        // them with min and max makes west, east, south and north right whichever way an axis
        // runs.
        const double X1 = WorldXToLon(L.OriginWorldX, L.Zoom), X2 = WorldXToLon(L.OriginWorldX + L.Width, L.Zoom);
        const double Y1 = WorldYToLat(L.OriginWorldY, L.Zoom), Y2 = WorldYToLat(L.OriginWorldY + L.Height, L.Zoom);
        FHasBounds = true;
        FBoundsW = std::min(X1, X2);
        FBoundsE = std::max(X1, X2);
        FBoundsS = std::min(Y1, Y2);
        FBoundsN = std::max(Y1, Y2);
        SetMapInfo(QStringLiteral("%1  -  GeoTIFF, %2 levels, zoom %3..%4, EPSG:%5")
                       .arg(FMapName)
                       .arg(FGeoTiff->Levels().size())
                       .arg(FMinZoom)
                       .arg(FMaxZoom)
                       .arg(FGeoTiff->Epsg()),
                   false);
        StartView(8, true);
        MapOpened(AFile);
        return;
    }
    // Not a Web Mercator pyramid (or not readable as one): reprojected as a tile source.
    Map.reset();
    // The file is opened anew as a TGeoTiffSource. If that fails too, its reason is the one shown;
    // the reason from the first try is dropped.
    OpenTileSource(AFile);
}

void TMapForm::OpenTileSource(const QString &AFile)
{
    CloseMap();
    FMapName.clear();
    FMapFormat.clear();
    FHasBounds = false;
    QString Why;
    std::unique_ptr<TMapTileSource> Src;
    if (IsGeoPackageFile(AFile)) {
        // A GeoPackage with feature tables only is no map file; the operator is pointed to the
        // overlay setting and no map stays open.
        if (GpkgTileTables(AFile).isEmpty() && !GpkgFeatureTables(AFile).isEmpty()) {
            ShowWarning(QStringLiteral("This GeoPackage holds layers (points, lines, areas) but no map tiles.") + "\n\n" +
                        QStringLiteral("Choose it under Settings > Maps > Overlay layers to draw it over a map; as the map "
                                       "file itself it has nothing to show."));
            return;
        }
        Src = TGpkgTileSource::Create(AFile, QString(), Why);
    } else {
        Src = TGeoTiffSource::Create(AFile, Why);
    }
    if (!Src) {
        ShowError(QStringLiteral("That map file could not be used.") + "\n\n" + Why);
        return;
    }
    ShowTileSource(std::move(Src), AFile);
}

// Takes over the source. If it has no levels it is freed on return, and the tab is left without a
// map.
void TMapForm::ShowTileSource(std::unique_ptr<TMapTileSource> ASrc, const QString &AFile)
{
    CloseMap();
    FMapName.clear();
    FMapFormat.clear();
    FHasBounds = false;
    const QList<int> Levels = ASrc->ZoomLevels();
    if (Levels.isEmpty()) {
        ShowError(QStringLiteral("That map file has no image levels Kelvor can draw."));
        return;
    }
    FTileSrc = std::move(ASrc);
    TakeMapFile(AFile, QString(), QStringLiteral("source"), Levels.first(), Levels.last());
    // Bounds fills the four fields directly, and its result tells whether they count.
    FHasBounds = FTileSrc->Bounds(FBoundsW, FBoundsS, FBoundsE, FBoundsN);
    SetMapInfo(QStringLiteral("%1  -  %2, zoom %3..%4").arg(FMapName, FTileSrc->Description()).arg(FMinZoom).arg(FMaxZoom),
               false);
    // Without bounds the view stays where it was; MapOpened then still brings the zoom into the
    // map's levels.
    StartView(10, false);
    MapOpened(AFile);
}

// Lets go of the open source, whichever kind it is, with its path, cached tiles and base image.
// Name, format, levels and bounds are left to the caller.
void TMapForm::CloseMap()
{
    FMapPath.clear();
    FTileCache.clear();
    FBaseValid = false;
    FGeoTiff.reset();
    FTileSrc.reset();
    FMbTiles.reset();
}

bool TMapForm::HasMap() const
{
    // The openers call CloseMap before they set their own source, so not more than one of the
    // three is set at a time.
    return FMbTiles || FGeoTiff || FTileSrc;
}

bool TMapForm::MapBounds(double &AW, double &AS, double &AE, double &AN) const
{
    // Without bounds the four arguments are left untouched.
    if (!FHasBounds)
        return false;
    AW = FBoundsW, AS = FBoundsS, AE = FBoundsE, AN = FBoundsN;
    return true;
}

void TMapForm::LoadOverlay()
{
    const QString Path = ReadKelvorString(QStringLiteral("MapOverlayFile")).trimmed();
    // Skips the work if the path is unchanged and there is either no overlay wanted or one loaded.
    // An overlay that failed or was missing is tried again on the next call.
    if (Path.compare(FOverlayPath, Qt::CaseInsensitive) == 0 && (Path.isEmpty() || FOverlay))
        return;
    FOverlay.reset();
    FOverlayPath = Path;
    // A file that is not there leaves the tab without an overlay and without a message; only a
    // file that exists but cannot be read is reported.
    if (!Path.isEmpty() && QFileInfo(Path).isFile()) {
        QString Why;
        FOverlay = TGpkgVector::Create(Path, Why);
        if (!FOverlay)
            ShowError(QStringLiteral("The overlay layers could not be loaded.") + "\n\n" + Why);
        else if (!FOverlay->Skipped().isEmpty())
            ShowWarning(QStringLiteral("Some layers of the overlay could not be shown:") + "\n\n" +
                        FOverlay->Skipped().join(QLatin1Char('\n')));
    }
    UpdateOverlayInfo();
    InvalidateBase();
}

void TMapForm::UpdateOverlayInfo()
{
    QString Text = FMapInfoText;
    // FMapInfoText may already end with an overlay part from an earlier call, as ShowMapInfo
    // stores the full text. Cutting at the mark first keeps it from being added twice, and removes
    // it when the overlay is gone.
    const int Cut = Text.indexOf(QStringLiteral("  |  Overlay"));
    if (Cut >= 0)
        Text.truncate(Cut);
    if (FOverlay)
        Text += QStringLiteral("  |  Overlay: %1, %2 layer(s), %3 feature(s)")
                    .arg(QFileInfo(FOverlayPath).completeBaseName())
                    .arg(FOverlay->LayerCount())
                    .arg(FOverlay->FeatureCount());
    ShowMapInfo(Text);
}
