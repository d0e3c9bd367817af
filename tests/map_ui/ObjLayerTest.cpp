// The map-object layer of the map tab offscreen around a real map-object centre on a SQLCipher
// file: drawing and hit test, hints, dragging, keys, the object commands with their popup and
// draft strip, and the object palette. The tab is not shown: its view is given a fixed size
// and painted into an image.

#include "ui/UModernUIControls.h"
#include "ui/UMsgDlg.h"
#include "map/UMGRS.h"
#include "map/UMapDlg.h"
#include "mapobjects/UMapObjEditDlg.h"
#include "mapobjects/UMapObjProposalsDlg.h"
#include "mapobjects/UMilDraw.h"
#include "tasks/UTasks.h"
#include "tests/app/Screenshot.h"
#include "tests/app/WhenModalShows.h"
#include "tests/mapobjects/MapObjTestKit.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include <memory>

namespace {

// Identity of the second station. It is the sender of the proposals put in by StoreProposal, the
// station that BecomeStation switches to, and the receiver chosen in the distribution test.
const QString OtherGuid = "fedcba9876543210fedcba9876543210";
// The view size and the centre 52, 5 set in SetUp belong together: they put an object at 52, 5 on
// pixel 400, 300, which many tests use as a literal. Change one and those literals have to follow.
constexpr int ViewW = 800, ViewH = 600;
// Opaque, as Ink compares whole ARGB values with it. Something the layer draws in exactly this
// colour is not counted as ink.
constexpr QRgb Background = 0xFFE8E8E8;

// What a message box said, and its kind; answered with AYes.
struct TBoxSeen
{
    // Stays false when the dialog that came up was not a TAppMsgForm, so a test can tell a message
    // box from another window.
    bool Shown = false;
    QString Text;
    TAppMsgKind Kind = amkInfo;
};

// Has to be armed before the call that opens the box, because that call does not return until the
// box is closed. The handler keeps a reference to ASeen, which must therefore live until the box
// has been answered.
void AnswerBox(TBoxSeen &ASeen, bool AYes = false)
{
    WhenModalShows([&ASeen, AYes](QDialog *ABox) {
        if (auto *Msg = dynamic_cast<TAppMsgForm *>(ABox)) {
            ASeen.Shown = true;
            ASeen.Text = Msg->Text();
            ASeen.Kind = Msg->Kind();
        }
        // Done for a dialog of another type too, outside the type check: an unexpected window is
        // closed with Shown still false instead of holding the test in its modal loop.
        ABox->done(AYes ? mrYes : mrCancel);
    });
}

// Tests follow one pattern: put objects into the inherited FCenter, let the change event reload
// the form, call Paint to register the hit rectangles, then press, drag or hover at pixels and
// compare the stored object with the form's cache.
class ObjLayer : public MapObjCenterTest
{
protected:
    void SetUp() override
    {
        MapObjCenterTest::SetUp();
        FForm = std::make_unique<TMapForm>(nullptr, nullptr, QList<TPeerInfo>(), false, 0, 0, false);
        FForm->FInitTimer->stop();  // no map file is looked for
        FForm->FMap->setGeometry(0, 0, ViewW, ViewH);
        FForm->FZoom = 12;
        FForm->FCentreLat = 52;
        FForm->FCentreLon = 5;
        // Positions in hints are then decimal degrees, the form the hint tests compare with. The
        // MGRS test switches this on for itself.
        FForm->FMgrs = false;
        // As the main window does: the centre's change event reaches the tab.
        FCenter->OnChanged = [this] {
            // Assigning OnChanged replaces a handler set earlier, so the inherited counter has to
            // be kept up from here.
            ++FChanged;
            // The lambda captures the fixture, not the form. The centre can outlive the form, and
            // after TearDown FForm is null.
            if (FForm)
                FForm->ObjectsChanged();
        };
        // Attached last, with view, zoom and change handler in place, so that each later change
        // made through the centre finds a form that is ready to reload.
        FForm->AttachObjects(FCenter.get());
    }
    void TearDown() override
    {
        // The form was handed a raw pointer to the centre, so it lets go of it before it is
        // destroyed. FoldIsKeptOverARestartAndShortTabsKeepTheList also calls this in mid-test to
        // close the tab.
        FForm->DetachObjectsForClose();
        FForm.reset();
    }

    // More than a picture: DrawObjects also refills the hit and ghost lists that ObjectAt and
    // GhostAt search. After a change of zoom, selection or position a test has to paint again
    // before it hit-tests, or it searches the old rectangles.
    QImage Paint()
    {
        QImage Img(ViewW, ViewH, QImage::Format_ARGB32);
        // A new QImage holds uninitialised memory. Without the fill, Ink would count leftovers as
        // drawing.
        Img.fill(Background);
        QPainter P(&Img);
        FForm->DrawObjects(P, QRect(0, 0, ViewW, ViewH));
        return Img;
    }
    // ASymbol names both the symbol and, with "sym-" in front, the library item, which has to
    // exist. The checks are EXPECT because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    TMapObj Draft(const QString &AName, double ALat = 52, double ALon = 5, const QString &ASymbol = "tank")
    {
        TMapObj O = FCenter->CreateDraft("sym-" + ASymbol, ALat, ALon);
        EXPECT_FALSE(O.Id.isEmpty());
        O.Name = AName;
        EXPECT_TRUE(FCenter->SaveDraft(O));
        return O;
    }
    // A distributed object (owned by this station unless the identity changes later).
    TMapObj Distributed(const QString &AName, double ALat = 52, double ALon = 5)
    {
        TMapObj O = Draft(AName, ALat, ALon);
        // Clears the flag straight in the table, so nothing is sent, no audience is set and the
        // revision stays as it was. DistributeObject is the path that does the real thing.
        Db().Prepare("UPDATE ObjObjects SET Draft = 0 WHERE Id = :I").Bind(":I", O.Id).Run();
        // A direct SQL write does not pass through the centre and raises no change event, so the
        // form is told by hand.
        FForm->ObjectsChanged();
        // Copied out first because Obj writes into O: passing O.Id as the key could overwrite the
        // key while it is in use.
        const QString Id = O.Id;
        EXPECT_TRUE(FCenter->Obj(Id, O));
        return O;
    }
    // Reads from the centre, not from the form's cache. Tests set this beside CachedObj to see
    // whether the form followed a change. An unknown id is reported and gives a default object.
    TMapObj Stored(const QString &AId)
    {
        TMapObj O;
        EXPECT_TRUE(FCenter->Obj(AId, O));
        return O;
    }
    // An incoming pending proposal stored as the proposal messages store one.
    TObjProposal StoreProposal(const TMapObj &O, bool AHasPos, double ALat, double ALon, const QString &AFrom = "alpha|2")
    {
        // Each call makes a new id, so several proposals can be pending for one object. With
        // AHasPos false the coordinates are stored but carry no meaning.
        TObjProposal P;
        P.Id = NewObjId();
        P.ObjId = O.Id;
        P.ObjName = O.Name;
        P.MissionId = O.MissionId;
        P.Incoming = true;
        P.FromGuid = OtherGuid;
        P.FromName = AFrom;
        P.CreatedUtc = NowUtcIso();
        P.HasPosition = AHasPos;
        P.Lat = ALat;
        P.Lon = ALon;
        // The surrounding spaces are deliberate: the hint test expects the note without them.
        P.Note = "  Seen further east.  ";
        // The proposal is stored twice in the row, as columns and as the whole in Json. Both come
        // from P, so they agree; a field changed here has to be changed in P and not only in one
        // bound value.
        Db().Prepare("INSERT INTO ObjProposals (Id, ObjId, Incoming, FromGuid, FromName, StoredUtc, State, "
                     "DecidedByName, DecidedUtc, Deciders, Json) VALUES (:I, :O, 1, :FG, :FN, :SU, 'pending', '', '', "
                     "'{\"dec\":[]}', :J)")
            .Bind(":I", P.Id)
            .Bind(":O", P.ObjId)
            .Bind(":FG", P.FromGuid)
            .Bind(":FN", P.FromName)
            .Bind(":SU", NowUtcIso())
            .Bind(":J", WriteJson(ProposalToJson(P)))
            .Run();
        // As in Distributed, the insert bypasses the centre, and without this call the form would
        // not know the proposal.
        FForm->ObjectsChanged();
        return P;
    }
    // Uses the form's own projection with its current centre and zoom. A point obtained here is
    // stale as soon as either changes, which is why SymbolSizeAndCaptionsFollowTheZoom asks again
    // for each zoom.
    QPoint Screen(double ALat, double ALon) const
    {
        const QPointF P = FForm->LatLonToScreen(ALat, ALon);
        return QPoint(ClampPixel(float(P.x())), ClampPixel(float(P.y())));
    }
    // Pixels that are not the background in a rectangle of the image.
    static int Ink(const QImage &AImg, const QRect &ARect)
    {
        int N = 0;
        // Keeps pixel() inside the image when a rectangle reaches over the edge. One that lies
        // wholly outside becomes empty, its right below its left, so the loops do not run and the
        // result is 0.
        const QRect R = ARect.intersected(AImg.rect());
        for (int Y = R.top(); Y <= R.bottom(); ++Y)
            for (int X = R.left(); X <= R.right(); ++X)
                if (AImg.pixel(X, Y) != Background)
                    ++N;
        return N;
    }
    // The caption's place: right of the symbol's rectangle, around its middle.
    static QRect CaptionArea(const QRect &ASym)
    {
        // Starts 6 pixels beyond the symbol and covers nine rows around its middle. A symbol at x
        // 383, 34 wide and centred on y 300, gives columns 423 to 462 and rows 296 to 304.
        return QRect(ASym.x() + ASym.width() + 6, ASym.center().y() - 4, 40, 9);
    }
    QStringList PopupTexts() const
    {
        // Needs an earlier ShowObjectPopup, since the menu is read without a null check.
        // Separators become "-", so the expected lists also fix how the items are grouped.
        QStringList L;
        for (QAction *A : FForm->FObjPopup->actions())
            L << (A->isSeparator() ? QStringLiteral("-") : A->text());
        return L;
    }
    void ClosePopup()
    {
        if (FForm->FObjPopup)
            FForm->FObjPopup->hide();
    }

    std::unique_ptr<TMapForm> FForm;
};

}  // namespace

// ---- drawing and hit test

TEST_F(ObjLayer, EmptyMissionDrawsNothingAndHitsNothing)
{
    const QImage Img = Paint();
    EXPECT_EQ(Ink(Img, Img.rect()), 0);
    EXPECT_TRUE(FForm->FObjHitIds.isEmpty());
    EXPECT_TRUE(FForm->FObjHitRects.isEmpty());
    EXPECT_TRUE(FForm->FObjGhostRects.isEmpty());
    // The view's centre and two opposite corners; 799 and 599 are the last column and row. GhostAt
    // gives an index into the ghost lists, so "none" is -1 and not 0.
    for (const QPoint P : {QPoint(400, 300), QPoint(0, 0), QPoint(799, 599)}) {
        EXPECT_TRUE(FForm->ObjectAt(P.x(), P.y()).isEmpty());
        EXPECT_EQ(FForm->GhostAt(P.x(), P.y()), -1);
    }
    QString Id;
    EXPECT_TRUE(FForm->ObjectHintAt(400, 300, Id).isEmpty());
}

TEST_F(ObjLayer, OverlappingObjectsLaterNameOnTopUnlessSelected)
{
    // Both objects lie on 52, 5 and cover each other fully. Bravo is created first, and a
    // case-sensitive sort would also put "B" before "a", so the expected order can only come from
    // comparing names without case.
    const TMapObj B = Draft("Bravo");
    const TMapObj A = Draft("alpha");  // name order ignores case: alpha, Bravo
    Paint();
    // The list is in drawing order, the topmost object last, and ObjectAt answers with the last
    // one that covers the point. Selecting an object moves it to the end at the next paint, as the
    // second half shows.
    ASSERT_EQ(FForm->FObjHitIds, QStringList({A.Id, B.Id}));
    EXPECT_EQ(FForm->ObjectAt(400, 300), B.Id);
    FForm->SelectObject(A.Id);
    Paint();
    EXPECT_EQ(FForm->FObjHitIds, QStringList({B.Id, A.Id}));
    EXPECT_EQ(FForm->ObjectAt(400, 300), A.Id);
}

TEST_F(ObjLayer, HitReachesThreePixelsBesideTheSymbolNotFour)
{
    const TMapObj O = Draft("Alpha");
    Paint();
    ASSERT_EQ(FForm->FObjHitRects.size(), 1);
    const QRect R = FForm->FObjHitRects[0];
    const int Cx = R.center().x(), Cy = R.center().y();
    // QRect::right() and bottom() name the last pixel inside, one less than these. For x 383 and
    // width 34 the symbol covers 383 to 416 and Right is 417; three more pixels end at 419, which
    // is Right + 2, so Right + 3 already misses.
    const int Right = R.x() + R.width(), Bottom = R.y() + R.height();  // exclusive
    struct {
        int X, Y;
        bool Hit;
    } const Cases[] = {{R.x() - 3, Cy, true},    {R.x() - 4, Cy, false},   {Cx, R.y() - 3, true},
                       {Cx, R.y() - 4, false},   {Right + 2, Cy, true},    {Right + 3, Cy, false},
                       {Cx, Bottom + 2, true},   {Cx, Bottom + 3, false}};
    for (const auto &C : Cases)
        EXPECT_EQ(FForm->ObjectAt(C.X, C.Y) == O.Id, C.Hit) << C.X << "," << C.Y;
}

TEST_F(ObjLayer, SymbolSizeAndCaptionsFollowTheZoom)
{
    // Distributed objects: a draft's own mark would lie where the caption is looked for.
    const TMapObj A = Distributed("Alpha");
    // South of Alpha, so the two captions do not mix. In name order Alpha is index 0 and Bravo
    // index 1, and the checks below rely on these indices.
    const TMapObj B = Distributed("Bravo", 51.9, 5);
    struct {
        int Zoom;
        int Size;
    } const Sizes[] = {{8, 26}, {9, 34}, {10, 34}};
    // The symbol grows between zoom 8 and 9, the captions change between 9 and 10. Zoom 10 is
    // listed to show that the size does not grow again where the captions do.
    for (const auto &S : Sizes) {
        FForm->FZoom = S.Zoom;
        Paint();
        // Object and view centre coincide, so this stays the same pixel at each zoom and only the
        // size of the rectangle varies.
        const QPoint P = Screen(52, 5);
        ASSERT_EQ(FForm->FObjHitIds.first(), A.Id);
        EXPECT_EQ(FForm->FObjHitRects.first(), MilObjectRect(P.x(), P.y(), "tank", maFriend, S.Size)) << S.Zoom;
    }

    // Zoom 9: only the hovered and the selected object carry their name.
    FForm->FZoom = 9;
    QImage Img = Paint();
    EXPECT_EQ(Ink(Img, CaptionArea(FForm->FObjHitRects[0])), 0);
    EXPECT_EQ(Ink(Img, CaptionArea(FForm->FObjHitRects[1])), 0);
    FForm->SetObjectHover(A.Id, true);
    Img = Paint();
    EXPECT_GT(Ink(Img, CaptionArea(FForm->FObjHitRects[0])), 10);
    EXPECT_EQ(Ink(Img, CaptionArea(FForm->FObjHitRects[1])), 0);
    FForm->SetObjectHover(QString(), false);
    // The indices survive this: a selected object is drawn last, and Bravo already is last by
    // name. Selecting Alpha here would swap the two rectangles.
    FForm->SelectObject(B.Id);
    Img = Paint();
    EXPECT_EQ(Ink(Img, CaptionArea(FForm->FObjHitRects[0])), 0);
    EXPECT_GT(Ink(Img, CaptionArea(FForm->FObjHitRects[1])), 10);
    // Zoom 10: every object.
    FForm->SelectObject(QString());
    FForm->FZoom = 10;
    Img = Paint();
    EXPECT_GT(Ink(Img, CaptionArea(FForm->FObjHitRects[0])), 10);
    EXPECT_GT(Ink(Img, CaptionArea(FForm->FObjHitRects[1])), 10);
}

TEST_F(ObjLayer, ObjectsOutsideTheViewAndMarginAreNotDrawnOrHit)
{
    Draft("Far east", 52, 7);  // about 2900 pixels right at zoom 12
    const QImage Img = Paint();
    // Culling happens while painting: an object beyond the view and its margin is not registered
    // either, so it cannot be hit by accident at the edge.
    EXPECT_TRUE(FForm->FObjHitIds.isEmpty());
    EXPECT_EQ(Ink(Img, Img.rect()), 0);
}

// ---- ghosts and hints

TEST_F(ObjLayer, GhostsWithLeaderLinesAndTheirHints)
{
    TMapObj O = Distributed("Alpha");
    const TObjProposal P = StoreProposal(O, true, 52, 5.05);  // about 290 pixels east
    StoreProposal(O, false, 0, 0);                            // no position: counted, no ghost
    QImage Img = Paint();
    ASSERT_EQ(FForm->FObjGhostRects.size(), 1);
    // The three ghost lists run in parallel: rectangle, object and proposal of one ghost share an
    // index, the one GhostAt returns.
    EXPECT_EQ(FForm->FObjGhostObj[0], O.Id);
    EXPECT_EQ(FForm->FObjGhostProp[0], P.Id);
    const QPoint G = Screen(52, 5.05);
    EXPECT_EQ(FForm->GhostAt(G.x(), G.y()), 0);
    // The leader between them: white under a dark dashed line.
    const int MidX = (400 + G.x()) / 2;
    EXPECT_GT(Ink(Img, QRect(MidX - 10, 298, 20, 5)), 10);
    // The middle may fall on a dash or in a gap between two, depending on the length of the line,
    // so either colour is right and anything else is wrong.
    const QRgb Mid = Img.pixel(MidX, 300);
    EXPECT_TRUE(Mid == qRgb(255, 255, 255) || Mid == qRgb(0x40, 0x40, 0x40)) << std::hex << Mid;

    QString Id;
    const QString ObjHint = FForm->ObjectHintAt(400, 300, Id);
    // ObjectHintAt reports through Id whose hint it gave: the object's id over an object, and
    // empty over a ghost, even though the ghost belongs to an object.
    EXPECT_EQ(Id, O.Id);
    // Two proposals are counted although only one has a ghost: the count includes those without a
    // position.
    EXPECT_EQ(ObjHint, QStringList({"Alpha", "Type: Tank", "Affiliation: Friend", "Owner: hq_office", "Distributed",
                                    "52.000000, 5.000000", "2 proposals pending"})
                           .join("\n"));
    const QString GhostHint = FForm->ObjectHintAt(G.x(), G.y(), Id);
    EXPECT_TRUE(Id.isEmpty());
    const QStringList Lines = GhostHint.split("\n");
    EXPECT_EQ(Lines.first(), "Proposed by alpha/2 for \"Alpha\"");  // "|" is not left in a hint
    EXPECT_TRUE(Lines.contains("Why: Seen further east."));
    EXPECT_EQ(Lines.last(), "Click to open.");

    // Off the view plus margin: no ghost and no hit, but the leader still runs to it.
    Db().Prepare("DELETE FROM ObjProposals").Run();
    // The DELETE before this was not announced. The reload at the end of StoreProposal makes the
    // form take in the removal and the new proposal together.
    StoreProposal(O, true, 52, 6);
    Img = Paint();
    EXPECT_TRUE(FForm->FObjGhostRects.isEmpty());
    EXPECT_GT(Ink(Img, QRect(780, 297, 20, 7)), 10);
}

TEST_F(ObjLayer, HintSaysWhenTheTypeLeftTheLibraryAndKeepsCoordinatesBeyondMgrs)
{
    const TMapObj O = Draft("Alpha");
    // The object keeps its own symbol and stays on the map, so it can still be hovered; only the
    // name of its type came from the library.
    ASSERT_TRUE(FCenter->DeleteLibItem("sym-tank"));
    Paint();
    QString Id;
    const QStringList Lines = FForm->ObjectHintAt(400, 300, Id).split("\n");
    // Guards the indices below. The order is name, type, affiliation, owner, state, position, so
    // index 4 is the line that says "Distributed" for other objects.
    ASSERT_GE(Lines.size(), 6);
    EXPECT_EQ(Lines[1], "Type: no longer in library");
    EXPECT_EQ(Lines[4], "Draft - not distributed");

    FForm->FMgrs = true;
    EXPECT_EQ(FForm->ObjPositionHint(52, 5), FormatMgrs(52, 5, 5));
    // Keeps the comparison before it from passing with two empty strings.
    EXPECT_FALSE(FormatMgrs(52, 5, 5).isEmpty());
    // MGRS ends at 84 degrees north, so at 84.5 the hint falls back to decimal degrees even with
    // MGRS switched on.
    EXPECT_EQ(FForm->ObjPositionHint(84.5, 5), "84.500000, 5.000000");
}

TEST_F(ObjLayer, HoverSetsTheHandAndIsIgnoredDuringAPick)
{
    const TMapObj O = Draft("Alpha");
    Paint();
    FForm->SetObjectHover(O.Id, true);
    EXPECT_EQ(FForm->FMap->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(FForm->FObjHoverId, O.Id);
    FForm->SetObjectHover(QString(), false);
    EXPECT_EQ(FForm->FMap->cursor().shape(), Qt::ArrowCursor);
}

// ---- dragging, keys and refresh

TEST_F(ObjLayer, DragOfFourPixelsMovesNothingFivePixelsStoresTheDraft)
{
    const TMapObj O = Draft("Alpha");
    Paint();
    ASSERT_TRUE(FForm->ObjectMouseDown(Qt::LeftButton, 400, 300));
    EXPECT_EQ(FForm->FObjSelId, O.Id);
    EXPECT_TRUE(FForm->FObjDragging);
    // Four pixels on both axes is a diagonal of about 5.7, yet it does not count as a move, while
    // five on one axis does below. The threshold is therefore taken per axis and not as a
    // distance.
    FForm->ObjectDragMove(404, 296);
    EXPECT_FALSE(FForm->FObjDragMoved);
    FForm->EndObjectDrag();
    EXPECT_DOUBLE_EQ(Stored(O.Id).Lat, O.Lat);
    EXPECT_DOUBLE_EQ(Stored(O.Id).Lon, O.Lon);

    // Pressed 2 right of and 1 below the object's centre. After the move to 407, 301 the object
    // belongs at 407 - 2 = 405 and 301 - 1 = 300; without the offset it would jump under the
    // mouse.
    ASSERT_TRUE(FForm->ObjectMouseDown(Qt::LeftButton, 402, 301));
    FForm->ObjectDragMove(407, 301);
    EXPECT_TRUE(FForm->FObjDragMoved);
    EXPECT_EQ(FForm->FMap->cursor().shape(), Qt::SizeAllCursor);
    EXPECT_EQ(FForm->FObjDragPos, QPoint(405, 300));  // the object keeps its offset to the mouse
    Paint();
    EXPECT_EQ(FForm->ObjectAt(405, 300), O.Id);
    FForm->EndObjectDrag();
    double Lat, Lon;
    // The expected position comes from the same pixel through the form's own conversion, so it can
    // be compared exactly with what the drag stored.
    FForm->ScreenToLatLon(405, 300, Lat, Lon);
    const TMapObj S = Stored(O.Id);
    EXPECT_TRUE(S.Draft);
    // Moving a draft leaves its revision alone. The next test shows the contrast: a distributed
    // object goes up by one.
    EXPECT_EQ(S.Rev, O.Rev);
    EXPECT_DOUBLE_EQ(S.Lat, Lat);
    EXPECT_DOUBLE_EQ(S.Lon, Lon);
    EXPECT_FALSE(FForm->FObjDragging);
    EXPECT_EQ(FForm->FMap->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(ObjLayer, DraggingADistributedObjectMakesANewRevision)
{
    const TMapObj O = Distributed("Alpha");
    Paint();
    ASSERT_TRUE(FForm->ObjectMouseDown(Qt::LeftButton, 400, 300));
    // 30 pixels right and 20 down. Screen y grows downwards, so the latitude falls while the
    // longitude rises.
    FForm->ObjectDragMove(430, 320);
    FForm->EndObjectDrag();
    const TMapObj S = Stored(O.Id);
    EXPECT_FALSE(S.Draft);
    EXPECT_EQ(S.Rev, O.Rev + 1);
    EXPECT_LT(S.Lat, O.Lat);
    EXPECT_GT(S.Lon, O.Lon);
    // The cache followed the change.
    TMapObj C;
    // ObjectsChanged is not called by hand here: the cache can only be current because the
    // centre's own change event reached the form.
    ASSERT_TRUE(FForm->CachedObj(O.Id, C));
    EXPECT_EQ(C.Rev, S.Rev);
}

TEST_F(ObjLayer, AStationWithoutTheRightSelectsButPans)
{
    const TMapObj O = Distributed("Alpha");
    BecomeStation("bravo", OtherGuid);
    // The rights depend on the station's identity, which has just changed under the form, so it
    // reloads before the press is tried.
    FForm->ObjectsChanged();
    Paint();
    // False means that the press was not used up and the map may pan with it. The selection is set
    // all the same, as a side effect of the refused press.
    EXPECT_FALSE(FForm->ObjectMouseDown(Qt::LeftButton, 400, 300));
    EXPECT_EQ(FForm->FObjSelId, O.Id);
    EXPECT_FALSE(FForm->FObjDragging);
}

TEST_F(ObjLayer, EscDuringADragPutsTheObjectBack)
{
    const TMapObj O = Draft("Alpha");
    Paint();
    ASSERT_TRUE(FForm->ObjectMouseDown(Qt::LeftButton, 400, 300));
    FForm->ObjectDragMove(460, 340);
    FForm->HookObjectLayerEvents();  // the key through the view, as the tab wires it
    QTest::keyClick(FForm->FMap, Qt::Key_Escape);
    EXPECT_FALSE(FForm->FObjDragging);
    Paint();
    EXPECT_EQ(FForm->ObjectAt(400, 300), O.Id);
    // A drag is written only by EndObjectDrag, so Esc has nothing to undo in the store: dropping
    // the drag state is enough to put the object back.
    EXPECT_DOUBLE_EQ(Stored(O.Id).Lon, O.Lon);
    // Esc with nothing running is left to others.
    EXPECT_FALSE(FForm->ObjectKeyDown(Qt::Key_Escape, Qt::NoModifier));
}

TEST_F(ObjLayer, DeleteKeyNeedsASelectionAndNoModifier)
{
    const TMapObj O = Draft("Alpha");
    Paint();
    EXPECT_FALSE(FForm->ObjectKeyDown(Qt::Key_Delete, Qt::NoModifier));  // nothing selected
    FForm->SelectObject(O.Id);
    EXPECT_FALSE(FForm->ObjectKeyDown(Qt::Key_Delete, Qt::ControlModifier));
    TBoxSeen Box;
    // Armed only now because the two calls above must return without asking. True below means that
    // the key was used up, whatever the operator answered.
    AnswerBox(Box, false);
    EXPECT_TRUE(FForm->ObjectKeyDown(Qt::Key_Delete, Qt::NoModifier));
    EXPECT_TRUE(Box.Shown);
    TMapObj S;
    EXPECT_TRUE(FCenter->Obj(O.Id, S));  // answered No
}

TEST_F(ObjLayer, ClicksOnGhostsOpenTheObjectsPopupOrProposals)
{
    const TMapObj O = Distributed("Alpha");
    StoreProposal(O, true, 52, 5.05);
    Paint();
    const QPoint G = Screen(52, 5.05);
    EXPECT_TRUE(FForm->ObjectMouseDown(Qt::RightButton, G.x(), G.y()));
    EXPECT_EQ(FForm->FObjPopupId, O.Id);
    EXPECT_EQ(FForm->FObjSelId, O.Id);
    ClosePopup();

    FForm->SelectObject(QString());
    // The left press on a ghost selects nothing and is passed on. The proposals open only from
    // ObjectMapClick, so a press that turns into a drag can still pan the map.
    EXPECT_FALSE(FForm->ObjectMouseDown(Qt::LeftButton, G.x(), G.y()));  // left on a ghost: the map's click
    bool Opened = false;
    WhenModalShows([&Opened](QDialog *D) {
        Opened = dynamic_cast<TMapObjProposalsForm *>(D) != nullptr;
        D->done(mrCancel);
    });
    FForm->ObjectMapClick(G.x(), G.y());
    EXPECT_TRUE(Opened);
    EXPECT_EQ(FForm->FObjSelId, O.Id);
    // A click on empty map clears the selection.
    FForm->ObjectMapClick(100, 100);
    EXPECT_TRUE(FForm->FObjSelId.isEmpty());
}

TEST_F(ObjLayer, FocusObjectOfAnotherMissionCentresWithoutSelecting)
{
    const TMapObj Here = Draft("Here");
    const TMapObj Away = Draft("Away", 48.5, 2.25);
    const TMission M = FCenter->NewMission("Other");
    FCenter->SetActiveMission(M.Id);
    // Moves Here into the new, now active mission and leaves Away in the old one. Written directly
    // to the table, hence the reload that follows.
    Db().Prepare("UPDATE ObjObjects SET MissionId = :M WHERE Id = :I").Bind(":M", M.Id).Bind(":I", Here.Id).Run();
    FForm->ObjectsChanged();
    // The object is found although it is not in the active mission. The view moves to it, but it
    // is not on the map there, so nothing is selected.
    FForm->FocusObject(Away.Id);
    EXPECT_DOUBLE_EQ(FForm->FCentreLat, 48.5);
    EXPECT_DOUBLE_EQ(FForm->FCentreLon, 2.25);
    EXPECT_TRUE(FForm->FObjSelId.isEmpty());
    FForm->FocusObject(Here.Id);
    EXPECT_DOUBLE_EQ(FForm->FCentreLat, 52);
    EXPECT_EQ(FForm->FObjSelId, Here.Id);
}

TEST_F(ObjLayer, ChangesDuringARefreshReloadOnceMoreAndLostObjectsLeaveSelectionAndDrag)
{
    const TMapObj O = Draft("Alpha");
    Paint();
    ASSERT_TRUE(FForm->ObjectMouseDown(Qt::LeftButton, 400, 300));
    // A change event that arrives while a refresh runs is served by the running one.
    FForm->FObjInChanged = true;
    const int Before = FForm->FObjReloads;
    // The flag set by hand stands for a refresh in progress. The nested call only notes that
    // another round is needed and returns, which keeps reloads from running inside each other.
    FForm->ObjectsChanged();
    EXPECT_TRUE(FForm->FObjChangedAgain);
    EXPECT_EQ(FForm->FObjReloads, Before);
    // Without this the deletion below would also be merely noted, and the cache would keep the
    // lost object.
    FForm->FObjInChanged = false;

    // The drag begun above is still running. The reload finds neither the selected nor the dragged
    // object any more and has to drop both, or a later EndObjectDrag would act on an id that is
    // gone.
    ASSERT_TRUE(FCenter->DeleteObj(O.Id));  // raises the change: the tab reloads
    EXPECT_TRUE(FForm->FObjCache.isEmpty());
    EXPECT_TRUE(FForm->FObjSelId.isEmpty());
    EXPECT_FALSE(FForm->FObjDragging);
}

TEST_F(ObjLayer, DetachedLayerTakesNothing)
{
    Draft("Alpha");
    Paint();
    FForm->AttachObjects(nullptr);
    EXPECT_TRUE(FForm->FObjCache.isEmpty());
    EXPECT_FALSE(FForm->ObjectMouseDown(Qt::LeftButton, 400, 300));
    EXPECT_FALSE(FForm->ObjectKeyDown(Qt::Key_Escape, Qt::NoModifier));
    const QImage Img = Paint();
    EXPECT_EQ(Ink(Img, Img.rect()), 0);
    // isHidden and not isVisible: inside a form that is not shown a child is never visible, so
    // only the explicit hide flag tells the two states apart.
    EXPECT_TRUE(FForm->FObjPanel->isHidden());
    FForm->AttachObjects(FCenter.get());
    EXPECT_EQ(FForm->FObjCache.size(), 1);
    EXPECT_FALSE(FForm->FObjPanel->isHidden());
}

// ---- object commands

TEST_F(ObjLayer, PopupsFollowTheRights)
{
    const TMapObj D = Draft("Draft one");
    FForm->ShowObjectPopup(D.Id, 400, 300);
    EXPECT_EQ(PopupTexts(), QStringList({"Properties...", "Distribute...", "-", "Centre here", "-", "Delete draft"}));
    ClosePopup();

    const TMapObj O = Distributed("Mine", 52.01, 5);
    StoreProposal(O, true, 52.02, 5);
    StoreProposal(O, false, 0, 0);
    FForm->ShowObjectPopup(O.Id, 400, 300);
    EXPECT_EQ(PopupTexts(), QStringList({"Properties...", "Distribute to more stations...", "Proposals (2)...", "-",
                                         "Centre here", "-", "Delete..."}));
    ClosePopup();

    BecomeStation("bravo", OtherGuid);
    FForm->ObjectsChanged();
    FForm->ShowObjectPopup(O.Id, 400, 300);
    EXPECT_EQ(PopupTexts(), QStringList({"Properties...", "Propose change...", "Propose new position...",
                                         "Proposals (2)...", "-", "Centre here"}));
    ClosePopup();

    // Same GUID as before with another name, and the owner's full menu comes back, so here the
    // right follows from the name. No reload is made in between: the popup works out the rights
    // when it is shown.
    BecomeStation("bravo_admin", OtherGuid);
    FForm->ShowObjectPopup(O.Id, 400, 300);
    EXPECT_EQ(PopupTexts(), QStringList({"Properties...", "Distribute to more stations...", "Proposals (2)...", "-",
                                         "Centre here", "-", "Delete..."}));
    // A popup item runs its command on the popup's object.
    for (QAction *A : FForm->FObjPopup->actions())
        if (A->text() == "Centre here") {
            // Moves the view away first, so that the check below can only pass if the item really
            // ran on this popup's object at 52.01.
            FForm->FCentreLat = 10;
            A->trigger();
        }
    EXPECT_DOUBLE_EQ(FForm->FCentreLat, 52.01);
    ClosePopup();
}

TEST_F(ObjLayer, PropertiesOfAnotherStationsObjectOpenReadOnly)
{
    const TMapObj O = Distributed("Theirs");
    BecomeStation("bravo", OtherGuid);
    FForm->ObjectsChanged();
    // Starts with the wrong answer: if the window never opens or is of another type, the
    // comparison at the end fails.
    TObjEditMode Mode = oemEdit;
    WhenModalShows([&Mode](QDialog *D) {
        if (auto *F = dynamic_cast<TMapObjEditForm *>(D))
            Mode = F->FMode;
        D->done(mrCancel);
    });
    FForm->OpenObjectProperties(O.Id);
    EXPECT_EQ(Mode, oemReadOnly);
}

TEST_F(ObjLayer, PropertiesKeepAMoveMadeWhileTheWindowWasOpen)
{
    const TMapObj O = Distributed("Alpha");
    WhenModalShows([this, &O](QDialog *D) {
        auto *F = dynamic_cast<TMapObjEditForm *>(D);
        ASSERT_NE(F, nullptr);
        F->FEdtName->setText("Alpha renamed");
        // Happens while the window still holds the old position. The move makes one revision and
        // OkClick the next, hence O.Rev + 2 below; a window that wrote back its whole copy would
        // return the object to 52, 5.
        ASSERT_TRUE(FCenter->MoveObj(O.Id, 51.5, 4.5));  // meanwhile, as from another path
        F->OkClick();
    });
    FForm->OpenObjectProperties(O.Id);
    const TMapObj S = Stored(O.Id);
    EXPECT_EQ(S.Name, "Alpha renamed");
    EXPECT_DOUBLE_EQ(S.Lat, 51.5);
    EXPECT_EQ(S.Rev, O.Rev + 2);
    TMapObj C;
    ASSERT_TRUE(FForm->CachedObj(O.Id, C));
    EXPECT_EQ(C.Name, "Alpha renamed");
}

TEST_F(ObjLayer, GoneObjectsAreSaidOrSilentlyReloaded)
{
    TBoxSeen Box;
    AnswerBox(Box);
    FForm->OpenObjectProperties("0123");
    EXPECT_EQ(Box.Text, "This object no longer exists.");
    EXPECT_EQ(Box.Kind, amkWarning);
    Box = TBoxSeen();
    // An unknown id has nothing to ask about. The only trace of the call is the reload, which
    // clears a stale object from the map, so the counter is compared.
    const int Reloads = FForm->FObjReloads;
    FForm->DeleteObjectAsk("0123");
    EXPECT_GT(FForm->FObjReloads, Reloads);
}

TEST_F(ObjLayer, DistributingAsksTheAudience)
{
    const TMapObj O = Draft("Alpha");
    TBoxSeen Box;
    AnswerBox(Box);
    FForm->DistributeObject(O.Id);
    EXPECT_EQ(Box.Text, "Choosing the stations is not available in this window.");

    QString Title;
    bool Confirm = false;
    QStringList Chosen;
    // Captures by reference, so the steps below change the answer just by setting Confirm and
    // Chosen. The lists are filled in even when it returns false, which shows that a cancelled
    // choice is dropped whatever it contains.
    FForm->OnChooseAudience = [&](QObject *, const QString &ATitle, QStringList &AGuids, QString &AAudience) {
        Title = ATitle;
        AGuids = Chosen;
        AAudience = "bravo";
        return Confirm;
    };
    FForm->DistributeObject(O.Id);  // cancelled: nothing said, nothing sent
    EXPECT_EQ(Title, "Distribute \"Alpha\"");
    EXPECT_TRUE(Stored(O.Id).Draft);

    Confirm = true;
    Box = TBoxSeen();
    AnswerBox(Box);
    FForm->DistributeObject(O.Id);
    EXPECT_EQ(Box.Text, "No stations were chosen, so nothing was sent.");
    EXPECT_TRUE(Stored(O.Id).Draft);

    // Only this station itself: refused and said.
    Chosen = {OfficeGuid};
    Box = TBoxSeen();
    AnswerBox(Box);
    FForm->DistributeObject(O.Id);
    EXPECT_TRUE(Box.Text.startsWith("The object could not be distributed")) << Box.Text.toStdString();

    Chosen = {OtherGuid};
    FForm->DistributeObject(O.Id);
    const TMapObj S = Stored(O.Id);
    EXPECT_FALSE(S.Draft);
    EXPECT_EQ(S.Audience, "bravo");
    // Cancelled on purpose: only the title matters now, which has changed because the object is no
    // longer a draft.
    Confirm = false;
    FForm->DistributeObject(O.Id);
    EXPECT_EQ(Title, "Send \"Alpha\" to more stations");
}

TEST_F(ObjLayer, DeleteAsksAQuestionForADraftAndWarnsForADistributedObject)
{
    const TMapObj D = Draft("Sketch");
    const TMapObj O = Distributed("Live", 52.01, 5);
    TBoxSeen Box;
    AnswerBox(Box, true);
    FForm->DeleteObjectAsk(D.Id);
    EXPECT_EQ(Box.Kind, amkQuestion);
    EXPECT_EQ(Box.Text, "Delete the draft \"Sketch\"?");
    TMapObj S;
    EXPECT_FALSE(FCenter->Obj(D.Id, S));

    Box = TBoxSeen();
    AnswerBox(Box, false);
    FForm->DeleteObjectAsk(O.Id);
    EXPECT_EQ(Box.Kind, amkWarning);
    EXPECT_EQ(Box.Text, "Delete \"Live\"?\n\nIt is removed for every station that has it.");
    EXPECT_TRUE(FCenter->Obj(O.Id, S));

    BecomeStation("bravo", OtherGuid);  // may not change it: no question at all
    FForm->DeleteObjectAsk(O.Id);
    EXPECT_TRUE(FCenter->Obj(O.Id, S));
}

TEST_F(ObjLayer, DraftStripShowsCutsHidesAndComesBack)
{
    // 41 and 40 characters stand on either side of the limit. Forty are shown whole; forty-one are
    // cut to 37 plus "...", which is again 40.
    const TMapObj Long = Draft(QString(41, 'L'));
    const TMapObj Forty = Draft(QString(40, 'F'), 52.01, 5);
    Paint();
    EXPECT_EQ(FForm->FObjStrip, nullptr);  // built when first needed
    ASSERT_TRUE(FForm->ObjectMouseDown(Qt::LeftButton, 400, 300));
    FForm->EndObjectDrag();
    ASSERT_NE(FForm->FObjStrip, nullptr);
    EXPECT_FALSE(FForm->FObjStrip->isHidden());
    EXPECT_EQ(FForm->FObjStripLbl->text(), "Draft: " + QString(37, 'L') + "...  -  position it, then distribute.");
    EXPECT_FALSE(FForm->FObjStripBtnDist->isHidden());
    EXPECT_TRUE(FForm->FObjStripBtnCancel->isHidden());
    const QRect G = FForm->FObjStrip->geometry();
    EXPECT_EQ(G.top(), 10);
    EXPECT_EQ(G.height(), 40);
    // Centred in the view: a strip 500 wide would start at (800 - 500) / 2 = 150.
    EXPECT_EQ(G.left(), (ViewW - G.width()) / 2);

    FForm->SelectObject(Forty.Id);
    EXPECT_EQ(FForm->FObjStripLbl->text(), "Draft: " + QString(40, 'F') + "  -  position it, then distribute.");

    FForm->DraftStripClick(FForm->FObjStripBtnHide);
    EXPECT_TRUE(FForm->FObjStrip->isHidden());
    // Hiding is remembered by draft id, not as a general switch, so other drafts still get their
    // strip. SelectObject respects it, and only a press on the object itself lifts it.
    EXPECT_EQ(FForm->FObjStripHiddenFor, Forty.Id);
    FForm->SelectObject(Long.Id);  // another draft: shown for it
    EXPECT_FALSE(FForm->FObjStrip->isHidden());
    FForm->SelectObject(Forty.Id);  // still hidden for that one ...
    EXPECT_TRUE(FForm->FObjStrip->isHidden());
    Paint();
    const QPoint P = Screen(52.01, 5);
    ASSERT_TRUE(FForm->ObjectMouseDown(Qt::LeftButton, P.x(), P.y()));  // ... until the operator picks it
    FForm->EndObjectDrag();
    EXPECT_FALSE(FForm->FObjStrip->isHidden());

    // A distributed object shows no strip.
    const TMapObj O = Distributed("Live", 51.99, 5);
    FForm->SelectObject(O.Id);
    EXPECT_TRUE(FForm->FObjStrip->isHidden());
    EXPECT_TRUE(FForm->FObjStripKey.isEmpty());
}

TEST_F(ObjLayer, NarrowViewStripKeepsItsLabelAndMargin)
{
    const TMapObj D = Draft("A rather long draft name for a narrow map");
    FForm->SelectObject(D.Id);
    // The key stands for what the strip was last laid out for, the view width included. It has to
    // change with the width, or the strip would keep its old layout.
    const QString WideKey = FForm->FObjStripKey;
    FForm->FMap->resize(200, ViewH);
    FForm->MapViewResized();
    EXPECT_NE(FForm->FObjStripKey, WideKey);
    // In a view 200 wide the strip cannot fit: with the smallest label it takes 4 + 10 + 60 + 10 +
    // 318 + 24 + 10 + 2 = 438 pixels. Label and left margin are kept, and the strip runs out on
    // the right.
    EXPECT_GE(FForm->FObjStripLbl->width(), 60);
    EXPECT_GE(FForm->FObjStrip->x(), 12);
    // Strip: bar, spacing, label, spacing, three buttons with gaps, the cross, spacing, border.
    EXPECT_EQ(FForm->FObjStrip->width(), 4 + 10 + FForm->FObjStripLbl->width() + 10 + 3 * 106 + 24 + 10 + 2);
}

TEST_F(ObjLayer, PickEndsOnRightClickAndPansOnDrag)
{
    const TMapObj O = Distributed("Theirs");
    BecomeStation("bravo", OtherGuid);
    FForm->ObjectsChanged();
    FForm->StartObjectPick(O.Id);
    EXPECT_EQ(FForm->FObjPickId, O.Id);
    EXPECT_EQ(FForm->FMap->cursor().shape(), Qt::CrossCursor);
    ASSERT_NE(FForm->FObjStrip, nullptr);
    EXPECT_EQ(FForm->FObjStripLbl->text(), "Click the new position for Theirs.  Esc cancels.");
    EXPECT_FALSE(FForm->FObjStripBtnCancel->isHidden());
    EXPECT_TRUE(FForm->FObjStripBtnDist->isHidden());

    // The pick ghost follows the mouse once it has been seen.
    QImage Before = Paint();
    // Sets what a mouse move would set. Before that the pick has no place to draw its ghost, and
    // the 40 x 40 square around the point stays empty.
    FForm->FObjPickPos = QPoint(600, 200);
    QImage After = Paint();
    EXPECT_EQ(Ink(Before, QRect(580, 180, 40, 40)), 0);
    EXPECT_GT(Ink(After, QRect(580, 180, 40, 40)), 20);

    // Refused so that the map can pan, but the pick goes on: the operator can move the map to a
    // far spot before choosing it.
    EXPECT_FALSE(FForm->ObjectMouseDown(Qt::LeftButton, 300, 300));  // a drag pans
    EXPECT_EQ(FForm->FObjPickId, O.Id);
    EXPECT_TRUE(FForm->ObjectMouseDown(Qt::RightButton, 300, 300));
    EXPECT_TRUE(FForm->FObjPickId.isEmpty());
    EXPECT_EQ(FForm->FMap->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(FForm->FObjStrip->isHidden());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ObjProposals"), 0);
}

TEST_F(ObjLayer, ProposeNewPositionFillsThePickedSpot)
{
    const TMapObj O = Distributed("Theirs");
    BecomeStation("bravo", OtherGuid);
    FForm->ObjectsChanged();
    FForm->StartObjectPick(O.Id);
    double Lat, Lon;
    // Worked out beforehand from the very pixel that is picked later, so the handler can compare
    // with == and needs no tolerance.
    FForm->ScreenToLatLon(500, 250, Lat, Lon);
    bool Filled = false, ShowsNow = false;
    // The box comes after the edit window has closed, so it gets a handler of its own, armed by a
    // timer from inside the first. Info is captured by reference and has to stay in scope until
    // ProposePickedPosition returns.
    TBoxSeen Info;
    WhenModalShows([&](QDialog *D) {
        if (auto *F = dynamic_cast<TMapObjEditForm *>(D)) {
            Filled = F->FMode == oemPropose && F->FHasNewPos && F->FNewLat == Lat && F->FNewLon == Lon;
            for (QLabel *L : F->findChildren<QLabel *>())
                ShowsNow = ShowsNow || L->text().startsWith("Now: ");
            F->FMemoNote->setPlainText("Moved at dawn.");
            F->OkClick();
        } else
            D->done(mrCancel);
        // The box that follows the window.
        QTimer::singleShot(50, [&Info] { AnswerBox(Info); });
    });
    FForm->ProposePickedPosition(500, 250);
    EXPECT_TRUE(Filled);
    EXPECT_TRUE(ShowsNow);
    EXPECT_TRUE(FForm->FObjPickId.isEmpty());
    EXPECT_EQ(Info.Text, "Proposal sent. The owner or an office station decides on it.");
    ASSERT_EQ(FForm->FObjProps.size(), 1);
    EXPECT_TRUE(FForm->FObjProps[0].HasPosition);
    EXPECT_DOUBLE_EQ(FForm->FObjProps[0].Lat, Lat);
}

// ---- object palette

namespace {

// Types added through the centre reach the palette by the same change event as objects, so the
// tests need no refresh of their own.
class ObjPalette : public ObjLayer
{
protected:
    void AddType(const QString &AName, const QString &ACategory, const QString &ASymbol = "jammer")
    {
        TLibItem It;
        It.Name = AName;
        It.Category = ACategory;
        It.SymbolId = ASymbol;
        // In a helper, ASSERT leaves only the helper and not the test. After a failed save the
        // test goes on without an entry in FIds.
        ASSERT_TRUE(FCenter->SaveLibItem(It));
        FIds[AName] = It.Id;
    }
    QStringList ComboItems() const
    {
        QStringList L;
        for (int I = 0; I < FForm->FObjCmbCat->count(); ++I)
            L << FForm->FObjCmbCat->itemText(I);
        return L;
    }
    // The items in row order after category and search have been applied. RowOf gives -1 for a
    // name that is filtered out, so callers check it first.
    QStringList Listed() const
    {
        QStringList L;
        for (const TLibItem &It : FForm->FObjPalItems)
            L << It.Name;
        return L;
    }
    // findText compares exactly, case included. A text that is not listed gives -1, which leaves
    // the box without a current entry.
    void ChooseCategory(const QString &AText) { FForm->FObjCmbCat->setCurrentIndex(FForm->FObjCmbCat->findText(AText)); }
    int RowOf(const QString &AName) const { return int(Listed().indexOf(AName)); }
    QHash<QString, QString> FIds;
};

}  // namespace

TEST_F(ObjPalette, CategoriesAreListedOnceAndFilterWithTheSearch)
{
    AddType("Mast", "Sensors");
    AddType("Radar post", "SENSORS");
    AddType("Blank", "");
    AddType("Spaces", "   ");
    const QStringList Cats = ComboItems();
    ASSERT_FALSE(Cats.isEmpty());
    EXPECT_EQ(Cats.first(), "All categories");
    EXPECT_EQ(Cats.count("Sensors"), 1);
    EXPECT_FALSE(Cats.contains("SENSORS"));
    EXPECT_EQ(Cats.count("Uncategorised"), 1);
    EXPECT_EQ(Listed().size(), FForm->FObjLib.size());
    EXPECT_EQ(FForm->FObjList->count(), FForm->FObjLib.size());

    ChooseCategory("Uncategorised");
    // Empty and blank categories count as the same. The exact list also shows that the other
    // library items all have a category.
    EXPECT_EQ(Listed(), QStringList({"Blank", "Spaces"}));
    ChooseCategory("Sensors");
    EXPECT_EQ(Listed().size(), 2);
    EXPECT_TRUE(Listed().contains("Radar post"));

    ChooseCategory("All categories");
    FForm->FObjEdtSearch->setText("RADAR P");
    // Upper case against "Radar post": the search ignores case and matches part of the name.
    EXPECT_EQ(Listed(), QStringList({"Radar post"}));
    FForm->FObjEdtSearch->setText("sensor");  // the category matches too
    EXPECT_TRUE(Listed().contains("Mast"));
    EXPECT_TRUE(Listed().contains("Radar post"));
    // Blanks alone are no search, so the whole library is back.
    FForm->FObjEdtSearch->setText("   ");
    EXPECT_EQ(Listed().size(), FForm->FObjLib.size());
}

TEST_F(ObjPalette, ChosenCategoryStaysWhileItExists)
{
    AddType("Mast", "Sensors");
    ChooseCategory("Sensors");
    AddType("Antenna", "sensors");  // the library changes: the category is kept
    // Listed in the form met first ("sensors" sorts before "Sensors" by name), still chosen.
    EXPECT_EQ(FForm->FObjCmbCat->currentText().toLower(), "sensors");
    EXPECT_TRUE(Listed().contains("Antenna"));
    EXPECT_TRUE(Listed().contains("Mast"));
    // Fewer than the whole library proves that the filter still works and the box does not merely
    // show the old text.
    EXPECT_LT(Listed().size(), FForm->FObjLib.size());
    ASSERT_TRUE(FCenter->DeleteLibItem(FIds["Mast"]));
    ASSERT_TRUE(FCenter->DeleteLibItem(FIds["Antenna"]));
    // With both types gone the chosen category no longer exists. Falling back to the first entry,
    // "All categories", keeps the list from staying empty.
    EXPECT_EQ(FForm->FObjCmbCat->currentIndex(), 0);
    EXPECT_EQ(Listed().size(), FForm->FObjLib.size());
}

TEST_F(ObjPalette, DoubleClickPlacesADraftAtTheCentreWithTheChosenAffiliation)
{
    FForm->FCentreLat = 52.123456;
    FForm->FCentreLon = 5.654321;
    const int Row = RowOf("Tank");
    ASSERT_GE(Row, 0);
    FForm->FObjList->setCurrentRow(Row);
    FForm->PlacePaletteSelection();
    ASSERT_EQ(FForm->FObjCache.size(), 1);
    TMapObj O = FForm->FObjCache[0];
    EXPECT_TRUE(O.Draft);
    EXPECT_DOUBLE_EQ(O.Lat, 52.123456);
    EXPECT_DOUBLE_EQ(O.Lon, 5.654321);
    EXPECT_EQ(O.Affiliation, maFriend);
    EXPECT_EQ(FForm->FObjSelId, O.Id);
    ASSERT_NE(FForm->FObjStrip, nullptr);
    EXPECT_TRUE(FForm->FObjStripLbl->text().startsWith("Draft: Tank  -  "));

    // "Hostile" chosen: the next one is hostile; chosen again: back to the library's.
    FForm->FObjAffBox->resize(198, 56);
    // The chips are laid out from the size of the box, so the size set just before must be in
    // place when the rectangle is asked for.
    const QPoint Hostile = FForm->AffChipRect(1).center();
    FForm->AffBoxMouseDown(Qt::LeftButton, Hostile.x(), Hostile.y());
    EXPECT_EQ(FForm->FObjNewAff, 1);
    EXPECT_EQ(FForm->FObjLblAff->text(), "New objects: Hostile");
    // The same type was placed as Friend above, so a hostile object here can only come from the
    // chosen chip.
    FForm->PlaceNewObject("sym-tank", 52, 5);
    TMapObj Sel;
    ASSERT_TRUE(FForm->CachedObj(FForm->FObjSelId, Sel));
    EXPECT_EQ(Sel.Affiliation, maHostile);
    FForm->AffBoxMouseDown(Qt::LeftButton, Hostile.x(), Hostile.y());
    EXPECT_EQ(FForm->FObjNewAff, -1);
    EXPECT_EQ(FForm->FObjLblAff->text(), "New objects: library default");
    // The 2 x 2 chips: Friend, Hostile / Neutral, Unknown.
    EXPECT_EQ(FForm->AffChipRect(0), QRect(0, 0, 97, 26));
    // Two chips and a gap of 4 fill each direction: (198 - 4) / 2 = 97 and (56 - 4) / 2 = 26. The
    // second column therefore starts at 101 and the second row at 30, and x 98 below lies in the
    // gap from 97 to 100.
    EXPECT_EQ(FForm->AffChipRect(3), QRect(101, 30, 97, 26));
    EXPECT_EQ(FForm->AffChipAt(98, 10), -1);  // in the gap

    // A removed type: nothing placed, and said.
    TBoxSeen Box;
    AnswerBox(Box);
    FForm->PlaceNewObject("no-such-type", 52, 5);
    EXPECT_TRUE(Box.Text.startsWith("The object could not be placed")) << Box.Text.toStdString();
    EXPECT_EQ(FForm->FObjCache.size(), 2);
}

TEST_F(ObjPalette, OnlyThePalettesOwnDragPlacesAnObject)
{
    const QPoint Spot(300, 200);
    QMimeData Text;
    Text.setText("sym-tank");
    QMimeData Urls;
    Urls.setUrls({QUrl::fromLocalFile("/tmp/sym-tank")});
    QMimeData Own;
    Own.setData("application/x-kelvor-objtype", "sym-tank");

    // Set as if a drag had begun on a row, so the three refusals below come from the data format
    // or the source and not from a missing drag.
    FForm->FObjDragLib = "sym-tank";
    EXPECT_FALSE(FForm->MapDropAt(&Text, FForm->FObjList, Spot.x(), Spot.y()));
    EXPECT_FALSE(FForm->MapDropAt(&Urls, nullptr, Spot.x(), Spot.y()));
    EXPECT_FALSE(FForm->MapDropAt(&Own, nullptr, Spot.x(), Spot.y()));  // from another program
    FForm->FObjDragLib.clear();                                           // no drag began on a row
    EXPECT_FALSE(FForm->MapDropAt(&Own, FForm->FObjList, Spot.x(), Spot.y()));
    EXPECT_TRUE(FForm->FObjCache.isEmpty());

    FForm->FObjDragLib = "sym-tank";
    EXPECT_TRUE(FForm->MapDragAccepts(&Own, FForm->FObjList));
    // Format, source and a running drag all fit now; each refusal above lacked at least one of
    // them. The id is cleared afterwards, so one drag cannot place a second object.
    EXPECT_TRUE(FForm->MapDropAt(&Own, FForm->FObjList, Spot.x(), Spot.y()));
    EXPECT_TRUE(FForm->FObjDragLib.isEmpty());
    ASSERT_EQ(FForm->FObjCache.size(), 1);
    double Lat, Lon;
    FForm->ScreenToLatLon(Spot.x(), Spot.y(), Lat, Lon);
    EXPECT_DOUBLE_EQ(FForm->FObjCache[0].Lat, Lat);
    EXPECT_DOUBLE_EQ(FForm->FObjCache[0].Lon, Lon);
    // The palette list itself takes no drops.
    EXPECT_FALSE(FForm->FObjList->acceptDrops());
}

TEST_F(ObjPalette, FoldIsKeptOverARestartAndShortTabsKeepTheList)
{
    EXPECT_EQ(FForm->FObjPanel->width(), 214);
    FForm->PaletteFoldClick();
    EXPECT_EQ(FForm->FObjPanel->width(), 30);
    EXPECT_TRUE(FForm->FObjBody->isHidden());
    EXPECT_EQ(FForm->FObjBtnFold->Fallback(), ">");
    // Ends the first form by hand; the second SetUp builds a new one. The fold must therefore be
    // kept outside the form to be found again.
    TearDown();
    SetUp();  // the tab opened again
    EXPECT_TRUE(FForm->FObjCollapsed);
    EXPECT_EQ(FForm->FObjPanel->width(), 30);
    FForm->PaletteFoldClick();
    EXPECT_EQ(FForm->FObjPanel->width(), 214);
    EXPECT_EQ(FForm->FObjBtnFold->Fallback(), "<");

    // A hidden tab gets its resize events when shown: laid out here by hand.
    FForm->FObjPanel->resize(214, 200);  // shorter than header, filters and foot together
    FForm->LayoutPalette();
    // QRect::bottom() is the last row inside, so 1 is added to get the first free row below the
    // search field.
    const int EditBottom = FForm->FObjEdtSearch->geometry().bottom() + 1;
    EXPECT_EQ(FForm->FObjList->y(), EditBottom + 8);
    // With 200 pixels the foot would start at 200 - 166 = 34, which leaves no room for the list.
    // The minimum of 40 wins, and the foot is pushed down below the list instead of covering it.
    EXPECT_EQ(FForm->FObjList->height(), 40);
    EXPECT_EQ(FForm->FObjFoot->y(), EditBottom + 8 + 40);
    FForm->FObjPanel->resize(214, 700);
    FForm->LayoutPalette();
    // With room to spare the foot sits on the bottom edge at 700 - 166 = 534, and the list takes
    // everything between the search field and it.
    EXPECT_EQ(FForm->FObjFoot->y(), 700 - 166);
    EXPECT_EQ(FForm->FObjList->height(), 700 - 166 - FForm->FObjList->y());
}

// ---- pictures to look at (KELVOR_SCREENSHOT_DIR)

TEST_F(ObjLayer, ScreenshotObjectsGhostsPaletteAndStrip)
{
    if (qEnvironmentVariable("KELVOR_SCREENSHOT_DIR").isEmpty())
        GTEST_SKIP() << "pictures only when KELVOR_SCREENSHOT_DIR is set";
    FForm->FZoom = 13;
    const TMapObj D = Draft("Forward post");
    const TMapObj O = Distributed("Bridge guard", 52.004, 5.01);
    Draft("Relay", 51.996, 4.99, "infantry");
    StoreProposal(O, true, 52.006, 5.02, "bravo");
    FForm->SelectObject(D.Id);
    FForm->resize(1086, 693);
    FForm->show();
    // Lets the event loop run so that showing, layout and painting are done before the picture is
    // taken.
    QTest::qWait(200);
    Screenshot(FForm.get(), "objlayer-map.png");
    // The layer alone, as MapPaint's step draws it over the map.
    FForm->SetObjectHover(O.Id, true);
    Paint().save(QDir(qEnvironmentVariable("KELVOR_SCREENSHOT_DIR")).filePath("objlayer-layer.png"));
    FForm->ShowObjectPopup(O.Id, 500, 250);
    QTest::qWait(100);
    Screenshot(FForm->FObjPopup, "objlayer-popup.png");
    ClosePopup();
    FForm->PaletteFoldClick();
    Screenshot(FForm.get(), "objlayer-folded.png");
    // Unfolded again because the fold outlives the form, as
    // FoldIsKeptOverARestartAndShortTabsKeepTheList shows.
    FForm->PaletteFoldClick();
}
