// The DF layer of the map tab: its paint, its panel in the side panel and its right-click menu.

#include "df/UDfLayer.h"

#include "df/UDfCenter.h"
#include "df/UDfSimulator.h"
#include "df/UDfTaskDlg.h"
#include "map/UMGRS.h"
#include "map/UMapDlg.h"
#include "net/UChatTypes.h"
#include "ui/UModernUI.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <cmath>

namespace {

QString Quoted(const QString &AText)
{
    return QStringLiteral("\"") + AText + QStringLiteral("\"");
}

// The n-th (from 1) target emitter's index in the full list, -1 when there is none.
int TargetIndex(const QVector<TSimEmitter> &AEmitters, int AN)
{
    // N goes up only for emitters with Target set, because the test before && skips the count for
    // the others. With targets at indexes 0 and 2, an AN of 2 gives 2 and an AN of 3 gives -1.
    int N = 0;
    for (int I = 0; I < AEmitters.size(); ++I)
        if (AEmitters[I].Target && ++N == AN)
            return I;
    return -1;
}

}  // namespace

// The controls have no Qt layout, so each new size has to place them again by hand. LayoutDfPanel
// may set a new height and so lead back here; it ends because the second pass finds the height
// already right.
void TDfPanelBox::resizeEvent(QResizeEvent *AEvent)
{
    QWidget::resizeEvent(AEvent);
    FLayer->LayoutDfPanel();
}

TDfPanelScroll::TDfPanelScroll(int AMinHeight, QWidget *AParent) : QScrollArea(AParent), FMinHeight(AMinHeight)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);  // the panel takes the width, its height is its own
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// Asks for the panel's full height, so the side panel shows all of it when there is room. The
// panel's height is set with setFixedHeight, which makes its minimum height the real one; before
// setWidget there is no panel and FMinHeight stands in.
QSize TDfPanelScroll::sizeHint() const
{
    const QWidget *Panel = widget();
    return QSize(QScrollArea::sizeHint().width(), Panel ? Panel->minimumHeight() : FMinHeight);
}

// Lets the area shrink to FMinHeight and scroll from there, but never claims more than the panel
// fills: with FMinHeight 120 a panel of 300 gives 120 and a panel of 90 gives 90.
QSize TDfPanelScroll::minimumSizeHint() const
{
    const QWidget *Panel = widget();
    return QSize(0, std::min(FMinHeight, Panel ? Panel->minimumHeight() : FMinHeight));
}

// Gives the tab's existing DF layer or adds a new one, so repeated calls leave a single layer on
// the tab. A null tab gives null.
TDfLayer *EnsureDfLayer(TMapForm *ATab)
{
    if (!ATab)
        return nullptr;
    if (TDfLayer *Layer = ATab->FindLayer<TDfLayer>())
        return Layer;
    auto *Layer = new TDfLayer(ATab);
    ATab->AddLayer(Layer);
    return Layer;
}

TDfLayer::TDfLayer(TMapForm *ATab) : TMapLayer(ATab, mloDirection), FDfOpt(DefaultDfOverlayOptions())
{
}

TDfLayer::~TDfLayer()
{
    // Runs first so that the centre has no callback into this layer while its controls are being
    // deleted. A second run after the tab has closed does nothing, as FDf is null by then.
    TabClosing();
    delete FDfPopup;
    delete FDfScroll;  // with the panel, unless the tab's controls went first
}

void TDfLayer::TabClosing()
{
    // The centre outlives the tab: it must never call into a closed one.
    if (FDf)
        FDf->RemoveListener(this);
    // A null FDf is the detached state: DfScene gives null, DfChanged and the click handlers
    // return early, and AttachDf accepts a centre again.
    FDf = nullptr;
}

int TDfLayer::Ppi() const
{
    return FormCurrentPPI(Tab());
}

QPointF TDfLayer::Project(double ALat, double ALon) const
{
    return View().LatLonToScreen(ALat, ALon);
}

// The centre's current scene, null while detached. Callers take it once and keep the reference for
// the whole method, so that everything they read comes from one scene and stays alive.
TDfSceneRef TDfLayer::DfScene() const
{
    return FDf ? FDf->Scene() : nullptr;
}

void TDfLayer::Paint(QPainter &ACv, const QRect &AView)
{
    // The local reference keeps the scene alive while the painter works with the bare pointer,
    // which is null when no centre is attached.
    const TDfSceneRef Scene = DfScene();
    DrawDfLayer(&ACv, AView, Scene.get(), [this](double ALat, double ALon) { return Project(ALat, ALon); }, FDfOpt,
                Ppi());
}

void TDfLayer::PaintOver(QPainter &ACv, const QRect &AView)
{
    const TDfSceneRef Scene = DfScene();
    // Bars laid over the map (a draft's bar) hide what is under them.
    QList<QRect> Covers;
    // Only direct children count, since their geometry is in the map widget's own coordinates, the
    // ones painted in. A child that is a window has its geometry in screen coordinates and is left
    // out.
    if (QWidget *Map = View().ViewWidget())
        for (QWidget *Bar : Map->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (Bar->isVisible() && !Bar->isWindow())
                Covers << Bar->geometry();
    QList<QRect> Drawn;
    DrawDfFixInfo(&ACv, AView, Scene.get(), [this](double ALat, double ALon) { return Project(ALat, ALon); }, FDfOpt,
                  Ppi(), View().LabelsDrawn(), Covers, &Drawn);
    // The boxes actually drawn are handed back to the view, so the fix information counts among
    // its labels.
    for (const QRect &Box : std::as_const(Drawn))
        View().NoteLabel(Box);
}

// True only when the menu was opened. It exists for moving simulated targets, so without a running
// simulation, or in the middle of a drag, the click is not taken.
bool TDfLayer::ContextMenu(int AX, int AY)
{
    const TDfSceneRef Scene = DfScene();
    if (View().Dragging() || !Scene || !Scene->Simulating)
        return false;
    return ShowDfPopup(AX, AY);
}

// ---- attaching and the panel

void TDfLayer::AttachDf(TDfCenter *ADf)
{
    if (!ADf || FDf)
        return;
    // The panel is built before the listener is added, so a notification finds its controls in
    // place. The closing call with a null sender then fills the panel and forces a redraw without
    // waiting for the centre to report a change.
    FDf = ADf;
    BuildDfPanel();
    FDf->AddListener(this, [this](TDfCenter *ASender) { DfChanged(ASender); });
    DfChanged(nullptr);
}

void TDfLayer::BuildDfPanel()
{
    // The panel is built once; attaching again after TabClosing uses the one already there.
    if (FDfPanel)
        return;
    TMapViewContext &T = View();
    FDfScroll = new TDfPanelScroll(T.Scaled(120), T.SidePanel());
    FDfScroll->setObjectName(QStringLiteral("DfScroll"));
    FDfPanel = new TDfPanelBox(this, FDfScroll);
    FDfPanel->setObjectName(QStringLiteral("DfPanel"));
    // Only a starting height, the one the layout has when nothing wraps. LayoutDfPanel replaces it
    // once the texts and fonts need more.
    FDfPanel->setFixedHeight(T.Scaled(300));

    FDfLblTitle = new QLabel(QStringLiteral("Direction finding"), FDfPanel);
    QFont Bold = FDfLblTitle->font();
    Bold.setBold(true);
    FDfLblTitle->setFont(Bold);

    FDfCmbTask = new QComboBox(FDfPanel);
    FDfCmbTask->setObjectName(QStringLiteral("DfCmbTask"));
    FDfCmbTask->setMaxVisibleItems(16);
    FDfCmbTask->setToolTip(QStringLiteral("The direction finding task shown on the map"));
    // The activated signal comes from the operator's choice only, not from setCurrentIndex, so
    // refilling the list does not select a task.
    QObject::connect(FDfCmbTask, &QComboBox::activated, this, [this](int AIndex) { DfTaskSelect(AIndex); });

    auto Button = [this](const QString &ACaption, const QString &AHint, void (TDfLayer::*AClick)()) {
        auto *B = new QPushButton(ACaption, FDfPanel);
        // Keeps Enter from pressing one of these buttons when the tab sits inside a dialog.
        B->setAutoDefault(false);
        if (!AHint.isEmpty())
            B->setToolTip(AHint);
        QObject::connect(B, &QPushButton::clicked, this, [this, AClick] { (this->*AClick)(); });
        return B;
    };
    FDfBtnSim = Button(QStringLiteral("Start simulator"),
                       QStringLiteral("A practice scene around the middle of the map: simulated transmitters, your "
                                      "vehicle driving, and two helper stations"),
                       &TDfLayer::DfSimulatorClick);
    FDfBtnNewTask = Button(QStringLiteral("New task..."),
                           QStringLiteral("Send a direction finding job (a frequency) to the DF stations; their "
                                          "bearings come back here and are combined into a fix"),
                           &TDfLayer::DfNewTaskClick);
    FDfBtnStopTask = Button(QStringLiteral("Stop task"), QString(), &TDfLayer::DfStopTaskClick);
    FDfBtnClear = Button(QStringLiteral("Clear"),
                         QStringLiteral("Forget the measurements of this task and start the fix again"),
                         &TDfLayer::DfClearClick);
    FDfBtnCentreFix = Button(QStringLiteral("Centre on fix"), QString(), &TDfLayer::CentreOnDfFix);

    auto Check = [this](const QString &ACaption, bool AOn) {
        auto *C = new QCheckBox(ACaption, FDfPanel);
        C->setChecked(AOn);
        // Connected to clicked rather than toggled, so setting a box from code does not run the
        // handler.
        QObject::connect(C, &QCheckBox::clicked, this, [this] { DfLayerBoxClick(); });
        return C;
    };
    FDfChkBearings = Check(QStringLiteral("Bearings"), FDfOpt.ShowBearings);
    FDfChkHeat = Check(QStringLiteral("Probability area"), FDfOpt.ShowHeat);
    FDfChkLevels = Check(QStringLiteral("Signal dots"), FDfOpt.ShowLevels);
    FDfChkTruth = Check(QStringLiteral("Simulated truth"), FDfOpt.ShowTruth);
    FDfChkTruth->setToolTip(QStringLiteral("Simulator only: show where the simulated transmitters really are"));

    auto Text = [this] {
        auto *L = new QLabel(FDfPanel);
        L->setWordWrap(true);
        // Plain text keeps Qt from reading markup into what the labels show, such as a reason that
        // contains angle brackets.
        L->setTextFormat(Qt::PlainText);
        L->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return L;
    };
    FDfLblFix = Text();
    FDfLblFix->setObjectName(QStringLiteral("DfLblFix"));
    // This label has to stay the last control created: LayoutDfPanel and RefreshDfFixText take its
    // presence as the sign that all the others exist, and a resize can arrive while the panel is
    // still being built.
    FDfLblHeading = Text();
    FDfLblHeading->setObjectName(QStringLiteral("DfLblHeading"));

    // From here the scroll area owns the panel, so deleting FDfScroll also deletes the panel and
    // its controls.
    FDfScroll->setWidget(FDfPanel);
    FDfScroll->setMaximumHeight(FDfPanel->height());
    T.AddToSidePanel(FDfScroll);
    LayoutDfPanel();
}

namespace {

// Places one row of buttons at AY across AWidth from AX: in the given widths when every caption
// fits them, else each as wide as its caption needs plus a share of what is left, wrapping onto a
// further row when even that does not fit (Linux fonts are wider than the ones the layout was
// drawn for). Gives the y below the last row used.
int PlaceButtonRow(const QList<QPushButton *> &AButtons, const QList<int> &AWidths, int AX, int AY, int AWidth,
                   int AGap, int AHeight, int ARowStep)
{
    // The given widths are used only if every caption fits; one that is too wide sends the whole
    // row to the second way of placing.
    bool Fits = true;
    for (int I = 0; I < AButtons.size(); ++I)
        Fits = Fits && AButtons[I]->sizeHint().width() <= AWidths[I];
    if (Fits) {
        int X = AX;
        for (int I = 0; I < AButtons.size(); ++I) {
            AButtons[I]->setGeometry(X, AY, AWidths[I], AHeight);
            X += AWidths[I] + AGap;
        }
        return AY + ARowStep;
    }
    int Y = AY;
    for (int First = 0; First < AButtons.size();) {
        // Takes as many buttons as fit beside each other, always at least one. With a width of
        // 200, a gap of 4 and captions needing 90, 80 and 60, the first two use 174; the third
        // would make 238, so it goes to the next row.
        int Last = First;
        int Used = AButtons[First]->sizeHint().width();
        while (Last + 1 < AButtons.size() && Used + AGap + AButtons[Last + 1]->sizeHint().width() <= AWidth)
            Used += AGap + AButtons[++Last]->sizeHint().width();
        const int Count = Last - First + 1;
        const int Spare = std::max(0, AWidth - Used);
        int X = AX;
        for (int I = First; I <= Last; ++I) {
            // The spare width is shared out equally and the last button takes the remainder, so
            // the row ends flush. In a row of 200 with 174 used, the spare 26 gives 13 to each of
            // two buttons: 103 + 4 + 93 = 200.
            const int Extra = Spare / Count + (I == Last ? Spare % Count : 0);
            // A single caption wider than the row has no spare to share and is cut to the row's
            // width.
            const int W = std::min(AButtons[I]->sizeHint().width() + Extra, AWidth);
            AButtons[I]->setGeometry(X, Y, W, AHeight);
            X += W + AGap;
        }
        Y += ARowStep;
        First = Last + 1;
    }
    return Y;
}

} // namespace

void TDfLayer::LayoutDfPanel()
{
    // Resizes can come before all the controls exist; BuildDfPanel lays out once more when it is
    // done.
    if (!FDfPanel || !FDfLblHeading)
        return;
    TMapViewContext &T = View();
    auto S = [&T](int APx) { return T.Scaled(APx); };
    const int W = FDfPanel->width();
    const int M = S(6), G = S(4);
    const int Inner = W - 2 * M;
    FDfLblTitle->setGeometry(M, M, Inner, S(18));
    FDfCmbTask->setGeometry(M, S(26), Inner, S(23));
    // Three equal columns with two gaps. In the first row the second button spans two columns and
    // the gap between them: for an inner width of 200 and a gap of 4, B is 64 and the wide button
    // 132, and 64 + 4 + 132 is 200 again.
    const int B = (Inner - 2 * G) / 3;
    int Y = PlaceButtonRow({FDfBtnSim, FDfBtnNewTask}, {B, G + 2 * B}, M, S(56), Inner, G, S(26), S(30));
    // Starts where the first row ended. Unscaled, two rows of 30 from 56 end at 116, the figure
    // the shift below is measured from; if one row wraps, Y is 146 and all that follows moves down
    // by 30.
    Y = PlaceButtonRow({FDfBtnStopTask, FDfBtnClear, FDfBtnCentreFix}, {B, B, B}, M, Y, Inner, G, S(26), S(30));
    // Below the buttons everything keeps its distances; rows the buttons had to add push it down.
    int Shift = Y - S(116);
    const int C = (Inner - G) / 2;
    const QList<QCheckBox *> Boxes = {FDfChkBearings, FDfChkHeat, FDfChkLevels, FDfChkTruth};
    // One box that is too wide for half the panel puts all four on rows of their own, so the
    // columns never mix.
    if (std::all_of(Boxes.begin(), Boxes.end(), [C](const QCheckBox *B) { return B->sizeHint().width() <= C; })) {
        FDfChkBearings->setGeometry(M, S(120) + Shift, C, S(19));
        FDfChkHeat->setGeometry(M + C + G, S(120) + Shift, C, S(19));
        FDfChkLevels->setGeometry(M, S(141) + Shift, C, S(19));
        FDfChkTruth->setGeometry(M + C + G, S(141) + Shift, C, S(19));
    } else {
        // Too narrow for two a row: one a row, the rest moves down by the two rows added.
        for (int I = 0; I < Boxes.size(); ++I)
            Boxes[I]->setGeometry(M, S(120) + Shift + I * S(21), Inner, S(19));
        Shift += 2 * S(21);
    }
    // The fix text takes the lines it needs (a long position or reason wraps), the rest moves down.
    const int FixH = std::max(S(96), FDfLblFix->heightForWidth(Inner));
    // What the fix text needs beyond its basic 96 moves the heading label down and makes the panel
    // taller. Unscaled, a text 120 high gives 24 and, with nothing else shifted, a panel of 324
    // instead of 300.
    const int FixShift = FixH - S(96);
    FDfLblFix->setGeometry(M, S(166) + Shift, Inner, FixH);
    const int NorthH = std::max(S(32), FDfLblHeading->heightForWidth(Inner));
    FDfLblHeading->setGeometry(M, S(264) + Shift + FixShift, Inner, NorthH);
    const int Height = S(300) + Shift + FixShift + NorthH - S(32);
    // Needed to end the recursion: setFixedHeight resizes the panel, whose resizeEvent calls this
    // method again. It comes after the placing, because a change of width alone must still move
    // the controls.
    if (FDfPanel->minimumHeight() == Height)
        return;
    FDfPanel->setFixedHeight(Height);
    if (FDfScroll) {
        // The scroll area's limit has to follow the panel, and updateGeometry makes the side panel
        // ask for its size hints again.
        FDfScroll->setMaximumHeight(Height);
        FDfScroll->updateGeometry();
    }
}

// ---- the listener

void TDfLayer::DfChanged(TDfCenter *ASender)
{
    if (!FDf)
        return;
    const TDfSceneRef Scene = FDf->Scene();
    RefreshDfTasks();
    RefreshDfFixText();
    // A null sender means that this layer calls for itself and wants a redraw in any case. A
    // notification from the centre redraws the map only when the scene's version has changed,
    // while the panel is refreshed each time.
    if (!ASender || Scene->Version != FDfShownVersion) {
        FDfShownVersion = Scene->Version;
        ++FDfRepaints;
        View().RedrawOverlays();
    }
}

bool TDfLayer::ShownDfTask(TDfTask &ATask) const
{
    const TDfSceneRef Scene = DfScene();
    if (!Scene || !Scene->HasShown)
        return false;
    // A copy, so that the caller can hold the task across a question to the operator while the
    // centre moves on to another scene. When the result is false, ATask is left as it was.
    ATask = Scene->Shown;
    return true;
}

namespace {

// Whether the task list would show the same entries for both.
bool SameListing(const QList<TDfTask> &A, const QList<TDfTask> &B)
{
    // With both end iterators given, lists of different length compare as unequal. The fields are
    // those that the entry texts and the order of ids are made from, so new measurements alone do
    // not refill the list.
    return std::equal(A.begin(), A.end(), B.begin(), B.end(), [](const TDfTask &X, const TDfTask &Y) {
        return X.Id == Y.Id && X.Name == Y.Name && X.CentreHz == Y.CentreHz && X.Active == Y.Active &&
               X.OwnerGuid == Y.OwnerGuid && X.OwnerName == Y.OwnerName && X.CreatedMs == Y.CreatedMs;
    });
}

}  // namespace

void TDfLayer::RefreshDfTasks()
{
    const TDfSceneRef Scene = DfScene();
    if (!Scene || !FDfCmbTask)
        return;
    const QList<TDfTask> &Tasks = Scene->Tasks;
    const QString &Selected = Scene->SelectedTaskId;
    // Nothing has been listed before the first run, so that one always fills the box. Later the
    // box is rebuilt only when an entry or the selection differs, which spares it a rebuild at
    // every notification.
    if (FDfListedTasks && SameListing(*FDfListedTasks, Tasks) && FDfListedSelected == Selected)
        return;
    // Refilling an open list would change the entries under the operator's pointer. FDfListedTasks
    // is left alone too, so the next comparison still sees the difference.
    const bool Dropped = FDfListDroppedForTest || (FDfCmbTask->view() && FDfCmbTask->view()->isVisible());
    if (Dropped)
        return;  // what is listed stays old: the next notification refills the list
    FDfListedTasks = Tasks;
    FDfListedSelected = Selected;
    // While this is set, DfTaskSelect ignores what the box reports, as the box and FDfTaskIds do
    // not match until both are filled.
    FDfUpdating = true;
    FDfCmbTask->clear();
    FDfTaskIds.clear();
    FDfCmbTask->addItem(Tasks.isEmpty() ? QStringLiteral("(no tasks yet)") : QStringLiteral("(no task shown)"));
    FDfTaskIds << QString();
    int Index = 0;
    const QStringList Texts = DfTaskEntries(Tasks, FDf->MyGuid());
    for (int I = 0; I < Tasks.size(); ++I) {
        const TDfTask &Task = Tasks[I];
        FDfCmbTask->addItem(Texts.value(I));
        FDfTaskIds << Task.Id;
        // Ids are compared without regard to case. If the selected task is not in the list, Index
        // stays 0 and the box says that no task is shown.
        if (!Selected.isEmpty() && Task.Id.compare(Selected, Qt::CaseInsensitive) == 0)
            Index = FDfTaskIds.size() - 1;
    }
    FDfCmbTask->setCurrentIndex(Index);
    FDfUpdating = false;
}

// Builds one text per task in the order of ATasks, which RefreshDfTasks relies on to match rows
// with ids. The title and any foreign owner come first, then a start time where texts are alike,
// and the stopped mark last.
QStringList DfTaskEntries(const QList<TDfTask> &ATasks, const QString &AMyGuid)
{
    const auto Own = [&AMyGuid](const TDfTask &ATask) {
        return ATask.OwnerGuid.compare(AMyGuid, Qt::CaseInsensitive) == 0;
    };
    QStringList Texts;
    for (const TDfTask &Task : ATasks) {
        QString Text = DfTaskTitle(Task);
        if (!Own(Task)) {
            // The owner's name falls back to its id, and to a general wording when nothing is left
            // after CleanName.
            const QString Owner = CleanName(Task.OwnerName.isEmpty() ? Task.OwnerGuid : Task.OwnerName);
            Text += QStringLiteral("  from ") + (Owner.isEmpty() ? QStringLiteral("another station") : Owner);
        }
        Texts << Text;
    }
    // Entries that still read alike (one station's tasks of one name and frequency) say when each
    // one was started.
    for (int I = 0; I < Texts.size(); ++I)
        if (Texts.count(Texts[I]) > 1) {
            // Has to be a copy: the first pass of the inner loop changes Texts[I] itself, and a
            // reference would then no longer match the later entries.
            const QString Same = Texts[I];
            for (int J = I; J < Texts.size(); ++J)
                if (Texts[J] == Same)
                    Texts[J] += QStringLiteral("  started ") +
                                QDateTime::fromMSecsSinceEpoch(ATasks[J].CreatedMs).toLocalTime().toString(
                                    QStringLiteral("HH:mm:ss"));
        }
    // Added after the search for equal texts, so a running and a stopped task that otherwise read
    // alike both get their start time.
    for (int I = 0; I < Texts.size(); ++I)
        if (!ATasks[I].Active)
            Texts[I] += QStringLiteral("  (stopped)");
    return Texts;
}

QString DfNorthLine(const TDfHeading &AHeading)
{
    // The centre's "No north: <why>" reads as a doubled word behind the label's own "North:".
    static const QString NoNorth = QStringLiteral("No north: ");
    // "No north: no compass" becomes "North: unknown - no compass"; any other text just gets the
    // label put in front.
    if (AHeading.Text.startsWith(NoNorth))
        return QStringLiteral("North: unknown - ") + AHeading.Text.mid(NoNorth.size());
    return QStringLiteral("North: ") + AHeading.Text;
}

QColor DfWarningColour(const QColor &ABack)
{
    // Dark red where it reads (light panels), lightened as far as 4.5:1 asks on dark ones.
    return ToQColor(ReadableAt(RgbColor(0xC0, 0x00, 0x00), {FromQColor(ABack)}, 4.5));
}

QString TDfLayer::DfFixText() const
{
    const TDfSceneRef Scene = DfScene();
    if (!Scene || !Scene->HasShown)
        return QStringLiteral("No task shown. Start one with New task, or choose one above when another station "
                              "has started one.");
    // References into the scene, valid because Scene is held until the method returns.
    const TDfTask &Task = Scene->Shown;
    const TDfFix &Fix = Scene->ShownFix;
    QStringList Lines;
    if (Fix.Valid) {
        QString Head = QStringLiteral("Fix from ") + MethodText(Fix.Method);
        if (Fix.Simulated)
            Head += QStringLiteral(" (SIMULATED)");
        Lines << Head;
        Lines << (View().ShowsMgrs() ? FormatMgrs(Fix.Lat, Fix.Lon, 5)
                               : QString::asprintf("%.5f, %.5f", Fix.Lat, Fix.Lon));  // always a point
        Lines << QString::asprintf("+/- %d m (95%%), %d m across", int(std::lround(Fix.MajorM)),
                                   int(std::lround(Fix.MinorM)));
        Lines << QString::asprintf("%d station(s), %d measurement(s)", Fix.StationsUsed, Fix.ObsUsed);
        QStringList Rms;
        // Only the scatter of the kinds of measurement the method used is given; a combined fix
        // lists both.
        if (Fix.Method == dfmBearings || Fix.Method == dfmCombined)
            Rms << QString::asprintf("bearings %.1f deg", Fix.RmsBearingDeg);
        if (Fix.Method == dfmLevel || Fix.Method == dfmCombined)
            Rms << QString::asprintf("levels %.1f dB", Fix.RmsLevelDb);
        Lines << QStringLiteral("Scatter (RMS): ") + Rms.join(QStringLiteral(", "));
        if (Scene->HasOwnPosition) {
            const double Lat = Scene->OwnLat, Lon = Scene->OwnLon;
            Lines << QStringLiteral("From here: ") +
                         FormatBearing(BearingDegrees(Lat, Lon, Fix.Lat, Fix.Lon), Lat, Lon, Scene->Settings) +
                         QStringLiteral(", ") + FormatDistance(DistanceMeters(Lat, Lon, Fix.Lat, Fix.Lon));
        }
    } else {
        Lines << (Fix.Why.isEmpty() ? QStringLiteral("No fix yet.") : QStringLiteral("No fix yet: ") + Fix.Why);
        Lines << QString::asprintf("%d measurement(s) so far on %s", int(Scene->ShownObs.size()),
                                   qUtf8Printable(FormatFrequency(Task.CentreHz)));
        // Without this the operator could wait for a fix that the simulation cannot deliver on the
        // chosen frequency.
        if (Scene->Simulating && !Scene->SimReachesShown) {
            // Nothing simulated sends there: say so, and where the targets are.
            QStringList On;
            // Only enabled targets are named. When there are none, the sentence ends without a
            // list.
            for (const TSimEmitter &E : Scene->SimEmitters)
                if (E.Target && E.Enabled)
                    On << FormatFrequency(E.FreqHz);
            Lines << QStringLiteral("No simulated transmitter sends in this band") +
                         (On.isEmpty() ? QStringLiteral(".")
                                       : QStringLiteral("; the simulated targets are on ") +
                                             On.join(QStringLiteral(", ")) + QLatin1Char('.'));
        }
        if (!Task.Active)
            Lines << QStringLiteral("This task has been stopped.");
    }
    // Lines end in CR LF here; RefreshDfFixText turns them into LF for the label.
    return Lines.join(QStringLiteral("\r\n"));
}

void TDfLayer::SchemeChanged()
{
    // The warning colour of the heading is worked out from the panel's background, so it has to be
    // chosen anew when the scheme changes.
    RefreshDfFixText();
}

void TDfLayer::RefreshDfFixText()
{
    const TDfSceneRef Scene = DfScene();
    if (!Scene || !FDfPanel || !FDfLblHeading)  // the heading label is the panel's last control
        return;
    const bool Sim = Scene->Simulating;
    FDfBtnSim->setText(Sim ? QStringLiteral("Stop simulator") : QStringLiteral("Start simulator"));
    FDfChkTruth->setEnabled(Sim);
    const bool Shown = Scene->HasShown;
    // Stopping is offered only while the shown task is active and measured at this station;
    // clearing needs no more than a shown task.
    FDfBtnStopTask->setEnabled(Shown && Scene->Shown.Active && Scene->ShownMeasuredHere);
    FDfBtnClear->setEnabled(Shown);
    FDfBtnCentreFix->setEnabled(Shown && Scene->ShownFix.Valid);
    // A QLabel breaks lines at LF; the CR of the line ends stays out of the shown text.
    const QString FixText = DfFixText().replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const TDfHeading &Heading = Scene->Heading;
    const QString North = DfNorthLine(Heading);
    // The comparison spares a layout at each notification, as most of the cost lies in measuring
    // and placing the controls.
    if (FixText != FDfLblFix->text() || North != FDfLblHeading->text()) {
        FDfLblFix->setText(FixText);
        FDfLblHeading->setText(North);
        LayoutDfPanel();  // either may take more lines
    }
    // Only a warning colour is the label's own; every other colour follows the panel, which the
    // scheme sets (SchemeChanged comes again then). It is a style sheet of the label's own: under
    // the application's style sheet a palette set on a polished label goes back to the one it had
    // when polished as soon as it is polished again (the tab embedded in the window, a new scheme).
    const QString Sheet =
        Heading.Valid ? QString()
                      : QStringLiteral("QLabel { color: %1; }")
                            .arg(DfWarningColour(FDfPanel->palette().color(QPalette::Window)).name());
    // Setting a style sheet makes Qt polish the label again, so it is done only on a change. An
    // empty sheet takes the warning colour away once the heading is valid.
    if (FDfLblHeading->styleSheet() != Sheet)
        FDfLblHeading->setStyleSheet(Sheet);
}

// ---- the operator's actions

void TDfLayer::DfTaskSelect(int AIndex)
{
    if (FDfUpdating || !FDf || AIndex < 0 || AIndex >= FDfTaskIds.size())
        return;
    // The selection goes to the centre first, since the text and the redraw both read the scene it
    // gives afterwards. Row 0 passes an empty id.
    FDf->SetSelectedTaskId(FDfTaskIds[AIndex]);
    RefreshDfFixText();
    View().RedrawOverlays();
}

void TDfLayer::DfSimulatorClick()
{
    if (!FDf)
        return;
    if (FDf->Simulating()) {
        FDf->StopSimulation();
    } else {
        double Lat = View().CentreLat(), Lon = View().CentreLon();
        // A centre of exactly 0, 0 counts as a map without a place. The station's own position is
        // tried next, and a fixed point is used if there is none.
        if (Lat == 0 && Lon == 0) {
            if (!View().OwnPosition(Lat, Lon)) {
                Lat = 52.09;
                Lon = 5.12;
            }
        }
        FDf->StartSimulation(Lat, Lon);
    }
    DfChanged(nullptr);
}

void TDfLayer::DfNewTaskClick()
{
    if (!FDf)
        return;
    TDfNewTaskEntries Entries;
    if (!RunNewDfTaskDialog(Tab(), Entries))
        return;
    // FDf is tested again because the tab can close while the dialog is open, and TabClosing then
    // clears it.
    const QString Id = FDf ? FDf->CreateTask(Entries.Name, Entries.CentreHz, Entries.BandwidthHz, Entries.Demod)
                           : QString();
    if (Id.isEmpty() || !FDf)
        return;  // the centre is shutting down
    // Selects the new task so that it is shown at once; the refresh after it reads the scene with
    // that selection.
    FDf->SetSelectedTaskId(Id);
    DfChanged(nullptr);
}

void TDfLayer::DfStopTaskClick()
{
    // Holds a copy of the task shown when the button was pressed. The answer therefore applies to
    // the task named in the question, even if another one is shown by then.
    TDfTask Task;
    if (!ShownDfTask(Task))
        return;
    if (!AskYesNo(QStringLiteral("Stop direction finding on ") + Quoted(Task.Name) + QStringLiteral(" (") +
                  FormatFrequency(Task.CentreHz) + QStringLiteral(")?\n\nA task you started stops on every station. ") +
                  QStringLiteral("A task from another station only stops being measured here.")))
        return;
    if (!FDf)
        return;  // the tab closed meanwhile
    FDf->StopTask(Task.Id);
    DfChanged(nullptr);
}

void TDfLayer::DfClearClick()
{
    TDfTask Task;
    if (!ShownDfTask(Task))
        return;
    if (!AskYesNo(QStringLiteral("Forget every measurement of ") + Quoted(Task.Name) +
                  QStringLiteral(" on this station?\n\nThe fix starts again from nothing.")))
        return;
    // The tab may have closed while the question was open, just as when stopping a task.
    if (!FDf)
        return;
    FDf->ClearObservations(Task.Id);
    DfChanged(nullptr);
}

// Picks the last level at which the fix's 95% circle, 2 * AMajorM across, fits in a third of the
// view's shorter side. ALevels has to run from far to near for that to be the closest one. If none
// fits the first level is used, and without levels the zoom stays.
int TDfLayer::DfFixZoom(const QList<int> &ALevels, int AZoom, double AMpp, double AMajorM, int AViewW, int AViewH)
{
    if (ALevels.isEmpty())
        return AZoom;
    const double S = std::min(AViewW, AViewH) / 3.0;
    int Level = ALevels.first();
    for (int L : ALevels) {
        // Metres per pixel halve with each level up. In a view of 900 by 600 the limit is 200
        // pixels; with AZoom 12, 20 m per pixel and AMajorM 500, level 14 has 5 m per pixel and
        // gives exactly 200, while level 15 gives 400, so 14 is taken.
        const double Scale = double(std::pow(2.0f, float(AZoom - L)));
        if (2 * AMajorM / (AMpp * Scale) <= S)
            Level = L;
    }
    return Level;
}

void TDfLayer::CentreOnDfFix()
{
    const TDfSceneRef Scene = DfScene();
    if (!Scene || !Scene->HasShown) {
        ShowInfo(QStringLiteral("Choose a direction finding task first."));
        return;
    }
    const TDfTask &Task = Scene->Shown;
    const TDfFix &Fix = Scene->ShownFix;
    if (!Fix.Valid) {
        QString Text = QStringLiteral("There is no fix for ") + Quoted(Task.Name) + QStringLiteral(" yet.");
        if (!Fix.Why.isEmpty())
            Text += QStringLiteral("\n\n") + Fix.Why;
        ShowInfo(Text);
        return;
    }
    // Copied out so that the callback carries just the number and does not depend on the scene's
    // lifetime.
    const double MajorM = Fix.MajorM;
    View().CentreOn(Fix.Lat, Fix.Lon, [MajorM](const QList<int> &AZooms, int AZoom, double AMetresPerPixel, int AW, int AH) {
        return DfFixZoom(AZooms, AZoom, AMetresPerPixel, MajorM, AW, AH);
    });
}

void TDfLayer::DfLayerBoxClick()
{
    if (!FDfPanel)
        return;
    // All four boxes are read whichever was clicked, so one handler serves them all. The next
    // paint takes its options from FDfOpt.
    FDfOpt.ShowBearings = FDfChkBearings->isChecked();
    FDfOpt.ShowHeat = FDfChkHeat->isChecked();
    FDfOpt.ShowLevels = FDfChkLevels->isChecked();
    FDfOpt.ShowTruth = FDfChkTruth->isChecked();
    View().RedrawOverlays();
}

bool TDfLayer::ShowDfPopup(int AX, int AY)
{
    const TDfSceneRef Scene = DfScene();
    if (!Scene || !Scene->Simulating)
        return false;
    TMapViewContext &T = View();
    // The clicked place is stored as a position on the ground now, because the choice comes later
    // and the map may have moved under the menu by then.
    T.ScreenToLatLon(AX, AY, FDfPopupLat, FDfPopupLon);
    if (!FDfPopup) {
        FDfPopup = new QMenu(Tab());
        FDfPopup->setObjectName(QStringLiteral("DfPopup"));
    }
    // The menu is kept and filled anew each time. Clearing deletes the actions it owns, and their
    // connections go with them.
    FDfPopup->clear();
    int N = 0;
    for (const TSimEmitter &E : Scene->SimEmitters) {
        if (!E.Target)
            continue;
        // Counts in the same way as TargetIndex, so the number in the caption and in the item's
        // data finds the same emitter again. Disabled targets are counted in both places.
        ++N;
        QAction *Item = FDfPopup->addAction(QString::asprintf("Move simulated target %d here", N));
        Item->setData(N);
        QObject::connect(Item, &QAction::triggered, this, [this, Item] { MoveSimTargetClick(Item); });
    }
    if (N > 0)
        FDfPopup->addSeparator();
    QAction *Centre = FDfPopup->addAction(QStringLiteral("Centre on fix"));
    Centre->setEnabled(Scene->HasShown && Scene->ShownFix.Valid);
    QObject::connect(Centre, &QAction::triggered, this, [this] { CentreOnDfFix(); });
    // Unlike exec, popup returns at once, so the handlers run after this method has ended and must
    // check the state afresh.
    FDfPopup->popup(T.ViewWidget()->mapToGlobal(QPoint(AX, AY)));
    return true;
}

void TDfLayer::MoveSimTargetClick(QObject *ASender)
{
    auto *Item = qobject_cast<QAction *>(ASender);
    const TDfSceneRef Scene = DfScene();
    // The simulation may have stopped while the menu was open. A scene also proves that FDf is
    // set, as DfScene gives null without it.
    if (!Item || !Scene || !Scene->Simulating)
        return;
    // Turns the menu's number into an index in the full list: with a target, a non-target and
    // another target, number 2 becomes index 2. A number that no longer exists gives -1 and
    // nothing moves.
    const int Index = TargetIndex(Scene->SimEmitters, Item->data().toInt());
    if (Index < 0)
        return;
    FDf->MoveSimTarget(Index, FDfPopupLat, FDfPopupLon);
    View().RedrawOverlays();
}
