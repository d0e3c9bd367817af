// The main window as a Linux desktop shows it: the icon font's glyphs (Material Icons where the
// Segoe icon fonts are absent, the letters where no icon font is installed: child runs of this
// and of the drawing kit's test program without the Material font), the accessible tree that screen
// readers and UI tests walk, the keyboard on the owner-painted controls, the focus order and Esc
// on the dialogs. With KELVOR_SCREENSHOT_DIR set, the main window, the settings tab's General and
// Network pages, the lock overlay and message boxes are saved there as images (run under Xvfb
// with QT_QPA_PLATFORM=xcb to see them as a desktop draws them).

#include "app/UAboutDlg.h"
#include "app/ULockScreen.h"
#include "app/ULogViewDlg.h"
#include "ui/UModernUIControls.h"
#include "ui/UMsgDlg.h"
#include "app/USettingsForm.h"
#include "window/Unit1.h"
#include "window/Unit1Parts.h"
#include "chat/UDataStore.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/QtPrinters.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPointer>
#include <QPainter>
#include <QProcess>
#include <QRawFont>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

QImage Shot(QWidget *AWidget)
{
    return AWidget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The rail as the window's rail would paint it with other glyphs and letters.
QImage RailWith(const TUiRail &ARail, bool AGlyphs, bool ALetters)
{
    TUiRail Twin;
    Twin.SetCurrentPPI(ARail.CurrentPPI());
    Twin.resize(ARail.size());
    for (int I = 0; I < ARail.ItemCount(); ++I) {
        const TUiRailItem &Item = ARail.Item(I);
        Twin.AddItem(AGlyphs ? Item.Glyph : QString(), ALetters ? Item.Fallback : QString(), Item.Hint, nullptr,
                     Item.AtBottom);
    }
    Twin.SetActiveIndex(ARail.ActiveIndex());
    return Shot(&Twin);
}

// A button painted as it is, with its letters only, and with neither glyph nor letters.
struct TButtonShots
{
    QImage Real, Letters, Empty;
};
TButtonShots ButtonShots(TUiIconButton *AButton)
{
    TButtonShots Shots;
    const QString Glyph = AButton->Glyph(), Fallback = AButton->Fallback();
    Shots.Real = Shot(AButton);
    AButton->SetGlyph(QString());
    Shots.Letters = Shot(AButton);
    AButton->SetFallback(QString());
    Shots.Empty = Shot(AButton);
    AButton->SetGlyph(Glyph);
    AButton->SetFallback(Fallback);
    return Shots;
}

std::vector<TUiIconButton *> ShownButtons(TForm1 &AForm)
{
    std::vector<TUiIconButton *> Buttons;
    for (const char *Name : {"FHdrPinned", "FHdrFontPlus", "FHdrFontMinus", "FHdrSplit", "FBtnAttachIcon", "FBtnSendIcon"})
        Buttons.push_back(NamedChild<TUiIconButton>(AForm, Name));
    return Buttons;
}

// Every interface below ARoot, depth first.
void Walk(QAccessibleInterface *ARoot, const std::function<void(QAccessibleInterface *)> &AVisit, int ADepth = 0)
{
    if (!ARoot || ADepth > 64)
        return;
    AVisit(ARoot);
    for (int I = 0; I < ARoot->childCount(); ++I)
        Walk(ARoot->child(I), AVisit, ADepth + 1);
}

QAccessibleInterface *FindByName(QWidget *AWindow, const QString &AName, QAccessible::Role ARole)
{
    QAccessibleInterface *Found = nullptr;
    Walk(QAccessible::queryAccessibleInterface(AWindow), [&](QAccessibleInterface *AI) {
        if (!Found && AI->role() == ARole && AI->text(QAccessible::Name) == AName)
            Found = AI;
    });
    return Found;
}

void DesktopShellScreenshot(QWidget *AWidget, const QString &AName)
{
    const QString Dir = qEnvironmentVariable("KELVOR_SCREENSHOT_DIR");
    QTest::qWait(100);
    EXPECT_TRUE(Shot(AWidget).save(QDir(Dir).filePath(AName))) << AName.toStdString();
}

}  // namespace

// Every Material equivalent is in the installed Material font; a character without one, or no
// glyph text at all, shows the letters.
TEST(DesktopShell, MaterialEquivalentsAreInTheFontAndOthersShowLetters)
{
    if (IconFontName() != MaterialIconFamily)
        GTEST_SKIP() << "the icon font is \"" << IconFontName().toStdString() << "\"";
    const QRawFont Raw = QRawFont::fromFont(CanvasFont(16, 0, MaterialIconFamily));
    ASSERT_EQ(Raw.familyName(), MaterialIconFamily);
    int Mapped = 0;
    for (char16_t Segoe = 0xE700; Segoe < 0xEA00; ++Segoe) {
        const char16_t Material = MaterialIconFor(Segoe);
        if (Material == 0)
            continue;
        ++Mapped;
        EXPECT_TRUE(Raw.supportsCharacter(QChar(Material))) << std::hex << int(Segoe);
        EXPECT_EQ(IconFontText(QString(QChar(Segoe))), QString(QChar(Material)));
    }
    EXPECT_GE(Mapped, 30);

    // E77B (a contact card) has no equivalent: the letter, exactly as without a glyph.
    const QRect Box(0, 0, 40, 40);
    const auto Paint = [&](const QString &AGlyph, const QString &AFallback) {
        QImage Image(40, 40, QImage::Format_RGB32);
        Image.fill(Qt::white);
        QPainter Painter(&Image);
        DrawGlyphText(Painter, Box, AGlyph, AFallback, 20, clRed);
        return Image;
    };
    EXPECT_EQ(IconFontText(QString(QChar(0xE77B))), QString());
    EXPECT_EQ(Paint(QString(QChar(0xE77B)), "S"), Paint(QString(), "S"));
    EXPECT_NE(Paint(QString(QChar(0xE713)), "S"), Paint(QString(), "S"));
    EXPECT_NE(Paint(QString(QChar(0xE713)), "S"), Paint(QString(), QString()));
}

// The rail, the header's and the composer's buttons show Material glyphs: neither their letters
// nor an empty button. The chips and the search frame have glyphs the font holds.
TEST(DesktopShell, RailAndHeaderShowMaterialGlyphsNotLetters)
{
    if (IconFontName() != MaterialIconFamily)
        GTEST_SKIP() << "the icon font is \"" << IconFontName().toStdString() << "\"";
    auto Form = MakeMainWindow();
    TUiRail &Rail = *Form->Rail();
    const QImage Real = Shot(&Rail), Letters = RailWith(Rail, false, true), Empty = RailWith(Rail, false, false);
    ASSERT_EQ(Real.size(), Letters.size());
    ASSERT_EQ(Rail.ItemCount(), 7);  // with the map and remote assistance
    for (int I = 0; I < Rail.ItemCount(); ++I) {
        const QRect Square = Rail.ItemSquare(I);
        EXPECT_FALSE(IconFontText(Rail.Item(I).Glyph).isEmpty()) << Rail.Item(I).Hint.toStdString();
        EXPECT_NE(Real.copy(Square), Letters.copy(Square)) << Rail.Item(I).Hint.toStdString();
        EXPECT_NE(Real.copy(Square), Empty.copy(Square)) << Rail.Item(I).Hint.toStdString();
    }
    for (TUiIconButton *Button : {Form->HeaderButton(THeaderButton::Quarn), Form->HeaderButton(THeaderButton::Map)})
        EXPECT_FALSE(IconFontText(Button->Glyph()).isEmpty()) << Button->objectName().toStdString();
    for (TUiIconButton *Button : ShownButtons(*Form)) {
        SCOPED_TRACE(Button->objectName().toStdString());
        const TButtonShots Shots = ButtonShots(Button);
        EXPECT_NE(Shots.Real, Shots.Letters);
        EXPECT_NE(Shots.Real, Shots.Empty);
        EXPECT_NE(Shots.Letters, Shots.Empty);  // the letters themselves show
    }
    for (int I = 0; I < NamedChild<TUiChipBar>(*Form, "FChipBar")->ChipCount(); ++I)
        EXPECT_FALSE(IconFontText(NamedChild<TUiChipBar>(*Form, "FChipBar")->Chip(I).Glyph).isEmpty()) << "chip " << I;
    EXPECT_FALSE(IconFontText(NamedChild<TUiRoundHost>(*Form, "FSearchHost")->Glyph()).isEmpty());
    Form->close();
}

// This program once more under a fontconfig that knows only the DejaVu fonts: no icon font, and
// the letters show (with the drawing tests that only run without an icon font).
TEST(DesktopShell, WithoutTheMaterialFontTheLettersShow)
{
    const QString DejaVu = "/usr/share/fonts/truetype/dejavu";
    if (!QDir(DejaVu).exists())
        GTEST_SKIP() << DejaVu.toStdString() << " is missing";
    QTemporaryDir Temp;
    const QString Config = Temp.filePath("fonts.conf");
    QFile File(Config);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    File.write(QString("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n"
                       "<fontconfig>\n  <dir>%1</dir>\n  <cachedir>%2</cachedir>\n</fontconfig>\n")
                   .arg(DejaVu, Temp.filePath("cache"))
                   .toUtf8());
    File.close();

    QProcessEnvironment Env = QProcessEnvironment::systemEnvironment();
    Env.insert("FONTCONFIG_FILE", Config);
    Env.remove("FONTCONFIG_PATH");
    Env.insert("KELVOR_TEST_NO_ICON_FONT", "1");
    Env.insert("QT_QPA_PLATFORM", "offscreen");
    // The window's half in this program, the drawing kit's in the drawing kit's test program.
    const QPair<QString, QStringList> Runs[] = {
        {QCoreApplication::applicationFilePath(), {"DesktopShellNoIconFont.RailAndHeaderShowLetters"}},
        {KELVOR_UI_TESTS_BIN, {"UModernUIDraw.TextFontsAndFallbacks", "UModernUIDraw.AvatarColourPictogramAndInitials"}}};
    for (const auto &[Program, Wanted] : Runs) {
        QProcess Child;
        Child.setProcessEnvironment(Env);
        Child.setProcessChannelMode(QProcess::MergedChannels);
        Child.start(Program, {"--gtest_filter=" + Wanted.join(':')});
        ASSERT_TRUE(Child.waitForFinished(120000)) << Program.toStdString();
        const QString Output = QString::fromLocal8Bit(Child.readAll());
        EXPECT_EQ(Child.exitCode(), 0) << Output.toStdString();
        for (const QString &Test : Wanted)
            EXPECT_TRUE(Output.contains("[       OK ] " + Test)) << Output.toStdString();
        EXPECT_FALSE(Output.contains("[  SKIPPED ]")) << Output.toStdString();
    }
}

// The child's half of the test above.
TEST(DesktopShellNoIconFont, RailAndHeaderShowLetters)
{
    if (qEnvironmentVariable("KELVOR_TEST_NO_ICON_FONT") != "1")
        GTEST_SKIP() << "runs inside DesktopShell.WithoutTheMaterialFontTheLettersShow";
    ASSERT_FALSE(QFontDatabase::families().contains(MaterialIconFamily));
    ASSERT_EQ(IconFontName(), QString());
    auto Form = MakeMainWindow();
    TUiRail &Rail = *Form->Rail();
    EXPECT_EQ(Shot(&Rail), RailWith(Rail, false, true));
    EXPECT_NE(Shot(&Rail), RailWith(Rail, false, false));
    for (TUiIconButton *Button : ShownButtons(*Form)) {
        SCOPED_TRACE(Button->objectName().toStdString());
        const TButtonShots Shots = ButtonShots(Button);
        EXPECT_EQ(Shots.Real, Shots.Letters);
        EXPECT_NE(Shots.Real, Shots.Empty);
    }
    Form->close();
}

// The rail's items, the header's buttons, the chips and the tabs are in the window's accessible
// tree by their captions or hints; a header button's name follows its hint, and pressing a rail
// item through its interface is its click.
TEST(DesktopShell, AccessibleTreeNamesRailHeaderButtonsChipsAndTabs)
{
    auto Form = MakeMainWindow();
    QWidget *Window = Form.get();
    for (const char *Name : {"Chats", "Groups", "Shared on the network", "Settings (F5)"})
        EXPECT_TRUE(FindByName(Window, Name, QAccessible::Button)) << Name;
    for (const char *Name : {"Show only the pinned messages", "Larger text", "Smaller text",
                             "Split view: two chats side by side (/s)", "Send file... (or drop files on the chat)",
                             "Send (Enter - Shift+Enter starts a new line)"})
        EXPECT_TRUE(FindByName(Window, Name, QAccessible::Button)) << Name;
    for (const char *Name : {"1 online", "Ping: -", "Time: no admin", "AES-256", "Activity"})
        EXPECT_TRUE(FindByName(Window, Name, QAccessible::Button)) << Name;

    // The active rail item is checked and lies where the rail paints it.
    QAccessibleInterface *Chats = FindByName(Window, "Chats", QAccessible::Button);
    ASSERT_TRUE(Chats);
    EXPECT_TRUE(Chats->state().checked);
    EXPECT_EQ(Chats->rect(), Form->Rail()->ItemScreenRect(Form->RailIndex(TRailEntry::Chats)));
    EXPECT_EQ(Chats->parent()->role(), QAccessible::ToolBar);
    EXPECT_EQ(Chats->parent()->childAt(Chats->rect().center().x(), Chats->rect().center().y()), Chats);
    // A hidden chip is there but invisible; a shown one is not.
    QAccessibleInterface *Bar = QAccessible::queryAccessibleInterface(NamedChild<TUiChipBar>(*Form, "FChipBar"));
    ASSERT_EQ(Bar->childCount(), NamedChild<TUiChipBar>(*Form, "FChipBar")->ChipCount());
    EXPECT_TRUE(Bar->child(Form->ChipIndex(TStatusChip::Swarm))->state().invisible);
    EXPECT_FALSE(Bar->child(Form->ChipIndex(TStatusChip::Peers))->state().invisible);
    EXPECT_EQ(Bar->indexOfChild(Bar->child(Form->ChipIndex(TStatusChip::Peers))), Form->ChipIndex(TStatusChip::Peers));

    // The hint changes, the name follows; a name the owner gave stays.
    NamedChild<TUiIconButton>(*Form, "FHdrFontPlus")->setToolTip("Bigger");
    EXPECT_TRUE(FindByName(Window, "Bigger", QAccessible::Button));
    NamedChild<TUiIconButton>(*Form, "FHdrFontPlus")->setAccessibleName("Own name");
    NamedChild<TUiIconButton>(*Form, "FHdrFontPlus")->setToolTip("Larger text");
    EXPECT_EQ(NamedChild<TUiIconButton>(*Form, "FHdrFontPlus")->accessibleName(), "Own name");

    // Pressing the Groups item shows the groups page; opening the settings adds a tab.
    QAccessibleInterface *Groups = FindByName(Window, "Groups", QAccessible::Button);
    ASSERT_TRUE(Groups && Groups->actionInterface());
    Groups->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(NamedChild<QWidget>(*Form, "FGroupsPage")->isVisible());
    Form->miSettingsClick();
    QTest::qWait(20);
    QAccessibleInterface *Tab = FindByName(Window, "Settings", QAccessible::PageTab);
    ASSERT_TRUE(Tab);
    EXPECT_TRUE(Tab->state().selected);
    EXPECT_EQ(Tab->parent()->role(), QAccessible::PageTabList);
    Form->close();
}

// Tab reaches the owner-painted buttons; Space and Enter click an enabled one, a disabled one
// stays still; the mouse gives them no focus.
TEST(DesktopShell, KeyboardClicksIconButtons)
{
    TUiIconButton Button;
    Button.SetGlyph(QString(QChar(0xE713)));
    Button.SetFallback("S");
    Button.resize(36, 36);
    int Clicks = 0;
    Button.OnClick = [&](QObject *) { ++Clicks; };
    EXPECT_EQ(Button.focusPolicy(), Qt::TabFocus);
    QTest::keyClick(&Button, Qt::Key_Space);
    QTest::keyClick(&Button, Qt::Key_Return);
    QTest::keyClick(&Button, Qt::Key_A);
    QTest::keyClick(&Button, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(Clicks, 2);
    Button.setEnabled(false);
    QTest::keyClick(&Button, Qt::Key_Space);
    EXPECT_EQ(Clicks, 2);

    TUiProfileChip Chip;
    int ChipClicks = 0;
    Chip.OnClick = [&](QObject *) { ++ChipClicks; };
    Chip.SetData("Alpha", "Online", "k", clNone, piNone);
    EXPECT_EQ(Chip.accessibleName(), "Alpha");
    QTest::keyClick(&Chip, Qt::Key_Enter);
    EXPECT_EQ(ChipClicks, 1);
}

// Not a check: the pictures to look at (scripts/screenshots).
TEST(DesktopShell, Screenshots)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KELVOR_SCREENSHOT_DIR")) << "no picture folder (scripts/screenshots)";
    auto Form = MakeMainWindow();
    DesktopShellScreenshot(Form.get(), "main-window.png");

    // A station chat with a few rows, beside the Everyone tab.
    const QString Bert = "{B0B0B0B0-0000-4000-8000-0000000000B2}";
    TChatDataStore *Store = Form->Core().Store();
    ASSERT_TRUE(Store);
    const auto Add = [&](TMsgDirection ADirection, const QString &AText) {
        Store->AddMessage(Bert, QUuid::createUuid().toString(QUuid::WithBraces).toUpper(),
                          ADirection == mdIncoming ? Bert : QString(), ADirection == mdIncoming ? "Bert" : "Me",
                          QString(), ADirection, mkText, AText, {}, {}, {}, {});
    };
    Add(mdIncoming, "Convoy is at the bridge. @vm-root can you confirm the route north?");
    Add(mdOutgoing, "Confirmed. Route north is clear until grid 34H.");
    Add(mdIncoming, "[ALARM] Smoke at the fuel store, everyone to the assembly point.");
    Form->btnEveryoneClick();
    Form->OpenPeerChat(Bert);
    DesktopShellScreenshot(Form.get(), "main-window-chat.png");

    // Split screen: the Everyone room beside Bert's chat, Bert's chat active on the right.
    Store->AddMessage(EveryoneKey, QUuid::createUuid().toString(QUuid::WithBraces).toUpper(), Bert, "Bert", QString(),
                      mdIncoming, mkText, "Radio check on channel 4 at the top of the hour.", {}, {}, {}, {});
    Form->btnEveryoneClick();
    Form->btnSplitClick();
    DesktopShellScreenshot(Form.get(), "main-window-split.png");
    Form->CloseSplit();

    Form->miSettingsClick();
    TSettingsForm *Settings = Form->SettingsForm();
    ASSERT_TRUE(Settings);
    Settings->ShowPage(Settings->tsGeneral);
    DesktopShellScreenshot(Form.get(), "settings-general.png");
    Settings->ShowPage(Settings->tsNetwork);
    DesktopShellScreenshot(Form.get(), "settings-network.png");

    Form->Core().AppliedSettings().LockMode = lmPin;
    Form->LockScreen();
    ASSERT_TRUE(Form->IsLocked());
    DesktopShellScreenshot(Form.get(), "lock-overlay.png");
    Form->LockUnlocked();
    Form->Core().AppliedSettings().LockMode = lmOff;

    struct TBox
    {
        TAppMsgKind Kind;
        bool YesNo;
        const char *Text, *File;
    };
    for (const TBox &Box : {TBox{amkWarning, false, "The port is in use by another program.", "message-warning.png"},
                            TBox{amkQuestion, true, "Delete this group for every member?", "message-question.png"},
                            TBox{amkSuccess, false, "Settings saved.", "message-success.png"}}) {
        TAppMsgForm Msg(Form.get(), Box.Text, Box.Kind, Box.YesNo);
        Msg.show();
        DesktopShellScreenshot(&Msg, Box.File);
        Msg.done(mrOk);
    }
    Form->close();
}

namespace {
QWidget *Focused()
{
    return QApplication::focusWidget();
}

// Tab (or Shift+Tab) pressed where the focus is, as the keyboard does.
QWidget *PressTab(bool ABack = false)
{
    QTest::keyClick(Focused(), Qt::Key_Tab, ABack ? Qt::ShiftModifier : Qt::NoModifier);
    return Focused();
}

void PressKey(Qt::Key AKey)
{
    QTest::keyClick(Focused(), AKey);
}

QString FocusName(const QWidget *AWidget)
{
    return AWidget ? AWidget->objectName() + "/" + AWidget->accessibleName() : QStringLiteral("(none)");
}

// Pixels of the focus mark's colour in the 2-pixel band just inside AArea.
int MarkPixels(QWidget *AControl, const QRect &AArea)
{
    const QImage Image = Shot(AControl);
    const QRgb Mark = ToQColor(UiColors.Text).rgb();
    int Count = 0;
    for (int Y = AArea.top(); Y <= AArea.bottom(); ++Y)
        for (int X = AArea.left(); X <= AArea.right(); ++X) {
            const bool Band = X - AArea.left() < 2 || AArea.right() - X < 2 || Y - AArea.top() < 2 || AArea.bottom() - Y < 2;
            Count += Band && Image.pixel(X, Y) == Mark ? 1 : 0;
        }
    return Count;
}
}  // namespace

// The keyboard alone: Tab and Shift+Tab go round the window in the order of the screen and never
// put a tab into the composer; the rail, the tab strip and the chips take the focus, show a mark
// on the item the keyboard stands on, move it with the arrow keys and press it with Enter or
// Space; the header buttons go left to right; screen readers are told the focused item.
TEST(DesktopShell, KeyboardAloneGoesRoundTheWindowInScreenOrder)
{
    auto Form = MakeMainWindow();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    const QString Station = "{F0C05000-0000-4000-8000-0000000000F1}";
    Form->btnEveryoneClick();
    Form->OpenPeerChat(Station);
    Form->btnEveryoneClick();
    QTest::qWait(30);
    ASSERT_EQ(Focused(), NamedChild<QPlainTextEdit>(*Form, "edtMessage"));
    ASSERT_EQ(Form->OpenConvIndex(EveryoneKey), 0);

    // The composer lets Tab go; Ctrl+Tab puts no tab into it either.
    QTest::keyClicks(NamedChild<QPlainTextEdit>(*Form, "edtMessage"), "hi");
    const int Height = Form->Panel(THostPanel::Composer)->height();
    QTest::keyClick(NamedChild<QPlainTextEdit>(*Form, "edtMessage"), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(Focused(), NamedChild<QPlainTextEdit>(*Form, "edtMessage"));
    EXPECT_EQ(PressTab(), NamedChild<TUiIconButton>(*Form, "FBtnPlus"));
    EXPECT_EQ(PressTab(true), NamedChild<QPlainTextEdit>(*Form, "edtMessage"));
    EXPECT_EQ(PressTab(true), NamedChild<TUiTagButton>(*Form, "FBtnPriority"));
    EXPECT_EQ(NamedChild<QPlainTextEdit>(*Form, "edtMessage")->toPlainText(), "hi");
    EXPECT_EQ(Form->Panel(THostPanel::Composer)->height(), Height);
    NamedChild<QPlainTextEdit>(*Form, "edtMessage")->clear();

    // Once round from the composer, and back the other way.
    ASSERT_TRUE(NamedChild<TUiIconButton>(*Form, "FHdrSplit")->isEnabled() && Form->HeaderButton(THeaderButton::Map)->isVisible());
    const auto Named = [&](const char *AName) { return NamedChild<QWidget>(*Form, AName); };
    const QList<QWidget *> Expected = {Named("FBtnPlus"),      Named("FBtnAttachIcon"), Named("FBtnSendIcon"),
                                       Named("FChipBar"),      Form->Rail(),            Named("FSearchEdit"),
                                       Form->ChatList(),       Named("FTabStrip"),      Named("FProfileChip"),
                                       Named("FHdrSplit"),     Named("FHdrFontMinus"),  Named("FHdrFontPlus"),
                                       Named("FHdrPinned"),    Form->HeaderButton(THeaderButton::Map),
                                       Form->MessageList(),    Named("FBtnPriority"),   Named("edtMessage")};
    NamedChild<QPlainTextEdit>(*Form, "edtMessage")->setFocus();
    QList<QWidget *> Round;
    for (int I = 0; I < Expected.size(); ++I)
        Round << PressTab();
    EXPECT_EQ(Round, Expected) << FocusName(Round.value(0)).toStdString();
    QList<QWidget *> Back;
    for (int I = 0; I < Expected.size(); ++I)
        Back << PressTab(true);
    QList<QWidget *> Reversed(Expected.rbegin() + 1, Expected.rend());
    Reversed << NamedChild<QPlainTextEdit>(*Form, "edtMessage");
    EXPECT_EQ(Back, Reversed) << "Shift+Tab";
    // The header buttons stand left to right.
    for (int I = 10; I < 14; ++I)
        EXPECT_LT(Expected[I - 1]->mapTo(Form.get(), QPoint()).x(), Expected[I]->mapTo(Form.get(), QPoint()).x());

    // The rail: the keyboard starts on the active item and shows its mark; Down and Space open
    // the groups page, whose list is the next stop.
    Form->Rail()->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(Form->Rail()->FocusItem(), Form->RailIndex(TRailEntry::Chats));
    EXPECT_GT(MarkPixels(Form->Rail(), Form->Rail()->ItemSquare(Form->RailIndex(TRailEntry::Chats))), 20);
    PressKey(Qt::Key_Down);
    EXPECT_EQ(Form->Rail()->FocusItem(), Form->RailIndex(TRailEntry::Groups));
    QAccessibleInterface *Rail = QAccessible::queryAccessibleInterface(Form->Rail());
    EXPECT_EQ(Rail->text(QAccessible::Name), "Views");
    ASSERT_TRUE(Rail->focusChild());
    EXPECT_EQ(Rail->focusChild()->text(QAccessible::Name), "Groups");
    EXPECT_TRUE(Rail->focusChild()->state().focused);
    PressKey(Qt::Key_Space);
    EXPECT_TRUE(NamedChild<QWidget>(*Form, "FGroupsPage")->isVisible());
    EXPECT_EQ(PressTab(), Form->GroupList());
    EXPECT_EQ(PressTab(true), Form->Rail());
    EXPECT_EQ(MarkPixels(Form->Rail(), Form->Rail()->ItemSquare(Form->RailIndex(TRailEntry::Chats))), 0);
    PressKey(Qt::Key_Up);
    PressKey(Qt::Key_Return);
    EXPECT_TRUE(NamedChild<QWidget>(*Form, "FChatsPage")->isVisible());
    EXPECT_EQ(PressTab(), NamedChild<QLineEdit>(*Form, "FSearchEdit"));

    // The chat list: its keyboard row shows the mark, also when that row is the open chat.
    EXPECT_EQ(PressTab(), Form->ChatList());
    const QRect FocusRow = Form->ChatList()->visualRect(Form->ChatList()->currentIndex());
    ASSERT_TRUE(FocusRow.isValid());
    const int Inset = Form->ScaleValue(2);
    EXPECT_GT(MarkPixels(Form->ChatList()->viewport(), FocusRow.adjusted(Inset, Inset, -Inset, -Inset)), 20);
    EXPECT_EQ(PressTab(true), NamedChild<QLineEdit>(*Form, "FSearchEdit"));
    EXPECT_EQ(MarkPixels(Form->ChatList()->viewport(), FocusRow.adjusted(Inset, Inset, -Inset, -Inset)), 0);

    // The tab strip: Right and Enter open the station's chat (the composer names it), Delete
    // closes its tab.
    while (Focused() != NamedChild<TUiTabStrip>(*Form, "FTabStrip"))
        ASSERT_NE(PressTab(), NamedChild<QLineEdit>(*Form, "FSearchEdit")) << "the tab strip is never reached";
    EXPECT_EQ(QAccessible::queryAccessibleInterface(NamedChild<TUiTabStrip>(*Form, "FTabStrip"))->text(QAccessible::Name), "Open chats");
    EXPECT_EQ(NamedChild<TUiTabStrip>(*Form, "FTabStrip")->FocusItem(), 0);
    EXPECT_GT(MarkPixels(NamedChild<TUiTabStrip>(*Form, "FTabStrip"), NamedChild<TUiTabStrip>(*Form, "FTabStrip")->TabRect(0)), 20);
    PressKey(Qt::Key_Right);
    EXPECT_EQ(NamedChild<TUiTabStrip>(*Form, "FTabStrip")->FocusItem(), 1);
    PressKey(Qt::Key_Right);  // the last tab stops it
    EXPECT_EQ(NamedChild<TUiTabStrip>(*Form, "FTabStrip")->FocusItem(), 1);
    PressKey(Qt::Key_Enter);
    QTest::qWait(30);
    EXPECT_EQ(Form->OpenConv().Key, Station);
    EXPECT_EQ(NamedChild<QPlainTextEdit>(*Form, "edtMessage")->placeholderText(), "Message to " + Form->ConvTitle(Station));
    NamedChild<TUiTabStrip>(*Form, "FTabStrip")->setFocus(Qt::BacktabFocusReason);
    EXPECT_EQ(NamedChild<TUiTabStrip>(*Form, "FTabStrip")->FocusItem(), 1);
    PressKey(Qt::Key_Delete);
    QTest::qWait(30);
    EXPECT_EQ(NamedChild<TUiTabStrip>(*Form, "FTabStrip")->TabCount(), 1);
    EXPECT_EQ(Form->OpenConv().Key, EveryoneKey);
    EXPECT_EQ(NamedChild<QPlainTextEdit>(*Form, "edtMessage")->placeholderText(), "Message to everyone");

    // A header button: Space switches the pinned-only view.
    NamedChild<TUiIconButton>(*Form, "FHdrPinned")->setFocus(Qt::TabFocusReason);
    PressKey(Qt::Key_Space);
    EXPECT_TRUE(Form->PinnedOnly());
    PressKey(Qt::Key_Space);
    EXPECT_FALSE(Form->PinnedOnly());

    // The chips: the keyboard goes over the shown ones only; Enter on Activity shows the log,
    // which then stands before the chips.
    NamedChild<TUiChipBar>(*Form, "FChipBar")->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(NamedChild<TUiChipBar>(*Form, "FChipBar"))->text(QAccessible::Name), "Status");
    const int First = NamedChild<TUiChipBar>(*Form, "FChipBar")->FocusItem();
    ASSERT_GE(First, 0);
    EXPECT_FALSE(NamedChild<TUiChipBar>(*Form, "FChipBar")->ChipRect(First).isEmpty());
    EXPECT_GT(MarkPixels(NamedChild<TUiChipBar>(*Form, "FChipBar"), NamedChild<TUiChipBar>(*Form, "FChipBar")->ChipRect(First)), 20);
    PressKey(Qt::Key_End);
    EXPECT_EQ(NamedChild<TUiChipBar>(*Form, "FChipBar")->FocusItem(), Form->ChipIndex(TStatusChip::Activity));
    PressKey(Qt::Key_Left);
    EXPECT_NE(NamedChild<TUiChipBar>(*Form, "FChipBar")->FocusItem(), Form->ChipIndex(TStatusChip::Helping));  // hidden: passed over
    EXPECT_FALSE(NamedChild<TUiChipBar>(*Form, "FChipBar")->ChipRect(NamedChild<TUiChipBar>(*Form, "FChipBar")->FocusItem()).isEmpty());
    PressKey(Qt::Key_Right);
    PressKey(Qt::Key_Return);
    EXPECT_TRUE(NamedChild<QPlainTextEdit>(*Form, "memLog")->isVisible());
    EXPECT_EQ(PressTab(true), NamedChild<QPlainTextEdit>(*Form, "memLog"));
    Form->miViewLogClick();
    Form->close();
}

// Esc closes the program's dialogs (the alarm alone refuses it) and the log window.
TEST(DesktopShell, EscClosesTheDialogs)
{
    auto Form = MakeMainWindow();
    struct TCase
    {
        const char *Name;
        std::function<void()> Open;
    };
    const TCase Cases[] = {
        {"About", [&] { Form->miAboutAppClick(); }},
        {"Technical information", [&] { Form->miAboutTechClick(); }},
        {"Find messages", [&] { Form->miFindMessagesClick(); }},
        {"Style editor", [&] { Form->miStyleEditorClick(); }},
        {"a message box", [&] { ShowInfo("Esc closes me."); }},
    };
    for (const TCase &Case : Cases) {
        SCOPED_TRACE(Case.Name);
        bool Pressed = false;
        WhenModalShows([&Pressed](QDialog *ABox) {
            QWidget *Target = ABox->focusWidget() ? ABox->focusWidget() : ABox;
            QTest::keyClick(Target, Qt::Key_Escape);
            Pressed = true;
        });
        QElapsedTimer Took;
        Took.start();
        Case.Open();
        EXPECT_TRUE(Pressed);
        EXPECT_LT(Took.elapsed(), 4000) << "closed by the test's time limit, not by Esc";
    }
    Form->ShowLogWindow();
    QTest::qWait(30);
    ASSERT_TRUE(Form->LogView());
    QPointer<QWidget> Log = Form->LogView();
    QTest::keyClick(Log->focusWidget() ? Log->focusWidget() : Log.data(), Qt::Key_Escape);
    QTest::qWait(30);
    EXPECT_TRUE(!Log || !Log->isVisible());
    Form->close();
}

// Every tab, the menus, a combo box's pop-up and the About box in the default and the light
// scheme on a screen of AScreen; ASuffix ends each picture's name.
static void TakeSchemeScreenshots(QSize AScreen, const QString &ASuffix)
{
    auto Form = MakeMainWindow(96, AScreen);
    for (const TColorScheme Scheme : {csMsDosGreen, csChat}) {
        Form->ApplyColorScheme(Scheme);
        const QString Prefix = Scheme == csChat ? "scheme-light-" : "scheme-default-";
        const auto Save = [&](QWidget *AWidget, const QString &AName) {
            DesktopShellScreenshot(AWidget, Prefix + AName + ASuffix + ".png");
        };
        Form->ShowView(QString());
        Form->ShowChatsOrGroups(false);
        Form->btnEveryoneClick();
        Save(Form.get(), "chats");
        Form->ShowChatsOrGroups(true);
        Save(Form.get(), "groups");
        Form->Menu(TMenuSlot::View)->popup(Form->mapToGlobal(QPoint(60, 20)));
        Save(Form->Menu(TMenuSlot::View), "menu-view");
        Form->Menu(TMenuSlot::View)->hide();

        Form->miSettingsClick();
        TSettingsForm *Settings = Form->SettingsForm();
        ASSERT_TRUE(Settings);
        Settings->ShowPage(Settings->tsGeneral);
        Save(Form.get(), "settings-general");
        Settings->ShowPage(Settings->tsSecurity);
        Save(Form.get(), "settings-security");
        Settings->ShowPage(Settings->tsGps);
        Save(Form.get(), "settings-gps");
        if (auto *Combo = Settings->tsGps->findChild<QComboBox *>()) {
            Combo->showPopup();
            QTest::qWait(100);
            if (QWidget *Popup = Combo->view()->window())
                Save(Popup, "combo-popup");
            Combo->hidePopup();
        }
        // Reading the port list marks the page changed; leaving it then would ask.
        Settings->LoadFrom(Form->Core().AppliedSettings());
        Form->ShowMapTab();
        Save(Form.get(), "map");
        Form->ShowObjLibraryTab();
        Save(Form.get(), "object-library");
        Form->ShowTasksTab(false);
        Save(Form.get(), "tasks");
        Form->ShowView(QString());

        TAboutForm About(Form.get(), "1.0");
        About.show();
        Save(&About, "about");
        About.hide();
    }
    Form->close();
}

// The rail with each view's item lit, the empty lists' hints, the rail's remote-assistance menu and
// the lock screen in the default, a dark and the light scheme on a screen of AScreen.
static void TakeRailScreenshots(QSize AScreen, const QString &ASuffix)
{
    auto Form = MakeMainWindow(96, AScreen);
    Form->DeleteAllGroups();
    for (const TColorScheme Scheme : {csMsDosGreen, csBlackWhite, csChat}) {
        Form->ApplyColorScheme(Scheme);
        const QString Prefix = Scheme == csChat ? "rail-light-" : Scheme == csBlackWhite ? "rail-dark-" : "rail-default-";
        const auto Save = [&](QWidget *AWidget, const QString &AName) {
            DesktopShellScreenshot(AWidget, Prefix + AName + ASuffix + ".png");
        };
        Form->ShowView(QString());
        Form->Rail()->PressAccessibleItem(Form->RailIndex(TRailEntry::Groups));
        Save(Form.get(), "groups-empty");
        Form->Rail()->PressAccessibleItem(Form->TasksPart().RailItem());
        Save(Form.get(), "tasks");
        Form->Rail()->PressAccessibleItem(Form->RailIndex(TRailEntry::Files));
        Save(Form.get(), "shared");
        Form->ShowView(QString());

        TPeerInfo Alpha, Bravo;
        Alpha.Guid = "{A0A0A0A0-0000-4000-8000-0000000000A1}";
        Alpha.Name = "alpha-pc";
        Alpha.CanQuarnOut = true;
        Bravo.Guid = "{B0B0B0B0-0000-4000-8000-0000000000B1}";
        Bravo.Name = "bravo-old";
        Form->StagePeers({Alpha, Bravo});
        Form->AssistPart().RailQuarnClick();
        QTest::qWait(100);
        Save(Form->AssistPart().StationsMenu(), "cast-menu");
        Form->AssistPart().StationsMenu()->hide();
        Form->StagePeers({});

        Form->Core().AppliedSettings().LockMode = lmPin;
        Form->LockScreen();
        Save(Form.get(), "lock");
        Form->LockUnlocked();
        Form->Core().AppliedSettings().LockMode = lmOff;
    }
    Form->close();
}

// Not a check: the pictures of TakeRailScreenshots at 1024 x 768 and at 1920 x 1080 ("-1920").
TEST(DesktopShell, RailScreenshots)
{
    ASSERT_FALSE(qEnvironmentVariable("KELVOR_SCREENSHOT_DIR").isEmpty()) << "no picture folder (scripts/screenshots)";
    TakeRailScreenshots(QSize(1024, 768), QString());
    TakeRailScreenshots(QSize(1920, 1080), "-1920");
}

// Not a check: the pictures of TakeSchemeScreenshots at 1024 x 768 and at 1920 x 1080 ("-1920"),
// for scripts/screenshots.
TEST(DesktopShell, SchemeScreenshots)
{
    ASSERT_FALSE(qEnvironmentVariable("KELVOR_SCREENSHOT_DIR").isEmpty()) << "no picture folder (scripts/screenshots)";
    TakeSchemeScreenshots(QSize(1024, 768), QString());
    TakeSchemeScreenshots(QSize(1920, 1080), "-1920");
}
