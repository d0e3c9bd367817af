// The map tab's object layer between real stations: this test program is a station itself (a
// StationCore in lab host 0, its map tab offscreen), with two kelvor-station processes in lab
// hosts 1 and 2 (map-object tick 0.5 s, resend after 2 s). A draft placed from the palette and
// distributed through the tab's audience event reaches both; a proposal made at one shows its
// ghost here and is accepted in the proposals window; a drag of the object reaches the other.

#include "app/StationCore.h"
#include "map/UMapDlg.h"
#include "mapobjects/UMapObjLayer.h"
#include "mapobjects/UMapObjProposalsDlg.h"
#include "tests/support/InLabStationFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WhenModalShows.h"
#include "tests/support/NamedChild.h"

#include <QImage>
#include <QJsonDocument>
#include <QListWidget>
#include <QPainter>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

QString Compact(const QJsonObject &AObject)
{
    return QString::fromUtf8(QJsonDocument(AObject).toJson(QJsonDocument::Compact));
}

QString Guid(int N)
{
    return QString("{7A5C0000-0000-4000-8000-%1}").arg(N, 12, 10, QChar('0'));
}

class ObjLayerStations : public TInLabStationTest
{
protected:
    void TearDown() override
    {
        if (FLayer)
            FLayer->TabClosing();
        FLayer = nullptr;  // the tab's
        FForm.reset();
        if (FCore)
            FCore->Shutdown();
        FCore.reset();
        TInLabStationTest::TearDown();
    }

    bool StartAll()
    {
        if (!StartBeside({"anna", "bert"}, {Guid(201), Guid(202)}, [](int, TStationSetup &ASetup) {
                ASetup.Timings = {{"obj-tick-ms", 500}, {"obj-retry-sec", 2}};
            }))
            return false;
        Anna = FBeside[0];
        Bert = FBeside[1];
        FCore = std::make_unique<StationCore>();
        TStationStart Start;
        Start.DataDir = FTemp.filePath("hq");
        Start.Name = "Hq";
        Start.Guid = Guid(200);
        Start.AnnounceIntervalSec = 2;
        Start.ObjTimings.TickMs = 500;
        Start.ObjTimings.RetryAfterSec = 2;
        QString Why;
        if (!FCore->Start(Start, Why)) {
            ADD_FAILURE() << Why.toStdString();
            return false;
        }
        FForm = std::make_unique<TMapForm>(nullptr, FCore->Engine(), QList<TPeerInfo>(), false, 0, 0, false);
        NamedChild<QTimer>(FForm.get(), "FInitTimer")->stop();
        FForm->ViewWidget()->setGeometry(0, 0, 800, 600);
        FForm->ShowView(FForm->Zoom(), 52, 5);
        if (FForm->ShowsMgrs())
            NamedChild<QCheckBox>(FForm.get(), "FChkMgrs")->click();  // degrees
        FLayer = new TMapObjLayer(FForm.get());
        FForm->AddLayer(FLayer);
        FCore->MapObjects()->OnChanged = [this] {
            if (FLayer)
                FLayer->ObjectsChanged();
        };
        FLayer->Attach(FCore->MapObjects());
        return MeetBeside(*FCore->Engine());
    }

    void Paint()
    {
        QImage Img(800, 600, QImage::Format_ARGB32);
        Img.fill(0xFFE8E8E8);
        QPainter P(&Img);
        FLayer->Paint(P, QRect(0, 0, 800, 600));
    }

    static QJsonObject Get(TStationProcess &AStation, const QString &AId)
    {
        QJsonObject Reply;
        Run(AStation, "obj-get " + AId, "objGet", &Reply);
        return Reply;
    }

    std::unique_ptr<StationCore> FCore;
    std::unique_ptr<TMapForm> FForm;
    TMapObjLayer *FLayer = nullptr;
    TStationProcess *Anna = nullptr;
    TStationProcess *Bert = nullptr;
};

}  // namespace

TEST_F(ObjLayerStations, PlacedDistributedProposedAndMovedFromTheMap)
{
    NEW_LAB_OR_SKIP(3);
    ASSERT_TRUE(StartAll());

    // Placed from the palette at the map's centre, distributed to both through the audience.
    const int Row = [&] {
        for (int I = 0; I < FLayer->FObjPalItems.size(); ++I)
            if (FLayer->FObjPalItems[I].Id == "sym-tank")
                return I;
        return -1;
    }();
    ASSERT_GE(Row, 0);
    FLayer->FObjList->setCurrentRow(Row);
    FLayer->PlacePaletteSelection();
    const QString Id = FLayer->FObjSelId;
    ASSERT_FALSE(Id.isEmpty());
    FLayer->OnChooseAudience = [](QObject *, const QString &, QStringList &AGuids, QString &AAudience) {
        AGuids = {Guid(201), Guid(202)};
        AAudience = "Anna, Bert";
        return true;
    };
    const int FromA = Anna->EventCount(), FromB = Bert->EventCount();
    FLayer->RunObjectCommand(2, Id);  // "Distribute..." of the draft strip
    auto Received = [&Id](const QJsonObject &E) { return IsEvent(E, "objReceived") && E.value("id").toString() == Id; };
    ASSERT_TRUE(Anna->WaitFor(Received, 20000, nullptr, FromA));
    ASSERT_TRUE(Bert->WaitFor(Received, 20000, nullptr, FromB));
    EXPECT_NEAR(Get(*Anna, Id).value("lat").toDouble(), 52, 1e-9);

    // Anna proposes a new position: its ghost shows here, with the leader and the hint.
    QJsonObject Reply;
    ASSERT_TRUE(Run(*Anna, "obj-propose " + Id + " 52.02 5.05 Seen further east", "obj", &Reply));
    ASSERT_TRUE(Reply.value("ok").toBool()) << Reply.value("reason").toString().toStdString();
    ASSERT_TRUE(WaitFor([&] { return FLayer->FObjProps.size() == 1; }, 20000));
    Paint();
    ASSERT_EQ(FLayer->FObjGhostRects.size(), 1);
    const QPoint G = FLayer->FObjGhostRects[0].center();
    QString HintId;
    const QString Hint = FLayer->ObjectHintAt(G.x(), G.y(), HintId);
    EXPECT_TRUE(Hint.startsWith("Proposed by Anna for \"Tank\"")) << Hint.toStdString();

    // A click on the ghost opens the proposals; accepted there, the object moves.
    WhenModalShows([](QDialog *D) {
        auto *F = dynamic_cast<TMapObjProposalsForm *>(D);
        ASSERT_NE(F, nullptr);
        F->FList->setCurrentItem(F->FList->topLevelItem(0));
        F->AcceptClick();
        D->done(0);
    });
    FLayer->ObjectMapClick(G.x(), G.y());
    TMapObj O;
    ASSERT_TRUE(FLayer->CachedObj(Id, O));
    EXPECT_NEAR(O.Lat, 52.02, 1e-9);
    EXPECT_TRUE(FLayer->FObjProps.isEmpty());
    EXPECT_TRUE(WaitFor(
        [&] {
            TStationProcess::Pump(200);
            return qAbs(Get(*Bert, Id).value("lat").toDouble() - 52.02) < 1e-9;
        },
        20000));

    // Dragged on the map here: a new revision that reaches Bert.
    Paint();
    const QPoint P = FLayer->ObjScreenPos(O);
    ASSERT_TRUE(FLayer->MouseDown(Qt::LeftButton, Qt::NoModifier, P.x(), P.y()));
    FLayer->ObjectDragMove(P.x() + 40, P.y() + 30);
    FLayer->EndObjectDrag();
    ASSERT_TRUE(FLayer->CachedObj(Id, O));
    const int Rev = O.Rev;
    EXPECT_TRUE(WaitFor(
        [&] {
            TStationProcess::Pump(200);
            const QJsonObject B = Get(*Bert, Id);
            return B.value("rev").toInt() == Rev && qAbs(B.value("lat").toDouble() - O.Lat) < 1e-9;
        },
        20000))
        << Compact(Get(*Bert, Id)).toStdString();
}
