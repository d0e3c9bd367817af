// Pictures to look at: the main window's map tab with the DF simulator having run three simulated
// minutes on "Target 1 FM" (layer, fix with its ellipse, banner, panel in the window's colour
// scheme), at 1024 x 768 and 1920 x 1080 at 96 ppi and at 144 ppi; then with the simulated truth
// shown and a task in a band where nothing simulated sends.

#include "df/UDfCenter.h"
#include "df/UDfLayer.h"
#include "df/UDfSimulator.h"
#include "map/UMapDlg.h"
#include "net/UChatTypes.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/Screenshot.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

TEST(DfWindow, Screenshots)
{
    if (qEnvironmentVariable("KELVOR_SCREENSHOT_DIR").isEmpty())
        GTEST_SKIP() << "KELVOR_SCREENSHOT_DIR is not set";
    struct TShot {
        int Ppi;
        QSize Size;
        const char *Name;
    };
    for (const TShot &S : {TShot{96, {1024, 768}, "df-window-1024x768.png"}, TShot{96, {1920, 1080}, "df-window-1920x1080.png"},
                           TShot{144, {1536, 1152}, "df-window-144dpi.png"}}) {
        auto Form = MakeMainWindow(S.Ppi, S.Size);
        TDfCenter *Df = Form->Core().Df();
        ASSERT_NE(Df, nullptr);
        std::atomic<qint64> Now{1767225600000};  // the solve worker reads it too
        SetUtcNowSource([&Now] { return Now.load(); });
        Form->ShowMapTab();
        TMapForm *Map = Form->MapPart().MapForm();
        ASSERT_NE(Map, nullptr);
        Df->StartSimulation(52.09, 5.12);
        QString Id;
        for (const TSimEmitter &E : Df->Simulator()->GetEmitters())
            if (E.Target && E.Name == "Target 1 FM")
                Id = Df->CreateTask(E.Name, E.FreqHz, 12500, ddFM);
        ASSERT_FALSE(Id.isEmpty());
        Df->SetSelectedTaskId(Id);
        const qint64 Start = Df->Simulator()->ScenarioStartMs();
        for (qint64 Second = 1; Second <= 180; ++Second) {
            Now = Start + Second * 1000;
            Df->MeasureTick();
        }
        Now = Now.load() + 2000;
        QElapsedTimer Waited;
        Waited.start();
        while ((Df->SolveRunning() || !Df->Fix(Id).Valid) && Waited.elapsed() < 20000)
            QTest::qWait(50);
        Map->CentreOn(52.09, 5.12);
        Map->ZoomTo(13, QPoint(Map->ViewWidget()->width() / 2, Map->ViewWidget()->height() / 2));
        Map->InvalidateBase();
        QTest::qWait(400);  // the listener's 250 ms and a paint
        Screenshot(Form.get(), S.Name);
        TDfLayer *Layer = EnsureDfLayer(Map);
        Layer->FDfChkTruth->click();
        Df->SetSelectedTaskId(Df->CreateTask("Quiet", 145500000, 12500, ddFM));
        Map->ZoomTo(12, QPoint(Map->ViewWidget()->width() / 2, Map->ViewWidget()->height() / 2));
        Map->InvalidateBase();
        QTest::qWait(400);
        Screenshot(Form.get(), QString(S.Name).replace(".png", "-truth.png"));
        Df->StopSimulation();
        SetUtcNowSource({});
        Form->close();
    }
}

// Pictures to look at: the DF task list dropped down with two tasks on one frequency, this
// station's and one station Bravo started, at 1024 x 768 and 1920 x 1080 (the screen is grabbed:
// the open list is a window of its own; run on a screen of at least 1920 x 1080).
TEST(DfWindow, ScreenshotsOfTwoTasksOnOneFrequency)
{
    const QString Dir = qEnvironmentVariable("KELVOR_SCREENSHOT_DIR");
    if (Dir.isEmpty())
        GTEST_SKIP() << "KELVOR_SCREENSHOT_DIR is not set";
    for (const QSize Size : {QSize(1024, 768), QSize(1920, 1080)}) {
        auto Form = MakeMainWindow(96, Size);
        Form->move(0, 0);  // wholly on the screen grabbed
        TDfCenter *Df = Form->Core().Df();
        ASSERT_NE(Df, nullptr);
        Form->ShowMapTab();
        TMapForm *Map = Form->MapPart().MapForm();
        ASSERT_NE(Map, nullptr);
        const qint64 Hz = 180012500;
        Df->SetSelectedTaskId(Df->CreateTask(QString(), Hz, 12500, ddFM));
        TDfTask T;
        T.Id = NewDfId();
        T.Name = "Target " + FormatFrequency(Hz);
        T.CentreHz = Hz;
        T.BandwidthHz = 12500;
        T.CreatedMs = UtcNowMs();
        T.Active = true;
        Df->TaskReceived(T, "fedcba9876543210fedcba9876543210", "Bravo");
        QElapsedTimer Waited;
        Waited.start();
        while (Df->Scene()->Tasks.size() < 2 && Waited.elapsed() < 5000)
            QTest::qWait(20);
        TDfLayer *Layer = EnsureDfLayer(Map);
        Layer->DfChanged(nullptr);
        Layer->FDfCmbTask->showPopup();
        QTest::qWait(300);
        if (ScreenshotLook())
            ScreenshotLook()();
        const QPixmap Screen = QGuiApplication::primaryScreen()->grabWindow(0);
        EXPECT_TRUE(Screen.copy(Form->frameGeometry()).save(QDir(Dir).filePath(QString("df-two-tasks-%1.png").arg(Size.width()))));
        Layer->FDfCmbTask->hidePopup();
        Df->StopTask(T.Id);
        Form->close();
    }
}
