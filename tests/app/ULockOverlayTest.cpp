// The lock screen's window half offscreen: the overlay's card and prompts, the growing waits for
// wrong PINs on a clock of the test, the system password through a PAM configuration folder of
// the test's own (never /etc/pam.d) on a worker, the background text and its animation; the
// main window's lock with its keys and timer.

#include "app/ULockOverlay.h"

#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "platform/pamauth.h"
#include "tests/support/WhenModalShows.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/WaitFor.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {
// Drives the lock overlay and the window lock directly through their accessors and callbacks. Time
// is mostly a counter named Now that the code under test reads through a lambda, so waits of up to
// a minute pass by adding milliseconds. The overlay tests put a TLockOverlay on a plain widget and
// check geometry, status text or rendered pixels against a fixed palette. The window lock tests
// share a fixture that hands TWindowLock its settings and records its callbacks in Calls and Log,
// so a test changes Settings or Closing and then reads what was called. Objects captured by
// reference must outlive the overlay or lock that calls back into them.
constexpr TColor LockOverlayBack = RgbColor(10, 20, 30);
constexpr TColor LockOverlayText = RgbColor(200, 220, 240);

// Sets known dialog colours for one scope. The old colours are read by the member initialisers,
// which run before the constructor body replaces them; moving those reads into the body after
// SetDialogPalette would save the test's own colours instead.
class TPaletteScope
{
public:
    TPaletteScope() { SetDialogPalette(LockOverlayBack, LockOverlayText, RgbColor(120, 120, 120), true); }
    ~TPaletteScope() { SetDialogPalette(FBack, FText, FMuted, FDark); }

private:
    const TColor FBack = DialogBackColor(), FText = DialogTextColor(), FMuted = DialogMutedColor();
    const bool FDark = DialogIsDark();
};

// A PAM configuration folder with services that accept, refuse, or take half a second.
class TPamFolder
{
public:
    TPamFolder()
    {
        Service("kelvor-accept", "pam_permit.so");
        Service("kelvor-refuse", "pam_deny.so");
        // pam_exec succeeds when its command exits with 0, so this service accepts any password,
        // but only after half a second. That gap is the time in which a test can look at a check
        // still running.
        Service("kelvor-slow", "pam_exec.so /bin/sleep 0.5");
    }
    // The body runs before FDir is destroyed, so the configuration no longer points at the folder
    // when the folder is deleted.
    ~TPamFolder() { SetPamConfig(QString(), QString()); }
    void Use(const QString &AService) { SetPamConfig(AService, FDir.path()); }

private:
    // Writes one service file. Only the auth line differs between services; the account step
    // permits, so the outcome rests on AAuth alone.
    void Service(const char *AName, const char *AAuth)
    {
        QFile File(FDir.filePath(AName));
        // ASSERT_TRUE returns only from this helper, so after a failure the constructor still goes
        // on to the next service.
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        // The QFile closes, and so flushes, when the method returns; the text is on disk before a
        // check can read it.
        File.write(QByteArray("auth required ") + AAuth + "\naccount required pam_permit.so\n");
    }
    QTemporaryDir FDir;
};

// Counts the Enter keys that reach a widget.
class TEnterCounter : public QObject
{
public:
    int Count = 0;

protected:
    // Only watches: returning false lets the event go on to the widget. Key_Return is the main
    // Enter key; the one on the keypad is Key_Enter and is not counted.
    bool eventFilter(QObject *, QEvent *AEvent) override
    {
        if (AEvent->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(AEvent)->key() == Qt::Key_Return)
            ++Count;
        return false;
    }
};

// Frees objects that were given to deleteLater without running the event loop. Other queued events
// stay queued, so a test can tell deletion apart from queued calls.
void DeleteDeferred()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
}  // namespace

TEST(ULockOverlay, BackgroundTextIsTwentyFourBlocksOfCode)
{
    QStringList Lines;
    FillLockCodeLines(Lines);
    // Start is the index of the current block's first line. A block runs up to and including its
    // empty line: with Start 0 and the first empty line at 9, mid(0, 10) takes ten lines.
    int Blocks = 0, Start = 0;
    for (int I = 0; I < Lines.size(); ++I) {
        if (!Lines.at(I).isEmpty())
            continue;
        const QStringList Block = Lines.mid(Start, I - Start + 1);
        SCOPED_TRACE(Block.join('\n').toStdString());
        EXPECT_GE(Block.size(), 9);
        EXPECT_LE(Block.size(), 13);
        EXPECT_TRUE(Block.at(0).startsWith("procedure T"));
        EXPECT_EQ(Block.mid(1, 1), QStringList{"var"});
        EXPECT_EQ(Block.mid(3, 2), (QStringList{"  I: Integer;", "begin"}));
        // The last line of a block is the empty one that ended it, so "end;" stands one before it.
        EXPECT_EQ(Block.at(Block.size() - 2), "end;");
        ++Blocks;
        Start = I + 1;
    }
    EXPECT_EQ(Blocks, 24);
    // Start is one past the last empty line seen, so it equals the size only when the text itself
    // finishes with an empty line and no lines are left over.
    EXPECT_EQ(Start, Lines.size()) << "every line belongs to a block";
    for (const QString &Line : Lines) {
        // Lines that assign a hexadecimal number must close with exactly four upper-case digits
        // and a bracket.
        if (Line.contains("[I], $")) {
            EXPECT_TRUE(QRegularExpression("\\[I\\], \\$[0-9A-F]{4}\\);$").match(Line).hasMatch())
                << Line.toStdString();
        }
    }

    // The share moves each channel from the first colour towards the second, rounded: 0 + 255 *
    // 0.16 = 40.8 gives 41, 100 - 100 * 0.16 gives 84, 200 - 100 * 0.16 gives 184. The two lines
    // below show that the share is held to 0..1.
    EXPECT_EQ(MixLockColor(RgbColor(0, 100, 200), RgbColor(255, 0, 100), 0.16), RgbColor(41, 84, 184));
    EXPECT_EQ(MixLockColor(RgbColor(0, 100, 200), RgbColor(255, 0, 100), -1), RgbColor(0, 100, 200));
    EXPECT_EQ(MixLockColor(RgbColor(0, 100, 200), RgbColor(255, 0, 100), 2), RgbColor(255, 0, 100));
}

TEST(ULockOverlay, CardPromptsByModeAndCentring)
{
    TPaletteScope Palette;
    const struct { TLockMode Mode; QString Prompt; } Cases[] = {
        {lmPin, "Enter the Kelvor PIN or password:"},
        {lmWindows, "Enter the login password of "},
        {lmHello, "Windows Hello is not available on Linux. Enter your login password:"},
    };
    for (const auto &C : Cases) {
        SCOPED_TRACE(C.Mode);
        QWidget Form;
        Form.resize(1000, 700);
        Form.show();
        // The overlay is a child of Form but lives on the stack. It is declared after Form so that
        // it is destroyed first and takes itself off the parent; the other way round Form would
        // delete it as a child.
        TLockOverlay Overlay(&Form, C.Mode, QString(), "Alpha");
        EXPECT_EQ(Overlay.geometry(), QRect(0, 0, 1000, 700));
        // The prompt is never cut: a long one wraps, and what stands below it moves down with it.
        const QLabel *Prompt = Overlay.Prompt();
        // Only the beginning is compared, because the login prompt goes on with text that depends
        // on the machine.
        EXPECT_TRUE(Prompt->text().startsWith(C.Prompt)) << Prompt->text().toStdString();
        EXPECT_LE(Prompt->heightForWidth(Prompt->width()), Prompt->height());
        // 18 is the height of a one-line prompt; Grown is what wrapping adds, and the card and the
        // controls below the prompt shift by it.
        const int Grown = Prompt->height() - 18;
        EXPECT_GE(Grown, 0);
        // The card is centred in whole pixels: (1000 - 380) / 2 = 310 across and, with nothing
        // grown, (700 - 230) / 2 = 235 down. Its height includes Grown, so its top rises by half
        // of that.
        EXPECT_EQ(Overlay.Card()->geometry(), QRect(310, (700 - 230 - Grown) / 2, 380, 230 + Grown));
        EXPECT_TRUE(Overlay.HelloButton()->isHidden()) << "Windows Hello is never available here";
        EXPECT_EQ(Overlay.Title()->text(), "Kelvor is locked");
        EXPECT_EQ(Overlay.Station()->text(), "Station Alpha - still receiving messages in the background.");
        {
            // A usual host name: the sentence wraps within its room above the prompt, never cut.
            TLockOverlay Long(&Form, C.Mode, QString(), "alpha-pc-root");
            const QLabel *Station = Long.Station();
            EXPECT_TRUE(Station->wordWrap());
            EXPECT_LE(Station->heightForWidth(Station->width()), Station->height());
            EXPECT_LE(Station->geometry().bottom(), Long.Prompt()->geometry().top());
        }
        EXPECT_EQ(Overlay.Edit()->echoMode(), QLineEdit::Password);
        EXPECT_EQ(Overlay.Edit()->geometry(), QRect(0, 94 + Grown, 260, 25));
        EXPECT_EQ(Overlay.UnlockButton()->geometry(), QRect(270, 93 + Grown, 110, 27));
        EXPECT_LT(Prompt->geometry().bottom(), Overlay.Edit()->y());
        EXPECT_EQ(Overlay.Status()->text(), "");

        Form.resize(300, 200);  // the overlay follows; the card never leaves the top left corner
        EXPECT_EQ(Overlay.geometry(), QRect(0, 0, 300, 200));
        // Plain centring would give (300 - 380) / 2 = -40 across, so the position has to be held
        // at 0.
        EXPECT_EQ(Overlay.Card()->pos(), QPoint(0, 0));
        Overlay.UseHello();
        EXPECT_EQ(Overlay.Status()->text(), "Windows Hello did not verify you.");
        EXPECT_EQ(Overlay.Fails(), 0) << "no wait after Windows Hello";
    }
}

TEST(ULockOverlay, WrongPinsWaitLongerThenTheRightOneUnlocks)
{
    TPaletteScope Palette;
    quint64 Now = 7000000;
    QWidget Form;
    Form.resize(800, 600);
    // An Enter that the edit box leaves unhandled would travel up to its ancestors, so a filter on
    // the form shows whether one got past the overlay.
    TEnterCounter Enters;
    Form.installEventFilter(&Enters);
    // The lambda captures Now by reference, so adding to Now in the test moves the overlay's clock
    // at once.
    TLockOverlay Overlay(&Form, lmPin, HashLockPin("4711"), "Alpha", [&Now] { return Now; });
    int Unlocked = 0;
    Overlay.OnUnlocked = [&](QObject *ASender) {
        EXPECT_EQ(ASender, &Overlay);
        ++Unlocked;
    };
    Form.show();

    // Seconds of wait after the first to seventh wrong PIN: doubled each time, but held at 60
    // where doubling would give 64.
    const int Waits[] = {1, 2, 4, 8, 16, 32, 60};
    for (int I = 0; I < 7; ++I) {
        Overlay.Edit()->setText("0000");
        QTest::keyClick(Overlay.Edit(), Qt::Key_Return);  // Enter acts as Unlock
        EXPECT_EQ(Overlay.Status()->text(),
                  QString("Wrong - attempt %1. Wait %2 s before the next one.").arg(I + 1).arg(Waits[I]));
        EXPECT_EQ(Overlay.Edit()->text(), "");
        // During the wait not even the right PIN is tried; it stays typed. The seconds left
        // round up.
        Now += 1;
        Overlay.Edit()->setText("4711");
        Overlay.UnlockButton()->click();
        // One millisecond of the wait has gone: after the first wrong PIN 999 ms are left and show
        // as 1 s. This refused try is not counted, or the attempt number in the next round would
        // be off.
        EXPECT_EQ(Overlay.Status()->text(), QString("Too many wrong attempts - try again in %1 s.").arg(Waits[I]));
        EXPECT_EQ(Overlay.Edit()->text(), "4711");
        // With the 1 ms added above, this makes exactly the full wait, for the first round 1 + 999
        // = 1000 ms. The next attempt therefore comes at the first moment it is allowed.
        Now += quint64(Waits[I]) * 1000 - 1;
    }
    EXPECT_EQ(Enters.Count, 0) << "Enter in the box is swallowed";
    EXPECT_EQ(Unlocked, 0);
    Overlay.Edit()->setText("4711");
    Overlay.UnlockButton()->click();
    EXPECT_EQ(Unlocked, 1);
    EXPECT_EQ(Overlay.Edit()->text(), "");

    // Without a stored PIN nothing unlocks, not even an empty box.
    TLockOverlay NoPin(&Form, lmPin, QString(), "Alpha", [&Now] { return Now; });
    NoPin.OnUnlocked = [&](QObject *) { ++Unlocked; };
    for (const char *Typed : {"", "4711"}) {
        // Two minutes is beyond the longest wait of 60 s, so both attempts are really tried and
        // counted instead of being turned away.
        Now += 120000;
        NoPin.Edit()->setText(Typed);
        NoPin.Unlock();
    }
    // The empty box counts as a wrong attempt just like the typed PIN.
    EXPECT_EQ(NoPin.Fails(), 2);
    EXPECT_EQ(Unlocked, 1);
}

TEST(ULockOverlay, SystemPasswordIsCheckedByPamOnAWorker)
{
    TPaletteScope Palette;
    TPamFolder Pam;
    // The waits run on this clock while the PAM checks take real time, so the two advance
    // independently.
    quint64 Now = 7000000;
    QWidget Form;
    Form.resize(800, 600);
    Form.show();
    for (TLockMode Mode : {lmWindows, lmHello}) {
        SCOPED_TRACE(Mode);
        TLockOverlay Overlay(&Form, Mode, QString(), "Alpha", [&Now] { return Now; });
        int Unlocked = 0;
        Overlay.OnUnlocked = [&](QObject *) { ++Unlocked; };

        Pam.Use("kelvor-refuse");
        Overlay.Edit()->setText("not my password");
        Overlay.Unlock();
        EXPECT_EQ(Overlay.Edit()->text(), "") << "the password leaves the box at once";
        // The check runs on a worker, so the status and the attempt count can only be read once
        // Checking() is false again.
        ASSERT_TRUE(WaitFor([&] { return !Overlay.Checking(); }));
        EXPECT_EQ(Overlay.Status()->text(), "Wrong - attempt 1. Wait 1 s before the next one.");
        EXPECT_TRUE(Overlay.Edit()->isEnabled());

        // The wait after one wrong attempt is 1 s. Without this step the next Unlock would be
        // turned away and no check would start.
        Now += 1000;
        Pam.Use("kelvor-slow");
        Overlay.Edit()->setText("my password");
        Overlay.Unlock();
        EXPECT_TRUE(Overlay.Checking());
        EXPECT_FALSE(Overlay.Edit()->isEnabled()) << "no second attempt while PAM decides";
        EXPECT_FALSE(Overlay.UnlockButton()->isEnabled());
        Overlay.Unlock();  // ignored while checking
        // 100 ms is well inside the half second that the slow service takes, so the check must
        // still be running afterwards.
        Pump(100);
        EXPECT_TRUE(Overlay.Checking()) << "the window goes on while PAM works";
        ASSERT_TRUE(WaitFor([&] { return Unlocked == 1; }, 5000));
        // The refused attempt remains the only one: neither the ignored Unlock nor the success
        // changed the count.
        EXPECT_EQ(Overlay.Fails(), 1);
    }

    // An overlay that goes while its check runs gets no answer, and nothing breaks.
    Pam.Use("kelvor-slow");
    // Held by a pointer so that the overlay can be destroyed mid-check while Form lives on.
    auto Gone = std::make_unique<TLockOverlay>(&Form, lmWindows, QString(), "Alpha");
    bool Called = false;
    Gone->OnUnlocked = [&](QObject *) { Called = true; };
    Gone->Edit()->setText("my password");
    Gone->Unlock();
    Gone.reset();
    // Longer than the service's half second, so the worker's answer falls due while the test still
    // watches, and before the PAM folder goes away at the end of the test.
    Pump(900);
    EXPECT_FALSE(Called);
}

TEST(ULockOverlay, AnimationScrollsLightsWordsAndPaints)
{
    TPaletteScope Palette;
    QWidget Form;
    Form.resize(600, 400);
    TLockOverlay Overlay(&Form, lmPin, QString(), "Alpha");
    const double Start = Overlay.Scroll();
    EXPECT_GE(Start, 0);
    EXPECT_LT(Start, 4000);
    EXPECT_EQ(Start, double(qint64(Start))) << "a whole number to start from";
    // A tick on an overlay that is not visible must leave the text where it is.
    Overlay.AnimTick();
    EXPECT_EQ(Overlay.Scroll(), Start) << "still while hidden";

    Form.show();
    int MaxGlows = 0;
    for (int I = 1; I <= 400; ++I) {
        Overlay.AnimTick();
        MaxGlows = std::max(MaxGlows, int(Overlay.Glows().size()));
        for (const TLockGlow &Glow : Overlay.Glows()) {
            // Row counts on past the end of the text, so the modulo maps it back onto a line, as
            // the text repeats.
            const QString Line = Overlay.Lines().at(Glow.Row % Overlay.Lines().size());
            // Glow.Start counts characters from 1 while mid counts from 0, so a word at the
            // beginning of a line has Start 1 and mid(0, Len).
            const QString Word = Line.mid(Glow.Start - 1, Glow.Len);
            ASSERT_TRUE(QRegularExpression("^[0-9A-Za-z_]+$").match(Word).hasMatch()) << Word.toStdString();
            // The character before the word is at Start - 2 counted from 0; it exists only when
            // Start is above 1, which is tested first.
            EXPECT_FALSE(Glow.Start > 1 && Line.at(Glow.Start - 2).isLetterOrNumber()) << "whole words only";
            EXPECT_GT(Glow.Life, 0);
            EXPECT_LE(Glow.Life, 1);
        }
    }
    // 400 ticks of 0.35 make 140. The small tolerance takes up the rounding of many additions; the
    // hidden tick before must not have counted.
    EXPECT_NEAR(Overlay.Scroll(), Start + 400 * 0.35, 1e-6);
    EXPECT_GT(MaxGlows, 0);
    EXPECT_LE(MaxGlows, 14);

    QImage Image(Overlay.size(), QImage::Format_RGB32);
    Overlay.render(&Image);
    const QColor Corner = Image.pixelColor(3, 3);
    EXPECT_EQ(RgbColor(Corner.red(), Corner.green(), Corner.blue()), LockOverlayBack) << "left of the text";
    // The expected dim colour for this palette: 10 + 190 * 0.16 = 40.4 gives 40, and likewise 52
    // and 64. Only pixels of exactly this colour are counted, so blended glyph edges and lit words
    // drop out.
    const QColor Dim = ToQColor(MixLockColor(LockOverlayBack, LockOverlayText, 0.16));
    int DimPixels = 0;
    for (int Y = 0; Y < Image.height(); ++Y)
        for (int X = 24; X < 200; ++X)
            DimPixels += Image.pixelColor(X, Y) == Dim;
    EXPECT_GT(DimPixels, 50) << "the background text in its dim colour";
}

// The text covers the whole screen, also at 1920 x 1080 (columns across, each further on in
// the text), and what a paint of the whole overlay shows is what the ticks' partial paints
// left on screen.
TEST(ULockOverlay, TheTextCoversTheWholeScreen)
{
    TPaletteScope Palette;
    QWidget Form;
    Form.resize(1920, 1080);
    TLockOverlay Overlay(&Form, lmPin, QString(), "Alpha");
    Form.show();
    for (int I = 0; I < 100; ++I)
        Overlay.AnimTick();
    QImage Image(Overlay.size(), QImage::Format_RGB32);
    Overlay.render(&Image);
    const QColor Dim = ToQColor(MixLockColor(LockOverlayBack, LockOverlayText, 0.16));
    const QRect Card = Overlay.Card()->geometry();
    constexpr int Bands = 8;
    // Eight bands of 240 pixels, each looked at above and below the card. Counting them separately
    // shows an unpainted column that a total over the whole image would hide. The strip level with
    // the card is left out.
    for (int Band = 0; Band < Bands; ++Band)
        for (const bool Lower : {false, true}) {
            int DimPixels = 0;
            // QRect::bottom() is the last row inside the card, so the lower part starts one
            // further down; the upper part ends before top().
            for (int Y = Lower ? Card.bottom() + 1 : 0; Y < (Lower ? Image.height() : Card.top()); ++Y)
                for (int X = Band * Image.width() / Bands; X < (Band + 1) * Image.width() / Bands; ++X)
                    DimPixels += Image.pixelColor(X, Y) == Dim;
            // The text is random code with short and empty lines: a band holds a hundred or more
            // text pixels, a band left unpainted none.
            EXPECT_GT(DimPixels, 20) << "band " << Band << (Lower ? " below" : " above") << " the card";
        }
}

// The ticks paint only what changed and move what is already on screen with the text: after many
// of them the screen holds what a paint of the whole overlay shows, pixel for pixel beside the card.
TEST(ULockOverlay, WhatTheTicksLeaveOnScreenIsTheWholePicture)
{
    TPaletteScope Palette;
    QWidget Form;
    Form.resize(1024, 768);
    TLockOverlay Overlay(&Form, lmPin, QString(), "Alpha");
    Form.show();
    // The window must really be on screen, or there would be nothing to grab from it later.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
    const double Start = Overlay.Scroll();
    for (int I = 0; I < 150; ++I) {
        Overlay.AnimTick();
        QTest::qWait(5);  // the partial paints reach the screen, as between the 40 ms ticks
    }
    // 150 ticks of 0.35 give 52.5, enough to pass 40, so the picture has been moved many times
    // over.
    ASSERT_GT(Overlay.Scroll() - Start, 40) << "the text has moved on by many pixels";
    // Reads back what the partial paints left on the screen, while grab() on the next line paints
    // the overlay afresh. No event loop runs between the two, so both show the same scroll
    // position.
    const QImage Screen = Form.screen()->grabWindow(Form.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage Whole = Overlay.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(Screen.size(), Whole.size());
    const QRect Card = Overlay.Card()->geometry();
    // Counts differing pixels outside the card; the bounds come from Whole, which is why the equal
    // sizes are asserted first.
    int Wrong = 0;
    for (int Y = 0; Y < Whole.height(); ++Y)
        for (int X = 0; X < Whole.width(); ++X)
            Wrong += !Card.contains(X, Y) && Screen.pixel(X, Y) != Whole.pixel(X, Y);
    EXPECT_EQ(Wrong, 0);
}

// A main window with a menu, a text box and a status bar, and a TWindowLock wired to callbacks
// that only count or log. SetUp does not show the window or call Start, as the tests need to
// choose the settings and the order themselves.
class UWindowLock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Form.resize(900, 700);
        Menu = Form.menuBar()->addMenu("File");
        MenuLock = Menu->addAction("Lock");
        // The same keys as the lock's own, so MenuLocks tells which of the two received them.
        MenuLock->setShortcut(QKeySequence("Ctrl+L"));
        QObject::connect(MenuLock, &QAction::triggered, [this] { ++MenuLocks; });
        Form.setCentralWidget(Composer = new QLineEdit);
        Form.statusBar()->setEnabled(false);  // disabled before any lock
        Settings.LockMode = lmPin;
        Settings.LockIdleMin = 0;
        Settings.LockPinHash = HashLockPin("1234");
        // Hands out the settings as they are at the time of the call, so a test can change
        // Settings between two steps without telling the lock.
        Lock.OnSettings = [this] { return Settings; };
        Lock.OnStationName = [] { return QString("Alpha"); };
        Lock.OnClosing = [this] { return Closing; };
        Lock.OnLog = [this](const QString &ALine) { Log << ALine; };
        Lock.OnCloseLocalTabs = [this] { ++Calls["tabs"]; };
        Lock.OnCloseProfileCard = [this] { ++Calls["card"]; };
        Lock.OnRaiseBanners = [this] { ++Calls["banners"]; };
        Lock.OnFocusComposer = [this] { ++Calls["composer"]; };
        Lock.OnShowHeldBack = [this] { ++Calls["held back"]; };
        Lock.OnTimerTick = [this] { ++Calls["tick"]; };
        Lock.OnEmergencyWipe = [this] { ++Calls["wipe"]; };
        // Counts the call and, as the count is then above 0, returns true.
        Lock.OnEscape = [this] { return ++Calls["escape"] > 0; };
        Lock.Ticks = [this] { return Now; };
    }
    void Show()
    {
        Form.show();
        QApplication::setActiveWindow(&Form);
        Composer->setFocus();
    }
    void Key(int AKey, Qt::KeyboardModifiers AMods)
    {
        // Where the window delivers keys: its focus widget, else itself.
        QTest::keyClick(Form.focusWidget() ? Form.focusWidget() : &Form, Qt::Key(AKey), AMods);
    }
    // The ASSERT stops only this helper, not the calling test. A wrong PIN starts a wait on Now,
    // which the caller must advance before trying again.
    void UnlockWith(const QString &APin)
    {
        ASSERT_NE(Lock.Overlay(), nullptr);
        Lock.Overlay()->Edit()->setText(APin);
        Lock.Overlay()->Unlock();
    }

    TPaletteScope Palette;
    QMainWindow Form;
    QMenu *Menu = nullptr;
    QAction *MenuLock = nullptr;
    int MenuLocks = 0;
    QLineEdit *Composer = nullptr;
    TAppSettings Settings;
    bool Closing = false;
    quint64 Now = 7000000;  // the overlays' clock for their waits
    QStringList Log;
    QMap<QString, int> Calls;
    // Declared last so that it is destroyed first, while the form, settings and counters that its
    // callbacks refer to still exist.
    TWindowLock Lock{&Form};
};

TEST_F(UWindowLock, LockDisablesTheWindowAndUnlockRestoresIt)
{
    Show();
    Lock.LockScreen();
    ASSERT_TRUE(Lock.IsLocked());
    // QPointer becomes null when the overlay is deleted, which lets the test see the moment of
    // deletion without touching freed memory.
    QPointer<TLockOverlay> Overlay = Lock.Overlay();
    EXPECT_EQ(Overlay->geometry(), Form.rect());
    EXPECT_TRUE(Overlay->isVisible());
    EXPECT_FALSE(Composer->isEnabled());
    EXPECT_TRUE(Form.menuBar()->isHidden());
    EXPECT_EQ(Overlay->Station()->text(), "Station Alpha - still receiving messages in the background.");
    EXPECT_EQ(Log, QStringList{"Lock screen: locked."});
    EXPECT_EQ(Calls["tabs"], 1);
    EXPECT_EQ(Calls["card"], 1);
    EXPECT_EQ(Calls["banners"], 1);
    EXPECT_TRUE(Overlay->Edit()->hasFocus());

    Lock.LockScreen();  // locked already
    EXPECT_EQ(Lock.Overlay(), Overlay);
    EXPECT_EQ(Log.size(), 1);
    Form.resize(700, 500);
    EXPECT_EQ(Overlay->geometry(), QRect(0, 0, 700, 500));

    UnlockWith("9999");
    EXPECT_TRUE(Lock.IsLocked());
    // Passes the 1 s wait that the wrong PIN started; otherwise the right PIN would not be tried.
    Now += 1000;
    UnlockWith("1234");
    EXPECT_FALSE(Lock.IsLocked());
    // Unlocking hides the overlay at once but leaves the object alive, because the unlock is still
    // running inside the overlay's own call.
    EXPECT_FALSE(Overlay->isVisible());
    EXPECT_TRUE(Composer->isEnabled());
    EXPECT_FALSE(Form.statusBar()->isEnabled()) << "disabled before the lock, disabled after it";
    EXPECT_FALSE(Form.menuBar()->isHidden());
    EXPECT_EQ(Log, (QStringList{"Lock screen: locked.", "Lock screen: unlocked."}));
    EXPECT_EQ(Calls["composer"], 1);
    EXPECT_EQ(Calls["held back"], 0) << "shown by a queued call, after the unlock";
    DeleteDeferred();
    EXPECT_TRUE(Overlay.isNull()) << "freed after its own event";
    // DeleteDeferred delivered only deletions, so the queued call that shows what was held back
    // needs a turn of the event loop.
    Pump(20);
    EXPECT_EQ(Calls["held back"], 1);

    // A new lock starts counting wrong attempts from 0 again.
    Lock.LockScreen();
    ASSERT_TRUE(Lock.IsLocked());
    EXPECT_EQ(Lock.Overlay()->Fails(), 0);
}

TEST_F(UWindowLock, LockModeOffOnlyInforms)
{
    Settings.LockMode = lmOff;
    Lock.Start();
    Show();
    QString Shown;
    // Must be armed before the key is sent: the message box is modal, so Key does not return until
    // this callback closes it.
    WhenModalShows([&](QDialog *ABox) {
        if (auto *Box = dynamic_cast<TAppMsgForm *>(ABox))
            Shown = Box->Text();
        ABox->done(mrOk);
    });
    Key(Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(Shown, "The lock screen is off. Switch it on in Settings > Lock screen.");
    EXPECT_FALSE(Lock.IsLocked());
    EXPECT_EQ(MenuLocks, 0) << "the window's short cut comes before the menu's";
    Lock.LockTimerTick();
    EXPECT_FALSE(Lock.IsLocked());
    EXPECT_TRUE(Log.isEmpty());
}

TEST_F(UWindowLock, OpenDialogOrClosingPostponesTheLock)
{
    Show();
    // Starts as true so that the test fails if the callback never ran.
    bool LockedInDialog = true;
    WhenModalShows([&](QDialog *ABox) {
        Lock.LockScreen();
        LockedInDialog = Lock.IsLocked();
        ABox->done(0);
    });
    QDialog Dialog(&Form);
    Dialog.exec();
    EXPECT_FALSE(LockedInDialog);

    // The obstacles are taken away one after the other. The last LockScreen succeeds with the same
    // settings, so the refusals before it came from Busy and Closing alone.
    bool Busy = true;
    Lock.OnBusyInDialog = [&Busy] { return Busy; };
    Lock.LockScreen();
    EXPECT_FALSE(Lock.IsLocked()) << "a window busy with a dialog of its own";
    Busy = false;
    Closing = true;
    Lock.LockScreen();
    EXPECT_FALSE(Lock.IsLocked());
    Closing = false;
    Lock.LockScreen();
    EXPECT_TRUE(Lock.IsLocked());
}

TEST_F(UWindowLock, KeysLockAndWipe)
{
    Settings.LockMode = lmOff;
    Lock.Start();  // takes the keys
    // The new mode holds without another Start, because the settings are asked for again when the
    // key arrives.
    Settings.LockMode = lmPin;
    Show();
    Key(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(Lock.IsLocked()) << "Ctrl+Shift+L does not lock";
    Key(Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Calls["wipe"], 0) << "unlocked, the File menu's command has the wipe keys";
    Key(Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(Lock.IsLocked());
    EXPECT_EQ(MenuLocks, 0);
    EXPECT_EQ(Form.focusWidget(), Lock.Overlay()->Edit());

    Key(Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(Calls["wipe"], 1);
    // The lock has disabled the box, and a disabled widget cannot take the focus, so it is enabled
    // first.
    Composer->setEnabled(true);  // as if the wipe's dialog had taken the focus somewhere
    Composer->setFocus();
    Pump(20);
    EXPECT_EQ(Form.focusWidget(), Lock.Overlay()->Edit()) << "the password box has the keys again";

    Key(Qt::Key_Escape, Qt::NoModifier);
    EXPECT_EQ(Calls["escape"], 1) << "Esc is offered once, to the window";
}

TEST_F(UWindowLock, TimerLocksWhenMinimisedOrIdle)
{
    quint64 Idle = 0;
    // Stands in for the system's idle time: the value goes into AMs, and true says that it is
    // known.
    Lock.OnIdleMs = [&Idle](quint64 &AMs) {
        AMs = Idle;
        return true;
    };
    EXPECT_EQ(Lock.LockTimer()->interval(), 2000);
    Settings.LockMode = lmOff;
    Lock.Start();
    EXPECT_TRUE(Lock.LockTimer()->isActive());
    EXPECT_FALSE(Lock.IsLocked()) << "the lock mode is off";

    Settings.LockMode = lmPin;
    Settings.LockOnMinimize = true;
    Lock.LockTimerTick();  // the window is not shown
    EXPECT_TRUE(Lock.IsLocked());
    Lock.LockTimerTick();
    EXPECT_EQ(Calls["tick"], 2) << "the tick's first step runs locked or not";
    UnlockWith("1234");

    // LockOnMinimize is still on, so the window has to be visible now, or the ticks below would
    // lock for that reason and not for the idle time.
    Show();
    Settings.LockIdleMin = 5;
    // One millisecond short of five minutes, 299999 ms, must not lock; the limit itself, 300000
    // ms, must.
    Idle = 5 * 60000 - 1;
    Lock.LockTimerTick();
    EXPECT_FALSE(Lock.IsLocked());
    Idle = 5 * 60000;
    Closing = true;
    Lock.LockTimerTick();
    EXPECT_FALSE(Lock.IsLocked()) << "nothing while closing";
    // Two ticks came before and one just under the limit. The tick while closing added nothing, so
    // closing ends the tick even before its first step.
    EXPECT_EQ(Calls["tick"], 3);
    Closing = false;
    Lock.LockTimerTick();
    EXPECT_TRUE(Lock.IsLocked());
}

TEST_F(UWindowLock, NoIdleLockWithoutAnXDisplay)
{
    Show();
    Settings.LockIdleMin = 1;
    // OnIdleMs is not set here, so the lock has to find the idle time itself. Two ticks are needed
    // to show that the message is logged once and not with each tick.
    Lock.LockTimerTick();
    Lock.LockTimerTick();
    EXPECT_FALSE(Lock.IsLocked());
    EXPECT_EQ(Log, QStringList{"Lock screen: no idle lock - the windows are not on an X display (display platform "
                               "\"offscreen\")."})
        << "said once";
}
