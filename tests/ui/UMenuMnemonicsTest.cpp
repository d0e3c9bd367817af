// The menus' keyboard letters: which letter each caption gets, and a menu that gets them when it
// opens, also for an item added afterwards.

#include "ui/UMenuMnemonics.h"

#include <QAction>
#include <QMenu>
#include <QtTest/QTest>

#include <gtest/gtest.h>

TEST(UMenuMnemonics, EachCaptionGetsAFreeLetter)
{
    struct TCase { QStringList In, Want; };
    const TCase Cases[] = {
        // Word starts first, in order.
        {{"Log", "Maps...", "Sonvaro link...", "Time Sync..."}, {"&Log", "&Maps...", "&Sonvaro link...", "&Time Sync..."}},
        {{"Help", "Command-line switches", "About this application...", "Technical information..."},
         {"&Help", "&Command-line switches", "&About this application...", "&Technical information..."}},
        // A first letter taken: the next word's start, then any letter.
        {{"Show Members", "Leave Group", "Request Access", "Manage Members...", "Change Name...", "Delete Group"},
         {"&Show Members", "&Leave Group", "&Request Access", "&Manage Members...", "&Change Name...", "&Delete Group"}},
        {{"Send", "Save", "Seen"}, {"&Send", "S&ave", "S&een"}},
        {{"Share on the network", "Shared on the network", "&New task...", "&Tasks..."},
         {"&Share on the network", "Shared &on the network", "&New task...", "&Tasks..."}},
        // Existing letters stay and count as taken; "&&" is a plain ampersand.
        {{"Quit", "&Quit later"}, {"Q&uit", "&Quit later"}},
        {{"R&&D notes", "Rain"}, {"&R&&D notes", "R&ain"}},
        // Nothing free, or nothing to mark: unchanged.
        {{"A", "a", ""}, {"&A", "a", ""}},
    };
    for (const TCase &C : Cases)
        EXPECT_EQ(WithMnemonics(C.In), C.Want) << C.In.join(" | ").toStdString();
}

TEST(UMenuMnemonics, AMenuGetsItsLettersWhenItOpens)
{
    KeepMenuMnemonics();
    KeepMenuMnemonics();  // once is enough
    QMenu Menu;
    QAction *Heading = Menu.addAction("Lists:");  // read, never chosen
    Heading->setEnabled(false);
    Heading->setProperty(MenuHeadingProperty, true);
    QAction *Log = Menu.addAction("Log");
    Menu.addSeparator();
    QAction *Quit = Menu.addAction("&Quit");
    Menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Menu));
    EXPECT_EQ(Heading->text(), "Lists:");
    EXPECT_EQ(Log->text(), "&Log");
    EXPECT_EQ(Quit->text(), "&Quit");
    Menu.hide();
    QAction *Later = Menu.addAction("Lock screen");  // a part adds an item after the first opening
    Menu.popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Menu));
    EXPECT_EQ(Later->text(), "Lock &screen");
    Menu.hide();
}
