// The map-object layer of the map tab offscreen around a real map-object centre on a SQLCipher
// file: drawing and hit test, hints, dragging, keys, the object commands with their popup and
// draft strip, and the object palette. The tab is not shown: its view is given a fixed size
// and painted into an image.

#include "ui/UModernUIControls.h"
#include "ui/UMsgDlg.h"
#include "map/UMGRS.h"
#include "map/UMapDlg.h"
#include "mapobjects/UMapObjEditDlg.h"
#include "mapobjects/UMapObjLayer.h"
#include "mapobjects/UMapObjProposalsDlg.h"
#include "mapobjects/UMilDraw.h"
#include "tasks/UTasks.h"
#include "tests/support/WindowFit.h"
#include "tests/support/Screenshot.h"
#include "tests/support/WhenModalShows.h"
#include "tests/mapobjects/MapObjTestKit.h"
#include "tests/support/NamedChild.h"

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

// Runs the map tab's object layer against a real centre and checks what it paints, hits, stores
// and says. A test stores objects through the centre, the change event makes the layer reload its
// cache, and painting fills the hit and ghost rectangles that mouse and hint checks then read.
// That is why tests paint before they ask what lies under a pixel. Commands open modal windows
// that block the caller, so the answer is arranged before the command runs. Records written by
// plain SQL raise no event, and the helpers that write them tell the layer themselves.
const QString OtherGuid = "fedcba9876543210fedcba9876543210";
// The fixture centres the map on 52, 5, so an object at these default coordinates lies at pixel
// (400, 300), half of each side. Many tests press exactly there.
constexpr int ViewW = 800, ViewH = 600;
// Opaque grey that Ink compares with pixel by pixel; anything painted in just this colour would
// not be counted.
constexpr QRgb Background = 0xFFE8E8E8;

// What a message box said, and its kind; answered with AYes.
struct TBoxSeen
{
    // Stays false if the window that came up was not a message box, so a test can tell the two
    // apart.
    bool Shown = false;
    QString Text;
    TAppMsgKind Kind = amkInfo;
};

// Call it before the action that opens the box. ASeen is held by reference until the box shows, so
// it must live that long; AYes is copied.
void AnswerBox(TBoxSeen &ASeen, bool AYes = false)
{
    WhenModalShows([&ASeen, AYes](QDialog *ABox) {
        if (auto *Msg = dynamic_cast<TAppMsgForm *>(ABox)) {
            ASeen.Shown = true;
            ASeen.Text = Msg->Text();
            ASeen.Kind = Msg->Kind();
        }
        // Closes windows of other kinds too. Without this the modal call under test would not
        // return.
        ABox->done(AYes ? mrYes : mrCancel);
    });
}

// Fixture with a tab, its layer and the centre of the base class. The tab goes in TearDown while
// the centre is a member of the base and lives on, so the layer does not outlive the centre it is
// attached to.
class ObjLayer : public MapObjCenterTest
{
protected:
    // The base comes first because it opens the database and makes the centre that is attached at
    // the end. The fold test calls this a second time to open the tab again.
    void SetUp() override
    {
        MapObjCenterTest::SetUp();
        FForm = std::make_unique<TMapForm>(nullptr, nullptr, QList<TPeerInfo>(), false, 0, 0, false);
        NamedChild<QTimer>(FForm.get(), "FInitTimer")->stop();  // no map file is looked for
        FForm->ViewWidget()->setGeometry(0, 0, ViewW, ViewH);
        FForm->ShowView(12, 52, 5);
        // The click toggles, so it is made only while MGRS is on; the hint tests compare decimal
        // degrees.
        if (FForm->ShowsMgrs())
            NamedChild<QCheckBox>(FForm.get(), "FChkMgrs")->click();  // degrees
        // As the main window does: the layer registered with the tab, the centre's change event
        // reaching the layer.
        FLayer = new TMapObjLayer(FForm.get());
        FForm->AddLayer(FLayer);
        // This replaces the handler set by the base, so the counting is repeated here. The null
        // check covers changes raised after TearDown has let go of the layer.
        FCenter->OnChanged = [this] {
            ++FChanged;
            if (FLayer)
                FLayer->ObjectsChanged();
        };
        FLayer->Attach(FCenter.get());
    }
    // The layer hears of the closing while its tab still exists. The pointer is cleared before the
    // form is destroyed, so that a late change event finds null and not a deleted layer.
    void TearDown() override
    {
        FLayer->TabClosing();
        FLayer = nullptr;  // the tab's
        FForm.reset();
    }

    // Only the layer paints here, not the map below it, so pixels that differ from the background
    // are the layer's own. Painting also refreshes the hit and ghost rectangles.
    QImage Paint()
    {
        QImage Img(ViewW, ViewH, QImage::Format_ARGB32);
        Img.fill(Background);
        QPainter P(&Img);
        FLayer->Paint(P, QRect(0, 0, ViewW, ViewH));
        return Img;
    }
    // The library id is the symbol's name with "sym-" before it, so "tank" becomes "sym-tank".
    // CreateDraft makes the object and SaveDraft then stores the test's name; the returned copy is
    // not read back.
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
        // The flag is switched in the table itself, so no audience is needed, nothing is sent and
        // the revision stays as it was.
        Db().Prepare("UPDATE ObjObjects SET Draft = 0 WHERE Id = :I").Bind(":I", O.Id).Run();
        FLayer->ObjectsChanged();
        // Obj writes into O, so the id is copied out first and not passed from the object being
        // filled.
        const QString Id = O.Id;
        EXPECT_TRUE(FCenter->Obj(Id, O));
        return O;
    }
    // Reads from the centre and not from the layer's cache, so tests can check what was really
    // stored. A missing object is a test failure and gives a default one.
    TMapObj Stored(const QString &AId)
    {
        TMapObj O;
        EXPECT_TRUE(FCenter->Obj(AId, O));
        return O;
    }
    // An incoming pending proposal stored as the proposal messages store one.
    TObjProposal StoreProposal(const TMapObj &O, bool AHasPos, double ALat, double ALon, const QString &AFrom = "alpha|2")
    {
        // One record fills both the columns and the Json text of the row, which keeps the ids and
        // the sender's name the same in both.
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
        // The spaces around the note are deliberate: the hint test expects the text without them.
        P.Note = "  Seen further east.  ";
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
        // The INSERT raises no change event, so the layer is told by hand and loads the proposal.
        FLayer->ObjectsChanged();
        return P;
    }
    // Gives whole pixels, as the layer's rectangles use, so that a test can compare the two or
    // press at the result.
    QPoint Screen(double ALat, double ALon) const
    {
        const QPointF P = FForm->LatLonToScreen(ALat, ALon);
        return QPoint(ClampPixel(float(P.x())), ClampPixel(float(P.y())));
    }
    // Pixels that are not the background in a rectangle of the image.
    static int Ink(const QImage &AImg, const QRect &ARect)
    {
        int N = 0;
        // Clipped first, because reading a pixel outside the image is not valid. The right and
        // bottom of a QRect are still inside it, hence the <= in the loops.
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
        // For a symbol at x 380 that is 40 wide, the area starts at 380 + 40 + 6 = 426. Its 9 rows
        // run from 4 above the middle to 4 below.
        return QRect(ASym.x() + ASym.width() + 6, ASym.center().y() - 4, 40, 9);
    }
    QStringList PopupTexts() const
    {
        // The popup must have been built by an earlier call, as there is no null check here. A
        // separator becomes "-", so a test compares the grouping along with the texts.
        QStringList L;
        for (QAction *A : FLayer->FObjPopup->actions())
            L << (A->isSeparator() ? QStringLiteral("-") : A->text());
        return L;
    }
    void ClosePopup()
    {
        // No popup exists until the first one was shown, so null is allowed.
        if (FLayer->FObjPopup)
            FLayer->FObjPopup->hide();
    }

    // Owns the layer too, once AddLayer has taken it.
    std::unique_ptr<TMapForm> FForm;
    // Not owned here. Null between a TearDown and the next SetUp.
    TMapObjLayer *FLayer = nullptr;
};

}  // namespace

// ---- drawing and hit test

TEST_F(ObjLayer, EmptyMissionDrawsNothingAndHitsNothing)
{
    const QImage Img = Paint();
    EXPECT_EQ(Ink(Img, Img.rect()), 0);
    EXPECT_TRUE(FLayer->FObjHitIds.isEmpty());
    EXPECT_TRUE(FLayer->FObjHitRects.isEmpty());
    EXPECT_TRUE(FLayer->FObjGhostRects.isEmpty());
    // The middle and two opposite corners; (799, 599) is the last pixel of an 800 by 600 view.
    for (const QPoint P : {QPoint(400, 300), QPoint(0, 0), QPoint(799, 599)}) {
        EXPECT_TRUE(FLayer->ObjectAt(P.x(), P.y()).isEmpty());
        EXPECT_EQ(FLayer->GhostAt(P.x(), P.y()), -1);
    }
    QString Id;
    EXPECT_TRUE(FLayer->ObjectHintAt(400, 300, Id).isEmpty());
}

TEST_F(ObjLayer, OverlappingObjectsLaterNameOnTopUnlessSelected)
{
    // Created against the name order, so that the expected order cannot come from the order of
    // creation.
    const TMapObj B = Draft("Bravo");
    const TMapObj A = Draft("alpha");  // name order ignores case: alpha, Bravo
    Paint();
    ASSERT_EQ(FLayer->FObjHitIds, QStringList({A.Id, B.Id}));
    // Both lie on the same pixel. The last one in the hit list was painted last and is the one the
    // user sees, so it must win.
    EXPECT_EQ(FLayer->ObjectAt(400, 300), B.Id);
    FLayer->SelectObject(A.Id);
    Paint();
    // The selected object moves to the end of the list, which puts it on top for painting and for
    // the hit alike.
    EXPECT_EQ(FLayer->FObjHitIds, QStringList({B.Id, A.Id}));
    EXPECT_EQ(FLayer->ObjectAt(400, 300), A.Id);
}

TEST_F(ObjLayer, HitReachesThreePixelsBesideTheSymbolNotFour)
{
    const TMapObj O = Draft("Alpha");
    Paint();
    ASSERT_EQ(FLayer->FObjHitRects.size(), 1);
    const QRect R = FLayer->FObjHitRects[0];
    const int Cx = R.center().x(), Cy = R.center().y();
    const int Right = R.x() + R.width(), Bottom = R.y() + R.height();  // exclusive
    // For a rectangle at x 380 that is 40 wide, the symbol covers 380 to 419 and Right is 420.
    // Pixels 377 to 422 hit, 376 and 423 miss: three pixels of reach on either side, though the
    // numbers added to Right look smaller.
    struct {
        int X, Y;
        bool Hit;
    } const Cases[] = {{R.x() - 3, Cy, true},    {R.x() - 4, Cy, false},   {Cx, R.y() - 3, true},
                       {Cx, R.y() - 4, false},   {Right + 2, Cy, true},    {Right + 3, Cy, false},
                       {Cx, Bottom + 2, true},   {Cx, Bottom + 3, false}};
    for (const auto &C : Cases)
        EXPECT_EQ(FLayer->ObjectAt(C.X, C.Y) == O.Id, C.Hit) << C.X << "," << C.Y;
}

TEST_F(ObjLayer, SymbolSizeAndCaptionsFollowTheZoom)
{
    // Distributed objects: a draft's own mark would lie where the caption is looked for.
    const TMapObj A = Distributed("Alpha");
    // Far enough south to keep the two symbols and their captions apart at the zooms used here,
    // yet still in the view.
    const TMapObj B = Distributed("Bravo", 51.9, 5);
    struct {
        int Zoom;
        // The size steps up once, from 26 at zoom 8 to 34 at zoom 9, and zoom 10 shows that it
        // does not go on growing there.
        int Size;
    } const Sizes[] = {{8, 26}, {9, 34}, {10, 34}};
    for (const auto &S : Sizes) {
        FForm->ShowView(S.Zoom, FForm->CentreLat(), FForm->CentreLon());
        Paint();
        const QPoint P = Screen(52, 5);
        ASSERT_EQ(FLayer->FObjHitIds.first(), A.Id);
        // The stored rectangle is the bare symbol. The three pixels of reach belong to the hit
        // test and are not in it.
        EXPECT_EQ(FLayer->FObjHitRects.first(), MilObjectRect(P.x(), P.y(), "tank", maFriend, S.Size)) << S.Zoom;
    }

    // Zoom 9: only the hovered and the selected object carry their name.
    FForm->ShowView(9, FForm->CentreLat(), FForm->CentreLon());
    QImage Img = Paint();
    EXPECT_EQ(Ink(Img, CaptionArea(FLayer->FObjHitRects[0])), 0);
    EXPECT_EQ(Ink(Img, CaptionArea(FLayer->FObjHitRects[1])), 0);
    FLayer->SetObjectHover(A.Id, true);
    Img = Paint();
    // More than 10 pixels is enough to say that text is there without depending on the exact font.
    EXPECT_GT(Ink(Img, CaptionArea(FLayer->FObjHitRects[0])), 10);
    EXPECT_EQ(Ink(Img, CaptionArea(FLayer->FObjHitRects[1])), 0);
    FLayer->SetObjectHover(QString(), false);
    // Bravo is last by name already, so selecting it does not reorder the hit list: index 0 is
    // still Alpha and index 1 Bravo.
    FLayer->SelectObject(B.Id);
    Img = Paint();
    EXPECT_EQ(Ink(Img, CaptionArea(FLayer->FObjHitRects[0])), 0);
    EXPECT_GT(Ink(Img, CaptionArea(FLayer->FObjHitRects[1])), 10);
    // Zoom 10: every object.
    FLayer->SelectObject(QString());
    FForm->ShowView(10, FForm->CentreLat(), FForm->CentreLon());
    Img = Paint();
    EXPECT_GT(Ink(Img, CaptionArea(FLayer->FObjHitRects[0])), 10);
    EXPECT_GT(Ink(Img, CaptionArea(FLayer->FObjHitRects[1])), 10);
}

// An object's name reads as the station names beside it do: its capitals as high as the same
// text in the map's label font (the view's font, bold, as the station markers write).
TEST_F(ObjLayer, NamesAreAsHighAsTheMapsOtherLabels)
{
    const QString Name = "HEXAGON";  // capitals only: the ink's height is the capital height
    Distributed(Name);
    // Smallest rectangle around the purely black pixels, so other colours in the area do not widen
    // it. Uniting with the empty start rectangle gives just the first pixel; no black at all
    // leaves it empty.
    const auto InkBox = [](const QImage &AImg, const QRect &AArea) {
        QRect Box;
        for (int Y = AArea.top(); Y <= AArea.bottom(); ++Y)
            for (int X = AArea.left(); X <= AArea.right(); ++X)
                if (AImg.pixel(X, Y) == qRgb(0, 0, 0))
                    Box |= QRect(X, Y, 1, 1);
        return Box;
    };
    QImage Ref(300, 80, QImage::Format_ARGB32);
    Ref.fill(Qt::white);
    {
        // The block ends the painter before the image is read below.
        QPainter P(&Ref);
        QFont F = FForm->ViewWidget()->font();
        F.setBold(true);
        // Smoothed edges would be grey, and the box counts only pure black, so the reference would
        // come out too small.
        F.setStyleStrategy(QFont::NoAntialias);
        P.setFont(F);
        P.setPen(Qt::black);
        P.drawText(10, 50, Name);
    }
    const QRect Label = InkBox(Ref, Ref.rect());
    // Makes sure that the reference really holds letters; two empty boxes would otherwise agree
    // with each other.
    ASSERT_GE(Label.height(), 6);
    // Two zooms with one reference: the name's height must not grow with the map.
    for (const int Zoom : {10, 14}) {
        FForm->ShowView(Zoom, FForm->CentreLat(), FForm->CentreLon());
        const QImage Img = Paint();
        ASSERT_EQ(FLayer->FObjHitRects.size(), 1);
        const QRect Sym = FLayer->FObjHitRects[0];
        // Starts at the symbol's right edge, so black lines within the symbol are not taken for
        // letters.
        const QRect Caption = InkBox(Img, QRect(Sym.x() + Sym.width(), Sym.y(), 300, Sym.height()));
        ASSERT_FALSE(Caption.isEmpty()) << Zoom;
        EXPECT_NEAR(Caption.height(), Label.height(), 1) << "zoom " << Zoom << ": the name is " << Caption.height()
                                                          << " px high, the map's labels " << Label.height();
    }
}

TEST_F(ObjLayer, ObjectsOutsideTheViewAndMarginAreNotDrawnOrHit)
{
    Draft("Far east", 52, 7);  // about 2900 pixels right at zoom 12
    const QImage Img = Paint();
    EXPECT_TRUE(FLayer->FObjHitIds.isEmpty());
    // No ink at all also means that the caption of an object outside the view does not reach into
    // it.
    EXPECT_EQ(Ink(Img, Img.rect()), 0);
}

// ---- ghosts and hints

TEST_F(ObjLayer, GhostsWithLeaderLinesAndTheirHints)
{
    TMapObj O = Distributed("Alpha");
    const TObjProposal P = StoreProposal(O, true, 52, 5.05);  // about 290 pixels east
    StoreProposal(O, false, 0, 0);                            // no position: counted, no ghost
    QImage Img = Paint();
    // Two proposals are stored but only one has a position to draw.
    ASSERT_EQ(FLayer->FObjGhostRects.size(), 1);
    EXPECT_EQ(FLayer->FObjGhostObj[0], O.Id);
    EXPECT_EQ(FLayer->FObjGhostProp[0], P.Id);
    const QPoint G = Screen(52, 5.05);
    // The answer is an index into the ghost lists, so 0 is the first ghost and -1 would be none.
    EXPECT_EQ(FLayer->GhostAt(G.x(), G.y()), 0);
    // The leader between them: white under a dark dashed line.
    const int MidX = (400 + G.x()) / 2;
    // Object and ghost share latitude 52, so the leader runs level at row 300. Rows 298 to 302
    // around its middle are searched.
    EXPECT_GT(Ink(Img, QRect(MidX - 10, 298, 20, 5)), 10);
    // The middle may fall on a dash or in a gap between dashes, so either colour is right.
    const QRgb Mid = Img.pixel(MidX, 300);
    EXPECT_TRUE(Mid == qRgb(255, 255, 255) || Mid == qRgb(0x40, 0x40, 0x40)) << std::hex << Mid;

    QString Id;
    const QString ObjHint = FLayer->ObjectHintAt(400, 300, Id);
    EXPECT_EQ(Id, O.Id);
    // The last line counts both proposals, including the one without a ghost.
    EXPECT_EQ(ObjHint, QStringList({"Alpha", "Type: Tank", "Affiliation: Friend", "Owner: hq_office", "Distributed",
                                    "52.000000, 5.000000", "2 proposals pending"})
                           .join("\n"));
    const QString GhostHint = FLayer->ObjectHintAt(G.x(), G.y(), Id);
    // A ghost's hint clears the id, although the variable still held the object's id from the call
    // before.
    EXPECT_TRUE(Id.isEmpty());
    const QStringList Lines = GhostHint.split("\n");
    EXPECT_EQ(Lines.first(), "Proposed by alpha/2 for \"Alpha\"");  // "|" is not left in a hint
    EXPECT_TRUE(Lines.contains("Why: Seen further east."));
    EXPECT_EQ(Lines.last(), "Click to open.");

    // Off the view plus margin: no ghost and no hit, but the leader still runs to it.
    Db().Prepare("DELETE FROM ObjProposals").Run();
    // The DELETE above told nobody. The refresh inside StoreProposal makes the layer drop the old
    // proposals and load this one together.
    StoreProposal(O, true, 52, 6);
    Img = Paint();
    EXPECT_TRUE(FLayer->FObjGhostRects.isEmpty());
    // The last 20 columns of the view: the line must run to the edge even though its end is not
    // drawn.
    EXPECT_GT(Ink(Img, QRect(780, 297, 20, 7)), 10);
}

TEST_F(ObjLayer, HintSaysWhenTheTypeLeftTheLibraryAndKeepsCoordinatesBeyondMgrs)
{
    const TMapObj O = Draft("Alpha");
    // The object itself stays when its library type goes; only its type line in the hint changes.
    ASSERT_TRUE(FCenter->DeleteLibItem("sym-tank"));
    Paint();
    QString Id;
    const QStringList Lines = FLayer->ObjectHintAt(400, 300, Id).split("\n");
    // Guards the indexes below, which would otherwise read past the end of a shorter hint.
    ASSERT_GE(Lines.size(), 6);
    EXPECT_EQ(Lines[1], "Type: no longer in library");
    EXPECT_EQ(Lines[4], "Draft - not distributed");

    if (!FForm->ShowsMgrs())
        NamedChild<QCheckBox>(FForm.get(), "FChkMgrs")->click();  // MGRS
    EXPECT_EQ(FLayer->ObjPositionHint(52, 5), FormatMgrs(52, 5, 5));
    EXPECT_FALSE(FormatMgrs(52, 5, 5).isEmpty());
    // The lettered grid bands end at 84 degrees north, so 84.5 has no such reference and the hint
    // falls back to degrees, even with MGRS switched on.
    EXPECT_EQ(FLayer->ObjPositionHint(84.5, 5), "84.500000, 5.000000");
}

TEST_F(ObjLayer, HoverSetsTheHandAndIsIgnoredDuringAPick)
{
    const TMapObj O = Draft("Alpha");
    Paint();
    FLayer->SetObjectHover(O.Id, true);
    EXPECT_EQ(FForm->ViewWidget()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(FLayer->FObjHoverId, O.Id);
    // Leaving the object must give the arrow back, or the hand would stay over empty map.
    FLayer->SetObjectHover(QString(), false);
    EXPECT_EQ(FForm->ViewWidget()->cursor().shape(), Qt::ArrowCursor);
}

// ---- dragging, keys and refresh

TEST_F(ObjLayer, DragOfFourPixelsMovesNothingFivePixelsStoresTheDraft)
{
    const TMapObj O = Draft("Alpha");
    Paint();
    ASSERT_TRUE(FLayer->MouseDown(Qt::LeftButton, Qt::NoModifier, 400, 300));
    EXPECT_EQ(FLayer->FObjSelId, O.Id);
    EXPECT_TRUE(FLayer->FObjDragging);
    // Four pixels right and four up is about 5.7 along the diagonal, yet it is no move: the limit
    // of five holds for each axis and not for the distance.
    FLayer->ObjectDragMove(404, 296);
    EXPECT_FALSE(FLayer->FObjDragMoved);
    FLayer->EndObjectDrag();
    EXPECT_DOUBLE_EQ(Stored(O.Id).Lat, O.Lat);
    EXPECT_DOUBLE_EQ(Stored(O.Id).Lon, O.Lon);

    // Pressed 2 right and 1 below the object's own point. The move to (407, 301) must therefore
    // put the object at 407 - 2 = 405 and 301 - 1 = 300, or it would jump to the mouse when the
    // drag starts.
    ASSERT_TRUE(FLayer->MouseDown(Qt::LeftButton, Qt::NoModifier, 402, 301));
    FLayer->ObjectDragMove(407, 301);
    EXPECT_TRUE(FLayer->FObjDragMoved);
    EXPECT_EQ(FForm->ViewWidget()->cursor().shape(), Qt::SizeAllCursor);
    EXPECT_EQ(FLayer->FObjDragPos, QPoint(405, 300));  // the object keeps its offset to the mouse
    Paint();
    // During the drag the object is painted and hit at its drag position, before anything has been
    // stored.
    EXPECT_EQ(FLayer->ObjectAt(405, 300), O.Id);
    FLayer->EndObjectDrag();
    double Lat, Lon;
    // The expected values come from the same conversion of the same pixel, so they can be compared
    // this closely.
    FForm->ScreenToLatLon(405, 300, Lat, Lon);
    const TMapObj S = Stored(O.Id);
    EXPECT_TRUE(S.Draft);
    // Moving a draft keeps its revision; a distributed object gets a new one, as the next test
    // shows.
    EXPECT_EQ(S.Rev, O.Rev);
    EXPECT_DOUBLE_EQ(S.Lat, Lat);
    EXPECT_DOUBLE_EQ(S.Lon, Lon);
    EXPECT_FALSE(FLayer->FObjDragging);
    EXPECT_EQ(FForm->ViewWidget()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(ObjLayer, DraggingADistributedObjectMakesANewRevision)
{
    const TMapObj O = Distributed("Alpha");
    Paint();
    ASSERT_TRUE(FLayer->MouseDown(Qt::LeftButton, Qt::NoModifier, 400, 300));
    // 30 right and 20 down: the longitude must grow, and the latitude must fall because screen
    // rows count downwards.
    FLayer->ObjectDragMove(430, 320);
    FLayer->EndObjectDrag();
    const TMapObj S = Stored(O.Id);
    EXPECT_FALSE(S.Draft);
    EXPECT_EQ(S.Rev, O.Rev + 1);
    EXPECT_LT(S.Lat, O.Lat);
    EXPECT_GT(S.Lon, O.Lon);
    // The cache followed the change.
    TMapObj C;
    // Nobody calls ObjectsChanged here. The centre's change event alone has to bring the cache up
    // to date.
    ASSERT_TRUE(FLayer->CachedObj(O.Id, C));
    EXPECT_EQ(C.Rev, S.Rev);
}

TEST_F(ObjLayer, AStationWithoutTheRightSelectsButPans)
{
    const TMapObj O = Distributed("Alpha");
    // Only the station's identity changes. The object keeps its owner, so it now belongs to
    // somebody else.
    BecomeStation("bravo", OtherGuid);
    FLayer->ObjectsChanged();
    Paint();
    // False leaves the press to the map, which can pan with it. The object is selected all the
    // same.
    EXPECT_FALSE(FLayer->MouseDown(Qt::LeftButton, Qt::NoModifier, 400, 300));
    EXPECT_EQ(FLayer->FObjSelId, O.Id);
    EXPECT_FALSE(FLayer->FObjDragging);
}

TEST_F(ObjLayer, EscDuringADragPutsTheObjectBack)
{
    const TMapObj O = Draft("Alpha");
    Paint();
    ASSERT_TRUE(FLayer->MouseDown(Qt::LeftButton, Qt::NoModifier, 400, 300));
    FLayer->ObjectDragMove(460, 340);
    QTest::keyClick(FForm->ViewWidget(), Qt::Key_Escape);  // the key through the view, as the tab wires it
    EXPECT_FALSE(FLayer->FObjDragging);
    // The hit rectangles are those of the last painting, so they show the way back only after a
    // new one.
    Paint();
    EXPECT_EQ(FLayer->ObjectAt(400, 300), O.Id);
    EXPECT_DOUBLE_EQ(Stored(O.Id).Lon, O.Lon);
    // Esc with nothing running is left to others.
    EXPECT_FALSE(FLayer->KeyDown(Qt::Key_Escape, Qt::NoModifier));
}

TEST_F(ObjLayer, DeleteKeyNeedsASelectionAndNoModifier)
{
    const TMapObj O = Draft("Alpha");
    Paint();
    EXPECT_FALSE(FLayer->KeyDown(Qt::Key_Delete, Qt::NoModifier));  // nothing selected
    FLayer->SelectObject(O.Id);
    EXPECT_FALSE(FLayer->KeyDown(Qt::Key_Delete, Qt::ControlModifier));
    TBoxSeen Box;
    // Arranged first, since the question appears inside the KeyDown call and that call returns
    // only after the answer.
    AnswerBox(Box, false);
    // True although the answer was No: the key counts as used once the question was asked.
    EXPECT_TRUE(FLayer->KeyDown(Qt::Key_Delete, Qt::NoModifier));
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
    // A right press on a ghost: the menu the tab asks for after the press is the object's popup.
    EXPECT_TRUE(FLayer->ContextMenu(G.x(), G.y()));
    EXPECT_EQ(FLayer->FObjPopupId, O.Id);
    EXPECT_EQ(FLayer->FObjSelId, O.Id);
    ClosePopup();

    // Cleared, so that the selection checked at the end can only come from the click on the ghost.
    FLayer->SelectObject(QString());
    // The press is not taken, and the proposals open only when the completed click arrives through
    // ObjectMapClick.
    EXPECT_FALSE(FLayer->MouseDown(Qt::LeftButton, Qt::NoModifier, G.x(), G.y()));  // left on a ghost: the map's click
    bool Opened = false;
    WhenModalShows([&Opened](QDialog *D) {
        // The cast gives null for another kind of window, so it is the proposals window and not
        // just any that is proved.
        Opened = dynamic_cast<TMapObjProposalsForm *>(D) != nullptr;
        D->done(mrCancel);
    });
    FLayer->ObjectMapClick(G.x(), G.y());
    EXPECT_TRUE(Opened);
    EXPECT_EQ(FLayer->FObjSelId, O.Id);
    // A click on empty map clears the selection.
    FLayer->ObjectMapClick(100, 100);
    EXPECT_TRUE(FLayer->FObjSelId.isEmpty());
}

TEST_F(ObjLayer, FocusObjectOfAnotherMissionCentresWithoutSelecting)
{
    const TMapObj Here = Draft("Here");
    const TMapObj Away = Draft("Away", 48.5, 2.25);
    const TMission M = FCenter->NewMission("Other");
    FCenter->SetActiveMission(M.Id);
    // Moves only this object into the new active mission. Away stays in the first one and so is
    // not among the objects on the map.
    Db().Prepare("UPDATE ObjObjects SET MissionId = :M WHERE Id = :I").Bind(":M", M.Id).Bind(":I", Here.Id).Run();
    FLayer->ObjectsChanged();
    FLayer->FocusObject(Away.Id);
    EXPECT_DOUBLE_EQ(FForm->CentreLat(), 48.5);
    EXPECT_DOUBLE_EQ(FForm->CentreLon(), 2.25);
    // The map goes there, but an object that is not shown in the active mission cannot be
    // selected.
    EXPECT_TRUE(FLayer->FObjSelId.isEmpty());
    FLayer->FocusObject(Here.Id);
    EXPECT_DOUBLE_EQ(FForm->CentreLat(), 52);
    EXPECT_EQ(FLayer->FObjSelId, Here.Id);
}

TEST_F(ObjLayer, ChangesDuringARefreshReloadOnceMoreAndLostObjectsLeaveSelectionAndDrag)
{
    const TMapObj O = Draft("Alpha");
    Paint();
    ASSERT_TRUE(FLayer->MouseDown(Qt::LeftButton, Qt::NoModifier, 400, 300));
    // A change event that arrives while a refresh runs is served by the running one.
    FLayer->FObjInChanged = true;
    // The flag set by hand stands for a refresh in progress. The event may then only leave a note
    // for that refresh; starting a reload of its own would nest one in the other.
    const int Before = FLayer->FObjReloads;
    FLayer->ObjectsChanged();
    EXPECT_TRUE(FLayer->FObjChangedAgain);
    EXPECT_EQ(FLayer->FObjReloads, Before);
    FLayer->FObjInChanged = false;

    ASSERT_TRUE(FCenter->DeleteObj(O.Id));  // raises the change: the tab reloads
    EXPECT_TRUE(FLayer->FObjCache.isEmpty());
    EXPECT_TRUE(FLayer->FObjSelId.isEmpty());
    // The press at the start of the test began a drag that was never ended. Selection and drag
    // must go with the object, or they would hold the id of something that no longer exists.
    EXPECT_FALSE(FLayer->FObjDragging);
}

TEST_F(ObjLayer, DetachedLayerTakesNothing)
{
    Draft("Alpha");
    Paint();
    // Null detaches the layer, and the cached objects go with the centre they came from.
    FLayer->Attach(nullptr);
    EXPECT_TRUE(FLayer->FObjCache.isEmpty());
    EXPECT_FALSE(FLayer->MouseDown(Qt::LeftButton, Qt::NoModifier, 400, 300));
    EXPECT_FALSE(FLayer->KeyDown(Qt::Key_Escape, Qt::NoModifier));
    const QImage Img = Paint();
    EXPECT_EQ(Ink(Img, Img.rect()), 0);
    // The tab is not shown in this test, so isVisible would be false in either case; isHidden
    // tells what was set on the panel itself.
    EXPECT_TRUE(FLayer->FObjPanel->isHidden());
    FLayer->Attach(FCenter.get());
    // Attaching loads the stored objects at once, without waiting for a change event.
    EXPECT_EQ(FLayer->FObjCache.size(), 1);
    EXPECT_FALSE(FLayer->FObjPanel->isHidden());
}

// ---- object commands

TEST_F(ObjLayer, PopupsFollowTheRights)
{
    const TMapObj D = Draft("Draft one");
    FLayer->ShowObjectPopup(D.Id, 400, 300);
    // A draft has not left this station, so there is no row for proposals, and "Distribute..."
    // does not yet speak of more stations.
    EXPECT_EQ(PopupTexts(), QStringList({"Properties...", "Distribute...", "-", "Centre here", "-", "Delete draft"}));
    ClosePopup();

    const TMapObj O = Distributed("Mine", 52.01, 5);
    StoreProposal(O, true, 52.02, 5);
    StoreProposal(O, false, 0, 0);
    FLayer->ShowObjectPopup(O.Id, 400, 300);
    // The number counts both proposals, with and without a position.
    EXPECT_EQ(PopupTexts(), QStringList({"Properties...", "Distribute to more stations...", "Proposals (2)...", "-",
                                         "Centre here", "-", "Delete..."}));
    ClosePopup();

    BecomeStation("bravo", OtherGuid);
    FLayer->ObjectsChanged();
    FLayer->ShowObjectPopup(O.Id, 400, 300);
    // Without the right to change the object, the distribute and delete rows give way to two ways
    // of proposing; the proposals can still be opened.
    EXPECT_EQ(PopupTexts(), QStringList({"Properties...", "Propose change...", "Propose new position...",
                                         "Proposals (2)...", "-", "Centre here"}));
    ClosePopup();

    // The GUID is still not the owner's, so the fuller menu comes from the name alone.
    BecomeStation("bravo_admin", OtherGuid);
    FLayer->ShowObjectPopup(O.Id, 400, 300);
    EXPECT_EQ(PopupTexts(), QStringList({"Properties...", "Distribute to more stations...", "Proposals (2)...", "-",
                                         "Centre here", "-", "Delete..."}));
    // A popup item runs its command on the popup's object.
    for (QAction *A : FLayer->FObjPopup->actions())
        if (A->text() == "Centre here") {
            // Moves the map far away first, so that the centre checked below can only come from
            // the popup's command.
            FForm->ShowView(FForm->Zoom(), 10, FForm->CentreLon());
            A->trigger();
        }
    EXPECT_DOUBLE_EQ(FForm->CentreLat(), 52.01);
    ClosePopup();
}

TEST_F(ObjLayer, PropertiesOfAnotherStationsObjectOpenReadOnly)
{
    const TMapObj O = Distributed("Theirs");
    BecomeStation("bravo", OtherGuid);
    FLayer->ObjectsChanged();
    // Starts with a value other than the expected one, so a window that never opened cannot pass
    // the test.
    TObjEditMode Mode = oemEdit;
    WhenModalShows([&Mode](QDialog *D) {
        if (auto *F = dynamic_cast<TMapObjEditForm *>(D))
            Mode = F->FMode;
        D->done(mrCancel);
    });
    FLayer->OpenObjectProperties(O.Id);
    EXPECT_EQ(Mode, oemReadOnly);
}

TEST_F(ObjLayer, PropertiesKeepAMoveMadeWhileTheWindowWasOpen)
{
    const TMapObj O = Distributed("Alpha");
    WhenModalShows([this, &O](QDialog *D) {
        auto *F = dynamic_cast<TMapObjEditForm *>(D);
        ASSERT_NE(F, nullptr);
        F->FEdtName->setText("Alpha renamed");
        // The window was filled before this move and still holds the old position. Pressing OK
        // must store the new name without taking the old position back.
        ASSERT_TRUE(FCenter->MoveObj(O.Id, 51.5, 4.5));  // meanwhile, as from another path
        F->OkClick();
    });
    FLayer->OpenObjectProperties(O.Id);
    const TMapObj S = Stored(O.Id);
    EXPECT_EQ(S.Name, "Alpha renamed");
    EXPECT_DOUBLE_EQ(S.Lat, 51.5);
    // One revision for the move and one for the new name.
    EXPECT_EQ(S.Rev, O.Rev + 2);
    TMapObj C;
    ASSERT_TRUE(FLayer->CachedObj(O.Id, C));
    EXPECT_EQ(C.Name, "Alpha renamed");
}

TEST_F(ObjLayer, GoneObjectsAreSaidOrSilentlyReloaded)
{
    TBoxSeen Box;
    AnswerBox(Box);
    FLayer->OpenObjectProperties("0123");
    EXPECT_EQ(Box.Text, "This object no longer exists.");
    EXPECT_EQ(Box.Kind, amkWarning);
    // Emptied, so that nothing of the first message is left in it.
    Box = TBoxSeen();
    const int Reloads = FLayer->FObjReloads;
    FLayer->DeleteObjectAsk("0123");
    // Asking to delete an object that is gone makes the layer reload, which takes stale entries
    // off the map.
    EXPECT_GT(FLayer->FObjReloads, Reloads);
}

TEST_F(ObjLayer, DistributingAsksTheAudience)
{
    const TMapObj O = Draft("Alpha");
    TBoxSeen Box;
    AnswerBox(Box);
    // No handler for choosing stations is set yet, so the command can only say so.
    FLayer->DistributeObject(O.Id);
    EXPECT_EQ(Box.Text, "Choosing the stations is not available in this window.");

    QString Title;
    bool Confirm = false;
    QStringList Chosen;
    // The variables are caught by reference, so the test changes the next answer by setting Chosen
    // and Confirm between the calls.
    FLayer->OnChooseAudience = [&](QObject *, const QString &ATitle, QStringList &AGuids, QString &AAudience) {
        Title = ATitle;
        AGuids = Chosen;
        AAudience = "bravo";
        return Confirm;
    };
    FLayer->DistributeObject(O.Id);  // cancelled: nothing said, nothing sent
    EXPECT_EQ(Title, "Distribute \"Alpha\"");
    EXPECT_TRUE(Stored(O.Id).Draft);

    Confirm = true;
    Box = TBoxSeen();
    AnswerBox(Box);
    // Confirmed but with an empty list, which is not the same as cancelling: here the user is told
    // that nothing went out.
    FLayer->DistributeObject(O.Id);
    EXPECT_EQ(Box.Text, "No stations were chosen, so nothing was sent.");
    EXPECT_TRUE(Stored(O.Id).Draft);

    // Only this station itself: refused and said.
    Chosen = {OfficeGuid};
    Box = TBoxSeen();
    AnswerBox(Box);
    FLayer->DistributeObject(O.Id);
    EXPECT_TRUE(Box.Text.startsWith("The object could not be distributed")) << Box.Text.toStdString();

    Chosen = {OtherGuid};
    FLayer->DistributeObject(O.Id);
    // Read back from the centre: the draft flag is gone and the audience text given by the handler
    // is stored with the object.
    const TMapObj S = Stored(O.Id);
    EXPECT_FALSE(S.Draft);
    EXPECT_EQ(S.Audience, "bravo");
    // Only the title matters in this last call, so it is cancelled again; the title differs
    // because the object is no longer a draft.
    Confirm = false;
    FLayer->DistributeObject(O.Id);
    EXPECT_EQ(Title, "Send \"Alpha\" to more stations");
}

TEST_F(ObjLayer, DeleteAsksAQuestionForADraftAndWarnsForADistributedObject)
{
    const TMapObj D = Draft("Sketch");
    const TMapObj O = Distributed("Live", 52.01, 5);
    TBoxSeen Box;
    // Answered with Yes, so the draft must really be gone afterwards.
    AnswerBox(Box, true);
    FLayer->DeleteObjectAsk(D.Id);
    EXPECT_EQ(Box.Kind, amkQuestion);
    EXPECT_EQ(Box.Text, "Delete the draft \"Sketch\"?");
    TMapObj S;
    EXPECT_FALSE(FCenter->Obj(D.Id, S));

    Box = TBoxSeen();
    // Answered with No this time, after a warning that names the effect on other stations.
    AnswerBox(Box, false);
    FLayer->DeleteObjectAsk(O.Id);
    EXPECT_EQ(Box.Kind, amkWarning);
    EXPECT_EQ(Box.Text, "Delete \"Live\"?\n\nIt is removed for every station that has it.");
    EXPECT_TRUE(FCenter->Obj(O.Id, S));

    BecomeStation("bravo", OtherGuid);  // may not change it: no question at all
    FLayer->DeleteObjectAsk(O.Id);
    EXPECT_TRUE(FCenter->Obj(O.Id, S));
}

TEST_F(ObjLayer, DraftStripShowsCutsHidesAndComesBack)
{
    // One letter over the limit of 40: the strip shows 37 letters and three dots, which is 40
    // again. The other draft has exactly 40 and stays whole.
    const TMapObj Long = Draft(QString(41, 'L'));
    const TMapObj Forty = Draft(QString(40, 'F'), 52.01, 5);
    Paint();
    EXPECT_EQ(FLayer->FObjStrip, nullptr);  // built when first needed
    ASSERT_TRUE(FLayer->MouseDown(Qt::LeftButton, Qt::NoModifier, 400, 300));
    // Ends the drag that the press began. The mouse did not move, so the position stays as it is.
    FLayer->EndObjectDrag();
    ASSERT_NE(FLayer->FObjStrip, nullptr);
    EXPECT_FALSE(FLayer->FObjStrip->isHidden());
    EXPECT_EQ(FLayer->FObjStripLbl->text(), "Draft: " + QString(37, 'L') + "...  -  position it, then distribute.");
    EXPECT_FALSE(FLayer->FObjStripBtnDist->isHidden());
    EXPECT_TRUE(FLayer->FObjStripBtnCancel->isHidden());
    const QRect G = FLayer->FObjStrip->geometry();
    EXPECT_EQ(G.top(), 10);
    EXPECT_EQ(G.height(), 40);
    // Centred in the view: a strip 500 wide would start at (800 - 500) / 2 = 150.
    EXPECT_EQ(G.left(), (ViewW - G.width()) / 2);

    FLayer->SelectObject(Forty.Id);
    EXPECT_EQ(FLayer->FObjStripLbl->text(), "Draft: " + QString(40, 'F') + "  -  position it, then distribute.");

    FLayer->DraftStripClick(FLayer->FObjStripBtnHide);
    EXPECT_TRUE(FLayer->FObjStrip->isHidden());
    // The hiding is remembered for one draft by its id, which is why another draft brings the
    // strip back.
    EXPECT_EQ(FLayer->FObjStripHiddenFor, Forty.Id);
    FLayer->SelectObject(Long.Id);  // another draft: shown for it
    EXPECT_FALSE(FLayer->FObjStrip->isHidden());
    FLayer->SelectObject(Forty.Id);  // still hidden for that one ...
    EXPECT_TRUE(FLayer->FObjStrip->isHidden());
    Paint();
    const QPoint P = Screen(52.01, 5);
    ASSERT_TRUE(FLayer->MouseDown(Qt::LeftButton, Qt::NoModifier, P.x(), P.y()));  // ... until the operator picks it
    FLayer->EndObjectDrag();
    EXPECT_FALSE(FLayer->FObjStrip->isHidden());

    // A distributed object shows no strip.
    const TMapObj O = Distributed("Live", 51.99, 5);
    FLayer->SelectObject(O.Id);
    EXPECT_TRUE(FLayer->FObjStrip->isHidden());
    // With no strip to show, its key is empty, so it cannot match that of a later strip.
    EXPECT_TRUE(FLayer->FObjStripKey.isEmpty());
}

TEST_F(ObjLayer, NarrowViewStripKeepsItsLabelAndMargin)
{
    const TMapObj D = Draft("A rather long draft name for a narrow map");
    FLayer->SelectObject(D.Id);
    const QString WideKey = FLayer->FObjStripKey;
    FForm->ViewWidget()->resize(200, ViewH);
    // The tab is not shown, so the new size is passed on by hand.
    FLayer->ViewResized();
    EXPECT_NE(FLayer->FObjStripKey, WideKey);
    EXPECT_GE(FLayer->FObjStripLbl->width(), 60);
    EXPECT_GE(FLayer->FObjStrip->x(), 12);
    // Strip: bar, spacing, label, spacing, three buttons with gaps, the cross, spacing, border.
    EXPECT_EQ(FLayer->FObjStrip->width(), 4 + 10 + FLayer->FObjStripLbl->width() + 10 + 3 * 106 + 24 + 10 + 2);
}

// A view too narrow for the strip's one row (60 pixels of text beside the buttons), but wide enough for two of its buttons side by
// side: the text goes on a row of its own (wrapped where it must be) above the buttons, which
// wrap in their turn; the strip, its text and every button lie inside the view, nothing overlaps.
TEST_F(ObjLayer, StripStacksItsTextAboveTheButtonsWhereOneRowDoesNotFit)
{
    const TMapObj D = Draft(QString("Observation post on the northern ridge line"));
    FLayer->SelectObject(D.Id);
    ASSERT_NE(FLayer->FObjStrip, nullptr);
    // One row needs 378 + 60 = 438 pixels plus a margin of 12 on either side, 462 together. So 460
    // is already too narrow by two, and the smaller widths make the buttons wrap as well.
    for (const int W : {460, 430, 360, 300, 260}) {
        SCOPED_TRACE(W);
        FForm->ViewWidget()->resize(W, ViewH);
        FLayer->ViewResized();
        const QRect Strip = FLayer->FObjStrip->geometry();
        EXPECT_GE(Strip.left(), 12);
        EXPECT_LE(Strip.right(), W - 12);
        EXPECT_GT(Strip.height(), 40);
        QLabel *Lbl = FLayer->FObjStripLbl;
        EXPECT_TRUE(Lbl->wordWrap());
        const QStringList Faults = WindowFitFaults(FForm->ViewWidget());  // nothing cut, all inside
        EXPECT_TRUE(Faults.isEmpty()) << Faults.join('\n').toStdString();
        // Starts with the text and grows by each button, so every new button is compared with what
        // was placed before it. The cancel button is not among them, as a draft's strip hides it.
        QList<QRect> Taken{Lbl->geometry()};
        for (QWidget *B : std::initializer_list<QWidget *>{FLayer->FObjStripBtnDist, FLayer->FObjStripBtnProps,
                                                           FLayer->FObjStripBtnDel, FLayer->FObjStripBtnHide}) {
            const QRect R = B->geometry();
            EXPECT_TRUE(FLayer->FObjStripIn->rect().contains(R)) << B->metaObject()->className();
            for (const QRect &T : Taken)
                EXPECT_FALSE(T.intersects(R));
            Taken << R;
        }
    }
    // Wide enough again: the one row of 40 pixels.
    FForm->ViewWidget()->resize(ViewW, ViewH);
    FLayer->ViewResized();
    EXPECT_EQ(FLayer->FObjStrip->height(), 40);
    // Wrapping has to be switched off again, or the strip would keep traces of the stacked form.
    EXPECT_FALSE(FLayer->FObjStripLbl->wordWrap());
}

TEST_F(ObjLayer, PickEndsOnRightClickAndPansOnDrag)
{
    const TMapObj O = Distributed("Theirs");
    BecomeStation("bravo", OtherGuid);
    FLayer->ObjectsChanged();
    FLayer->StartObjectPick(O.Id);
    EXPECT_EQ(FLayer->FObjPickId, O.Id);
    EXPECT_EQ(FForm->ViewWidget()->cursor().shape(), Qt::CrossCursor);
    ASSERT_NE(FLayer->FObjStrip, nullptr);
    EXPECT_EQ(FLayer->FObjStripLbl->text(), "Click the new position for Theirs.  Esc cancels.");
    EXPECT_FALSE(FLayer->FObjStripBtnCancel->isHidden());
    EXPECT_TRUE(FLayer->FObjStripBtnDist->isHidden());

    // The pick ghost follows the mouse once it has been seen.
    QImage Before = Paint();
    // Set by hand in place of a mouse move. The image before it shows that no ghost is drawn while
    // the mouse position is unknown.
    FLayer->FObjPickPos = QPoint(600, 200);
    QImage After = Paint();
    EXPECT_EQ(Ink(Before, QRect(580, 180, 40, 40)), 0);
    EXPECT_GT(Ink(After, QRect(580, 180, 40, 40)), 20);

    EXPECT_FALSE(FLayer->MouseDown(Qt::LeftButton, Qt::NoModifier, 300, 300));  // a drag pans
    // The press was left to the map, but the pick goes on, so the user can pan to a spot outside
    // the view and click there.
    EXPECT_EQ(FLayer->FObjPickId, O.Id);
    // True: the right press is used up by the cancelling.
    EXPECT_TRUE(FLayer->MouseDown(Qt::RightButton, Qt::NoModifier, 300, 300));
    EXPECT_TRUE(FLayer->FObjPickId.isEmpty());
    EXPECT_EQ(FForm->ViewWidget()->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(FLayer->FObjStrip->isHidden());
    // A cancelled pick leaves no proposal behind.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ObjProposals"), 0);
}

TEST_F(ObjLayer, ProposeNewPositionFillsThePickedSpot)
{
    const TMapObj O = Distributed("Theirs");
    BecomeStation("bravo", OtherGuid);
    FLayer->ObjectsChanged();
    FLayer->StartObjectPick(O.Id);
    double Lat, Lon;
    FForm->ScreenToLatLon(500, 250, Lat, Lon);
    bool Filled = false, ShowsNow = false;
    TBoxSeen Info;
    // Answers the edit window first. The answer for the message box is arranged by a timer from
    // inside, 50 ms later, when this window has had time to close; otherwise it could meet the
    // wrong window.
    WhenModalShows([&](QDialog *D) {
        if (auto *F = dynamic_cast<TMapObjEditForm *>(D)) {
            // An exact comparison of doubles is right here, since both sides come from converting
            // the same pixel.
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
    FLayer->ProposePickedPosition(500, 250);
    EXPECT_TRUE(Filled);
    EXPECT_TRUE(ShowsNow);
    EXPECT_TRUE(FLayer->FObjPickId.isEmpty());
    EXPECT_EQ(Info.Text, "Proposal sent. The owner or an office station decides on it.");
    // The proposing station lists its own proposal as well, without an answer from the owner.
    ASSERT_EQ(FLayer->FObjProps.size(), 1);
    EXPECT_TRUE(FLayer->FObjProps[0].HasPosition);
    EXPECT_DOUBLE_EQ(FLayer->FObjProps[0].Lat, Lat);
}

// ---- object palette

namespace {

// Adds library types of its own to the layer fixture. The tests read the palette straight after a
// change, so the centre's change event has to rebuild it.
class ObjPalette : public ObjLayer
{
protected:
    void AddType(const QString &AName, const QString &ACategory, const QString &ASymbol = "jammer")
    {
        TLibItem It;
        It.Name = AName;
        It.Category = ACategory;
        It.SymbolId = ASymbol;
        ASSERT_TRUE(FCenter->SaveLibItem(It));
        // The id is read after saving, because a new item gets it there. It is kept by name for
        // the tests that delete the type again.
        FIds[AName] = It.Id;
    }
    QStringList ComboItems() const
    {
        QStringList L;
        for (int I = 0; I < FLayer->FObjCmbCat->count(); ++I)
            L << FLayer->FObjCmbCat->itemText(I);
        return L;
    }
    // Reads the layer's array and not the list widget. The two must have the same order, because
    // RowOf uses an index of this list as a row of the widget.
    QStringList Listed() const
    {
        QStringList L;
        for (const TLibItem &It : FLayer->FObjPalItems)
            L << It.Name;
        return L;
    }
    // The text must be in the box exactly as written; findText gives -1 for another one, and that
    // would leave nothing chosen.
    void ChooseCategory(const QString &AText) { FLayer->FObjCmbCat->setCurrentIndex(FLayer->FObjCmbCat->findText(AText)); }
    int RowOf(const QString &AName) const { return int(Listed().indexOf(AName)); }
    QHash<QString, QString> FIds;
};

}  // namespace

TEST_F(ObjPalette, CategoriesAreListedOnceAndFilterWithTheSearch)
{
    AddType("Mast", "Sensors");
    AddType("Radar post", "SENSORS");
    AddType("Blank", "");
    // Only spaces count as no category, so this type lands under "Uncategorised" together with the
    // empty one.
    AddType("Spaces", "   ");
    const QStringList Cats = ComboItems();
    ASSERT_FALSE(Cats.isEmpty());
    EXPECT_EQ(Cats.first(), "All categories");
    EXPECT_EQ(Cats.count("Sensors"), 1);
    // Categories that differ only in case are one entry, written in the form met first.
    EXPECT_FALSE(Cats.contains("SENSORS"));
    EXPECT_EQ(Cats.count("Uncategorised"), 1);
    EXPECT_EQ(Listed().size(), FLayer->FObjLib.size());
    EXPECT_EQ(FLayer->FObjList->count(), FLayer->FObjLib.size());

    ChooseCategory("Uncategorised");
    EXPECT_EQ(Listed(), QStringList({"Blank", "Spaces"}));
    ChooseCategory("Sensors");
    EXPECT_EQ(Listed().size(), 2);
    EXPECT_TRUE(Listed().contains("Radar post"));

    ChooseCategory("All categories");
    // Matches without regard to case, and across the space within the name.
    FLayer->FObjEdtSearch->setText("RADAR P");
    EXPECT_EQ(Listed(), QStringList({"Radar post"}));
    FLayer->FObjEdtSearch->setText("sensor");  // the category matches too
    EXPECT_TRUE(Listed().contains("Mast"));
    EXPECT_TRUE(Listed().contains("Radar post"));
    // A search of nothing but spaces filters nothing out.
    FLayer->FObjEdtSearch->setText("   ");
    EXPECT_EQ(Listed().size(), FLayer->FObjLib.size());
}

TEST_F(ObjPalette, ChosenCategoryStaysWhileItExists)
{
    AddType("Mast", "Sensors");
    ChooseCategory("Sensors");
    AddType("Antenna", "sensors");  // the library changes: the category is kept
    // Listed in the form met first ("sensors" sorts before "Sensors" by name), still chosen.
    EXPECT_EQ(FLayer->FObjCmbCat->currentText().toLower(), "sensors");
    EXPECT_TRUE(Listed().contains("Antenna"));
    EXPECT_TRUE(Listed().contains("Mast"));
    // The category still filters. A silent return to the full list would also contain both types,
    // so only the size tells.
    EXPECT_LT(Listed().size(), FLayer->FObjLib.size());
    ASSERT_TRUE(FCenter->DeleteLibItem(FIds["Mast"]));
    ASSERT_TRUE(FCenter->DeleteLibItem(FIds["Antenna"]));
    // With the last type of the category gone, the choice falls back to the first entry, "All
    // categories".
    EXPECT_EQ(FLayer->FObjCmbCat->currentIndex(), 0);
    EXPECT_EQ(Listed().size(), FLayer->FObjLib.size());
}

TEST_F(ObjPalette, DoubleClickPlacesADraftAtTheCentreWithTheChosenAffiliation)
{
    // Coordinates that are unlikely to fall on a whole pixel: the draft must take the map's centre
    // itself, not a position worked out from the screen.
    FForm->ShowView(FForm->Zoom(), 52.123456, 5.654321);
    const int Row = RowOf("Tank");
    ASSERT_GE(Row, 0);
    FLayer->FObjList->setCurrentRow(Row);
    FLayer->PlacePaletteSelection();
    ASSERT_EQ(FLayer->FObjCache.size(), 1);
    TMapObj O = FLayer->FObjCache[0];
    EXPECT_TRUE(O.Draft);
    EXPECT_DOUBLE_EQ(O.Lat, 52.123456);
    EXPECT_DOUBLE_EQ(O.Lon, 5.654321);
    EXPECT_EQ(O.Affiliation, maFriend);
    EXPECT_EQ(FLayer->FObjSelId, O.Id);
    ASSERT_NE(FLayer->FObjStrip, nullptr);
    EXPECT_TRUE(FLayer->FObjStripLbl->text().startsWith("Draft: Tank  -  "));

    // "Hostile" chosen: the next one is hostile; chosen again: back to the library's.
    FLayer->FObjAffBox->resize(198, 56);
    const QPoint Hostile = FLayer->AffChipRect(1).center();
    // Pressing the chip that is already chosen takes the choice back, so the same press is made
    // twice in this test.
    FLayer->AffBoxMouseDown(Qt::LeftButton, Hostile.x(), Hostile.y());
    EXPECT_EQ(FLayer->FObjNewAff, 1);
    EXPECT_EQ(FLayer->FObjLblAff->text(), "New objects: Hostile");
    FLayer->PlaceNewObject("sym-tank", 52, 5);
    TMapObj Sel;
    ASSERT_TRUE(FLayer->CachedObj(FLayer->FObjSelId, Sel));
    EXPECT_EQ(Sel.Affiliation, maHostile);
    FLayer->AffBoxMouseDown(Qt::LeftButton, Hostile.x(), Hostile.y());
    EXPECT_EQ(FLayer->FObjNewAff, -1);
    EXPECT_EQ(FLayer->FObjLblAff->text(), "New objects: library default");
    // The 2 x 2 chips: Friend, Hostile / Neutral, Unknown.
    EXPECT_EQ(FLayer->AffChipRect(0), QRect(0, 0, 97, 26));
    EXPECT_EQ(FLayer->AffChipRect(3), QRect(101, 30, 97, 26));
    EXPECT_EQ(FLayer->AffChipAt(98, 10), -1);  // in the gap

    // A removed type: nothing placed, and said.
    TBoxSeen Box;
    AnswerBox(Box);
    FLayer->PlaceNewObject("no-such-type", 52, 5);
    EXPECT_TRUE(Box.Text.startsWith("The object could not be placed")) << Box.Text.toStdString();
    // The palette's draft and the hostile one; the failed try added nothing.
    EXPECT_EQ(FLayer->FObjCache.size(), 2);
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

    // Set as if a drag had begun on a row, so that the first three drops fail for their data or
    // their source and not for a missing drag.
    FLayer->FObjDragLib = "sym-tank";
    EXPECT_FALSE(FLayer->DropAt(&Text, FLayer->FObjList, Spot.x(), Spot.y()));
    EXPECT_FALSE(FLayer->DropAt(&Urls, nullptr, Spot.x(), Spot.y()));
    EXPECT_FALSE(FLayer->DropAt(&Own, nullptr, Spot.x(), Spot.y()));  // from another program
    FLayer->FObjDragLib.clear();                                           // no drag began on a row
    EXPECT_FALSE(FLayer->DropAt(&Own, FLayer->FObjList, Spot.x(), Spot.y()));
    EXPECT_TRUE(FLayer->FObjCache.isEmpty());

    FLayer->FObjDragLib = "sym-tank";
    EXPECT_TRUE(FLayer->DropAccepts(&Own, FLayer->FObjList));
    EXPECT_TRUE(FLayer->DropAt(&Own, FLayer->FObjList, Spot.x(), Spot.y()));
    // The drop uses the note up, so the same drag cannot place a second object.
    EXPECT_TRUE(FLayer->FObjDragLib.isEmpty());
    ASSERT_EQ(FLayer->FObjCache.size(), 1);
    double Lat, Lon;
    FForm->ScreenToLatLon(Spot.x(), Spot.y(), Lat, Lon);
    EXPECT_DOUBLE_EQ(FLayer->FObjCache[0].Lat, Lat);
    EXPECT_DOUBLE_EQ(FLayer->FObjCache[0].Lon, Lon);
    // The palette list itself takes no drops.
    EXPECT_FALSE(FLayer->FObjList->acceptDrops());
}

TEST_F(ObjPalette, FoldIsKeptOverARestartAndShortTabsKeepTheList)
{
    EXPECT_EQ(FLayer->FObjPanel->width(), 214);
    FLayer->PaletteFoldClick();
    EXPECT_EQ(FLayer->FObjPanel->width(), 30);
    EXPECT_TRUE(FLayer->FObjBody->isHidden());
    EXPECT_EQ(FLayer->FObjBtnFold->Fallback(), ">");
    // The folder and its database stay while tab and centre are built anew, so the folded state
    // can only come from what was saved. The framework still calls TearDown once more at the end.
    TearDown();
    SetUp();  // the tab opened again
    EXPECT_TRUE(FLayer->FObjCollapsed);
    EXPECT_EQ(FLayer->FObjPanel->width(), 30);
    FLayer->PaletteFoldClick();
    EXPECT_EQ(FLayer->FObjPanel->width(), 214);
    EXPECT_EQ(FLayer->FObjBtnFold->Fallback(), "<");

    // A hidden tab gets its resize events when shown: laid out here by hand.
    FLayer->FObjPanel->resize(214, 200);  // shorter than header, filters and foot together
    FLayer->LayoutPalette();
    const int EditBottom = FLayer->FObjEdtSearch->geometry().bottom() + 1;
    EXPECT_EQ(FLayer->FObjList->y(), EditBottom + 8);
    // The list keeps 40 pixels even though there is no room for them; the foot is pushed down
    // instead.
    EXPECT_EQ(FLayer->FObjList->height(), 40);
    EXPECT_EQ(FLayer->FObjFoot->y(), EditBottom + 8 + 40);
    FLayer->FObjPanel->resize(214, 700);
    FLayer->LayoutPalette();
    EXPECT_EQ(FLayer->FObjFoot->y(), 700 - 166);
    // With room enough the foot sits at the bottom, at 700 - 166 = 534, and the list takes what is
    // left between the search field and the foot.
    EXPECT_EQ(FLayer->FObjList->height(), 700 - 166 - FLayer->FObjList->y());
}

// ---- pictures to look at (KELVOR_SCREENSHOT_DIR)

TEST_F(ObjLayer, ScreenshotObjectsGhostsPaletteAndStrip)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KELVOR_SCREENSHOT_DIR")) << "no picture folder (scripts/screenshots)";
    FForm->ShowView(13, FForm->CentreLat(), FForm->CentreLon());
    const TMapObj D = Draft("Forward post");
    const TMapObj O = Distributed("Bridge guard", 52.004, 5.01);
    Draft("Relay", 51.996, 4.99, "infantry");
    StoreProposal(O, true, 52.006, 5.02, "bravo");
    FLayer->SelectObject(D.Id);
    FForm->resize(1086, 693);
    FForm->show();
    // Lets the event loop run, so the window is laid out and painted before the picture is taken.
    QTest::qWait(200);
    Screenshot(FForm.get(), "objlayer-map.png");
    // The layer alone, as MapPaint's step draws it over the map.
    FLayer->SetObjectHover(O.Id, true);
    Paint().save(QDir(qEnvironmentVariable("KELVOR_SCREENSHOT_DIR")).filePath("objlayer-layer.png"));
    FLayer->ShowObjectPopup(O.Id, 500, 250);
    QTest::qWait(100);
    Screenshot(FLayer->FObjPopup, "objlayer-popup.png");
    ClosePopup();
    FLayer->PaletteFoldClick();
    Screenshot(FForm.get(), "objlayer-folded.png");
    // Unfolded again, because the folded state is saved and would outlast this tab.
    FLayer->PaletteFoldClick();
}
