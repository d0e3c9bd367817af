// The Remote Stations tab on a real engine in lab host 0, beside Bert and Cara as kelvor-station
// processes: the "not needed" note for a station heard by broadcast, the questions above 256
// range and 100 grid addresses, the harvest that applies the list only when it found someone
// new, and what the admin's "Send list to all" puts on the wire to a real receiving station.

#include "tools/UStationsDlg.h"

#include "net/UChatCore.h"
#include "net/UPeerTrust.h"
#include "net/UReplayGuard.h"
#include "tests/support/InLabStationFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/WhenModalShows.h"
#include "tests/support/WireCapture.h"
#include "ui/UMsgDlg.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString TabHq = "{5A7B0000-0000-4000-8000-000000000001}";
const QString TabBert = "{5A7B0000-0000-4000-8000-000000000002}";
const QString TabCara = "{5A7B0000-0000-4000-8000-000000000003}";

// Answers the next message box with AResult and keeps its text.
std::function<void(QDialog *)> Reply(int AResult, QString &AText)
{
    return [AResult, &AText](QDialog *ABox) {
        if (const auto *Msg = dynamic_cast<const TAppMsgForm *>(ABox))
            AText = Msg->Text();
        ABox->done(AResult);
    };
}

// This program's engine, named AName, in host 0 beside Bert and Cara. ABroadcastHeardSec 0
// makes no station count as heard by broadcast, as if the two sat behind a router.
class StationsTabStations : public TInLabStationTest
{
protected:
    static void SetUpTestSuite() { LoadProcessKeys(); }

    void TearDown() override
    {
        Tab.reset();
        if (Engine)
            Engine->Stop();
        Engine.reset();
        TInLabStationTest::TearDown();
        if (FOldInterval > 0)
            SetAnnounceIntervalSec(FOldInterval);
        LoadTrustStore(QString());
        LoadReplayStore(QString());
    }

    bool StartAll(const QString &AName, int ABroadcastHeardSec)
    {
        if (!StartBeside({"bert", "cara"}, {TabBert, TabCara}))
            return false;
        LoadTrustStore(FTemp.filePath("hq/trusted_identities.dat"));
        LoadReplayStore(FTemp.filePath("hq/replay_guard.dat"));
        FOldInterval = AnnounceIntervalSec();
        SetAnnounceIntervalSec(2);
        TChatTimings Timings;
        Timings.BroadcastHeardSec = ABroadcastHeardSec;
        Engine = std::make_unique<TChatEngine>(AName, FTemp.filePath("hq/received"), TabHq, DataPort(), Timings);
        Engine->Start();
        if (!MeetBeside(*Engine))
            return false;
        if (ABroadcastHeardSec > 0 && !WaitFor([&] {
                for (const QString &Guid : FBesideGuids) {
                    TPeerInfo Peer;
                    if (!Engine->TryGetPeer(Guid, Peer) || !Engine->PeerHeardByBroadcast(Peer))
                        return false;
                }
                return true;
            }, 15000)) {
            ADD_FAILURE() << "the stations' broadcasts never arrived";
            return false;
        }
        Tab = std::make_unique<TStationsForm>(nullptr, Engine.get(), IsAdminName(AName), QStringList(),
                                              QStringList(), &Engine->OnScanProgress);
        Tab->OnApplyRequest = [this] {
            ++Applied;
            Tab->MarkApplied();
        };
        return true;
    }

    // Runs a sweep to its end and returns the harvest's text: at once, or after the tab's own
    // 6 s wait when AOwnTimer.
    QString SweepAndHarvest(bool AOwnTimer = false)
    {
        Tab->edtScanFrom->setText(FLab->HostAddress(1));
        Tab->edtScanTo->setText(FLab->HostAddress(2));
        Tab->lblScanInfo->clear();
        Tab->ScanClick();
        EXPECT_EQ(Tab->btnScan->text(), "Stop");
        EXPECT_TRUE(WaitFor([&] { return Tab->lblScanInfo->text().startsWith("Called 2 address(es)."); }, 10000))
            << Tab->lblScanInfo->text().toStdString();
        EXPECT_EQ(Tab->btnScan->text(), "Search");
        EXPECT_TRUE(Tab->pbScan->isHidden());
        if (!AOwnTimer) {
            Tab->HarvestSweep();  // the timer's work, without the wait
            return Tab->lblScanInfo->text();
        }
        QElapsedTimer Waited;
        Waited.start();
        EXPECT_TRUE(WaitFor([&] { return !Tab->lblScanInfo->text().startsWith("Called "); }, 9000));
        EXPECT_GE(Waited.elapsed(), 5500);
        return Tab->lblScanInfo->text();
    }

    int FOldInterval = 0;
    std::unique_ptr<TChatEngine> Engine;
    std::unique_ptr<TStationsForm> Tab;
    int Applied = 0;
};

}  // namespace

TEST_F(StationsTabStations, NotNeededNoteSweepQuestionsHarvestAndTheAdminsList)
{
    NEW_LAB_OR_SKIP(3);
    ASSERT_TRUE(StartAll("HQ_admin", 16));
    const QString BertIp = FLab->HostAddress(1), CaraIp = FLab->HostAddress(2);

    // Bert's broadcasts arrive: his address is noted as not needed and added anyway.
    QString Said;
    {
        TModalAnswers Answers({Reply(mrOk, Said)});
        Tab->edtAddress->setText(BertIp);
        Tab->AddClick();
    }
    EXPECT_EQ(Said, "Bert is answering at " + BertIp + ", and broadcasts from this station are reaching it.\r\n\r\n"
                    "It is already found without this entry, so the entry is not needed. It does no harm and has "
                    "been added anyway.");
    EXPECT_EQ(Tab->Addresses(), QStringList({BertIp}));

    // 256 addresses start without a question; 257 ask, and No starts nothing.
    Tab->edtScanFrom->setText("10.78.1.0");
    Tab->edtScanTo->setText("10.78.1.255");
    {
        TModalAnswers Answers({Reply(mrNo, Said)});
        Tab->ScanClick();
        EXPECT_EQ(Answers.Answered(), 0);
    }
    EXPECT_TRUE(Engine->ScanActive());
    EXPECT_EQ(Tab->btnScan->text(), "Stop");
    Tab->ScanClick();  // stops it
    EXPECT_FALSE(Engine->ScanActive());
    ASSERT_TRUE(WaitFor([&] { return Tab->btnScan->text() == "Search"; }, 5000));
    Tab->edtScanTo->setText("10.78.2.0");
    Said.clear();
    {
        TModalAnswers Answers({Reply(mrNo, Said)});
        Tab->ScanClick();
        EXPECT_EQ(Answers.Answered(), 1);
    }
    EXPECT_TRUE(Said.startsWith("That range is 257 addresses.\r\n\r\nEvery one of them gets a call.")) << Said;
    EXPECT_FALSE(Engine->ScanActive());

    // The grid: a base without its trailing dot is refused before the octets are looked at;
    // 10 x 10 starts without a question, 10 x 11 asks.
    const auto Grid = [&](const char *ABase, const char *AF3, const char *AT3, const char *AF4, const char *AT4) {
        Tab->edtGridBase->setText(ABase);
        Tab->edtOct3From->setText(AF3);
        Tab->edtOct3To->setText(AT3);
        Tab->edtOct4From->setText(AF4);
        Tab->edtOct4To->setText(AT4);
        Said.clear();
        TModalAnswers Answers({Reply(mrNo, Said)});
        Tab->GridScanClick();
        return Said;
    };
    EXPECT_EQ(Grid("10.78", "x", "1", "9", "1"), "The base address needs a trailing dot, for example \"192.168.\".");
    EXPECT_EQ(Grid("10.78.", "10", "19", "1", "10"), "");
    EXPECT_TRUE(Engine->ScanActive());
    Tab->GridScanClick();  // stops it
    EXPECT_FALSE(Engine->ScanActive());
    ASSERT_TRUE(WaitFor([&] { return Tab->btnScan->text() == "Search"; }, 5000));
    EXPECT_TRUE(Grid("10.78.", "10", "19", "1", "11").startsWith("That grid is 110 addresses.\r\n\r\nA grid sweep is "
                                                                  "not meant to cover more than 100 - "));
    EXPECT_FALSE(Engine->ScanActive());

    // Both stations answer the sweep but are heard by broadcast: nothing new, nothing applied;
    // the admin still sends the list on.
    const QString Text = SweepAndHarvest();
    EXPECT_EQ(Text, "No station answered that was not already known. 3 address(es) sent to 2 station(s).");
    EXPECT_EQ(Applied, 0);

    // Send list to all: the list, every known station and this one, sorted, each once, to both.
    Tab->edtAddress->setText("10.78.0.5");
    Tab->AddClick();
    const QStringList Expected = QStringList({FLab->HostAddress(0), BertIp, CaraIp, "10.78.0.5"});
    EXPECT_EQ(Tab->ListToSend(), Expected);
    // Each station's event of what it was sent, from the given event on.
    const auto Received = [](TStationProcess *AStation, int AFrom, int ACount) {
        QJsonObject Event;
        EXPECT_TRUE(AStation->WaitFor(
            [ACount](const QJsonObject &E) {
                return IsEvent(E, "stations") && E.value("addresses").toArray().size() == ACount;
            },
            10000, &Event, AFrom))
            << AStation->Label().toStdString();
        EXPECT_EQ(Event.value("from").toString(), TabHq);
        QStringList Got;
        for (const QJsonValue &V : Event.value("addresses").toArray())
            Got << V.toString();
        return Got;
    };
    const QStringList Harvested = {FLab->HostAddress(0), BertIp, CaraIp};
    EXPECT_EQ(Received(FBeside[0], FBeside[0]->RunStart(), 3), Harvested);
    EXPECT_EQ(Received(FBeside[1], FBeside[1]->RunStart(), 3), Harvested);
    const int BertFrom = FBeside[0]->EventCount(), CaraFrom = FBeside[1]->EventCount();
    QString Asked, Told;
    {
        TModalAnswers Answers({Reply(mrYes, Asked), Reply(mrOk, Told)});
        Tab->btnPush->click();
        EXPECT_EQ(Answers.Answered(), 2);
    }
    EXPECT_TRUE(Asked.startsWith("Send 4 address(es) to all 2 station(s) now on the net?")) << Asked;
    EXPECT_EQ(Told, "4 address(es) sent to 2 station(s).");
    EXPECT_EQ(Received(FBeside[0], BertFrom, 4), Expected);
    EXPECT_EQ(Received(FBeside[1], CaraFrom, 4), Expected);
}

TEST_F(StationsTabStations, AHarvestThatFindsStationsAppliesTheWholeList)
{
    NEW_LAB_OR_SKIP(3);
    ASSERT_TRUE(StartAll("Dora", 0));
    Tab->edtAddress->setText("10.78.0.5");
    Tab->AddClick();  // an unapplied edit
    ASSERT_TRUE(Tab->IsDirty());
    EXPECT_EQ(SweepAndHarvest(), "2 new station(s) found and added to this station's list. Only an admin station "
                                 "sends the list on to every station.");
    EXPECT_EQ(Applied, 1);
    QStringList Listed = Tab->Addresses();
    Listed.sort();
    EXPECT_EQ(Listed, QStringList({FLab->HostAddress(1), FLab->HostAddress(2), "10.78.0.5"}));
    EXPECT_FALSE(Tab->IsDirty());  // the edit went with them
    EXPECT_FALSE(Tab->btnPush->isEnabled());

    // A second harvest, 6 s after the sweep, finds nobody new and applies nothing.
    EXPECT_EQ(SweepAndHarvest(true), "No station answered that was not already known. Only an admin station sends the "
                                 "list on to every station.");
    EXPECT_EQ(Applied, 1);
}
