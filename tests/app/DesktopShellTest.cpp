// The main window as a Linux desktop shows it: the icon font's glyphs (Material Icons where the
// Segoe icon fonts are absent, the letters where no icon font is installed: a child run of this
// program under a private fontconfig without the Material font), the accessible tree that screen
// readers and UI tests walk, and the keyboard on the owner-painted buttons. With
// KELVOR_SCREENSHOT_DIR set, the main window, the settings tab's General and Network pages, the
// lock overlay and message boxes are saved there as images (run under Xvfb with
// QT_QPA_PLATFORM=xcb to see them as a desktop draws them).

#include "app/UAboutDlg.h"
#include "app/ULockScreen.h"
#include "ui/UModernUIControls.h"
#include "ui/UMsgDlg.h"
#include "app/USettingsForm.h"
#include "window/Unit1.h"
#include "chat/UDataStore.h"
#include "tests/app/MainWindowKit.h"
#include "tests/support/QtPrinters.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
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
    return {AForm.FHdrPinned, AForm.FHdrFontPlus, AForm.FHdrFontMinus, AForm.FHdrSplit, AForm.FBtnAttachIcon,
            AForm.FBtnSendIcon};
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
    TUiRail &Rail = *Form->FRail;
    const QImage Real = Shot(&Rail), Letters = RailWith(Rail, false, true), Empty = RailWith(Rail, false, false);
    ASSERT_EQ(Real.size(), Letters.size());
    ASSERT_EQ(Rail.ItemCount(), 6);  // with the map
    for (int I = 0; I < Rail.ItemCount(); ++I) {
        const QRect Square = Rail.ItemSquare(I);
        EXPECT_FALSE(IconFontText(Rail.Item(I).Glyph).isEmpty()) << Rail.Item(I).Hint.toStdString();
        EXPECT_NE(Real.copy(Square), Letters.copy(Square)) << Rail.Item(I).Hint.toStdString();
        EXPECT_NE(Real.copy(Square), Empty.copy(Square)) << Rail.Item(I).Hint.toStdString();
    }
    for (TUiIconButton *Button : {Form->FHdrQuarn, Form->FHdrMap})
        EXPECT_FALSE(IconFontText(Button->Glyph()).isEmpty()) << Button->objectName().toStdString();
    for (TUiIconButton *Button : ShownButtons(*Form)) {
        SCOPED_TRACE(Button->objectName().toStdString());
        const TButtonShots Shots = ButtonShots(Button);
        EXPECT_NE(Shots.Real, Shots.Letters);
        EXPECT_NE(Shots.Real, Shots.Empty);
        EXPECT_NE(Shots.Letters, Shots.Empty);  // the letters themselves show
    }
    for (int I = 0; I < Form->FChipBar->ChipCount(); ++I)
        EXPECT_FALSE(IconFontText(Form->FChipBar->Chip(I).Glyph).isEmpty()) << "chip " << I;
    EXPECT_FALSE(IconFontText(Form->FSearchHost->Glyph()).isEmpty());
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
    QProcess Child;
    Child.setProcessEnvironment(Env);
    Child.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList Wanted = {"DesktopShellNoIconFont.RailAndHeaderShowLetters",
                                "UModernUIDraw.TextFontsAndFallbacks",
                                "UModernUIDraw.AvatarColourPictogramAndInitials"};
    Child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + Wanted.join(':')});
    ASSERT_TRUE(Child.waitForFinished(120000));
    const QString Output = QString::fromLocal8Bit(Child.readAll());
    EXPECT_EQ(Child.exitCode(), 0) << Output.toStdString();
    for (const QString &Test : Wanted)
        EXPECT_TRUE(Output.contains("[       OK ] " + Test)) << Output.toStdString();
    EXPECT_FALSE(Output.contains("[  SKIPPED ]")) << Output.toStdString();
}

// The child's half of the test above.
TEST(DesktopShellNoIconFont, RailAndHeaderShowLetters)
{
    if (qEnvironmentVariable("KELVOR_TEST_NO_ICON_FONT") != "1")
        GTEST_SKIP() << "runs inside DesktopShell.WithoutTheMaterialFontTheLettersShow";
    ASSERT_FALSE(QFontDatabase::families().contains(MaterialIconFamily));
    ASSERT_EQ(IconFontName(), QString());
    auto Form = MakeMainWindow();
    TUiRail &Rail = *Form->FRail;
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
    EXPECT_EQ(Chats->rect(), Form->FRail->ItemScreenRect(Form->FRailChats));
    EXPECT_EQ(Chats->parent()->role(), QAccessible::ToolBar);
    EXPECT_EQ(Chats->parent()->childAt(Chats->rect().center().x(), Chats->rect().center().y()), Chats);
    // A hidden chip is there but invisible; a shown one is not.
    QAccessibleInterface *Bar = QAccessible::queryAccessibleInterface(Form->FChipBar);
    ASSERT_EQ(Bar->childCount(), Form->FChipBar->ChipCount());
    EXPECT_TRUE(Bar->child(Form->FChipSwarm)->state().invisible);
    EXPECT_FALSE(Bar->child(Form->FChipPeers)->state().invisible);
    EXPECT_EQ(Bar->indexOfChild(Bar->child(Form->FChipPeers)), Form->FChipPeers);

    // The hint changes, the name follows; a name the owner gave stays.
    Form->FHdrFontPlus->setToolTip("Bigger");
    EXPECT_TRUE(FindByName(Window, "Bigger", QAccessible::Button));
    Form->FHdrFontPlus->setAccessibleName("Own name");
    Form->FHdrFontPlus->setToolTip("Larger text");
    EXPECT_EQ(Form->FHdrFontPlus->accessibleName(), "Own name");

    // Pressing the Groups item shows the groups page; opening the settings adds a tab.
    QAccessibleInterface *Groups = FindByName(Window, "Groups", QAccessible::Button);
    ASSERT_TRUE(Groups && Groups->actionInterface());
    Groups->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(Form->FGroupsPage->isVisible());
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

// Not a check: the pictures to look at, saved only when KELVOR_SCREENSHOT_DIR is set.
TEST(DesktopShell, Screenshots)
{
    if (qEnvironmentVariable("KELVOR_SCREENSHOT_DIR").isEmpty())
        GTEST_SKIP() << "KELVOR_SCREENSHOT_DIR is not set";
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

// Not a check: every tab, the menus, a combo box's pop-up and the About box in the default and
// the light scheme at 1024 x 768, saved only when KELVOR_SCREENSHOT_DIR is set.
TEST(DesktopShell, SchemeScreenshots)
{
    if (qEnvironmentVariable("KELVOR_SCREENSHOT_DIR").isEmpty())
        GTEST_SKIP() << "KELVOR_SCREENSHOT_DIR is not set";
    auto Form = MakeMainWindow(96, QSize(1024, 768));
    for (const TColorScheme Scheme : {csMsDosGreen, csChat}) {
        Form->ApplyColorScheme(Scheme);
        const QString Prefix = Scheme == csChat ? "scheme-light-" : "scheme-default-";
        const auto Save = [&](QWidget *AWidget, const QString &AName) {
            DesktopShellScreenshot(AWidget, Prefix + AName + ".png");
        };
        Form->ShowView(QString());
        Form->ShowChatsOrGroups(false);
        Form->btnEveryoneClick();
        Save(Form.get(), "chats");
        Form->ShowChatsOrGroups(true);
        Save(Form.get(), "groups");
        Form->miView->popup(Form->mapToGlobal(QPoint(60, 20)));
        Save(Form->miView, "menu-view");
        Form->miView->hide();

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
