// The viewer window offscreen around a viewer thread fed by a stand-in watched side on a socket
// pair: what the operator's mouse, wheel and keys send with control and without, the picture and
// its frame in each view mode, the top bar as the session's state changes, the clipboard both
// ways, and the close. Screenshots of the three view modes.

#include "assist/UQuarnClipboard.h"
#include "assist/UQuarnViewer.h"
#include "tests/assist/QuarnWatchStub.h"
#include "tests/support/Screenshot.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WhenModalShows.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// A viewer window for "Bravo" around the stub's thread, shown, past its opening messages.
struct TViewerFixture : TWatchStub
{
    QPointer<TQuarnViewerForm> Form;
    QStringList Log;
    QStringList SentFiles;
    int Closed = 0;
    bool WantControl;

    explicit TViewerFixture(bool AWantControl, TQuarnWatchTimings ATimings = {}) : WantControl(AWantControl)
    {
        Form = new TQuarnViewerForm(
            MakeThread(AWantControl, ATimings), AWantControl, [this](const QString &AText) { Log << AText; },
            [this](const QString &APath) { SentFiles << APath; });
        Form->OnClosed = [this] { ++Closed; };
        Form->show();
        Form->resize(1024, 640);
        EXPECT_EQ(Next().Type, qwCanDecodeH264);
        EXPECT_EQ(Next().Type, qwWantSound);
        EXPECT_TRUE(WaitFor([&] { return Form->StatusText() == "Connected to Bravo."; }));
    }
    ~TViewerFixture()
    {
        delete Form.data();
    }

    // A state message; returns once the window shows it.
    void State(bool AControl, bool ASecure = false, bool AHelper = false)
    {
        Send(qvState, EncodeState({AControl, ASecure, AHelper}));
        const QString Status = AControl      ? "Operating Bravo."
                               : WantControl ? "Watching Bravo - view only (control not allowed, or taken back)."
                                             : "Watching Bravo (view only).";
        EXPECT_TRUE(WaitFor([&] {
            return Form->StatusText().startsWith(Status) && Form->Watch()->Secure() == ASecure &&
                   Form->Watch()->Helper() == AHelper && Form->btnCtrlAltDel->isEnabled() == AControl;
        }));
    }
    // A picture of two halves, red and blue; returns once the thread has it.
    void Picture(int AW, int AH)
    {
        Send(qvTiles, Deflate(TileHeader(AW, AH, 2) + Tile(0, 0, AW / 2, AH, 0, 0, 255) +
                              Tile(AW / 2, 0, AW - AW / 2, AH, 255, 0, 0)));
        EXPECT_TRUE(WaitFor([&] { return Form->Watch()->Picture().size() == QSize(AW, AH); }));
    }
    void Mouse(QEvent::Type AType, QPoint AAt, Qt::MouseButton AButton = Qt::LeftButton)
    {
        QWidget *Screen = Form->Screen();
        const Qt::MouseButtons Held = AType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(AButton);
        QMouseEvent Event(AType, QPointF(AAt), QPointF(Screen->mapToGlobal(AAt)),
                          AType == QEvent::MouseMove ? Qt::NoButton : AButton, Held, Qt::NoModifier);
        QApplication::sendEvent(Screen, &Event);
    }
    // The input records of the next message, which must be an input message.
    QList<TRemoteInput> NextInputs()
    {
        const TQuarnMessage M = Next();
        EXPECT_EQ(M.Type, qwInputs);
        return DecodeInputs(M.Payload, 0);
    }
    // Every input record the viewer sends within AMs.
    QList<TRemoteInput> InputsWithin(int AMs)
    {
        QList<TRemoteInput> All;
        QElapsedTimer T;
        T.start();
        while (T.elapsed() < AMs) {
            Pump(10);
            while (SentSomething(0))
                All += NextInputs();
        }
        return All;
    }
};

// What one record is, for a readable failure.
QString Describe(const TRemoteInput &AIn)
{
    return QString("kind %1 at %2,%3 button %4 %5 vk %6 scan %7%8")
        .arg(AIn.Kind)
        .arg(AIn.X)
        .arg(AIn.Y)
        .arg(AIn.Button)
        .arg(AIn.Down ? "down" : "up")
        .arg(AIn.VK, 0, 16)
        .arg(AIn.Scan, 0, 16)
        .arg(AIn.Extended ? " extended" : "");
}

QStringList Describe(const QList<TRemoteInput> &AInputs)
{
    QStringList Lines;
    for (const TRemoteInput &In : AInputs)
        Lines << Describe(In);
    return Lines;
}

// Makes AWidget's window the active one and waits for it.
bool Activate(QWidget *AWidget)
{
    AWidget->activateWindow();
    return QTest::qWaitForWindowActive(AWidget);
}

}  // namespace

// A click lands on the picture pixel under the pointer, after the pointer's latest position; a
// click off the picture sends nothing.
TEST(QuarnViewer, ClicksAndTheWheelLandOnThePicturePixelUnderThePointer)
{
    TViewerFixture F(true);
    F.Form->resize(1024, 640);
    F.Picture(200, 100);
    F.State(true);
    // The picture area is 1024 x 604: scale 5.12, drawn 1024 x 512 from y 46.
    ASSERT_EQ(F.Form->Screen()->size(), QSize(1024, 604));
    F.Mouse(QEvent::MouseMove, QPoint(256, 174));
    F.Mouse(QEvent::MouseButtonPress, QPoint(512, 302), Qt::RightButton);
    QList<TRemoteInput> In = F.NextInputs();
    ASSERT_EQ(In.size(), 2) << Describe(In).join('\n').toStdString();
    EXPECT_EQ(Describe(In[0]), "kind 0 at 50,25 button 0 up vk 0 scan 0");
    EXPECT_EQ(Describe(In[1]), "kind 1 at 100,50 button 1 down vk 0 scan 0");
    F.Mouse(QEvent::MouseButtonRelease, QPoint(1023, 557), Qt::RightButton);
    In = F.NextInputs();
    ASSERT_EQ(In.size(), 1);
    EXPECT_EQ(Describe(In[0]), "kind 1 at 199,99 button 1 up vk 0 scan 0");

    F.Mouse(QEvent::MouseButtonPress, QPoint(512, 20));  // above the drawn picture
    EXPECT_FALSE(F.SentSomething(150));

    const QPoint At(768, 302);
    QWheelEvent Wheel(QPointF(At), QPointF(F.Form->Screen()->mapToGlobal(At)), QPoint(), QPoint(0, -240),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(F.Form->Screen(), &Wheel);
    EXPECT_TRUE(Wheel.isAccepted());
    In = F.NextInputs();
    ASSERT_EQ(In.size(), 1);
    EXPECT_EQ(In[0].Kind, 2);
    EXPECT_EQ(In[0].X, 150);
    EXPECT_EQ(In[0].Y, 50);
    EXPECT_EQ(In[0].Wheel, -240);
}

// At actual size a picture larger than the area gets scroll bars: they start at its centre, the
// bars and (watching) the wheel pan it, and a click lands on the pixel under the pointer in the
// panned view. A picture that fits, or a fitted view, has none.
TEST(QuarnViewer, ActualSizePansALargerScreenWithScrollBarsAndTheWheel)
{
    TViewerFixture F(true);
    F.Form->resize(1024, 640);
    F.Picture(1920, 1080);
    F.State(false);
    EXPECT_TRUE(F.Form->sbPanH->isHidden());
    F.Form->cmbView->setCurrentIndex(rvmActual);
    emit F.Form->cmbView->activated(rvmActual);
    QScrollBar *H = F.Form->sbPanH, *V = F.Form->sbPanV;
    ASSERT_FALSE(H->isHidden());
    ASSERT_FALSE(V->isHidden());
    const QSize View = F.Form->Screen()->size();
    EXPECT_EQ(View.width() + V->width(), 1024);
    EXPECT_EQ(H->maximum(), 1920 - View.width());
    EXPECT_EQ(V->maximum(), 1080 - View.height());
    EXPECT_EQ(H->value(), (1920 - View.width()) / 2);  // the centre, as before panning
    EXPECT_EQ(V->value(), (1080 - View.height()) / 2);
    const QImage Centre = F.Form->Screen()->grab().toImage();

    // Watching, the wheel pans: down, and with Shift sideways.
    const QPoint At(100, 100);
    const int Top = V->value(), Left = H->value();
    QWheelEvent Down(QPointF(At), QPointF(F.Form->Screen()->mapToGlobal(At)), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(F.Form->Screen(), &Down);
    EXPECT_TRUE(Down.isAccepted());
    EXPECT_GT(V->value(), Top);
    QWheelEvent Side(QPointF(At), QPointF(F.Form->Screen()->mapToGlobal(At)), QPoint(), QPoint(0, 120), Qt::NoButton,
                     Qt::ShiftModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(F.Form->Screen(), &Side);
    EXPECT_LT(H->value(), Left);
    EXPECT_FALSE(F.SentSomething(100));

    // Panned to the left edge the red left half shows; the centre showed both halves.
    H->setValue(0);
    V->setValue(0);
    const QImage Panned = F.Form->Screen()->grab().toImage();
    EXPECT_NE(Centre.pixel(View.width() / 2 - 20, 100), Centre.pixel(View.width() / 2 + 20, 100));
    EXPECT_EQ(Panned.pixel(View.width() / 2 - 20, 100), Panned.pixel(View.width() / 2 + 20, 100));

    // Operating: a click lands where the panned view shows it.
    F.State(true);
    H->setValue(500);
    V->setValue(300);
    F.Mouse(QEvent::MouseButtonPress, QPoint(10, 20));
    QList<TRemoteInput> In = F.NextInputs();
    ASSERT_FALSE(In.isEmpty());
    EXPECT_EQ(Describe(In.back()), "kind 1 at 510,320 button 0 down vk 0 scan 0");

    // Back to a fitted view: no bars, the whole area for the picture.
    F.Form->cmbView->setCurrentIndex(rvmFitSharp);
    emit F.Form->cmbView->activated(rvmFitSharp);
    EXPECT_TRUE(H->isHidden());
    EXPECT_TRUE(V->isHidden());
    EXPECT_EQ(F.Form->Screen()->size(), QSize(1024, 604));
}

// A drag of a second: the pointer's positions go at most one every 40 ms, the latest each time;
// released outside the picture, the button goes up at its edge.
TEST(QuarnViewer, ADragSendsAtMost25MovesASecondAndReleasesAtTheEdge)
{
    TViewerFixture F(true);
    F.Form->resize(1024, 640);
    F.Picture(200, 100);
    F.State(true);
    F.Mouse(QEvent::MouseButtonPress, QPoint(100, 100));
    QList<TRemoteInput> In = F.NextInputs();
    ASSERT_EQ(In.size(), 1);
    EXPECT_EQ(In[0].Kind, 1);

    QElapsedTimer T;
    T.start();
    int Step = 0;
    QList<TRemoteInput> Moves;
    while (T.elapsed() < 1000) {
        const QPoint At(100 + (Step % 800), 100 + (Step % 400));
        ++Step;
        QMouseEvent Move(QEvent::MouseMove, QPointF(At), QPointF(F.Form->Screen()->mapToGlobal(At)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(F.Form->Screen(), &Move);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        while (F.SentSomething(0))
            Moves += F.NextInputs();
    }
    const qint64 Elapsed = T.elapsed();
    Moves += F.InputsWithin(100);
    EXPECT_GT(Step, 100) << "the drag was not dense enough to show the limit";
    for (const TRemoteInput &M : Moves)
        EXPECT_EQ(M.Kind, 0) << Describe(M).toStdString();
    EXPECT_LE(Moves.size(), (Elapsed + 100) / 40 + 2);
    EXPECT_GE(Moves.size(), 5) << "moves are sent while dragging";

    // Out past the lower left corner of the picture area, and let go there.
    F.Mouse(QEvent::MouseMove, QPoint(-30, 700));
    F.Mouse(QEvent::MouseButtonRelease, QPoint(-30, 700));
    In = F.InputsWithin(150);
    ASSERT_FALSE(In.isEmpty());
    EXPECT_EQ(Describe(In.last()), "kind 1 at 0,99 button 0 up vk 0 scan 0");
}

// Keys with control: Tab and the arrows go out as keys and the focus stays with the window;
// without a code nothing goes; a key still down when the window loses the keyboard goes up.
TEST(QuarnViewer, TabAndArrowsAreSentAndTheFocusStays)
{
    TViewerFixture F(true);
    F.State(true);
    ASSERT_TRUE(Activate(F.Form));
    F.Form->setFocus();
    QWidget *Focus = QApplication::focusWidget();
    QTest::keyClick(F.Form, Qt::Key_Tab);
    QTest::keyClick(F.Form, Qt::Key_Left);
    QTest::keyClick(F.Form, Qt::Key_VolumeUp);
    QTest::keyClick(F.Form, Qt::Key_Escape);
    QStringList Keys;
    for (const TRemoteInput &In : F.InputsWithin(200))
        Keys << Describe(In);
    EXPECT_EQ(Keys, QStringList({"kind 3 at 0,0 button 0 down vk 9 scan f", "kind 3 at 0,0 button 0 up vk 9 scan f",
                                 "kind 3 at 0,0 button 0 down vk 25 scan 4b extended",
                                 "kind 3 at 0,0 button 0 up vk 25 scan 4b extended",
                                 "kind 3 at 0,0 button 0 down vk 1b scan 1", "kind 3 at 0,0 button 0 up vk 1b scan 1"}));
    EXPECT_EQ(QApplication::focusWidget(), Focus);

    // Alt held when the window loses the keyboard (a window switch of the desktop's) goes up
    // there, once.
    QTest::keyPress(F.Form, Qt::Key_Alt);
    QWidget Other;
    Other.show();
    ASSERT_TRUE(Activate(&Other));
    Keys.clear();
    for (const TRemoteInput &In : F.InputsWithin(200))
        Keys << Describe(In);
    EXPECT_EQ(Keys, QStringList({"kind 3 at 0,0 button 0 down vk a4 scan 38", "kind 3 at 0,0 button 0 up vk a4 scan 38"}));
    ASSERT_TRUE(Activate(F.Form));
    ASSERT_TRUE(Activate(&Other));
    EXPECT_FALSE(F.SentSomething(100));
}

// A view-only session: the no-entry pointer, Ctrl+Alt+Del disabled, and clicks, moves, wheel and
// keys send nothing; control granted later enables both.
TEST(QuarnViewer, ViewOnlySendsNothingUntilControlArrives)
{
    TViewerFixture F(true);
    F.Picture(200, 100);
    F.State(false);
    EXPECT_EQ(F.Form->Screen()->cursor().shape(), Qt::ForbiddenCursor);
    EXPECT_FALSE(F.Form->btnCtrlAltDel->isEnabled());
    EXPECT_EQ(F.Form->StatusText(), "Watching Bravo - view only (control not allowed, or taken back).");
    ASSERT_TRUE(Activate(F.Form));
    const QPoint Mid = F.Form->Screen()->rect().center();
    F.Mouse(QEvent::MouseMove, Mid + QPoint(5, 5));
    F.Mouse(QEvent::MouseButtonPress, Mid);
    F.Mouse(QEvent::MouseButtonRelease, Mid);
    QWheelEvent Wheel(QPointF(Mid), QPointF(F.Form->Screen()->mapToGlobal(Mid)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(F.Form->Screen(), &Wheel);
    QTest::keyClick(F.Form, Qt::Key_A);
    F.Form->btnCtrlAltDel->click();
    EXPECT_FALSE(F.SentSomething(300)) << "view only";

    F.State(true);
    EXPECT_TRUE(F.Form->btnCtrlAltDel->isEnabled());
    EXPECT_EQ(F.Form->Screen()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(F.Form->StatusText(), "Operating Bravo.");
    EXPECT_FALSE(F.SentSomething(100)) << "nothing queued while view only goes late";
    F.Mouse(QEvent::MouseMove, Mid);
    const QList<TRemoteInput> In = F.InputsWithin(150);
    ASSERT_EQ(In.size(), 1) << "the move, on the next tick";
    EXPECT_EQ(Describe(In[0]), "kind 0 at 100,50 button 0 up vk 0 scan 0");
}

// Ctrl+Alt+Del goes only with the helper on the other side; without it the status says why. A
// security screen there adds its sentence to the status, and the log has the status alone.
TEST(QuarnViewer, CtrlAltDelNeedsTheHelperAndASecurityScreenIsNamed)
{
    TViewerFixture F(true);
    F.State(true);
    F.Form->btnCtrlAltDel->click();
    EXPECT_EQ(F.Form->StatusText(), "Ctrl+Alt+Del needs the Kelvor Service on the other computer.");
    EXPECT_FALSE(F.SentSomething(150));

    F.State(true, true, false);
    EXPECT_TRUE(WaitFor([&] { return F.Form->StatusText().contains("security"); }));
    EXPECT_EQ(F.Form->StatusText(), "Operating Bravo.  A security screen is up there - it can only be shown with the "
                                    "Kelvor Service on that computer.");
    EXPECT_EQ(F.Form->lblStatus->toolTip(), F.Form->StatusText());
    F.State(true, true, true);
    EXPECT_TRUE(WaitFor([&] { return F.Form->StatusText().contains("password prompt"); }));
    EXPECT_EQ(F.Form->StatusText(), "Operating Bravo.  A security screen (password prompt, lock screen) is up there.");
    F.Form->btnCtrlAltDel->click();
    EXPECT_EQ(F.Next().Type, qwCtrlAltDel);
    EXPECT_EQ(F.Log.count("Quarn-Out: Operating Bravo."), 3) << F.Log.join('\n').toStdString();
}

// A request that ends without a session leaves its reason in the top bar of a 1024-pixel
// window whole, on a second line where one is too short; the button for a key sequence that no
// station of this build takes stays hidden.
TEST(QuarnViewer, ARefusalOrTimeOutReasonIsShownWholeAt1024)
{
    TPeerInfo Peer;
    Peer.Name = "alpha-pc-root";
    for (const QString &Reason : {QString("Not possible: the person at that screen did not allow it."),
                                  QString("alpha-pc-root did not answer (older Kelvor, or no answer in time).")}) {
        SCOPED_TRACE(Reason.toStdString());
        auto Thread = std::make_unique<TQuarnWatchThread>(
            Peer, true,
            [Reason](const std::function<void(const QString &)> &AStatus,
                     const std::function<void(TPeerConnection *)> &, QByteArray &) {
                AStatus(Reason);
                return std::unique_ptr<TPeerConnection>();
            });
        QPointer<TQuarnViewerForm> Form = new TQuarnViewerForm(std::move(Thread), true, nullptr,
                                                               [](const QString &) {});
        Form->show();
        Form->resize(1024, 640);
        EXPECT_TRUE(WaitFor([&] { return Form->StatusText() == Reason; })) << Form->StatusText().toStdString();
        Pump(50);
        EXPECT_EQ(Form->lblStatus->text(), Reason);
        EXPECT_TRUE(Form->btnCtrlAltDel->isHidden());
        EXPECT_LT(Form->lblStatus->geometry().right(), Form->btnSendFile->geometry().left());
        if (Reason.startsWith("Not"))
            Screenshot(Form, "viewer-refused.png");
        delete Form.data();
    }
}

// Two monitors there: the list shows with their numbers and sizes and the one shown selected; the
// operator's pick goes to the watched side.
TEST(QuarnViewer, TwoMonitorsAreListedWithTheirSizes)
{
    TViewerFixture F(false);
    EXPECT_TRUE(F.Form->cmbMonitor->isHidden());
    F.Send(qvMonitors, EncodeMonitors({{QRect(0, 0, 1280, 1024)}, 0}));
    EXPECT_TRUE(WaitFor([&] { return F.Form->cmbMonitor->count() == 1; }));
    EXPECT_TRUE(F.Form->cmbMonitor->isHidden()) << "one monitor: no list";
    F.Send(qvMonitors, EncodeMonitors({{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)}, 1}));
    ASSERT_TRUE(WaitFor([&] { return F.Form->cmbMonitor->count() == 2; }));
    EXPECT_EQ(F.Form->cmbMonitor->itemText(0), "Screen 1 (main)  1920x1080");
    EXPECT_EQ(F.Form->cmbMonitor->itemText(1), "Screen 2  1280x1024");
    EXPECT_TRUE(F.Form->cmbMonitor->isVisible());
    EXPECT_EQ(F.Form->cmbMonitor->currentIndex(), 1);
    EXPECT_LT(F.Form->lblStatus->geometry().right(), F.Form->cmbMonitor->geometry().left());
    EXPECT_EQ(F.Form->width(), 1024);
    EXPECT_GE(F.Form->lblStatus->width(), 100) << "the status stays readable beside the list at 1024 wide";
    F.Form->resize(1920, 640);
    EXPECT_GE(F.Form->cmbMonitor->width(), F.Form->cmbMonitor->sizeHint().width()) << "a wide window: the whole list";
    F.Form->resize(1024, 640);
    emit F.Form->cmbMonitor->activated(0);
    const TQuarnMessage M = F.Next();
    EXPECT_EQ(M.Type, qwMonitor);
    int Index = -1;
    EXPECT_TRUE(DecodeMonitorIndex(M.Payload, Index));
    EXPECT_EQ(Index, 0);
}

// Text copied here goes once when the window becomes active with control; text from the watched
// side lands on the clipboard and is not sent back.
TEST(QuarnViewer, ClipboardTextGoesOnceAndIsNotEchoed)
{
    TViewerFixture F(true);
    QWidget Other;
    Other.resize(200, 100);
    Other.show();
    ASSERT_TRUE(Activate(&Other));
    QGuiApplication::clipboard()->setText("before control");
    ASSERT_TRUE(Activate(F.Form));
    EXPECT_FALSE(F.SentSomething(150)) << "no control yet";

    F.State(true);
    ASSERT_TRUE(Activate(&Other));
    QGuiApplication::clipboard()->setText("copied here");
    ASSERT_TRUE(Activate(F.Form));
    TQuarnMessage M = F.Next();
    EXPECT_EQ(M.Type, qwClipboard);
    EXPECT_EQ(QString::fromUtf8(M.Payload), "copied here");
    ASSERT_TRUE(Activate(&Other));
    ASSERT_TRUE(Activate(F.Form));
    EXPECT_FALSE(F.SentSomething(150)) << "sent once";

    F.Send(qvClipboard, EncodeClipboard("from Bravo"));
    ASSERT_TRUE(WaitFor([] { return QGuiApplication::clipboard()->text() == "from Bravo"; }));
    ASSERT_TRUE(Activate(&Other));
    ASSERT_TRUE(Activate(F.Form));
    EXPECT_FALSE(F.SentSomething(150)) << "not sent back";
}

// The picture in each view mode inside the white 2-pixel frame, on black.
TEST(QuarnViewer, EachViewModeDrawsThePictureInsideTheFrame)
{
    TViewerFixture F(false);
    F.Form->resize(1024, 640);
    F.Picture(2000, 500);
    const struct {
        int Mode;
        QPoint Red, Blue, Black;
    } Cases[] = {
        // fit: 1024 x 256 from y 174
        {0, QPoint(300, 300), QPoint(700, 300), QPoint(512, 100)},
        {1, QPoint(10, 300), QPoint(1013, 300), QPoint(512, 170)},
        // actual size: the middle 1024 x 500 (above the bar that pans it sideways), split in the middle
        {2, QPoint(500, 60), QPoint(530, 540), QPoint(512, 40)},
    };
    for (const auto &C : Cases) {
        emit F.Form->cmbView->activated(C.Mode);
        EXPECT_EQ(F.Form->Watch()->ViewMode(), C.Mode);
        const QImage Shot = F.Form->Screen()->grab().toImage();
        const int H = C.Mode == 2 ? 604 - F.Form->sbPanH->height() : 604;
        ASSERT_EQ(Shot.size(), QSize(1024, H));
        for (const QPoint P : {QPoint(0, 0), QPoint(1, 1), QPoint(1023, H - 1), QPoint(1022, H / 2), QPoint(500, H - 2)})
            EXPECT_EQ(Shot.pixel(P), qRgb(255, 255, 255)) << C.Mode << " frame at " << P.x() << "," << P.y();
        EXPECT_EQ(Shot.pixel(C.Red), qRgb(255, 0, 0)) << C.Mode;
        EXPECT_EQ(Shot.pixel(C.Blue), qRgb(0, 0, 255)) << C.Mode;
        EXPECT_EQ(Shot.pixel(C.Black), qRgb(0, 0, 0)) << C.Mode;
    }
}

// The end of a running session: the window stays with the reason until the operator closes it,
// for each way it can end; while nothing comes, the status counts the seconds.
TEST(QuarnViewer, AnEndedSessionStaysWithItsReasonUntilClosed)
{
    struct TCase
    {
        const char *Name;
        std::function<void(TViewerFixture &)> End;
        QString Why;
    };
    const std::vector<TCase> Cases = {
        {"END pressed there",
         [](TViewerFixture &F) {
             F.Send(qvEnded, QByteArray(1, char(qeEndPressed)));
             F.Pair.A->Close();
         },
         "The operator there pressed END."},
        {"Kelvor closed there",
         [](TViewerFixture &F) {
             F.Send(qvEnded, QByteArray(1, char(qeClosing)));
             F.Pair.A->Close();
         },
         "The other side ended it."},
        {"closed without a word", [](TViewerFixture &F) { F.Pair.A->Close(); }, "The other side ended it."},
        {"nothing comes any more", [](TViewerFixture &) {}, "The connection was lost."},
    };
    for (const TCase &C : Cases) {
        SCOPED_TRACE(C.Name);
        TQuarnWatchTimings Timings;
        Timings.ReadTimeoutMs = 6000;
        TViewerFixture F(true, Timings);
        F.State(true);
        C.End(F);
        if (C.Why == "The connection was lost.") {  // silence: the seconds are counted meanwhile
            EXPECT_TRUE(WaitFor(
                [&] {
                    return F.Form->StatusText() ==
                           "Operating Bravo.  No picture from Bravo for 4 seconds - waiting...";
                },
                8000))
                << F.Form->StatusText().toStdString();
        }
        const QString Ended = "The session with Bravo has ended.  " + C.Why;
        EXPECT_TRUE(WaitFor([&] { return F.Form->StatusText() == Ended; }, 10000)) << F.Form->StatusText().toStdString();
        Pump(300);
        ASSERT_FALSE(F.Form.isNull());
        EXPECT_TRUE(F.Form->isVisible());
        EXPECT_EQ(F.Form->StatusText(), Ended);
        EXPECT_FALSE(F.Form->btnCtrlAltDel->isEnabled());
        EXPECT_EQ(F.Closed, 0);
        EXPECT_EQ(F.Log.count("Quarn-Out: " + Ended), 1) << F.Log.join('\n').toStdString();
        if (C.Why == "The operator there pressed END.")
            Screenshot(F.Form, "viewer-ended.png");
        F.Form->btnClose->click();
        EXPECT_TRUE(WaitFor([&] { return F.Form.isNull(); }));
        EXPECT_EQ(F.Closed, 1);
        EXPECT_EQ(F.Log.last(), "Quarn-Out: session ended here.");
    }
}

// The captions, the log of a session, its end from the other side closed by the operator once,
// and "Send file..." handing over the chosen file.
TEST(QuarnViewer, TheSessionsEndIsLoggedOnce)
{
    {
        TViewerFixture F(true);
        EXPECT_EQ(F.Form->windowTitle(), "Kelvor Vurorezo Vevu - Quarn-Out - helping Bravo");
        EXPECT_TRUE(F.Form->testAttribute(Qt::WA_DeleteOnClose));
        EXPECT_EQ(F.Form->parentWidget(), nullptr);

        QTemporaryDir Dir;
        const QString File = Dir.filePath("notes.txt");
        QFile(File).open(QIODevice::WriteOnly);
        QString Title;
        WhenModalShows([&](QDialog *ABox) {
            Title = ABox->windowTitle();
            auto *Dialog = qobject_cast<QFileDialog *>(ABox);
            ASSERT_NE(Dialog, nullptr);
            EXPECT_EQ(Dialog->fileMode(), QFileDialog::ExistingFile);
            Dialog->selectFile(File);
            ABox->accept();  // the file dialog's own accept: the file must exist
        });
        F.Form->btnSendFile->click();
        EXPECT_EQ(Title, "Send a file to Bravo");
        EXPECT_EQ(F.SentFiles, QStringList{File});

        F.Pair.A->Abort();  // the other side goes
        ASSERT_TRUE(WaitFor([&] { return F.Form->Watch()->Ended(); }, 5000));
        Pump(100);
        F.Form->close();
        ASSERT_TRUE(WaitFor([&] { return F.Form.isNull(); }, 5000));
        EXPECT_EQ(F.Closed, 1);
        // The statuses as the window saw them (the thread may be ahead of its first look).
        ASSERT_GE(F.Log.size(), 3) << F.Log.join('\n').toStdString();
        EXPECT_TRUE(F.Log.at(0).startsWith("Quarn-Out: "));
        EXPECT_EQ(F.Log.at(1), "Quarn-Out: asked to operate Bravo.");
        EXPECT_TRUE(F.Log.contains("Quarn-Out: Connected to Bravo."));
        EXPECT_EQ(F.Log.last(), "Quarn-Out: session ended here.");
        EXPECT_EQ(F.Log.count("Quarn-Out: session ended here."), 1);
    }
    {
        TViewerFixture F(false);
        EXPECT_EQ(F.Form->windowTitle(), "Kelvor Vurorezo Vevu - Quarn-Out - watching Bravo");
        F.Form->btnClose->click();
        F.Form->close();  // a second close does nothing more
        EXPECT_TRUE(WaitFor([&] { return F.Form.isNull(); }));
        EXPECT_EQ(F.Closed, 1);
        EXPECT_EQ(F.Log.count("Quarn-Out: session ended here."), 1);
    }
}

// The viewer in its three view modes with a watched screen of 1920 x 1080 and two monitors: the
// window as it opens on a 1024 x 768 screen, and filling a 1920 x 1080 screen.
TEST(QuarnViewer, Screenshot)
{
    QImage Screen(1920, 1080, QImage::Format_RGB32);
    {
        QPainter P(&Screen);
        QLinearGradient Sky(0, 0, 0, 1080);
        Sky.setColorAt(0, QColor(30, 60, 110));
        Sky.setColorAt(1, QColor(10, 20, 40));
        P.fillRect(Screen.rect(), Sky);
        P.fillRect(QRect(200, 150, 900, 600), QColor(240, 240, 240));
        P.fillRect(QRect(200, 150, 900, 32), QColor(50, 90, 160));
        P.setPen(Qt::black);
        QFont Font("DejaVu Sans");
        Font.setPixelSize(22);
        P.setFont(Font);
        for (int Line = 0; Line < 16; ++Line)
            P.drawText(230, 230 + Line * 32, QString("Line %1 of a document on the watched screen").arg(Line + 1));
        P.fillRect(QRect(0, 1040, 1920, 40), QColor(40, 40, 40));
    }
    TViewerFixture F(true);
    F.Send(qvTiles, PictureTiles(Screen));
    ASSERT_TRUE(WaitFor([&] { return F.Form->Watch()->Picture().size() == QSize(1920, 1080); }, 10000));
    F.Send(qvMonitors, EncodeMonitors({{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)}, 0}));
    F.State(true);
    const char *Modes[] = {"fit-smooth", "fit-sharp", "actual"};
    for (const auto &[Size, Name] : {std::pair{QSize(1024, 640), "1024x768"}, std::pair{QSize(1920, 1040), "1920x1080"}}) {
        F.Form->resize(Size);
        for (int Mode = 0; Mode < 3; ++Mode) {
            F.Form->cmbView->setCurrentIndex(Mode);
            emit F.Form->cmbView->activated(Mode);
            Screenshot(F.Form, QString("viewer-%1-%2.png").arg(Modes[Mode]).arg(Name));
        }
    }
}
