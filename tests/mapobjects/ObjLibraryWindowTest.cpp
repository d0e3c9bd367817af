// Map objects in the main window, offscreen around a real station: the "Object Library..." menu
// item, the Object Library tab as a local tab (reopened, left, locked, themed,
// closed with unsaved edits), sending the library with its questions, the audience of objects
// sent from the map, and the notices of received libraries and proposals.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "ui/ULocalTabs.h"
#include "app/ULockScreen.h"
#include "ui/UModernUIControls.h"
#include "ui/UModernUIDraw.h"
#include "app/UNoticePopup.h"
#include "chat/UConversationCore.h"
#include "chat/UDataStore.h"
#include "mapobjects/UMapObjects.h"
#include "mapobjects/UObjLibraryDlg.h"
#include "net/UChatCore.h"
#include "net/UIsoClock.h"
#include "app/UStoredState.h"
#include "tests/mapobjects/MapObjTestKit.h"
#include "tests/support/InLabStationFixture.h"
#include "tests/support/MainWindowKit.h"
#include "tests/support/Screenshot.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WindowFit.h"

#include <QAction>
#include <QJsonArray>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QCheckBox>
#include <QAbstractItemView>
#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <tuple>

namespace {

const QString ObjLibraryCarl = "{C0000000-0000-4000-8000-00000000C0C0}";
const QString ObjLibraryDora = "{D0000000-0000-4000-8000-00000000D0D0}";
const QString Emil = "{E0000000-0000-4000-8000-00000000E0E0}";

void ObjLibraryWaitForAnswers(const TModalAnswers &AAnswers, int ACount)
{
    const qint64 End = QDateTime::currentMSecsSinceEpoch() + 20000;
    while (AAnswers.Answered() < ACount && QDateTime::currentMSecsSinceEpoch() < End)
        QTest::qWait(10);
    QTest::qWait(30);
    EXPECT_EQ(AAnswers.Answered(), ACount);
}

std::function<void(QDialog *)> Button(QMessageBox::StandardButton AButton)
{
    return [AButton](QDialog *ABox) {
        auto *Q = qobject_cast<QMessageBox *>(ABox);
        ASSERT_NE(Q, nullptr) << ABox->windowTitle().toStdString();
        Q->button(AButton)->click();
    };
}

std::function<void(QDialog *)> Answer(int AResult, QString *AText = nullptr)
{
    return [AResult, AText](QDialog *ABox) {
        if (auto *Msg = dynamic_cast<TAppMsgForm *>(ABox); Msg && AText)
            *AText = Msg->Text();
        ABox->done(AResult);
    };
}

// The station's own name for the time of a test (the engine only; nothing is saved).
class TOwnName
{
public:
    TOwnName(TForm1 &AForm, const QString &AName) : FForm(AForm), FOld(AForm.Core().Engine()->MyName())
    {
        AForm.Core().Engine()->SetMyName(AName);
    }
    ~TOwnName()
    {
        if (TChatEngine *Engine = FForm.Core().Engine())  // none once the window has closed
            Engine->SetMyName(FOld);
    }

private:
    TForm1 &FForm;
    QString FOld;
};

}  // namespace

TEST(ObjLibraryWindow, MenuItemAndTheTab)
{
    auto Form = MakeMainWindow();
    ASSERT_NE(Form->ObjLibraryPart().ObjLibraryItem(), nullptr);
    EXPECT_EQ(Form->ObjLibraryPart().ObjLibraryItem()->text(), "Object Library...");
    EXPECT_EQ(Form->Menu(TMenuSlot::Edit)->actions().count(Form->ObjLibraryPart().ObjLibraryItem()), 1);

    // With "Remote Stations..." in the menu the item goes right after it, once, however often
    // it is added.
    auto *Remote = new QAction("Remote Stations...", Form.get());
    Remote->setObjectName("miRemoteStations");
    Form->Menu(TMenuSlot::Edit)->insertAction(Form->Menu(TMenuSlot::Edit)->actions().value(1), Remote);
    Form->Menu(TMenuSlot::Edit)->removeAction(Form->ObjLibraryPart().ObjLibraryItem());
    delete Form->ObjLibraryPart().ObjLibraryItem();
    ASSERT_EQ(Form->ObjLibraryPart().ObjLibraryItem(), nullptr);
    Form->AddObjLibraryMenuItem();
    QAction *Item = Form->ObjLibraryPart().ObjLibraryItem();
    Form->AddObjLibraryMenuItem();
    EXPECT_EQ(Form->ObjLibraryPart().ObjLibraryItem(), Item);
    const QList<QAction *> Items = Form->Menu(TMenuSlot::Edit)->actions();
    int Count = 0;
    for (QAction *A : Items)
        Count += A->text() == "Object Library..." ? 1 : 0;
    EXPECT_EQ(Count, 1);
    EXPECT_EQ(Items.indexOf(Item), Items.indexOf(Remote) + 1);

    // The menu item opens the tab; a second opening reloads the same tab.
    Item->trigger();
    ASSERT_NE(Form->ObjLibraryPart().ObjLibForm(), nullptr);
    EXPECT_EQ(Form->ViewKey(), LocalObjLibKey);
    ASSERT_GE(Form->OpenConvIndex(LocalObjLibKey), 0);
    EXPECT_EQ(Form->OpenTabs().at(Form->OpenConvIndex(LocalObjLibKey)).Title, "Object Library");
    TObjLibraryForm *Tab = Form->ObjLibraryPart().ObjLibForm();
    EXPECT_TRUE(Tab->FReady);
    EXPECT_FALSE(Tab->FItems.isEmpty());
    Form->ShowView(QString());
    Item->trigger();
    EXPECT_EQ(Form->ObjLibraryPart().ObjLibForm(), Tab);
    EXPECT_EQ(Form->ViewKey(), LocalObjLibKey);
    Form->MapOpenLibrary(nullptr);
    EXPECT_EQ(Form->ObjLibraryPart().ObjLibForm(), Tab);

    // A change of the own name re-reads the right to edit the library.
    TConversationCore *Conv = Form->Core().Conversations();
    ASSERT_NE(Conv, nullptr);
    const QString OldName = Form->Core().Engine()->MyName();
    Conv->NameEdited("Alpha");
    Conv->ApplyMyName();
    EXPECT_EQ(Tab->FStatus, "Read-only: the library is managed by the office.");
    EXPECT_FALSE(Tab->FBtnNew->isEnabled());
    Conv->NameEdited("Hq_office");
    Conv->ApplyMyName();
    EXPECT_EQ(Tab->FStatus, "You can edit this library (office/admin station).");
    EXPECT_TRUE(Tab->FBtnNew->isEnabled());
    Conv->NameEdited(OldName);
    Conv->ApplyMyName();

    // A colour-scheme change recolours the tab.
    Form->ApplyColorScheme(csChat);
    EXPECT_EQ(Tab->palette().color(QPalette::Window), ToQColor(UiColors.Panel));

    // Closing the tab frees it; the next opening makes it again.
    Form->CloseLocalTab(LocalObjLibKey);
    QTest::qWait(20);
    EXPECT_EQ(Form->ObjLibraryPart().ObjLibForm(), nullptr);
    Form->ShowObjLibraryTab();
    EXPECT_NE(Form->ObjLibraryPart().ObjLibForm(), nullptr);
    Form->CloseLocalTab(LocalObjLibKey);
    Form->Menu(TMenuSlot::Edit)->removeAction(Remote);
    Form->close();
}

TEST(ObjLibraryWindow, LeavingLockingAndClosingWithUnsavedEdits)
{
    auto Form = MakeMainWindow();
    TOwnName Name(*Form, "hq_office");
    Form->ShowObjLibraryTab();
    TObjLibraryForm *Tab = Form->ObjLibraryPart().ObjLibForm();
    ASSERT_NE(Tab, nullptr);
    ASSERT_TRUE(Tab->CanEdit());
    Tab->FEdName->setText("Edited name");
    ASSERT_TRUE(Tab->IsDirty());

    // Another view: Cancel keeps the tab in front with its edits.
    {
        TModalAnswers Answers({Button(QMessageBox::Cancel)});
        EXPECT_FALSE(Form->ShowView(QString()));
        ObjLibraryWaitForAnswers(Answers, 1);
    }
    EXPECT_EQ(Form->ViewKey(), LocalObjLibKey);
    EXPECT_EQ(Tab->FEdName->text(), "Edited name");
    // Closing the program: Cancel keeps it open.
    {
        TModalAnswers Answers({Button(QMessageBox::Cancel)});
        Form->close();
        ObjLibraryWaitForAnswers(Answers, 1);
    }
    EXPECT_FALSE(AppClosing);
    EXPECT_TRUE(Form->isVisible());

    // No lock while a file dialog or menu of the tab is open; the lock then drops the edits
    // with a log line.
    Form->Core().AppliedSettings().LockMode = lmPin;
    Tab->FBusy = 1;
    Form->LockScreen();
    EXPECT_FALSE(Form->IsLocked());
    Tab->FBusy = 0;
    Form->LockScreen();
    ASSERT_TRUE(Form->IsLocked());
    QTest::qWait(20);
    EXPECT_EQ(Form->ObjLibraryPart().ObjLibForm(), nullptr);
    const QString Log = NamedChild<QPlainTextEdit>(*Form, "memLog")->toPlainText();
    EXPECT_TRUE(Log.contains("Object Library: unsaved changes discarded at lock"));
    // Locked: the tab does not open, the audience is not asked.
    Form->ShowObjLibraryTab();
    EXPECT_EQ(Form->ObjLibraryPart().ObjLibForm(), nullptr);
    QStringList Guids;
    QString Audience;
    EXPECT_FALSE(Form->MapChooseAudience(nullptr, "Send to", Guids, Audience));
    Form->LockUnlocked();
    Form->Core().AppliedSettings().LockMode = lmOff;
    Form->close();
}

TEST(ObjLibraryWindow, SendingTheLibraryAsks)
{
    auto Form = MakeMainWindow();
    TChatDataStore &Store = *Form->Core().Store();
    const qint64 Version = Form->Core().MapObjects()->LibraryVersion();
    Store.ClearContacts();
    QString Text;
    {
        TModalAnswers Answers({Answer(mrOk, &Text)});
        Form->SendObjLibrary(nullptr);
        ObjLibraryWaitForAnswers(Answers, 1);
    }
    EXPECT_EQ(Text, "There are no other stations to send the Object Library to yet.");

    TOwnName Name(*Form, "hq_office");
    Store.UpsertContact(ObjLibraryCarl, "carl");
    {
        TModalAnswers Answers({Answer(mrNo, &Text)});
        Form->SendObjLibrary(nullptr);
        ObjLibraryWaitForAnswers(Answers, 1);
    }
    EXPECT_EQ(Text, QString("Send Object Library version %1 to the 1 known station?\n\nA station that is "
                            "offline gets it when it comes online. A station that already has this version or a "
                            "newer one keeps its own.")
                        .arg(Version));
    EXPECT_EQ(Form->Core().MapObjects()->OutboxCount(), 0);

    Store.UpsertContact(ObjLibraryDora, "dora");
    Store.UpsertContact(Emil, "");
    QString Info;
    {
        TModalAnswers Answers({Answer(mrYes, &Text), Answer(mrOk, &Info)});
        Form->SendObjLibrary(nullptr);
        ObjLibraryWaitForAnswers(Answers, 2);
    }
    EXPECT_TRUE(Text.startsWith(QString("Send Object Library version %1 to all 3 stations?").arg(Version)));
    EXPECT_EQ(Info, QString("Object Library version %1 is on its way to 3 station(s).").arg(Version));
    EXPECT_EQ(Form->Core().MapObjects()->OutboxCount(), 3);

    // A station without the right: the question, then the "not sent" box.
    {
        TOwnName Plain(*Form, "alpha");
        TModalAnswers Answers({Answer(mrYes), Answer(mrOk, &Info)});
        Form->SendObjLibrary(nullptr);
        ObjLibraryWaitForAnswers(Answers, 2);
    }
    EXPECT_EQ(Info, "The Object Library was not sent.\n\nOnly an office or admin station can send it.");
    Store.Connection().Exec("DELETE FROM ObjOutbox");
    Store.ClearContacts();
    Form->close();
}

TEST(ObjLibraryWindow, AudienceOptionsFollowNetworksAndGroups)
{
    auto Form = MakeMainWindow();
    TChatDataStore &Store = *Form->Core().Store();
    TChatEngine &Engine = *Form->Core().Engine();
    const QString MyGuid = Engine.MyGuid();
    Store.ClearContacts();
    Store.UpsertContact(ObjLibraryCarl, "carl");
    Store.UpsertContact(Emil, " ");
    Store.CreateGroupFull("Recon", MyGuid, Engine.MyName());
    Store.AddGroupMember("Recon", MyGuid, Engine.MyName());
    Store.AddGroupMember("Recon", ObjLibraryCarl, "carl");
    TPeerInfo Peer;
    Peer.Guid = ObjLibraryDora;
    Peer.Name = "Dora";
    Peer.Networks = "n2";
    Form->StagePeers({Peer});

    // One network: "Everyone", then the groups; a station without a name by its GUID.
    QStringList Rows, Stations;
    const auto ReadDialog = [&](QDialog *ABox) {
        auto *Dlg = dynamic_cast<TAudienceDlg *>(ABox);
        ASSERT_NE(Dlg, nullptr);
        Rows.clear();
        Stations.clear();
        for (int I = 0; I < Dlg->FLst->count(); ++I)
            Rows << Dlg->FLst->item(I)->text();
        for (int I = 0; I < Dlg->FClb->count(); ++I)
            Stations << Dlg->FClb->item(I)->text();
        Dlg->FLst->setCurrentRow(0);
        Dlg->FBtnOk->click();
    };
    QStringList Guids;
    QString Audience;
    {
        TModalAnswers Answers({ReadDialog});
        EXPECT_TRUE(Form->MapChooseAudience(nullptr, "Send \"Tank\" to", Guids, Audience));
        ObjLibraryWaitForAnswers(Answers, 1);
    }
    ASSERT_FALSE(Rows.isEmpty());
    EXPECT_EQ(Rows.first(), "Everyone  -  3 stations");
    EXPECT_TRUE(Rows.contains("#Recon  -  1 station"));
    EXPECT_EQ(Rows.last(), "Hand-picked stations");
    for (const QString &R : Rows)
        EXPECT_FALSE(R.startsWith("Network: ")) << R.toStdString();
    EXPECT_EQ(Stations, QStringList({"carl", "Dora", Emil}));

    // Two networks: "Everyone", a "Network: " option for each, then the groups.
    TAppSettings Two = Form->Core().Settings();
    Two.NetPass = {"first network pass", "second network pass", "", ""};
    Two.NetName = {"North", "", "", ""};
    auto &Networks = const_cast<TStationNetworks &>(Form->Core().Networks());
    Networks.ApplyNetworks(Engine, Two, [](const QString &) {});
    const QStringList Ids = Networks.NetIds();
    ASSERT_EQ(Ids.size(), 2);
    Peer.Networks = Ids.at(1);
    Form->StagePeers({Peer});
    {
        TModalAnswers Answers({ReadDialog});
        EXPECT_TRUE(Form->MapChooseAudience(nullptr, "Send \"Tank\" to", Guids, Audience));
        ObjLibraryWaitForAnswers(Answers, 1);
    }
    ASSERT_GE(Rows.size(), 4);
    EXPECT_EQ(Rows.at(1), "Network: North  -  0 stations");
    EXPECT_EQ(Rows.at(2), "Network: " + Networks.NetworkDisplayName(Ids.at(1)) + "  -  1 station");
    EXPECT_TRUE(Rows.at(3).startsWith("#"));
    Networks.ApplyNetworks(Engine, Form->Core().Settings(), [](const QString &) {});

    Form->StagePeers({});
    Store.DeleteGroup("Recon");
    Store.ClearContacts();
    Form->close();
}

TEST(ObjLibraryWindow, NoticesOfLibrariesAndProposals)
{
    auto Form = MakeMainWindow();
    NoticeTiming().AlertShowMs = 60000;
    CloseAllNotices();
    TObjProposal P;
    P.ObjId = "0123456789abcdef0123456789abcdef";
    P.ObjName = "Tank 1";
    P.FromName = "carl";
    Form->ObjProposalReceived(P);
    Form->ObjLibraryReceived("hq_office", 12);
    QStringList Texts;
    for (TNoticePopupForm *N : OpenNotices())
        Texts << N->Title() + " | " + N->Text();
    EXPECT_TRUE(Texts.contains("Map object | carl proposes a change to \"Tank 1\".")) << Texts.join("; ").toStdString();
    EXPECT_TRUE(Texts.contains("Object Library | Object Library version 12 received from hq_office."));
    CloseAllNotices();

    Form->Core().AppliedSettings().LockMode = lmPin;
    Form->LockScreen();
    ASSERT_TRUE(Form->IsLocked());
    Form->ObjProposalReceived(P);
    Form->ObjLibraryReceived("hq_office", 13);
    Texts.clear();
    for (TNoticePopupForm *N : OpenNotices())
        Texts << N->Title() + " | " + N->Text();
    Texts.sort();
    EXPECT_EQ(Texts, QStringList({"Map object | A change proposal arrived.",
                                  "Object Library | A new Object Library arrived."}));
    Form->LockUnlocked();
    Form->Core().AppliedSettings().LockMode = lmOff;
    CloseAllNotices();
    NoticeTiming().AlertShowMs = 15000;
    Form->close();
}

// A new object from another station that lands in a mission the map does not show: one notice
// for the burst, saying so and how to show it; a click opens the Object Library, whose mission
// list holds the mission. An object in the shown mission needs none.
TEST(ObjLibraryWindow, NoticeOfAnObjectInAMissionTheMapDoesNotShow)
{
    auto Form = MakeMainWindow();
    NoticeTiming().AlertShowMs = 60000;
    CloseAllNotices();
    TMapObjectCenter &Centre = *Form->Core().MapObjects();
    const auto Receive = [&Centre](const QString &AMission, const QString &AName) {
        return ReceiveNewTank(Centre, ObjLibraryCarl, "Carl\n<b>", AMission, "Exercise name", AName);
    };
    const auto Texts = [] {
        QStringList T;
        for (TNoticePopupForm *N : OpenNotices())
            T << N->Title() + " | " + N->Text();
        return T;
    };

    Receive(Centre.ActiveMission().Id, "Seen");
    EXPECT_TRUE(Texts().isEmpty()) << Texts().join("; ").toStdString();
    Receive("carl-m", "Leopard");
    Receive("carl-m", "Marder");
    ASSERT_EQ(Texts(), QStringList{"Map object in another mission | \"Leopard\" from Carl <b>. Click to choose its "
                                   "mission in the Object Library."});
    TNoticePopupForm *Notice = OpenNotices().first();
    EXPECT_EQ(Notice->ShownTitle(), Notice->Title());
    EXPECT_EQ(Notice->ShownTextLines().join(' '), Notice->Text());  // whole on its two lines
    QTest::mouseClick(Notice->lblTitle(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(Form->ViewKey(), LocalObjLibKey);
    ASSERT_NE(Form->ObjLibraryPart().ObjLibForm(), nullptr);
    // The log line names the mission as the list does.
    EXPECT_TRUE(NamedChild<QPlainTextEdit>(*Form, "memLog")->toPlainText().contains(
        "New map object \"Leopard\" from Carl <b> (mission Exercise name) - in another mission than the one the map "
        "shows; choose \"Exercise name \u00B7 from Carl <b>\" in the Object Library's mission list to show it."));
    const QComboBox *List = Form->ObjLibraryPart().ObjLibForm()->FCmbMission;
    QStringList Rows;
    for (int I = 0; I < List->count(); ++I)
        Rows << List->itemText(I);
    EXPECT_TRUE(Rows.contains("Exercise name \u00B7 from Carl <b>")) << Rows.join("; ").toStdString();
    CloseAllNotices();

    // Locked: no names, nothing to open.
    Form->Core().AppliedSettings().LockMode = lmPin;
    Form->LockScreen();
    ASSERT_TRUE(Form->IsLocked());
    Receive("carl-m-2", "Hidden");
    EXPECT_EQ(Texts(), QStringList{"Map object | A new map object arrived."});
    Form->LockUnlocked();
    Form->Core().AppliedSettings().LockMode = lmOff;
    CloseAllNotices();
    NoticeTiming().AlertShowMs = 15000;
    Form->close();
}

// ---- with stations

namespace {

QString ObjLibraryStationGuid(int N)
{
    return QString("{7A5C0000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

// Anna and Bert as kelvor-station processes in hosts 1 and 2; the window, named as an office
// station, in host 0.
class ObjLibraryWindowStations : public TInLabStationTest
{
protected:
    void TearDown() override
    {
        if (Form) {
            Form->close();
            Form.reset();
        }
        if (!FOldName.isNull())
            SaveDisplayName(FOldName);
        TInLabStationTest::TearDown();
    }

    bool StartAll()
    {
        if (!StartBeside({"anna", "bert"}, {ObjLibraryStationGuid(11), ObjLibraryStationGuid(12)},
                         [](int, TStationSetup &ASetup) {
                             ASetup.Timings = {{"obj-tick-ms", 500}, {"obj-retry-sec", 2}};
                         }))
            return false;
        Anna = FBeside[0];
        Bert = FBeside[1];
        QString Guid;
        LoadOwnIdentity(FOldName, Guid);
        SaveDisplayName("hq_office");
        Form = MakeMainWindow();
        Form->Core().Store()->ClearContacts();  // only the two stations are known
        MyGuid = Form->Core().Engine()->MyGuid();
        return MeetBeside(*Form->Core().Engine(), [&] { return Form->Peers().size() >= 2; },
                          LogContains("holds the office role of its network"));
    }

    static QJsonObject Ask(TStationProcess &AStation, const QString &ACommand, const char *AAnswer)
    {
        QJsonObject Reply;
        Run(AStation, ACommand, AAnswer, &Reply);
        return Reply;
    }
    static bool HasItem(const QJsonObject &ALibrary, const QString &AName)
    {
        for (const QJsonValue &V : ALibrary.value("items").toArray())
            if (V.toObject().value("name").toString() == AName)
                return true;
        return false;
    }

    std::unique_ptr<TForm1> Form;
    TStationProcess *Anna = nullptr;
    TStationProcess *Bert = nullptr;
    QString MyGuid;
    QString FOldName;
};

}  // namespace

TEST_F(ObjLibraryWindowStations, SendToAllStationsReachesThemAndTheMapChoosesAnAudience)
{
    NEW_LAB_OR_SKIP(3);
    ASSERT_TRUE(StartAll()) << (Form ? NamedChild<QPlainTextEdit>(*Form, "memLog")->toPlainText().toStdString() : std::string());
    TMapObjectCenter &Centre = *Form->Core().MapObjects();
    ASSERT_TRUE(Centre.CanEditLibrary());

    // A new type in the tab, saved, then "Send to all stations": both stations take the version.
    Form->ShowObjLibraryTab();
    TObjLibraryForm *Tab = Form->ObjLibraryPart().ObjLibForm();
    ASSERT_NE(Tab, nullptr);
    Tab->NewClick();
    Tab->FEdName->setText("Radar site");
    ASSERT_TRUE(Tab->SaveCurrent());
    const qint64 Version = Centre.LibraryVersion();
    EXPECT_EQ(Tab->FVersion, Version);
    QString Question, Info;
    {
        TModalAnswers Answers({Answer(mrYes, &Question), Answer(mrOk, &Info)});
        QTest::mouseClick(Tab->FBtnSend, Qt::LeftButton);
        ObjLibraryWaitForAnswers(Answers, 2);
    }
    EXPECT_TRUE(Question.startsWith(QString("Send Object Library version %1 to all 2 stations?").arg(Version)))
        << Question.toStdString();
    EXPECT_EQ(Info, QString("Object Library version %1 is on its way to 2 station(s).").arg(Version));
    for (TStationProcess *S : {Anna, Bert}) {
        EXPECT_TRUE(WaitFor(
            [&] {
                const QJsonObject Lib = Ask(*S, "obj-lib", "library");
                return Lib.value("version").toInteger() == Version && HasItem(Lib, "Radar site");
            },
            20000));
    }

    // A draft distributed from the map: the audience dialog offers the stations; hand-picked
    // Bert gets the object, Anna does not.
    TMapObj Draft = Centre.CreateDraft(Centre.LibIdForSymbol("tank"), 52.1, 5.1);
    ASSERT_FALSE(Draft.Id.isEmpty());
    QStringList Guids;
    QString Audience;
    {
        TModalAnswers Answers({[](QDialog *ABox) {
            auto *Dlg = dynamic_cast<TAudienceDlg *>(ABox);
            ASSERT_NE(Dlg, nullptr);
            EXPECT_EQ(Dlg->FLst->item(0)->text(), "Everyone  -  2 stations");
            Dlg->FLst->setCurrentRow(Dlg->FLst->count() - 1);  // hand-picked
            for (int I = 0; I < Dlg->FClb->count(); ++I)
                if (Dlg->FClb->item(I)->text() == "Bert")
                    Dlg->FClb->item(I)->setCheckState(Qt::Checked);
            Dlg->FBtnOk->click();
        }});
        EXPECT_TRUE(Form->MapChooseAudience(nullptr, "Send \"Tank\" to", Guids, Audience));
        ObjLibraryWaitForAnswers(Answers, 1);
    }
    EXPECT_EQ(Guids, QStringList{ObjLibraryStationGuid(12)});
    EXPECT_EQ(Audience, "1 station");
    ASSERT_TRUE(Centre.Distribute(Draft.Id, Guids, Audience));
    EXPECT_TRUE(WaitFor([&] { return Ask(*Bert, "obj-get " + Draft.Id, "objGet").value("found").toBool(); }, 20000));
    EXPECT_EQ(Ask(*Bert, "obj-get " + Draft.Id, "objGet").value("audience").toString(), "1 station");
    EXPECT_FALSE(Ask(*Anna, "obj-get " + Draft.Id, "objGet").value("found").toBool());
    Form->CloseLocalTab(LocalObjLibKey);
}

// Pictures of the Object Library tab in the window, as an office station and read-only, in a
// dark and in the chat colour scheme, with a removed type listed.
TEST(ObjLibraryWindow, Screenshots)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KELVOR_SCREENSHOT_DIR")) << "no picture folder (scripts/screenshots)";
    auto Form = MakeMainWindow(96, QSize(1280, 800));
    TMapObjectCenter &Centre = *Form->Core().MapObjects();
    TOwnName Name(*Form, "hq_office");
    TLibItem Gone;
    Gone.Name = "Old relay <i>";
    Gone.Category = "Units";
    Gone.SymbolId = "tank";
    Gone.Fields = {{"Frequency", "45.300 MHz"}};
    ASSERT_TRUE(Centre.SaveLibItem(Gone));
    ASSERT_TRUE(Centre.DeleteLibItem(Gone.Id));
    for (const auto &[Scheme, SchemeName] : {std::pair{csMsDosGreen, "green"}, std::pair{csChat, "chat"}}) {
        Form->ApplyColorScheme(Scheme);
        Form->ShowObjLibraryTab();
        TObjLibraryForm *Tab = Form->ObjLibraryPart().ObjLibForm();
        ASSERT_NE(Tab, nullptr);
        Tab->FChkRemoved->click();
        Tab->FEdSearch->setText("relay");
        Tab->FList->setCurrentRow(0);
        Screenshot(Form.get(), QString("objlib-window-office-%1.png").arg(SchemeName));
        // The same in a 1024 x 768 window.
        Form->resize(1024, 768);
        QTest::qWait(50);
        Screenshot(Form.get(), QString("objlib-window-office-%1-1024.png").arg(SchemeName));
        Form->resize(1280, 800);
        QTest::qWait(50);
        {
            TOwnName Plain(*Form, "alpha");
            Tab->Reload();
            Screenshot(Form.get(), QString("objlib-window-readonly-%1.png").arg(SchemeName));
        }
        Form->CloseLocalTab(LocalObjLibKey);
    }
    Form->close();
}

// Pictures of the Object Library tab at 1024 x 768 and 1920 x 1080, in the default and the light
// scheme, with removed types listed.
TEST(ObjLibraryWindow, ScreenshotsAtBothScreens)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KELVOR_SCREENSHOT_DIR")) << "no picture folder (scripts/screenshots)";
    for (const QSize Size : {QSize(1024, 768), QSize(1920, 1080)}) {
        auto Form = MakeMainWindow(96, Size);
        TOwnName Name(*Form, "hq_office");
        for (const auto &[Scheme, SchemeName] : {std::pair{csMsDosGreen, "default"}, std::pair{csChat, "light"}}) {
            Form->ApplyColorScheme(Scheme);
            Form->ShowObjLibraryTab();
            TObjLibraryForm *Tab = Form->ObjLibraryPart().ObjLibForm();
            ASSERT_NE(Tab, nullptr);
            Tab->FChkRemoved->click();
            Tab->FList->setCurrentRow(0);
            Screenshot(Form.get(), QString("objlib-%1-%2.png").arg(SchemeName).arg(Size.width()));
            Form->CloseLocalTab(LocalObjLibKey);
        }
        Form->close();
    }
}

// Pictures of the mission list, dropped down, at 1024 x 768 and 1920 x 1080: this station's own
// "Exercise name" beside Anna's of the same name and Bert's "Night ops", in the default and the
// light scheme (the window with the open list drawn over it).
TEST(ObjLibraryWindow, ScreenshotsOfTheMissionList)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KELVOR_SCREENSHOT_DIR")) << "no picture folder (scripts/screenshots)";
    for (const QSize Size : {QSize(1024, 768), QSize(1920, 1080)}) {
        auto Form = MakeMainWindow(96, Size);
        TMapObjectCenter &Centre = *Form->Core().MapObjects();
        for (const auto &[Guid, Name, Mission, MissionName] :
             {std::tuple{ObjLibraryCarl, "Anna", "anna-m", "Exercise name"},
              std::tuple{ObjLibraryDora, "Bert", "bert-m", "Night ops"}}) {
            ReceiveNewTank(Centre, Guid, Name, Mission, MissionName, "Leopard");
        }
        CloseAllNotices();
        for (const auto &[Scheme, SchemeName] : {std::pair{csMsDosGreen, "default"}, std::pair{csChat, "light"}}) {
            Form->ApplyColorScheme(Scheme);
            Form->ShowObjLibraryTab();
            TObjLibraryForm *Tab = Form->ObjLibraryPart().ObjLibForm();
            ASSERT_NE(Tab, nullptr);
            QTest::qWait(50);
            Tab->FCmbMission->showPopup();
            QTest::qWait(100);
            QImage Picture = Form->grab().toImage();
            QWidget *Popup = Tab->FCmbMission->view()->window();
            {
                QPainter P(&Picture);
                P.drawPixmap(Popup->mapToGlobal(QPoint(0, 0)) - Form->mapToGlobal(QPoint(0, 0)), Popup->grab());
            }
            Tab->FCmbMission->hidePopup();
            const QString Dir = qEnvironmentVariable("KELVOR_SCREENSHOT_DIR");
            const QString File = QString("objlib-missions-%1-%2.png").arg(SchemeName).arg(Size.width());
            EXPECT_TRUE(Picture.save(QDir(Dir).filePath(File))) << File.toStdString();
            Form->CloseLocalTab(LocalObjLibKey);
        }
        // Anna's mission chosen, beside two own missions of her mission's name (dated).
        const QString Own = Centre.ActiveMission().Id;
        Centre.NewMission("Exercise name");
        Centre.SetActiveMission("anna-m");
        Form->ShowObjLibraryTab();
        Screenshot(Form.get(), QString("objlib-missions-chosen-%1.png").arg(Size.width()));
        Centre.SetActiveMission(Own);
        Form->CloseLocalTab(LocalObjLibKey);
        Form->close();
    }
}

// The Object Library tab on both screens, in the default and the light scheme: every control
// inside its parent and no text cut, "Show removed" clear of the item count, and the list wide
// enough for the names: at 1024 x 768 for every name of the library but the four longest, at
// 1920 x 1080 for all of them.
TEST(ObjLibraryWindow, TheTabFitsBothScreens)
{
    for (const QSize Size : {QSize(1024, 768), QSize(1920, 1080)}) {
        auto Form = MakeMainWindow(96, Size);
        TOwnName Name(*Form, "hq_office");
        for (const TColorScheme Scheme : {csMsDosGreen, csChat}) {
            SCOPED_TRACE(QString("%1 at %2").arg(SchemeCaption(Scheme)).arg(Size.width()).toStdString());
            Form->ApplyColorScheme(Scheme);
            Form->ShowObjLibraryTab();
            TObjLibraryForm *Tab = Form->ObjLibraryPart().ObjLibForm();
            ASSERT_NE(Tab, nullptr);
            Tab->FChkRemoved->click();
            QTest::qWait(50);
            const QStringList Faults = WindowFitFaults(Tab);
            EXPECT_TRUE(Faults.isEmpty()) << Faults.join('\n').toStdString();
            EXPECT_FALSE(Tab->FLblRemoved->geometry().intersects(Tab->FLblCount->geometry()));
            // The room a row gives its name: the symbol column and the margins off the row.
            const QFontMetrics Fm(CanvasFont(13, fsBold));
            const int Room = Tab->FList->viewport()->width() - (10 + 42 + 10 + 10);
            QStringList Cut;
            for (const TLibItem &It : Tab->FItems)
                if (Fm.horizontalAdvance(It.Name) > Room)
                    Cut << It.Name;
            EXPECT_FALSE(Cut.contains("Fixed wing aircraft"));
            EXPECT_LE(Cut.size(), Size.width() < 1920 ? 4 : 0) << Cut.join(", ").toStdString();
            Form->CloseLocalTab(LocalObjLibKey);
        }
        Form->close();
    }
}
