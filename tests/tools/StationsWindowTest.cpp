// The Remote Stations tab in the main window, offscreen around a real station: the menu item
// and the local tab, Apply and Undo against the engine and the stored list, and the question
// when the operator leaves the tab or closes the window with unapplied edits.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "app/UStoredState.h"
#include "net/UChatCore.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Screenshot.h"
#include "tests/support/WindowFit.h"
#include "tools/UStationsDlg.h"
#include "ui/ULocalTabs.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

std::function<void(QDialog *)> Press(QMessageBox::StandardButton AButton, QString *AText = nullptr)
{
    return [AButton, AText](QDialog *ABox) {
        auto *Q = qobject_cast<QMessageBox *>(ABox);
        ASSERT_NE(Q, nullptr) << ABox->windowTitle().toStdString();
        if (AText)
            *AText = Q->text();
        Q->button(AButton)->click();
    };
}

void AddAddress(TStationsForm &ATab, const QString &AAddress)
{
    ATab.edtAddress->setText(AAddress);
    ATab.AddClick();
}

}  // namespace

TEST(StationsWindow, MenuApplyUndoAndTheLeaveAndCloseQuestion)
{
    SaveRemoteStations({});
    auto Form = MakeMainWindow();
    TChatEngine *Engine = Form->Core().Engine();
    ASSERT_NE(Engine, nullptr);
    Engine->SetRemoteStations({"10.5.5.1"});

    // Edit > "Remote Stations..." sits right before "Object Library..." and opens the tab.
    QAction *Item = Form->ToolsPart().RemoteStationsItem();
    ASSERT_NE(Item, nullptr);
    const QList<QAction *> Items = Form->Menu(TMenuSlot::Edit)->actions();
    EXPECT_EQ(Items.indexOf(Form->ObjLibraryPart().ObjLibraryItem()), Items.indexOf(Item) + 1);
    Item->trigger();
    TStationsForm *Tab = Form->ToolsPart().StationsForm();
    ASSERT_NE(Tab, nullptr);
    EXPECT_EQ(Form->ViewKey(), LocalStationsKey);
    ASSERT_GE(Form->OpenConvIndex(LocalStationsKey), 0);
    EXPECT_EQ(Form->OpenTabs().at(Form->OpenConvIndex(LocalStationsKey)).Title, "Remote Stations");
    EXPECT_EQ(Tab->Addresses(), QStringList({"10.5.5.1"}));
    EXPECT_EQ(Tab->btnOK->text(), "&Apply");
    EXPECT_EQ(QApplication::focusWidget(), Tab->edtAddress);

    // Apply hands the list to the engine and stores it; Undo brings the engine's list back.
    AddAddress(*Tab, "10.5.5.2");
    Tab->btnOK->click();
    EXPECT_EQ(Engine->GetRemoteStations(), QStringList({"10.5.5.1", "10.5.5.2"}));
    EXPECT_EQ(LoadRemoteStations(), QStringList({"10.5.5.1", "10.5.5.2"}));
    EXPECT_TRUE(NamedChild<QPlainTextEdit>(*Form, "memLog")->toPlainText().contains("Remote stations: 2 address(es) configured."));
    EXPECT_FALSE(Tab->IsDirty());
    AddAddress(*Tab, "10.5.5.3");
    Tab->btnCancel->click();
    EXPECT_EQ(Tab->Addresses(), QStringList({"10.5.5.1", "10.5.5.2"}));

    // Leaving with unapplied edits: Cancel stays with the edits, No brings the engine's list back.
    AddAddress(*Tab, "10.5.5.4");
    QString Asked;
    {
        TModalAnswers Answers({Press(QMessageBox::Cancel, &Asked)});
        EXPECT_FALSE(Form->ShowView(QString()));
        EXPECT_EQ(Answers.Answered(), 1);
    }
    EXPECT_EQ(Asked, "Apply the changes?\r\n\r\nThe list of remote stations was changed but not applied yet.\r\n"
                     "Yes applies it, No undoes the changes, Cancel stays on Remote Stations.");
    EXPECT_EQ(Form->ViewKey(), LocalStationsKey);
    EXPECT_TRUE(Tab->Addresses().contains("10.5.5.4"));
    {
        TModalAnswers Answers({Press(QMessageBox::No)});
        EXPECT_TRUE(Form->ShowView(QString()));
        EXPECT_EQ(Answers.Answered(), 1);
    }
    EXPECT_NE(Form->ViewKey(), LocalStationsKey);
    EXPECT_EQ(Tab->Addresses(), QStringList({"10.5.5.1", "10.5.5.2"}));
    EXPECT_EQ(Engine->GetRemoteStations(), QStringList({"10.5.5.1", "10.5.5.2"}));

    // Reopened it is the same tab; Yes on leaving applies.
    Item->trigger();
    EXPECT_EQ(Form->ToolsPart().StationsForm(), Tab);
    AddAddress(*Tab, "10.5.5.5");
    {
        TModalAnswers Answers({Press(QMessageBox::Yes)});
        EXPECT_TRUE(Form->ShowView(QString()));
    }
    EXPECT_EQ(LoadRemoteStations(), QStringList({"10.5.5.1", "10.5.5.2", "10.5.5.5"}));

    // Closing the window: Cancel keeps it open with the edits, No undoes them and closes.
    Item->trigger();
    AddAddress(*Tab, "10.5.5.6");
    {
        TModalAnswers Answers({Press(QMessageBox::Cancel)});
        Form->close();
        EXPECT_EQ(Answers.Answered(), 1);
    }
    EXPECT_FALSE(AppClosing);
    EXPECT_TRUE(Form->isVisible());
    EXPECT_EQ(Form->ViewKey(), LocalStationsKey);
    EXPECT_TRUE(Tab->Addresses().contains("10.5.5.6"));
    {
        TModalAnswers Answers({Press(QMessageBox::No)});
        Form->close();
        EXPECT_EQ(Answers.Answered(), 1);
    }
    EXPECT_TRUE(AppClosing);
    EXPECT_EQ(LoadRemoteStations(), QStringList({"10.5.5.1", "10.5.5.2", "10.5.5.5"}));
    SaveRemoteStations({});
}

// Pictures of the tab in the window at 1024 x 768 and 1920 x 1080, both pages, in the default
// and the light scheme, with a list and a grid count above the limit.
TEST(StationsWindow, Screenshots)
{
    if (qEnvironmentVariable("KELVOR_SCREENSHOT_DIR").isEmpty())
        GTEST_SKIP() << "KELVOR_SCREENSHOT_DIR is not set";
    for (const QSize Size : {QSize(1024, 768), QSize(1920, 1080)}) {
        auto Form = MakeMainWindow(96, Size);
        Form->Core().Engine()->SetRemoteStations({"10.5.5.1", "10.5.5.2", "192.168.20.7"});
        for (const auto &[Scheme, SchemeName] : {std::pair{csMsDosGreen, "default"}, std::pair{csChat, "light"}}) {
            Form->ApplyColorScheme(Scheme);
            Form->ToolsPart().OpenStationsTab();
            TStationsForm *Tab = Form->ToolsPart().StationsForm();
            ASSERT_NE(Tab, nullptr);
            Tab->pgcMain->setCurrentIndex(0);
            Tab->FList->setCurrentRow(1);
            Screenshot(Form.get(), QString("stations-%1-%2.png").arg(SchemeName).arg(Size.width()));
            Tab->pgcMain->setCurrentIndex(1);
            Tab->edtOct3From->setText("10");
            Tab->edtOct3To->setText("19");
            Tab->edtOct4From->setText("1");
            Tab->edtOct4To->setText("11");
            Screenshot(Form.get(), QString("stations-grid-%1-%2.png").arg(SchemeName).arg(Size.width()));
            Form->CloseLocalTab(LocalStationsKey);
        }
        Form->close();
    }
}

// Both pages on both screens, in the default and the light scheme: every control inside its
// parent and no text cut, the red grid count included.
TEST(StationsWindow, TheTabFitsBothScreens)
{
    for (const QSize Size : {QSize(1024, 768), QSize(1920, 1080)}) {
        auto Form = MakeMainWindow(96, Size);
        for (const TColorScheme Scheme : {csMsDosGreen, csChat}) {
            SCOPED_TRACE(QString("%1 at %2").arg(SchemeCaption(Scheme)).arg(Size.width()).toStdString());
            Form->ApplyColorScheme(Scheme);
            Form->ToolsPart().OpenStationsTab();
            TStationsForm *Tab = Form->ToolsPart().StationsForm();
            ASSERT_NE(Tab, nullptr);
            Tab->edtOct3From->setText("10");
            Tab->edtOct3To->setText("19");
            Tab->edtOct4From->setText("1");
            Tab->edtOct4To->setText("11");
            for (int Page = 0; Page < 2; ++Page) {
                Tab->pgcMain->setCurrentIndex(Page);
                QTest::qWait(50);
                const QStringList Faults = WindowFitFaults(Tab);
                EXPECT_TRUE(Faults.isEmpty()) << Page << ": " << Faults.join('\n').toStdString();
            }
            Form->CloseLocalTab(LocalStationsKey);
        }
        Form->close();
    }
}
