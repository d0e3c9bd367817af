// Spelling in the main window's composer, offscreen around a real station: the check 400 ms
// after typing, the zigzag lines where the wrong words stand, the spelling menu and its three
// kinds of item, the setting switching it all off; the composer's placeholder, the message
// list's background and the Settings window's spelling state.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "ui/ULocalTabs.h"
#include "app/USettingsForm.h"
#include "chat/UDataStore.h"
#include "tests/net/ChatEngineTest.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/Screenshot.h"
#include "tests/support/SettingsHome.h"
#include "tests/support/MenuCaption.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

std::unique_ptr<TForm1> SpellMakeWindow()
{
    auto Form = MakeMainWindow();
    Form->OpenPeerChat(NewGuidText());
    return Form;
}

// The composer holds AText and has been checked.
void TypeAndCheck(TForm1 &AForm, const QString &AText)
{
    NamedChild<QPlainTextEdit>(AForm, "edtMessage")->setPlainText(AText);
    AForm.SpellTimerTick();
    QTest::qWait(20);
}

QStringList ErrorWords(const TForm1 &AForm)
{
    QStringList Words;
    for (const TSpellError &Err : AForm.SpellErrors())
        Words << Err.Word;
    return Words;
}

QRect CharRect(QPlainTextEdit *AEdit, int APos)
{
    QTextCursor Cursor(AEdit->document());
    Cursor.setPosition(APos);
    return AEdit->cursorRect(Cursor);
}

// The viewport as it paints now.
QImage Painted(QPlainTextEdit *AEdit)
{
    AEdit->viewport()->repaint();
    return AEdit->viewport()->grab().toImage();
}

bool IsSpellRed(QRgb APixel)
{
    return qRed(APixel) > 200 && qGreen(APixel) < 90 && qBlue(APixel) < 90;
}

int RedPixelsIn(const QImage &AImage, const QRect &AArea)
{
    int Count = 0;
    for (int Y = std::max(0, AArea.top()); Y <= std::min(AImage.height() - 1, AArea.bottom()); ++Y)
        for (int X = std::max(0, AArea.left()); X <= std::min(AImage.width() - 1, AArea.right()); ++X)
            Count += IsSpellRed(AImage.pixel(X, Y)) ? 1 : 0;
    return Count;
}

bool LogHas(const TForm1 &AForm, const QString &ALine)
{
    return NamedChild<QPlainTextEdit>(AForm, "memLog")->toPlainText().contains(ALine);
}

}  // namespace

TEST(SpellWindow, ChecksFourHundredMillisecondsAfterTheLastChange)
{
    auto Form = SpellMakeWindow();
    ASSERT_TRUE(Form->SpellCheckOn());
    EXPECT_TRUE(LogHas(*Form, "Spell checking on: Available: Dutch (nl-NL) and English (en-US), from hunspell."));
    QPlainTextEdit *Edit = NamedChild<QPlainTextEdit>(*Form, "edtMessage");
    Edit->setFocus();
    QTest::keyClicks(Edit, "Een kapoet");
    EXPECT_TRUE(NamedChild<QTimer>(*Form, "FSpellTimer")->isActive());
    EXPECT_EQ(NamedChild<QTimer>(*Form, "FSpellTimer")->interval(), 400);
    EXPECT_TRUE(Form->SpellErrors().isEmpty());
    QTest::qWait(300);
    QTest::keyClicks(Edit, " fiets");  // typing again starts the wait anew: nothing at 400 ms
    QTest::qWait(200);
    EXPECT_TRUE(Form->SpellErrors().isEmpty());
    QTest::qWait(500);
    EXPECT_EQ(ErrorWords(*Form), QStringList({"kapoet"}));
    EXPECT_FALSE(NamedChild<QTimer>(*Form, "FSpellTimer")->isActive());

    // Every change drops the marks until the next check.
    QTest::keyClick(Edit, Qt::Key_Backspace);
    EXPECT_TRUE(Form->SpellErrors().isEmpty());
    Form->close();
}

TEST(SpellWindow, ZigzagLinesStandUnderTheWrongWords)
{
    auto Form = SpellMakeWindow();
    ASSERT_TRUE(Form->SpellCheckOn());
    QPlainTextEdit *Edit = NamedChild<QPlainTextEdit>(*Form, "edtMessage");
    TypeAndCheck(*Form, "Ik heb een kapoet fiets, GPS om 12:00 en blargh");
    ASSERT_EQ(ErrorWords(*Form), QStringList({"kapoet", "blargh"}));

    const QList<QPolygon> Lines = Form->SpellUnderlines();
    ASSERT_EQ(Lines.size(), 2);
    const int FontHeight = QFontMetrics(Edit->font()).height();
    const QImage Image = Painted(Edit);
    for (int I = 0; I < 2; ++I) {
        const TSpellError &Err = Form->SpellErrors().at(I);
        const QRect First = CharRect(Edit, Err.Start);
        const QRect End = CharRect(Edit, Err.Start + Err.Length);  // just after the last letter
        const QPolygon &Line = Lines.at(I);
        const int Y = First.top() + FontHeight - 1;
        EXPECT_EQ(Line.first().x(), First.left());
        EXPECT_LE(Line.last().x(), End.left());
        EXPECT_GT(Line.last().x(), End.left() - 2 * 2);  // within a step of the word's end
        for (int P = 0; P < Line.size(); ++P) {
            EXPECT_EQ(Line.at(P).y(), P % 2 == 0 ? Y : Y - 2) << P;
            if (P > 0) {
                EXPECT_EQ(Line.at(P).x() - Line.at(P - 1).x(), 2);
            }
        }
        // Red pixels under the word, none under its neighbours.
        EXPECT_GT(RedPixelsIn(Image, QRect(First.left(), Y - 3, End.left() - First.left(), 5)), 3) << I;
    }
    const QRect Fiets(CharRect(Edit, 18).left(), Lines.at(0).first().y() - 3,
                      CharRect(Edit, 23).left() - CharRect(Edit, 18).left(), 5);
    EXPECT_EQ(RedPixelsIn(Image, Fiets), 0);

    // Several lines: each word on its own line; a word on a later line is drawn lower.
    TypeAndCheck(*Form, "fiets\nkapoet");
    const QList<QPolygon> Two = Form->SpellUnderlines();
    ASSERT_EQ(Two.size(), 1);
    EXPECT_EQ(Two.at(0).first(), QPoint(CharRect(Edit, 6).left(), CharRect(Edit, 6).top() + FontHeight - 1));

    // At 144 pixels per inch the step, the lift and the pen grow with the window.
    Form->close();
    Form.reset();
    auto Big = MakeMainWindow(144);
    TypeAndCheck(*Big, "kapoet");
    const QList<QPolygon> Scaled = Big->SpellUnderlines();
    ASSERT_EQ(Scaled.size(), 1);
    EXPECT_EQ(Scaled.at(0).at(1).x() - Scaled.at(0).at(0).x(), 3);
    EXPECT_EQ(Scaled.at(0).at(0).y() - Scaled.at(0).at(1).y(), 3);
    Big->close();
}

TEST(SpellWindow, AWordWrappedOverTwoLinesOrEditedAwayIsNotUnderlined)
{
    auto Form = SpellMakeWindow();
    QPlainTextEdit *Edit = NamedChild<QPlainTextEdit>(*Form, "edtMessage");
    // A made-up word too long for one line wraps inside itself.
    const QString Long = QString("kapoet").repeated(40);
    TypeAndCheck(*Form, Long);
    ASSERT_EQ(ErrorWords(*Form), QStringList({Long}));
    ASSERT_NE(CharRect(Edit, 0).top(), CharRect(Edit, Long.size() - 1).top());
    EXPECT_TRUE(Form->SpellUnderlines().isEmpty());

    // Stale errors beyond the text draw nothing: the long word's, once the text is shorter.
    ASSERT_FALSE(Form->SpellErrors().isEmpty());
    Edit->blockSignals(true);
    Edit->setPlainText("abc");
    Edit->blockSignals(false);
    EXPECT_TRUE(Form->SpellUnderlines().isEmpty());
    Painted(Edit);  // and paints without trouble
    Form->close();
}

TEST(SpellWindow, TheMenuOffersSuggestionsAddAndIgnoreOnAWrongWordOnly)
{
    auto Form = SpellMakeWindow();
    QPlainTextEdit *Edit = NamedChild<QPlainTextEdit>(*Form, "edtMessage");
    TypeAndCheck(*Form, "Mijn fietss is kapoet en Snorkelwimp ook");
    ASSERT_EQ(ErrorWords(*Form), QStringList({"fietss", "kapoet", "Snorkelwimp"}));

    // Not on a wrong word: no spelling menu (the standard one opens instead).
    const auto ScreenAt = [Edit](int APos) {
        return Edit->viewport()->mapToGlobal(CharRect(Edit, APos).center() + QPoint(2, 0));
    };
    EXPECT_FALSE(Form->ShowSpellMenu(ScreenAt(1), false));
    const QMenu *MenuBefore = Form->findChild<QMenu *>("FSpellMenu");  // made on first use
    EXPECT_TRUE(MenuBefore == nullptr || !MenuBefore->isVisible());

    // A right click on "fietss": its suggestions, the first in bold, then the two actions.
    QContextMenuEvent Click(QContextMenuEvent::Mouse, Edit->viewport()->mapFromGlobal(ScreenAt(7)), ScreenAt(7));
    QApplication::sendEvent(Edit->viewport(), &Click);
    ASSERT_NE(NamedChild<QMenu>(*Form, "FSpellMenu"), nullptr);
    EXPECT_TRUE(NamedChild<QMenu>(*Form, "FSpellMenu")->isVisible());
    EXPECT_EQ(Form->SpellMenuWord(), "fietss");
    QStringList Captions;
    for (QAction *Item : NamedChild<QMenu>(*Form, "FSpellMenu")->actions())
        Captions << (Item->isSeparator() ? QString("-") : WithoutMnemonic(Item->text()));
    ASSERT_GE(Captions.size(), 4);
    ASSERT_LE(Captions.size(), 5 + 3);
    EXPECT_EQ(Captions.mid(Captions.size() - 3), QStringList({"-", "Add to dictionary", "Ignore"}));
    EXPECT_EQ(Captions.mid(0, Captions.size() - 3), Form->SpellSuggestions());
    EXPECT_TRUE(Form->SpellSuggestions().contains("fiets"));
    EXPECT_EQ(NamedChild<QMenu>(*Form, "FSpellMenu")->defaultAction(), NamedChild<QMenu>(*Form, "FSpellMenu")->actions().first());
    Screenshot(NamedChild<QMenu>(*Form, "FSpellMenu"), "spell-menu.png");

    // A suggestion takes the word's place; the rest of the text stays.
    const int Fiets = int(Form->SpellSuggestions().indexOf("fiets"));
    NamedChild<QMenu>(*Form, "FSpellMenu")->actions().at(Fiets)->trigger();
    EXPECT_EQ(Edit->toPlainText(), "Mijn fiets is kapoet en Snorkelwimp ook");
    QTest::qWait(600);
    EXPECT_EQ(ErrorWords(*Form), QStringList({"kapoet", "Snorkelwimp"}));

    // The menu key with the caret just after "kapoet": the menu for that word; Ignore.
    QTextCursor Caret = Edit->textCursor();
    Caret.setPosition(20);
    Edit->setTextCursor(Caret);
    QContextMenuEvent Key(QContextMenuEvent::Keyboard, QPoint(-1, -1), QPoint(-1, -1));
    QApplication::sendEvent(Edit, &Key);
    EXPECT_TRUE(NamedChild<QMenu>(*Form, "FSpellMenu")->isVisible());
    EXPECT_EQ(Form->SpellMenuWord(), "kapoet");
    NamedChild<QMenu>(*Form, "FSpellMenu")->hide();
    NamedChild<QMenu>(*Form, "FSpellMenu")->actions().last()->trigger();  // Ignore
    EXPECT_EQ(ErrorWords(*Form), QStringList({"Snorkelwimp"}));

    // The menu key elsewhere: the edit's standard menu.
    Caret.setPosition(2);
    Edit->setTextCursor(Caret);
    QString Standard;
    QTimer::singleShot(100, [&Standard] {
        if (auto *Menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
            for (QAction *Item : Menu->actions())
                Standard += Item->text() + "|";
            Menu->close();
        }
    });
    QContextMenuEvent KeyElsewhere(QContextMenuEvent::Keyboard, QPoint(5, 5), Edit->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(Edit, &KeyElsewhere);
    QTest::qWait(300);
    EXPECT_TRUE(Standard.contains("Paste")) << Standard.toStdString();
    EXPECT_FALSE(Standard.contains("Ignore"));

    // Add to dictionary: gone now, logged, and known to a speller started afresh.
    ASSERT_TRUE(Form->ShowSpellMenu(ScreenAt(26), false));
    EXPECT_EQ(Form->SpellMenuWord(), "Snorkelwimp");
    NamedChild<QMenu>(*Form, "FSpellMenu")->hide();
    NamedChild<QMenu>(*Form, "FSpellMenu")->actions().at(NamedChild<QMenu>(*Form, "FSpellMenu")->actions().size() - 2)->trigger();
    EXPECT_TRUE(Form->SpellErrors().isEmpty());
    EXPECT_TRUE(LogHas(*Form, "Spelling: \"Snorkelwimp\" added to the dictionary."));
    EXPECT_TRUE(TSpeller(Form->DataDir()).Check("Snorkelwimp").isEmpty());
    Form->close();
}

TEST(SpellWindow, NamesOfStationsGroupsAndThisStationAreKnown)
{
    auto Form = SpellMakeWindow();
    TConversationCore *Conv = Form->Core().Conversations();
    TChatDataStore *Store = Form->Core().Store();
    const QString Me = Form->Core().Engine()->MyGuid();

    // An online station, a group of this station and one it is not in.
    TPeerInfo Peer;
    Peer.Guid = NewGuidText();
    Peer.Name = "Zorbax-Qwyn_Tarm";
    Peer.IP = "10.0.0.9";
    TChatEngineTest::PutPeer(*Form->Core().Engine(), Peer);
    Conv->RefreshPeerList();
    const QString Other = NewGuidText();
    Store->CreateGroupFull("Vlenter Ploeg", Me, "Blorfmat");
    Store->CreateGroupFull("Frobnitz", Other, "Xena");
    Store->AddGroupMember("Frobnitz", Other, "Xena");
    Conv->RefreshGroupList();

    NamedChild<QLineEdit>(*Form, "edtMyName")->setText("  Blorfmat  ");  // the name box, as the operator may be typing it
    TypeAndCheck(*Form, "Blorfmat zorbax QWYN tarm Zorbaxqwyn vlenter ploeg Frobnitz Grintwazzle");
    EXPECT_EQ(ErrorWords(*Form), QStringList({"Zorbaxqwyn", "Frobnitz", "Grintwazzle"}));
    EXPECT_FALSE(Form->IsKnownChatWord("Blorfma"));

    // A station that left is no longer known.
    TChatEngineTest::RemovePeer(*Form->Core().Engine(), Peer.Guid);
    Conv->RefreshPeerList();
    TypeAndCheck(*Form, "zorbax");
    EXPECT_EQ(ErrorWords(*Form), QStringList({"zorbax"}));
    Form->DeleteAllGroups();
    Form->close();
}

TEST(SpellWindow, TheSettingSwitchesCheckingAndTheLinesOff)
{
    auto Form = SpellMakeWindow();
    TypeAndCheck(*Form, "Een kapoet ding");
    ASSERT_FALSE(Form->SpellErrors().isEmpty());
    QPlainTextEdit *Edit = NamedChild<QPlainTextEdit>(*Form, "edtMessage");
    const QRect Word = CharRect(Edit, 4).united(CharRect(Edit, 10)).adjusted(0, 0, 0, 4);
    EXPECT_GT(RedPixelsIn(Painted(Edit), Word), 0);

    Form->Core().AppliedSettings().SpellCheck = false;
    Form->ApplySpellSetting();
    EXPECT_FALSE(Form->SpellCheckOn());
    EXPECT_TRUE(Form->SpellErrors().isEmpty());
    EXPECT_TRUE(LogHas(*Form, "Spell checking off (Settings > Spell check)."));
    EXPECT_EQ(RedPixelsIn(Painted(NamedChild<QPlainTextEdit>(*Form, "edtMessage")), Word), 0);
    NamedChild<QPlainTextEdit>(*Form, "edtMessage")->moveCursor(QTextCursor::End);
    QTest::keyClicks(NamedChild<QPlainTextEdit>(*Form, "edtMessage"), " blargh");
    QTest::qWait(500);
    EXPECT_TRUE(Form->SpellErrors().isEmpty());
    EXPECT_FALSE(Form->ShowSpellMenu(QPoint(0, 0), true));

    // On again: the text is checked 400 ms later.
    Form->Core().AppliedSettings().SpellCheck = true;
    Form->ApplySpellSetting();
    ASSERT_TRUE(Form->SpellCheckOn());
    QTest::qWait(600);
    EXPECT_EQ(ErrorWords(*Form), QStringList({"kapoet", "blargh"}));

    // The Settings window's box goes the same way through Apply, and back.
    Form->miSettingsClick();
    TSettingsForm *Settings = Form->SettingsForm();
    ASSERT_TRUE(Settings);
    for (const bool On : {false, true}) {
        Settings->chkSpell->setChecked(On);
        ASSERT_TRUE(Form->ApplySettings());
        EXPECT_EQ(Form->Core().Settings().SpellCheck, On);
        EXPECT_EQ(Form->SpellCheckOn(), On);
    }
    Form->CloseLocalTab(LocalSettingsKey);

    // Without dictionaries it stays off and says why.
    Form->Core().AppliedSettings().SpellCheck = false;
    Form->ApplySpellSetting();
    SetSpellDictionaryDirs({QDir::tempPath() + "/no-such-dictionaries"});
    Form->Core().AppliedSettings().SpellCheck = true;
    Form->ApplySpellSetting();
    SetSpellDictionaryDirs({});
    EXPECT_FALSE(Form->SpellCheckOn());
    EXPECT_TRUE(LogHas(*Form, "Spell checking off. Not available: no hunspell dictionaries on this computer"));
    Form->ApplySpellSetting();
    EXPECT_TRUE(Form->SpellCheckOn());
    Form->close();
}

TEST(SpellWindow, ThePlaceholderShowsWhileTheComposerHoldsBlanksOnly)
{
    auto Form = SpellMakeWindow();
    QPlainTextEdit *Edit = NamedChild<QPlainTextEdit>(*Form, "edtMessage");
    Form->setFocus();  // no caret in the pictures
    Edit->clearFocus();
    Form->RefreshModernUI();
    ASSERT_FALSE(Edit->placeholderText().isEmpty());
    // Qt's own placeholder is not drawn: the window draws the cue itself.
    EXPECT_EQ(Edit->palette().color(QPalette::PlaceholderText), QColor(Qt::transparent));

    Edit->clear();
    const QImage Empty = Painted(Edit);
    Edit->setPlainText("   ");
    const QImage Blanks = Painted(Edit);
    EXPECT_EQ(Empty, Blanks);
    // The cue is there: pixels in the dim text colour, left of the middle.
    int Dim = 0;
    for (int Y = 0; Y < Empty.height(); ++Y)
        for (int X = 0; X < Empty.width() / 2; ++X)
            Dim += Empty.pixelColor(X, Y) != Empty.pixelColor(Empty.width() - 1, Empty.height() - 1) ? 1 : 0;
    EXPECT_GT(Dim, 20);
    // One character: the cue is gone (nothing but background right of the "x").
    Edit->setPlainText("x");
    const QImage Typed = Painted(Edit);
    const QColor Back = Typed.pixelColor(Typed.width() - 1, Typed.height() - 1);
    int Left = 0;
    for (int Y = 0; Y < Typed.height(); ++Y)
        for (int X = 30; X < Typed.width() / 2; ++X)
            Left += Typed.pixelColor(X, Y) != Back ? 1 : 0;
    EXPECT_EQ(Left, 0);

    // A scheme change (which sets the composer's palette) keeps Qt's placeholder hidden.
    const TColorScheme Before = Form->ColorScheme();
    Form->ApplyColorScheme(Before == csChat ? csMsDosAmber : csChat);
    EXPECT_EQ(Edit->palette().color(QPalette::PlaceholderText), QColor(Qt::transparent));
    Form->ApplyColorScheme(Before);
    Form->close();
}

TEST(SpellWindow, TheMessageListsBackgroundFollowsTheScheme)
{
    auto Form = SpellMakeWindow();
    const auto ListBg = [&Form] { return Form->MessageList()->viewport()->palette().color(QPalette::Base); };
    EXPECT_EQ(ListBg(), ToQColor(Form->WindowColors().ListBg));
    const TColorScheme Before = Form->ColorScheme();
    Form->ApplyColorScheme(Before == csChat ? csMsDosAmber : csChat);
    EXPECT_EQ(ListBg(), ToQColor(Form->WindowColors().ListBg));
    EXPECT_EQ(Form->MessageList()->viewport()->palette().color(QPalette::Window), ToQColor(Form->WindowColors().ListBg));
    Form->resize(900, 700);
    QTest::qWait(50);
    EXPECT_EQ(ListBg(), ToQColor(Form->WindowColors().ListBg));
    Form->ApplyColorScheme(Before);
    Form->close();
}

// The pictures to look at: the composer with its lines and the open menu, in the default
// (dark) scheme and in the light chat scheme.
TEST(SpellWindow, ComposerAndMenuScreenshot)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KELVOR_SCREENSHOT_DIR")) << "no picture folder (scripts/screenshots)";
    auto Form = SpellMakeWindow();
    const TColorScheme Before = Form->ColorScheme();
    for (const TColorScheme Scheme : {csMsDosGreen, csChat}) {
        Form->ApplyColorScheme(Scheme);
        const QString Name = Scheme == csChat ? "chat" : "green";
        NamedChild<QPlainTextEdit>(*Form, "edtMessage")->setFocus();
        TypeAndCheck(*Form, "Ik heb een kapoet fiets & een blargh, zie www.kapoet.nl om 12:00");
        QTest::qWait(100);
        Screenshot(Form->Panel(THostPanel::Composer), "spell-composer-" + Name + ".png");
        {
            // The first words four times as large, to see the zigzag's pixels.
            const QImage Words = Painted(NamedChild<QPlainTextEdit>(*Form, "edtMessage")).copy(0, 0, 200, 24);
            Words.scaled(Words.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                .save(QDir(qEnvironmentVariable("KELVOR_SCREENSHOT_DIR")).filePath("spell-zoom-" + Name + ".png"));
        }
        QTextCursor Caret = NamedChild<QPlainTextEdit>(*Form, "edtMessage")->textCursor();
        Caret.setPosition(13);
        NamedChild<QPlainTextEdit>(*Form, "edtMessage")->setTextCursor(Caret);
        ASSERT_TRUE(Form->ShowSpellMenu(QPoint(), true));
        QTest::qWait(150);
        Screenshot(NamedChild<QMenu>(*Form, "FSpellMenu"), "spell-menu-" + Name + ".png");
        if (QScreen *Screen = QGuiApplication::primaryScreen()) {
            const QString Dir = qEnvironmentVariable("KELVOR_SCREENSHOT_DIR");
            Screen->grabWindow(0).save(QDir(Dir).filePath("spell-screen-" + Name + ".png"));
        }
        NamedChild<QMenu>(*Form, "FSpellMenu")->hide();
        NamedChild<QPlainTextEdit>(*Form, "edtMessage")->clear();
        NamedChild<QPlainTextEdit>(*Form, "edtMessage")->clearFocus();
        Form->setFocus();
        QTest::qWait(100);
        Screenshot(Form->Panel(THostPanel::Composer), "spell-placeholder-" + Name + ".png");
    }
    Form->ApplyColorScheme(Before);
    Form->close();
}

class SpellSettingsPage : public TSettingsHome
{
};

TEST_F(SpellSettingsPage, ShowsWhetherSpellingIsAvailable)
{
    TAppSettings S;
    S.SpellCheck = true;
    {
        TSettingsForm Form(nullptr, S);
        EXPECT_TRUE(Form.chkSpell->isEnabled());
        EXPECT_TRUE(Form.chkSpell->isChecked());
        EXPECT_EQ(Form.lblSpellState->text(), "Available: Dutch (nl-NL) and English (en-US), from hunspell.");
        Form.chkSpell->setChecked(false);
        EXPECT_FALSE(Form.Settings().SpellCheck);
    }
    QTemporaryDir Empty;
    SetSpellDictionaryDirs({Empty.path()});
    {
        TSettingsForm Form(nullptr, S);
        EXPECT_FALSE(Form.chkSpell->isEnabled());
        EXPECT_FALSE(Form.chkSpell->isChecked());
        EXPECT_TRUE(Form.Settings().SpellCheck);  // the wish is kept
        EXPECT_TRUE(Form.lblSpellState->text().startsWith("Not available: the Dutch dictionary is not installed."))
            << Form.lblSpellState->text().toStdString();
    }
    SetSpellDictionaryDirs({});
}
