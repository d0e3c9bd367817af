// The DF layer's panel, right-click menu and new-task dialog on the map tab, offscreen, around a
// DF centre without an engine; dialogs and questions answered from inside their event loops.

#include "df/UDfCenter.h"
#include "df/UDfLayer.h"
#include "df/UDfSimulator.h"
#include "df/UDfTaskDlg.h"
#include "link/ULinkContacts.h"
#include "link/UMapContacts.h"
#include "tests/df/DfFramePixels.h"
#include "tests/df/DfGivenFix.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/WaitFor.h"
#include "tests/map/MapTabKit.h"
#include "tests/support/Screenshot.h"
#include "tests/support/WhenModalShows.h"
#include "tests/support/MenuCaption.h"
#include "ui/UModernUI.h"
#include "ui/UModernUIDraw.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <cmath>

namespace {

class DfPanelTest : public MapTabTest
{
protected:
    void SetUp() override
    {
        MapTabTest::SetUp();
        FDf = std::make_unique<TDfCenter>(FEngine.get(), QString());  // a stopped engine: nothing is sent
    }
    void TearDown() override
    {
        MapTabTest::TearDown();  // the tab first: it lets go of the centre
        if (FDf)
            FDf->Shutdown();
        FDf.reset();
    }
    TDfLayer *MakeLayer(int AW = 600, int AH = 400)
    {
        MakeForm(AW, AH);
        TDfLayer *Layer = EnsureDfLayer(FForm);
        Layer->AttachDf(FDf.get());
        return Layer;
    }
    QStringList Entries(TDfLayer *ALayer) const
    {
        QStringList List;
        for (int I = 0; I < ALayer->FDfCmbTask->count(); ++I)
            List << ALayer->FDfCmbTask->itemText(I);
        return List;
    }
    // The text of a message box, then OK.
    static std::function<void(QDialog *)> Note(QString &AText)
    {
        return [&AText](QDialog *ABox) {
            if (auto *Msg = dynamic_cast<TAppMsgForm *>(ABox))
                AText = Msg->Text();
            ABox->done(mrOk);
        };
    }
    std::unique_ptr<TDfCenter> FDf;
};

void Fill(QDialog *ABox, const QString &AFreq, const QString &ABw, const QString &AName = QString())
{
    auto *Dlg = dynamic_cast<TDfTaskDlg *>(ABox);
    ASSERT_NE(Dlg, nullptr);
    Dlg->edtFreq->setText(AFreq);
    Dlg->edtBandwidth->setText(ABw);
    if (!AName.isNull())
        Dlg->edtName->setText(AName);
    ABox->done(mrOk);
}

}  // namespace

TEST_F(DfPanelTest, AttachingTwiceChangesNothingAndOnlyAChangedPictureRepaints)
{
    TDfLayer *Layer = MakeLayer();
    QWidget *Panel = Layer->FDfPanel;
    const int Repaints = Layer->FDfRepaints;
    EXPECT_EQ(Repaints, 1);  // the first call of its own
    TDfCenter Other(nullptr, QString());
    Layer->AttachDf(&Other);
    EXPECT_EQ(Layer->FDf, FDf.get());
    EXPECT_EQ(Layer->FDfPanel, Panel);
    Other.Shutdown();

    FDf->NotifyListeners();  // nothing changed
    EXPECT_EQ(Layer->FDfRepaints, Repaints);
    FDf->CreateTask("Alpha", 145500000, 12500, ddFM);
    FDf->NotifyListeners();
    EXPECT_EQ(Layer->FDfRepaints, Repaints + 1);
    FDf->NotifyListeners();
    EXPECT_EQ(Layer->FDfRepaints, Repaints + 1);
    Layer->DfChanged(nullptr);  // a call of our own always repaints
    EXPECT_EQ(Layer->FDfRepaints, Repaints + 2);
}

TEST_F(DfPanelTest, TheTaskListItsStoppedTextsAndItsPauseWhileDroppedDown)
{
    TDfLayer *Layer = MakeLayer();
    EXPECT_EQ(Entries(Layer), QStringList{"(no tasks yet)"});
    EXPECT_TRUE(Layer->FDfLblFix->text().startsWith("No task shown."));
    EXPECT_FALSE(Layer->FDfBtnClear->isEnabled());

    const QString Id = FDf->CreateTask("Alpha", 145500000, 12500, ddFM);
    FDf->SetSelectedTaskId(Id);
    FDf->NotifyListeners();
    EXPECT_EQ(Entries(Layer), (QStringList{"(no task shown)", "Alpha  " + FormatFrequency(145500000)}));
    EXPECT_EQ(Layer->FDfCmbTask->currentIndex(), 1);
    EXPECT_TRUE(Layer->FDfBtnStopTask->isEnabled());
    EXPECT_FALSE(Layer->FDfBtnCentreFix->isEnabled());
    EXPECT_TRUE(Layer->FDfLblFix->text().contains("0 measurement(s) so far on " + FormatFrequency(145500000)));

    FDf->StopTask(Id);
    FDf->NotifyListeners();
    EXPECT_EQ(Entries(Layer)[1], "Alpha  " + FormatFrequency(145500000) + "  (stopped)");
    EXPECT_TRUE(Layer->FDfLblFix->text().endsWith("This task has been stopped."));
    EXPECT_FALSE(Layer->FDfBtnStopTask->isEnabled());

    // Dropped down: not refilled; it catches up at the next notification after.
    Layer->FDfListDroppedForTest = true;
    FDf->CreateTask("Bravo", 156800000, 12500, ddFM);
    FDf->NotifyListeners();
    EXPECT_EQ(Entries(Layer).size(), 2);
    Layer->FDfListDroppedForTest = false;
    FDf->NotifyListeners();
    EXPECT_EQ(Entries(Layer).size(), 3);

    // "(no task shown)" clears the selection.
    Layer->DfTaskSelect(0);
    EXPECT_TRUE(FDf->SelectedTaskId().isEmpty());
    EXPECT_TRUE(Layer->FDfLblFix->text().startsWith("No task shown."));
}

// The north line: one "North:" (a missing north says "unknown" and why), and the warning red
// reads at 4.5:1 or better on a dark panel as on a light one, worked out again when the scheme
// changes the panel's colours.
// A task named after its frequency (the name the centre gives a task without one) lists the
// frequency once; a named one gets it behind its name.
TEST_F(DfPanelTest, ATaskNamedAfterItsFrequencyListsItOnce)
{
    TDfLayer *Layer = MakeLayer();
    FDf->CreateTask(QString(), 433000000, 12500, ddFM);
    FDf->CreateTask("Repeater north", 145500000, 12500, ddFM);
    FDf->CreateTask("Target 433.000 MHz", 446000000, 12500, ddFM);  // named so by hand, for another frequency
    Layer->DfChanged(nullptr);
    QStringList Listed = Entries(Layer), Want = {"(no task shown)", "Target 433.000 MHz", "Repeater north  145.500 MHz",
                                                 "Target 433.000 MHz  446.000 MHz"};
    Listed.sort();
    Want.sort();
    EXPECT_EQ(Listed, Want);
}

// Tasks on one frequency read apart in the list: one of this station's, one of another's (which
// names that station), and two of a third station's of one name (which say when each started).
TEST_F(DfPanelTest, TasksOnOneFrequencyFromSeveralStationsReadApart)
{
    TDfLayer *Layer = MakeLayer();
    const qint64 Hz = 180012500;
    const QString Own = FDf->CreateTask(QString(), Hz, 12500, ddFM);
    const auto Receive = [this, Hz](const QString &AId, const QString &AGuid, const QString &AName, qint64 ACreatedMs) {
        TDfTask T;
        T.Id = AId;
        T.Name = "Target " + FormatFrequency(Hz);
        T.CentreHz = Hz;
        T.BandwidthHz = 12500;
        T.OwnerGuid = AGuid;
        T.OwnerName = AName;
        T.CreatedMs = ACreatedMs;
        T.Active = true;
        FDf->TaskReceived(T, AGuid, AName);
    };
    const qint64 Early = 1767225600000, Late = Early + 65000;  // 2026-01-01 00:00:00 and 00:01:05 UTC
    Receive("{B0}", "fedcba9876543210fedcba9876543210", "Bravo", Early);
    Receive("{C1}", "00112233445566778899aabbccddeeff", "Charlie", Early);
    Receive("{C2}", "00112233445566778899aabbccddeeff", "Charlie", Late);
    ASSERT_TRUE(WaitFor([this] { return FDf->Scene()->Tasks.size() == 4; }));
    Layer->DfChanged(nullptr);
    const auto At = [](qint64 AMs) {
        return QDateTime::fromMSecsSinceEpoch(AMs).toLocalTime().toString("HH:mm:ss");
    };
    QStringList Listed = Entries(Layer),
                Want = {"(no task shown)", "Target 180.0125 MHz", "Target 180.0125 MHz  from Bravo",
                        "Target 180.0125 MHz  from Charlie  started " + At(Early),
                        "Target 180.0125 MHz  from Charlie  started " + At(Late)};
    Listed.sort();
    Want.sort();
    EXPECT_EQ(Listed, Want);
    // A stopped one says so behind what tells it apart.
    FDf->StopTask(Own);
    Layer->DfChanged(nullptr);
    EXPECT_TRUE(Entries(Layer).contains("Target 180.0125 MHz  (stopped)")) << Entries(Layer).join(" | ").toStdString();
}

TEST_F(DfPanelTest, TheNorthLineReadsOnceAndItsWarningKeepsContrast)
{
    TDfLayer *Layer = MakeLayer();
    ASSERT_FALSE(FDf->Heading().Valid);  // no GPS position in the test
    for (const QColor Back : {QColor(0x00, 0x10, 0x00), QColor(0x1E, 0x1E, 0x1E), QColor(Qt::white), QColor(0xF0, 0xF0, 0xF0)}) {
        QPalette Pal = Layer->FDfPanel->palette();
        Pal.setColor(QPalette::Window, Back);
        Layer->FDfPanel->setPalette(Pal);  // as a colour scheme changes it
        Layer->SchemeChanged();
        const QString Text = Layer->FDfLblHeading->text();
        EXPECT_EQ(Text.toStdString(), "North: unknown - no GPS position");
        EXPECT_EQ(Text.count("orth"), 1) << Text.toStdString();
        const QColor Fore = Layer->FDfLblHeading->palette().color(QPalette::WindowText);
        EXPECT_GE(ContrastRatio(FromQColor(Fore), FromQColor(Back)), 4.5) << Back.name().toStdString() << " "
                                                                         << Fore.name().toStdString();
        EXPECT_GT(Fore.red(), 2 * std::max(Fore.green(), Fore.blue())) << "still red: " << Fore.name().toStdString();
    }
    EXPECT_EQ(DfWarningColour(Qt::white).name().toStdString(), "#c00000");  // dark red where it reads already

    TDfHeading Valid;
    Valid.Valid = true;
    Valid.Text = "Entered by hand 090.0";
    EXPECT_EQ(DfNorthLine(Valid).toStdString(), "North: Entered by hand 090.0");
}

// With the simulator on, a task in a band no simulated transmitter uses says so and names the
// targets' frequencies; a task on a target's frequency does not.
TEST_F(DfPanelTest, ATaskWhereNothingSimulatedSendsSaysWhy)
{
    TDfLayer *Layer = MakeLayer();
    Layer->DfSimulatorClick();
    ASSERT_TRUE(FDf->Simulating());
    const QString Empty = FDf->CreateTask("Quiet", 145500000, 12500, ddFM);
    FDf->SetSelectedTaskId(Empty);
    FDf->NotifyListeners();
    const QString Text = Layer->FDfLblFix->text();
    EXPECT_TRUE(Text.contains("No simulated transmitter sends in this band; the simulated targets are on " +
                              FormatFrequency(180012500)))
        << Text.toStdString();

    const QString OnTarget = FDf->CreateTask("Target", 180012500, 12500, ddFM);
    FDf->SetSelectedTaskId(OnTarget);
    FDf->NotifyListeners();
    EXPECT_FALSE(Layer->FDfLblFix->text().contains("No simulated transmitter")) << Layer->FDfLblFix->text().toStdString();
    Layer->DfSimulatorClick();
    FDf->SetSelectedTaskId(Empty);
    FDf->NotifyListeners();
    EXPECT_FALSE(Layer->FDfLblFix->text().contains("No simulated transmitter"));  // real receivers may yet hear it
}

TEST_F(DfPanelTest, StopAndClearAskFirst)
{
    TDfLayer *Layer = MakeLayer();
    const QString Id = FDf->CreateTask("Alpha", 145500000, 12500, ddFM);
    FDf->SetSelectedTaskId(Id);
    Layer->DfChanged(nullptr);
    QString Asked;
    {
        TModalAnswers Answers({[&Asked](QDialog *ABox) {
            Asked = dynamic_cast<TAppMsgForm *>(ABox)->Text();
            ABox->done(mrNo);
        }});
        Layer->DfStopTaskClick();
    }
    EXPECT_TRUE(Asked.startsWith("Stop direction finding on \"Alpha\" (" + FormatFrequency(145500000) + ")?"));
    TDfTask Task;
    ASSERT_TRUE(FDf->TryGetTask(Id, Task));
    EXPECT_TRUE(Task.Active);
    {
        TModalAnswers Answers({[](QDialog *ABox) { ABox->done(mrYes); }});
        Layer->DfStopTaskClick();
    }
    ASSERT_TRUE(FDf->TryGetTask(Id, Task));
    EXPECT_FALSE(Task.Active);
}

TEST(DfPanelZoom, CentreOnFixTakesTheDeepestLevelWhereTheEllipseFitsAThird)
{
    // 600 x 300 view: s = 100 px. At zoom 10 a pixel is 100 m.
    struct TCase {
        double MajorM;
        int Expected;
    } Cases[] = {
        {5000, 10},     // 10 km across at 100 m/px = 100 px: fits at 10 exactly
        {5001, 9},      // a little more: one level out
        {100, 15},      // small: the deepest level
        {500000, 5},    // fits nowhere: the first level
        {40000, 7},     // 80 km: 800 px at 10, 100 px at 7
    };
    const QList<int> Levels{5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    for (const TCase &C : Cases)
        EXPECT_EQ(TDfLayer::DfFixZoom(Levels, 10, 100, C.MajorM, 600, 300), C.Expected) << C.MajorM;
    EXPECT_EQ(TDfLayer::DfFixZoom({}, 10, 100, 5000, 600, 300), 10);
}

TEST_F(DfPanelTest, CentreOnFixWithoutAFixShowsWhy)
{
    TDfLayer *Layer = MakeLayer();
    QString Said;
    {
        TModalAnswers Answers({Note(Said)});
        Layer->CentreOnDfFix();
    }
    EXPECT_EQ(Said, "Choose a direction finding task first.");
    const QString Id = FDf->CreateTask("Alpha", 145500000, 12500, ddFM);
    FDf->SetSelectedTaskId(Id);
    const TDfFix Fix = FDf->Fix(Id);
    ASSERT_FALSE(Fix.Valid);
    ASSERT_FALSE(Fix.Why.isEmpty());
    {
        TModalAnswers Answers({Note(Said)});
        Layer->CentreOnDfFix();
    }
    EXPECT_EQ(Said, "There is no fix for \"Alpha\" yet.\n\n" + Fix.Why);
}

TEST_F(DfPanelTest, TheSimulatorAtZeroZeroStartsOverUtrechtAndThePopupNumbersTargetsOnly)
{
    TDfLayer *Layer = MakeLayer();
    FForm->ShowView(FForm->Zoom(), 0, 0);
    double OwnLat = 0, OwnLon = 0;
    ASSERT_FALSE(FForm->OwnPosition(OwnLat, OwnLon));
    EXPECT_FALSE(Layer->ShowDfPopup(100, 100));  // no simulator, no menu
    EXPECT_EQ(Layer->FDfPopup, nullptr);

    Layer->DfSimulatorClick();
    ASSERT_TRUE(FDf->Simulating());
    EXPECT_EQ(Layer->FDfBtnSim->text(), "Stop simulator");
    EXPECT_TRUE(Layer->FDfChkTruth->isEnabled());
    const QVector<TSimEmitter> Emitters = FDf->Simulator()->GetEmitters();
    ASSERT_FALSE(Emitters.isEmpty());
    double SumLat = 0, SumLon = 0;
    for (const TSimEmitter &E : Emitters)
        SumLat += E.Lat, SumLon += E.Lon;
    EXPECT_NEAR(SumLat / Emitters.size(), 52.09, 0.2);
    EXPECT_NEAR(SumLon / Emitters.size(), 5.12, 0.3);

    FForm->MapMouseDown(Qt::LeftButton, Qt::NoModifier, 2, 2);  // a drag running: no menu
    ASSERT_TRUE(FForm->Dragging());
    EXPECT_FALSE(Layer->ContextMenu(100, 100));
    FForm->MapMouseUp(Qt::LeftButton, Qt::NoModifier, 2, 2);
    ASSERT_TRUE(Layer->ShowDfPopup(100, 100));
    const QList<QAction *> Items = Layer->FDfPopup->actions();
    Layer->FDfPopup->hide();
    int Targets = 0;
    for (const TSimEmitter &E : Emitters)
        Targets += E.Target ? 1 : 0;
    ASSERT_GT(Targets, 0);
    ASSERT_EQ(Items.size(), Targets + 2);
    for (int N = 1; N <= Targets; ++N)
        EXPECT_EQ(WithoutMnemonic(Items[N - 1]->text()), QString("Move simulated target %1 here").arg(N));
    EXPECT_TRUE(Items[Targets]->isSeparator());
    EXPECT_EQ(WithoutMnemonic(Items.last()->text()), "Centre on fix");
    EXPECT_FALSE(Items.last()->isEnabled());

    // Target 1 moves to the clicked point.
    double Lat = 0, Lon = 0;
    FForm->ScreenToLatLon(100, 100, Lat, Lon);
    Layer->MoveSimTargetClick(Items[0]);
    for (const TSimEmitter &E : FDf->Simulator()->GetEmitters())
        if (E.Target) {
            EXPECT_NEAR(E.Lat, Lat, 1e-9);
            EXPECT_NEAR(E.Lon, Lon, 1e-9);
            break;
        }
    Layer->DfSimulatorClick();
    EXPECT_FALSE(FDf->Simulating());
    EXPECT_EQ(Layer->FDfBtnSim->text(), "Start simulator");
}

TEST(DfTaskDialog, ParseBandwidthTable)
{
    struct TCase {
        const char *Text;
        bool Ok;
        qint64 Hz;
    } Cases[] = {
        {"12,5", true, 12500},       {"12.5 kHz", true, 12500}, {"6 MHz", true, 6000000},
        {"0.01", true, 10},          {" 25 KHZ ", true, 25000}, {"100 MHz", true, 100000000},
        {"5 Hz", false, 0},          {"200 MHz", false, 0},     {"150 M", false, 0},
        {"", false, 0},              {"kHz", false, 0},         {"1e400", false, 0},
    };
    for (const TCase &C : Cases) {
        qint64 Hz = -1;
        EXPECT_EQ(ParseBandwidth(C.Text, Hz), C.Ok) << C.Text;
        EXPECT_EQ(Hz, C.Hz) << C.Text;
    }
}

TEST_F(DfPanelTest, TheDialogWarnsFrequencyFirstKeepsTheEntriesAndStartsTheTask)
{
    TDfLayer *Layer = MakeLayer();
    QString Warn1, Warn2, KeptFreq, KeptName;
    {
        TModalAnswers Answers({
            [](QDialog *ABox) { Fill(ABox, "banana", "5 Hz", "Repeater north"); },
            Note(Warn1),
            [&](QDialog *ABox) {
                auto *Dlg = dynamic_cast<TDfTaskDlg *>(ABox);
                KeptName = Dlg->edtName->text();
                Fill(ABox, "156,800", "5 Hz");
            },
            Note(Warn2),
            [&](QDialog *ABox) {
                KeptFreq = dynamic_cast<TDfTaskDlg *>(ABox)->edtFreq->text();
                Fill(ABox, "156,800", "12.5 kHz");
            },
        });
        Layer->DfNewTaskClick();
        EXPECT_EQ(Answers.Answered(), 5);
    }
    EXPECT_EQ(Warn1, "\"banana\" is not a frequency between " + FormatFrequency(9000) + " and " +
                         FormatFrequency(8000000000LL) + ".\n\nA plain number is MHz, for example 156.800.");
    EXPECT_EQ(Warn2, "\"5 Hz\" is not a bandwidth between 10 Hz and 100 MHz.\n\nA plain number is kHz, for example 12.5.");
    EXPECT_EQ(KeptName, "Repeater north");
    EXPECT_EQ(KeptFreq, "156,800");
    const QList<TDfTask> Tasks = FDf->Tasks();
    ASSERT_EQ(Tasks.size(), 1);
    EXPECT_EQ(Tasks[0].CentreHz, 156800000);
    EXPECT_EQ(Tasks[0].BandwidthHz, 12500);
    EXPECT_EQ(Tasks[0].Demod, ddFM);
    EXPECT_EQ(Tasks[0].Name, "Repeater north");
    EXPECT_EQ(FDf->SelectedTaskId(), Tasks[0].Id);
    EXPECT_EQ(Layer->FDfCmbTask->currentIndex(), 1);
}

TEST_F(DfPanelTest, CancelOrEscCreatesNothing)
{
    TDfLayer *Layer = MakeLayer();
    {
        TModalAnswers Answers({[](QDialog *ABox) {
            auto *Dlg = dynamic_cast<TDfTaskDlg *>(ABox);
            EXPECT_EQ(Dlg->windowTitle(), "New direction finding task");
            EXPECT_EQ(Dlg->edtBandwidth->text(), "12.5 kHz");
            EXPECT_EQ(Dlg->cmbMode->currentText(), "FM");
            EXPECT_EQ(Dlg->edtName->maxLength(), 60);
            Dlg->edtFreq->setText("145.5");
            ABox->done(mrCancel);
        }});
        Layer->DfNewTaskClick();
    }
    {
        TModalAnswers Answers({[](QDialog *ABox) {
            dynamic_cast<TDfTaskDlg *>(ABox)->edtFreq->setText("145.5");
            QTest::keyClick(ABox, Qt::Key_Escape);
        }});
        Layer->DfNewTaskClick();
    }
    EXPECT_TRUE(FDf->Tasks().isEmpty());
    EXPECT_TRUE(FDf->SelectedTaskId().isEmpty());
}

TEST_F(DfPanelTest, ATabClosedWhileTheCentreNotifiesIsNeverCalledAndAReopenedOneIs)
{
    TDfLayer *Layer = MakeLayer();
    FDf->CreateTask("Alpha", 145500000, 12500, ddFM);
    FDf->ScheduleNotify();  // a notification under way
    delete FForm;
    FForm = nullptr;
    FDf->NotifyListeners();
    QTest::qWait(400);  // the scheduled one, too

    Layer = MakeLayer();
    EXPECT_EQ(Entries(Layer).size(), 2);
    FDf->CreateTask("Bravo", 156800000, 12500, ddFM);
    FDf->NotifyListeners();
    EXPECT_EQ(Entries(Layer).size(), 3);
}

// The station core frees the centre when the window closes; a map tab closed before and deleted
// only afterwards must not reach into the freed centre.
TEST_F(DfPanelTest, ATabDeletedAfterItsCentreLeavesItAlone)
{
    TDfLayer *Layer = MakeLayer();
    FDf->Shutdown();
    FDf.reset();
    EXPECT_EQ(Layer->Df(), nullptr);
    Layer->DfChanged(nullptr);  // a late refresh finds no centre
    // TearDown deletes the tab: its layer removes no listener from the freed centre.
}

// The panel takes the side panel's width, narrow or wide. Its buttons keep the drawn thirds where
// their captions fit them; where they do not (the narrowest side panel with Linux fonts) each
// button is at least as wide as its caption needs, further rows pushing the rest down.
TEST_F(DfPanelTest, ThePanelFollowsTheSidePanelsWidth)
{
    for (int FormWidth : {600, 900, 1400}) {
        delete FForm;  // the last round's, whose timers would outlive the engine
        TDfLayer *Layer = MakeLayer(FormWidth, 600);
        QApplication::processEvents();
        SCOPED_TRACE(FormWidth);
        QWidget *Panel = Layer->FDfPanel;
        for (QWidget *W : Panel->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            EXPECT_LE(W->geometry().right(), Panel->width()) << W->metaObject()->className();
            EXPECT_LE(W->geometry().bottom(), Panel->height()) << W->metaObject()->className();
        }
        EXPECT_LE(Panel->width(), FForm->SidePanel()->width());
        EXPECT_GT(Panel->width(), FForm->SidePanel()->width() - FForm->Scaled(30));
        const QList<QPushButton *> Buttons = {Layer->FDfBtnSim, Layer->FDfBtnNewTask, Layer->FDfBtnStopTask,
                                              Layer->FDfBtnClear, Layer->FDfBtnCentreFix};
        const int Third = (Panel->width() - 2 * FForm->Scaled(6) - 2 * FForm->Scaled(4)) / 3;
        bool CaptionsFitThirds = true;
        for (QPushButton *B : Buttons) {
            EXPECT_GE(B->width(), B->sizeHint().width()) << B->text().toStdString();
            CaptionsFitThirds = CaptionsFitThirds && B->sizeHint().width() <= Third;
        }
        if (CaptionsFitThirds) {
            EXPECT_EQ(Layer->FDfBtnSim->width(), Third);
            EXPECT_EQ(Layer->FDfBtnCentreFix->geometry().right(),
                      FForm->Scaled(6) + 3 * Third + 2 * FForm->Scaled(4) - 1);
            EXPECT_EQ(Layer->FDfChkBearings->y(), FForm->Scaled(120));
        }
    }
}

// A fix text that wraps onto more lines than the panel's usual room keeps its last line (the
// bearing and distance from here): the label grows, the North line moves below it.
TEST_F(DfPanelTest, ALongFixTextKeepsItsFromHereLine)
{
    TDfLayer *Layer = MakeLayer(600, 600);
    QApplication::processEvents();
    Layer->FDfLblFix->setText("Fix from bearings and signal strength (SIMULATED)\n31U FT 12345 67890\n"
                              "+/- 1234 m (95%), 567 m across\n3 station(s), 123 measurement(s)\n"
                              "Scatter (RMS): bearings 12.3 deg, levels 4.5 dB\n"
                              "From here: 123 deg (magnetic, declination 1.2 deg E), 12.3 km");
    Layer->LayoutDfPanel();
    QLabel *Fix = Layer->FDfLblFix;
    EXPECT_GE(Fix->height(), Fix->heightForWidth(Fix->width()));
    EXPECT_GT(Layer->FDfLblHeading->y(), Fix->geometry().bottom());
    EXPECT_LE(Layer->FDfLblHeading->geometry().bottom(), Layer->FDfPanel->height());
}

// The fix's label on the map keeps clear of the names drawn before it (a Sonvaro contact where
// it would go, a station on the other side) and stays whole inside the view at its edges.
TEST_F(DfPanelTest, TheFixLabelKeepsClearOfNamesAndInsideTheMap)
{
    TDfLayer *Layer = MakeLayer(600, 400);
    Layer->FDfOpt.ShowEllipse = false;  // the fix's red is then only its marker and its label
    FForm->AddLayer(new TMapContactsLayer(FForm));
    LinkContacts().Clear();
    FForm->ShowView(12, 52.0, 5.0);
    QApplication::processEvents();  // the panels the layers added take their room first
    const QPoint Middle(FForm->ViewWidget()->width() / 2, FForm->ViewWidget()->height() / 2);

    const QString Id = FDf->CreateTask("Alpha", 145500000, 12500, ddFM);
    FDf->SetSelectedTaskId(Id);
    TDfFix Fix;
    Fix.Valid = true;
    FForm->ScreenToLatLon(Middle.x(), Middle.y(), Fix.Lat, Fix.Lon);
    Fix.MajorM = 400;
    Fix.MinorM = 200;
    Fix.ComputedMs = UtcNowMs();
    ASSERT_TRUE(GiveDfFix(*FDf, Id, Fix));

    // A contact right of the fix, where its label went so far, and a station left of it.
    TLinkPost Post;
    Post.Kind = "position";
    Post.ContactKind = "ship";
    Post.ContactId = "244123456";
    Post.ContactName = "MV Long Enough Name";
    Post.HasPos = true;
    FForm->ScreenToLatLon(Middle.x() + 40, Middle.y() - 10, Post.Lat, Post.Lon);
    LinkContacts().Update(Post);
    TMapMarker Station;
    Station.Names = QStringList{"Bravo-with-a-long-name"};
    FForm->ScreenToLatLon(Middle.x() - 200, Middle.y() - 5, Station.Lat, Station.Lon);
    FForm->SetMarkers({Station});

    // The fix's label: the red of its frame away from the marker.
    const auto FixLabel = [this](const QPointF &AFix) {
        return ColourBox(FForm->Frame(), qRgb(0xC8, 0x00, 0x00), AFix.toPoint(), FForm->Scaled(18));
    };
    int Shot = 0;
    const auto Check = [&](const char *AWhat, int AMinNames) {
        FForm->RedrawAfterMove();
        Screenshot(FForm, QString("df-fix-label-%1.png").arg(++Shot));
        FForm->ComposeFrame();
        const QList<QRect> Names = FForm->LabelsDrawn();
        EXPECT_GE(Names.size(), AMinNames) << AWhat;
        const QRect Label = FixLabel(FForm->LatLonToScreen(Fix.Lat, Fix.Lon));
        ASSERT_FALSE(Label.isEmpty()) << AWhat;
        EXPECT_TRUE(FForm->ViewWidget()->rect().contains(Label)) << AWhat;
        for (const QRect &N : Names)
            EXPECT_FALSE(Label.intersects(N)) << AWhat << ": a name at " << N.x() << "," << N.y();
    };
    ASSERT_EQ(FForm->LatLonToScreen(Fix.Lat, Fix.Lon).toPoint(), Middle);
    Check("contact and station beside the fix", 4);  // each one's symbol and label
    // The view moved so that the fix is near its right edge, then in its bottom left corner.
    const double Lat0 = FForm->CentreLat(), Lon0 = FForm->CentreLon();
    const auto PutFixAt = [&](int AX, int AY) {
        FForm->ShowView(FForm->Zoom(), Lat0, Lon0);
        const QPointF At = FForm->LatLonToScreen(Fix.Lat, Fix.Lon);
        double Lat = 0, Lon = 0;
        FForm->ScreenToLatLon(int(std::lround(At.x())) - AX + FForm->ViewWidget()->width() / 2,
                              int(std::lround(At.y())) - AY + FForm->ViewWidget()->height() / 2, Lat, Lon);
        FForm->ShowView(FForm->Zoom(), Lat, Lon);
    };
    PutFixAt(FForm->ViewWidget()->width() - 12, Middle.y());
    Check("the fix at the right edge", 2);
    LinkContacts().Clear();  // a corner holds no room for a label beside a contact as well
    PutFixAt(10, FForm->ViewWidget()->height() - 10);
    Check("the fix in the bottom left corner", 0);
}

// The targets' labels keep clear of each other and of a bar laid over the map, and stay whole
// inside the map wherever the targets are: in the middle, on each edge and just beyond one.
TEST_F(DfPanelTest, SimulatedTruthLabelsKeepClearOfEachOtherTheEdgesAndABarOverTheMap)
{
    TDfLayer *Layer = MakeLayer(700, 420);
    FForm->ShowView(12, 52.09, 5.12);
    QApplication::processEvents();
    Layer->DfSimulatorClick();
    ASSERT_TRUE(FDf->Simulating());
    Layer->FDfChkTruth->click();
    ASSERT_TRUE(Layer->FDfOpt.ShowTruth);
    QWidget *Map = FForm->ViewWidget();
    const int W = Map->width(), H = Map->height();
    auto *Bar = new QWidget(Map);  // stands for the draft's bar
    Bar->setGeometry(0, 0, W * 2 / 3, FForm->Scaled(34));
    Bar->show();
    struct TRound {
        const char *What;
        QList<QPoint> Spots;
    } Rounds[] = {
        {"inside", {{W / 2, H / 2}, {W / 2 + 6, H / 2 + 4}, {W - 8, H / 2 + 60}, {W / 3, H - 6}}},
        {"on the left, right and top edges", {{0, H / 2}, {W - 1, H / 3}, {W * 5 / 6, 0}}},
        {"on the bottom edge, beyond the left and beyond the right",
         {{W / 3, H - 1}, {-6, H * 2 / 3}, {W + 5, H - 30}}},
        {"beyond the top and the bottom, in a corner", {{W * 5 / 6, -5}, {W / 2, H + 5}, {0, H - 1}}},
    };
    const QVector<TSimEmitter> Emitters = FDf->Simulator()->GetEmitters();
    for (const TRound &Round : Rounds) {
        QList<QPoint> Spots;
        for (int I = 0; I < Emitters.size() && Spots.size() < Round.Spots.size(); ++I) {
            if (!Emitters[I].Target)
                continue;
            const QPoint Spot = Round.Spots[Spots.size()];
            double Lat = 0, Lon = 0;
            FForm->ScreenToLatLon(Spot.x(), Spot.y(), Lat, Lon);
            FDf->Simulator()->MoveTarget(I, Lat, Lon);
            Spots << Spot;
        }
        ASSERT_GE(Spots.size(), 3);
        const int Targets = int(Spots.size());
        // The picture is drawn from the centre's scene, which takes the moves at its next tick.
        const auto Moved = [&] {
            const TDfSceneRef Scene = FDf->Scene();
            int Placed = 0;
            for (const TSimEmitter &E : Scene->SimEmitters)
                for (const QPoint &Spot : std::as_const(Spots))
                    if (E.Target && (FForm->LatLonToScreen(E.Lat, E.Lon) - QPointF(Spot)).manhattanLength() < 2)
                        ++Placed;
            return Placed >= Targets;
        };
        ASSERT_TRUE(WaitFor(Moved, 5000)) << Round.What;
        Layer->DfChanged(nullptr);
        FForm->RedrawAfterMove();
        FForm->ComposeFrame();
        Screenshot(FForm, QString("df-truth-labels-%1.png").arg(int(&Round - Rounds)));
        // The DF layer notes its labels and the banner last; the targets' labels come first of them.
        const QList<QRect> Noted = FForm->LabelsDrawn();
        ASSERT_GE(Noted.size(), Targets + 1) << Round.What << ": the labels and the banner are noted";
        const QList<QRect> Boxes = Noted.mid(Noted.size() - Targets - 1);
        for (int I = 0; I < Boxes.size(); ++I) {
            const QRect &Box = Boxes[I];
            EXPECT_TRUE(Map->rect().contains(Box)) << Round.What << ": box " << I << " at " << Box.x() << "," << Box.y();
            EXPECT_FALSE(Box.intersects(Bar->geometry())) << Round.What << ": box " << I << " under the bar";
            for (int J = I + 1; J < Boxes.size(); ++J)
                EXPECT_FALSE(Box.intersects(Boxes[J])) << Round.What << ": boxes " << I << " and " << J << " overlap";
        }
    }
    Layer->DfSimulatorClick();
}

// The simulated stations' labels stay whole inside the map with their stations on each edge, in a
// corner and just beyond the right edge. A whole label shows all four sides of its frame.
TEST_F(DfPanelTest, SimulatedStationLabelsStayWholeInsideTheMap)
{
    TDfLayer *Layer = MakeLayer(700, 420);
    FForm->ShowView(12, 52.09, 5.12);
    QApplication::processEvents();
    Layer->DfSimulatorClick();
    ASSERT_TRUE(FDf->Simulating());
    ASSERT_FALSE(Layer->FDfOpt.ShowTruth);  // only the stations' labels in the stations' blue
    TDfSimulator *Sim = FDf->Simulator();
    ASSERT_TRUE(Sim->UseVirtualStations());
    const QWidget *Map = FForm->ViewWidget();
    const int W = Map->width(), H = Map->height();
    // Each pair far apart, and clear of the banner in the top left corner and the own vehicle.
    const QPoint Rounds[][2] = {{{0, H / 2}, {W - 1, H / 3}},
                                {{W * 5 / 6, 0}, {W / 3, H - 1}},
                                {{W + 5, H * 2 / 3}, {0, H - 1}}};
    const QRgb Blue = qRgb(0x00, 0x40, 0x80);
    const int Marker = FForm->Scaled(5) + 2, Reach = FForm->Scaled(150);
    for (const auto &Spots : Rounds) {
        QVector<TSimVehicle> Stations = Sim->GetVirtualStations();
        ASSERT_EQ(Stations.size(), 2);
        for (int I = 0; I < 2; ++I) {
            TSimVehicle &S = Stations[I];
            FForm->ScreenToLatLon(Spots[I].x(), Spots[I].y(), S.CentreLat, S.CentreLon);
            S.Motion = smStill;
            S.Lat = S.CentreLat;
            S.Lon = S.CentreLon;
        }
        Sim->SetVirtualStations(Stations);
        const QString Where = QString("stations at %1,%2 and %3,%4")
                                  .arg(Spots[0].x()).arg(Spots[0].y()).arg(Spots[1].x()).arg(Spots[1].y());
        // The picture is drawn from the centre's scene, which takes the moves at its next tick.
        const auto Moved = [&] {
            const TDfSceneRef Scene = FDf->Scene();
            int Placed = 0;
            for (const TSimVehicle &S : Scene->SimStations)
                for (const QPoint &Spot : Spots)
                    if ((FForm->LatLonToScreen(S.Lat, S.Lon) - QPointF(Spot)).manhattanLength() < 2)
                        ++Placed;
            return Placed == 2;
        };
        ASSERT_TRUE(WaitFor(Moved, 5000)) << qPrintable(Where);
        Layer->DfChanged(nullptr);
        FForm->RedrawAfterMove();
        FForm->ComposeFrame();
        const QImage &Frame = FForm->Frame();
        for (const QPoint &Spot : Spots) {
            // The blue of the label's frame near the station, away from its square.
            const QRect Box = ColourBox(Frame, Blue, Spot, Marker,
                                        QRect(Spot - QPoint(Reach, Reach), Spot + QPoint(Reach, Reach)));
            if (Box.isEmpty()) {
                ADD_FAILURE() << qPrintable(Where) << ": no label beside " << Spot.x() << "," << Spot.y();
                continue;
            }
            EXPECT_TRUE(Map->rect().contains(Box)) << qPrintable(Where);
            EXPECT_EQ(FrameGaps(Frame, Box, Blue), 0) << qPrintable(Where) << ": the label beside " << Spot.x() << "," << Spot.y()
                                  << " is cut, its box " << Box.x() << "," << Box.y() << " " << Box.width() << "x"
                                  << Box.height();
        }
    }
    Layer->DfSimulatorClick();
}

// Pictures to look at: the tab with the simulator running and a task on the scene, at 96 and
// 144 dpi and in a 1024 x 768 window, and the new-task dialog.
TEST_F(DfPanelTest, ScreenshotsOfTheDfPanel)
{
    if (qEnvironmentVariable("KELVOR_SCREENSHOT_DIR").isEmpty())
        GTEST_SKIP() << "no picture folder";
    struct TShot {
        int W, H, Ppi;
        const char *Name;
    } Shots[] = {{1024, 700, 96, "df-panel-1024x768.png"}, {1400, 900, 96, "df-panel-96dpi.png"},
                 {1400, 900, 144, "df-panel-144dpi.png"}};
    for (const TShot &S : Shots) {
        MakeForm(S.W - 330, S.H);
        if (S.Ppi != 96)
            ScaleFormForPPI(FForm, S.Ppi);
        UseSource(0, 14);
        FForm->ShowView(11, 52.09, 5.12);
        FForm->RefreshAvailableZooms();
        TDfLayer *Layer = EnsureDfLayer(FForm);
        Layer->AttachDf(FDf.get());
        if (!FDf->Simulating())
            Layer->DfSimulatorClick();
        if (FDf->Tasks().isEmpty()) {
            const QString Id = FDf->CreateTask("Target 1 FM", 145500000, 12500, ddFM);
            FDf->SetSelectedTaskId(Id);
        }
        FForm->resize(S.W, S.H);
        QTest::qWait(3000);
        Layer->DfChanged(nullptr);
        FForm->RedrawAfterMove();
        QTest::qWait(200);
        Screenshot(FForm, S.Name);
        Screenshot(Layer->FDfPanel, QString(S.Name).replace(".png", "-panel.png"));
        if (S.Ppi == 96 && S.W == 1024) {
            WhenModalShows([](QDialog *ABox) {
                Screenshot(ABox, "df-new-task-dialog.png");
                ABox->done(mrCancel);
            });
            Layer->DfNewTaskClick();
        }
        delete FForm;
        FForm = nullptr;
    }
}
