// The object and proposal windows offscreen around a real map-object centre on a SQLCipher
// file: what a proposal counts as changed, the property grid, the limits, the library-update
// notice, the proposals list with its states and decisions, and the texts of a proposal.

#include "ui/UMsgDlg.h"
#include "mapobjects/UMapObjEditDlg.h"
#include "mapobjects/UMapObjProposalsDlg.h"
#include "mapobjects/UMapObjTexts.h"
#include "net/UIsoClock.h"
#include "tests/support/Screenshot.h"
#include "tests/support/WhenModalShows.h"
#include "tests/mapobjects/MapObjTestKit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

namespace {

// Answers the next message box with OK and keeps its text.
void ExpectWarning(QString &AText)
{
    // Call this before the code that opens the box, because that code blocks until the box is
    // answered. AText is captured by reference, so the caller's string has to outlive the box.
    WhenModalShows([&AText](QDialog *ABox) {
        if (auto *Msg = dynamic_cast<TAppMsgForm *>(ABox))
            AText = Msg->Text();
        // Closes whatever dialog showed, even one that is not a message box, so the blocked call
        // can return. AText then stays as it was and the caller's comparison fails, where
        // otherwise the test would hang.
        ABox->done(mrOk);
    });
}

// Adds ready-made rows to the centre's fixture. Objects and proposals are brought into their state
// with direct SQL, so a test can pick a state or a storage time without any message being
// exchanged.
class ObjWindows : public MapObjCenterTest
{
protected:
    // A distributed object of a starter type, owned here.
    TMapObj Placed(const QString &ASymbol = "tank", double ALat = 52.1, double ALon = 5.1)
    {
        // Library ids of the starter types are the symbol id with "sym-" in front, so "tank" is
        // created from "sym-tank".
        TMapObj O = FCenter->CreateDraft("sym-" + ASymbol, ALat, ALon);
        EXPECT_FALSE(O.Id.isEmpty());
        // CreateDraft leaves a draft; clearing the flag in the table makes the object count as
        // distributed. O still holds the old draft state at this point, which is why it is read
        // again below.
        Db().Prepare("UPDATE ObjObjects SET Draft = 0 WHERE Id = :I").Bind(":I", O.Id).Run();
        const QString Id = O.Id;  // Obj empties its out record first
        EXPECT_TRUE(FCenter->Obj(Id, O));
        return O;
    }
    // Stores a proposal row as the proposal messages do.
    void StoreProposal(const TObjProposal &P, const QString &AState, const QString &AStoredUtc)
    {
        // AState fills the State column, while P.State goes into the JSON. The windows go by the
        // column: ProposalsListStatesAndDecisions later changes only the column to 'expired', and
        // the list then shows "Expired".
        Db().Prepare("INSERT INTO ObjProposals (Id, ObjId, Incoming, FromGuid, FromName, StoredUtc, State, "
                     "DecidedByName, DecidedUtc, Deciders, Json) VALUES (:I, :O, :Inc, :FG, :FN, :SU, :St, :DB, :DU, "
                     "'{\"dec\":[]}', :J)")
            .Bind(":I", P.Id)
            .Bind(":O", P.ObjId)
            .Bind(":Inc", P.Incoming ? 1 : 0)
            .Bind(":FG", P.FromGuid)
            .Bind(":FN", P.FromName)
            .Bind(":SU", AStoredUtc)
            .Bind(":St", AState)
            .Bind(":DB", P.DecidedByName)
            .Bind(":DU", P.DecidedUtc)
            .Bind(":J", WriteJson(ProposalToJson(P)))
            .Run();
    }
    // Builds a proposal that changes the position alone: the other Has flags stay off, so
    // ProposalChangedItems gives "position". The new point, 52.2 / 5.2, differs from the 52.1 /
    // 5.1 of Placed, so an accepted move can be seen. The sender's name carries markup to show
    // that the list prints it literally.
    TObjProposal Incoming(const TMapObj &O, const QString &AId)
    {
        TObjProposal P;
        P.Id = AId;
        P.ObjId = O.Id;
        P.ObjName = O.Name;
        P.MissionId = O.MissionId;
        P.Incoming = true;
        P.FromGuid = "fedcba9876543210fedcba9876543210";
        P.FromName = "alpha <b>2</b>";
        P.CreatedUtc = NowUtcIso();
        P.HasPosition = true;
        P.Lat = 52.2;
        P.Lon = 5.2;
        P.Note = "Seen further north.";
        return P;
    }
    // Replaces the grid's contents as a user's typing would leave them: column 0 is the field
    // name, column 1 its value. Each row in ARows needs two strings. The table owns the new items
    // and deletes the ones they replace.
    static void SetGrid(QTableWidget *G, const QList<QStringList> &ARows)
    {
        // The rows have to exist before setItem can put anything in them; a shorter list also
        // drops the surplus rows here.
        G->setRowCount(ARows.size());
        for (int R = 0; R < ARows.size(); ++R)
            for (int C = 0; C < 2; ++C)
                G->setItem(R, C, new QTableWidgetItem(ARows[R][C]));
    }
};

}  // namespace

TEST(ObjTexts, LinesItemsAndComparisons)
{
    // A CR LF pair becomes one blank, not two, and so does a lone CR or LF; blanks at both ends
    // go.
    EXPECT_EQ(ObjOneLineText("  a\r\nb\nc\rd  ", 100), "a b c d");
    EXPECT_EQ(ObjOneLineText(QString(10, 'x'), 10), QString(10, 'x'));
    // The limit includes the three dots: 11 characters at a limit of 10 become 7 plus "...", while
    // exactly 10 stay whole.
    EXPECT_EQ(ObjOneLineText(QString(11, 'x'), 10), QString(7, 'x') + "...");

    TObjProposal P;
    EXPECT_EQ(ProposalChangedItems(P), "(nothing)");
    EXPECT_TRUE(ProposalChangeLines(P).isEmpty());
    // The Has flags decide what counts as changed, not the values. HasPlanned is set here while
    // Planned keeps its default, and that still gives a line, "no".
    P.HasFields = true;
    P.Fields = {{"Crew", QString(100, 'c')}};
    P.HasRemarks = true;
    P.Remarks = QString(301, 'r');
    P.HasPlanned = true;
    P.HasName = true;
    P.NewName = "Bravo";
    const QStringList L = ProposalChangeLines(P);
    ASSERT_EQ(L.size(), 4);
    // Lines come in a fixed order, name, planned, remarks, properties, whatever order the members
    // were set in.
    EXPECT_EQ(L[0], "Name: Bravo");
    EXPECT_EQ(L[1], "Planned / anticipated: no");
    // Remarks are cut at 300 characters, 297 plus the dots, and a property value at 80, 77 plus
    // the dots. The inputs of 301 and 100 characters are both over their limit.
    EXPECT_EQ(L[2], "Remarks: " + QString(297, 'r') + "...");
    EXPECT_EQ(L[3], "Properties: Crew = " + QString(77, 'c') + "...");
    EXPECT_EQ(ProposalChangedItems(P), "name, planned, remarks, properties");
    // With the flags still on, remarks of blanks and line breaks read as a request to clear them,
    // and an empty field list as a request to have no properties.
    P.Remarks = " \r\n ";
    P.Fields.clear();
    EXPECT_EQ(ProposalChangeLines(P)[2], "Remarks: (cleared)");
    EXPECT_EQ(ProposalChangeLines(P)[3], "Properties: (none)");

    // Beyond 84 degrees north MGRS has no text: the coordinates alone.
    EXPECT_EQ(ObjPositionText(85, 10), "85.000000, 10.000000");
    const QString Near = ObjPositionText(52.1, 5.1);
    EXPECT_TRUE(Near.endsWith("   (52.100000, 5.100000)")) << Near.toStdString();
    // Zone 31 follows from the longitude: (5.1 + 180) / 6 is 30.85, so 30 whole zones lie to the
    // west. Band U covers 48 to 56 degrees north.
    EXPECT_TRUE(Near.startsWith("31U ")) << Near.toStdString();

    // Names are compared without surrounding blanks but with their case; values are compared
    // exactly, so "3 " differs from "3". ProposeCountsOnlyRealChanges relies on both rules.
    EXPECT_TRUE(SameObjFields({{" Crew ", "3"}}, {{"Crew", "3"}}));
    EXPECT_FALSE(SameObjFields({{"Crew", "3 "}}, {{"Crew", "3"}}));
    EXPECT_FALSE(SameObjFields({{"crew", "3"}}, {{"Crew", "3"}}));
    EXPECT_FALSE(SameObjFields({{"Crew", "3"}}, {}));
    // Each kind of line break becomes CR LF, and blanks and empty lines at the end are dropped.
    // Remarks from a text box, which uses LF, can then be compared with stored ones.
    EXPECT_EQ(NormalizeRemarks("a\nb\rc  \r\n\n "), "a\r\nb\r\nc");
}

TEST_F(ObjWindows, ProposeCountsOnlyRealChanges)
{
    TMapObj O = Placed();
    // Set in memory only, never stored. The form compares its widgets with the object it was
    // given, so these values are the baseline for the cases below.
    O.Remarks = "first line\r\nsecond";
    O.Fields = {{"Crew", "3"}, {"Gun", "120"}};

    // Same words with other line breaks and trailing blanks, names with blanks round them, a
    // blank row: nothing changed.
    {
        TMapObjEditForm F(nullptr, FCenter.get(), O, oemPropose, false, 0, 0);
        F.FMemoRemarks->setPlainText("first line\nsecond   \n\n");
        SetGrid(F.FGrid, {{" Crew ", "3"}, {"  ", "   "}, {"Gun", "120"}});
        // With a reason filled in, the refusal below can only come from the missing change.
        F.FMemoNote->setPlainText("why not");
        QString Warning;
        ExpectWarning(Warning);
        EXPECT_FALSE(F.BuildProposal());
        EXPECT_EQ(Warning, "Nothing was changed, so there is nothing to propose.");
    }
    // A value with a trailing blank is a change; a value without a name is refused.
    {
        TMapObjEditForm F(nullptr, FCenter.get(), O, oemPropose, false, 0, 0);
        F.FMemoNote->setPlainText("  gun calibre  ");
        SetGrid(F.FGrid, {{"Crew", "3"}, {"", "x"}});
        QString Warning;
        ExpectWarning(Warning);
        EXPECT_FALSE(F.BuildProposal());
        EXPECT_EQ(Warning, "Every property needs a name. Fill in the field name, or clear the value.");
        // The refusal also moves the grid's cursor to the row at fault, here the second one.
        EXPECT_EQ(F.FGrid->currentRow(), 1);
        // The same form is used again after its refusal, as a user would after correcting the row.
        // Only the blank behind "120" and the new "Note" row differ from O, and either would be
        // enough for a change.
        SetGrid(F.FGrid, {{"Crew", "3"}, {"Gun", "120 "}, {"Note", ""}});
        ASSERT_TRUE(F.BuildProposal());
        const TObjProposal P = F.Proposal();
        EXPECT_EQ(ProposalChangedItems(P), "properties");
        ASSERT_EQ(P.Fields.size(), 3);  // a named row with an empty value stays
        EXPECT_EQ(P.Fields[1].Value, "120 ");
        EXPECT_EQ(P.Fields[2].Name, "Note");
        EXPECT_EQ(P.Note, "gun calibre");
    }
    // Only a picked position: it still sends, through the wrapper, and lists "position".
    {
        TObjProposal P;
        // Runs inside the modal loop of ShowProposeDialog, so it has to be set up before that
        // call. The cast relies on the edit form being the next dialog to show.
        WhenModalShows([](QDialog *D) {
            auto *F = static_cast<TMapObjEditForm *>(D);
            F->FMemoNote->setPlainText("moved");
            F->FBtnOk->click();
        });
        ASSERT_TRUE(ShowProposeDialog(nullptr, FCenter.get(), O, true, 52.3, 5.3, P));
        EXPECT_EQ(ProposalChangedItems(P), "position");
        EXPECT_DOUBLE_EQ(P.Lat, 52.3);
        EXPECT_TRUE(P.Id.isEmpty());  // the centre fills ids, names and times
    }
    // No reason: refused.
    {
        // The picked position already counts as a change, so only the empty reason is left to
        // refuse.
        TMapObjEditForm F(nullptr, FCenter.get(), O, oemPropose, true, 52.3, 5.3);
        QString Warning;
        ExpectWarning(Warning);
        EXPECT_FALSE(F.BuildProposal());
        EXPECT_EQ(Warning, "Say why: the owner decides on your proposal and needs the reason.");
    }
}

TEST_F(ObjWindows, EchelonListOnlyForUnitsAndNameStopsAt200)
{
    struct Case
    {
        const char *Symbol;
        TObjEditMode Mode;
        bool Enabled;
    };
    // The echelon list needs both a unit symbol and a mode that may write: infantry has it when
    // editing or proposing but not when reading, while tank and waypoint have it in neither
    // writing mode.
    for (const Case C : {Case{"infantry", oemEdit, true}, Case{"infantry", oemPropose, true},
                         Case{"infantry", oemReadOnly, false}, Case{"tank", oemEdit, false},
                         Case{"tank", oemPropose, false}, Case{"waypoint", oemEdit, false},
                         Case{"waypoint", oemPropose, false}}) {
        const TMapObj O = Placed(C.Symbol);
        TMapObjEditForm F(nullptr, FCenter.get(), O, C.Mode, false, 0, 0);
        EXPECT_EQ(F.FCmbEch->isEnabled(), C.Enabled) << C.Symbol << " " << C.Mode;
    }
    TMapObj O = Placed("infantry");
    // A symbol the catalogue does not know is treated as no unit, so the list is off even in edit
    // mode.
    O.SymbolId = "no_such_symbol";
    EXPECT_FALSE(TMapObjEditForm(nullptr, FCenter.get(), O, oemEdit, false, 0, 0).FCmbEch->isEnabled());

    TMapObjEditForm F(nullptr, FCenter.get(), Placed(), oemEdit, false, 0, 0);
    F.FEdtName->clear();
    // Typed key by key, so the 201st character meets the field's own length limit. The remarks
    // below are set in one go and are still cut, from 4001 to 4000.
    QTest::keyClicks(F.FEdtName, QString(201, 'n'));
    EXPECT_EQ(F.FEdtName->text().size(), 200);
    F.FMemoRemarks->setPlainText(QString(4001, 'r'));
    EXPECT_EQ(F.FMemoRemarks->toPlainText().size(), 4000);
    EXPECT_FALSE(F.FEdtName->isReadOnly());
    TMapObjEditForm R(nullptr, FCenter.get(), Placed(), oemReadOnly, false, 0, 0);
    EXPECT_TRUE(R.FEdtName->isReadOnly());
    EXPECT_FALSE(R.FCmbAff->isEnabled());
    // In read-only mode this button is not created at all, so code that touches it has to allow
    // for a null pointer.
    EXPECT_EQ(R.FBtnAddField, nullptr);
}

TEST_F(ObjWindows, EditReadsBackAndRefusesAnEmptyName)
{
    TMapObj O = Placed("infantry");
    // Two dialogs are nested here: the edit window is open when OK is clicked, and the warning
    // opens on top of it. The click returns once ExpectWarning has answered the box, so Warning
    // can be checked straight after it.
    WhenModalShows([](QDialog *D) {
        auto *F = static_cast<TMapObjEditForm *>(D);
        F->FEdtName->setText("   ");
        QString Warning;
        ExpectWarning(Warning);
        F->FBtnOk->click();  // refused, the window stays
        EXPECT_EQ(Warning, "The name cannot be empty.");
        // The second attempt waits for a timer, so this callback can return to the window's own
        // event loop first. F is also the timer's context, so nothing runs if the window has been
        // destroyed by then.
        QTimer::singleShot(50, F, [F] {
            F->FEdtName->setText("  Alpha 1  ");
            // Enum values are used as list positions, so the entries of both combo boxes must stay
            // in the order of their enums.
            F->FCmbAff->setCurrentIndex(maHostile);
            F->FCmbEch->setCurrentIndex(mePlatoon);
            F->FChkPlanned->setChecked(true);
            F->FMemoRemarks->setPlainText("one\ntwo  ");
            F->FBtnOk->click();
        });
    });
    ASSERT_TRUE(ShowObjectDialog(nullptr, FCenter.get(), O, false));
    EXPECT_EQ(O.Name, "Alpha 1");
    EXPECT_EQ(O.Affiliation, maHostile);
    EXPECT_EQ(O.Echelon, mePlatoon);
    EXPECT_TRUE(O.Planned);
    EXPECT_EQ(O.Remarks, "one\r\ntwo");

    // Read-only never gives true.
    WhenModalShows([](QDialog *D) { static_cast<TMapObjEditForm *>(D)->FBtnCancel->click(); });
    EXPECT_FALSE(ShowObjectDialog(nullptr, FCenter.get(), O, true));
}

TEST_F(ObjWindows, LibraryUpdateNoticeAddsMissingFields)
{
    // Revision 5 in the library against 3 on the object makes the type newer. Of its three fields,
    // "Fuel" is matched to the object's "fuel" despite the case, which leaves Crew and Gun
    // missing.
    Db().Exec("UPDATE ObjLibrary SET Rev = 5, FieldsJson = '{\"Crew\":\"4\",\"Gun\":\"120 mm\",\"Fuel\":\"\"}' "
              "WHERE Id = 'sym-tank'");
    TMapObj O = Placed("tank");
    O.LibRevAtPlacement = 3;
    O.Fields = {{"fuel", "half"}};
    WhenModalShows([](QDialog *D) {
        auto *F = static_cast<TMapObjEditForm *>(D);
        ASSERT_NE(F->FLblNotice, nullptr);
        EXPECT_EQ(F->FLblNotice->text(), "Newer type in the library: 2 fields are missing here.");
        ASSERT_NE(F->FBtnUpdate, nullptr);
        EXPECT_TRUE(F->FBtnUpdate->isEnabled());
        // Adds the two missing fields with the library's values and leaves "half" alone. The
        // notice then drops its count but stays, because the window still reports a newer type;
        // the button has nothing left to add.
        F->FBtnUpdate->click();
        EXPECT_EQ(F->FLblNotice->text(), "A newer version of this type is in the library.");
        EXPECT_FALSE(F->FBtnUpdate->isEnabled());
        EXPECT_EQ(F->FGrid->rowCount(), 3);
        // Removing a row brings the notice back.
        F->FGrid->setCurrentCell(2, 0);
        // Row 2 is Gun, the last field added, so one field is missing again and the button can
        // restore it.
        F->FBtnRemoveField->click();
        EXPECT_EQ(F->FLblNotice->text(), "Newer type in the library: 1 field is missing here.");
        F->FBtnUpdate->click();
        F->FBtnOk->click();
    });
    ASSERT_TRUE(ShowObjectDialog(nullptr, FCenter.get(), O, false));
    // The object takes over revision 5 after an update confirmed with OK. Its own field keeps its
    // place and spelling, and the added ones follow in the library's order.
    EXPECT_EQ(O.LibRevAtPlacement, 5);
    const TObjFields Want = {{"fuel", "half"}, {"Crew", "4"}, {"Gun", "120 mm"}};
    EXPECT_EQ(O.Fields, Want);

    // Without a library type: no notice, the plain line instead.
    O.LibId = "gone";
    TMapObjEditForm F(nullptr, FCenter.get(), O, oemEdit, false, 0, 0);
    EXPECT_EQ(F.FLblNotice, nullptr);
    EXPECT_EQ(F.FLblType->text(), "No longer in the library");
}

TEST_F(ObjWindows, ProposalsListStatesAndDecisions)
{
    const TMapObj O = Placed("infantry");
    TObjProposal Old = Incoming(O, "p-old");
    Old.State = opsExpired;
    StoreProposal(Old, "expired", "2026-01-01T10:00:00.000Z");

    // An own object with only an expired proposal: both buttons off.
    {
        // Given an object id, the window lists that object's proposals in any state; with an empty
        // id it covers all objects but shows pending ones alone.
        TMapObjProposalsForm F(nullptr, FCenter.get(), O.Id);
        ASSERT_EQ(F.FList->topLevelItemCount(), 1);
        EXPECT_EQ(F.FList->topLevelItem(0)->text(4), "Expired");
        EXPECT_EQ(F.FLblState->text(), "Expired: nobody decided in time.");
        EXPECT_FALSE(F.FBtnAccept->isEnabled());
        EXPECT_FALSE(F.FBtnReject->isEnabled());
        // The whole list of every object holds pending ones only.
        TMapObjProposalsForm All(nullptr, FCenter.get(), QString());
        EXPECT_EQ(All.FList->topLevelItemCount(), 0);
        EXPECT_EQ(All.FLblState->text(), "No proposals.");
    }

    StoreProposal(Incoming(O, "p-new"), "pending", NowUtcIso());
    TMapObjProposalsForm F(nullptr, FCenter.get(), O.Id);
    ASSERT_EQ(F.FList->topLevelItemCount(), 2);
    EXPECT_EQ(F.FList->topLevelItem(0)->text(0), "alpha <b>2</b>");  // plain text, pending first
    EXPECT_EQ(F.FList->topLevelItem(0)->text(3), "position");
    EXPECT_EQ(F.FLblState->text(), "Waiting for your decision.");
    EXPECT_TRUE(F.FBtnAccept->isEnabled());
    EXPECT_TRUE(F.FDetail->toPlainText().contains("\n\nNew position: "));
    EXPECT_TRUE(F.FDetail->toPlainText().endsWith("\n\nWhy: Seen further north."));
    EXPECT_EQ(F.FLblHeader->text(), "Change proposals for \"" + O.Name + "\".");

    // It expires while the window is open: accepting warns and shows the new state.
    Db().Exec("UPDATE ObjProposals SET State = 'expired' WHERE Id = 'p-new'");
    QString Warning;
    // The list still shows the proposal as pending, so the button is on. The centre checks the
    // stored state again when accepting, and that check raises the warning.
    ExpectWarning(Warning);
    F.FBtnAccept->click();
    EXPECT_EQ(Warning, "The proposal could not be accepted. It may have been decided or have expired in the "
                       "meantime, or the object is gone.");
    ASSERT_GE(F.FList->topLevelItemCount(), 1);
    TObjProposal Sel;
    // After the refusal the list is loaded again with the same proposal selected, so the user sees
    // what became of it.
    ASSERT_TRUE(F.SelectedProposal(Sel));
    EXPECT_EQ(Sel.Id, "p-new");
    EXPECT_EQ(F.FList->currentItem()->text(4), "Expired");
    EXPECT_FALSE(F.FBtnAccept->isEnabled());

    // A pending one accepted here moves the object and reads "Accepted by ...".
    StoreProposal(Incoming(O, "p-third"), "pending", NowUtcIso());
    // The row was stored after the list was filled, so a reload is needed; its argument names the
    // proposal to select.
    F.Reload("p-third");
    ASSERT_TRUE(F.SelectedProposal(Sel));
    ASSERT_EQ(Sel.Id, "p-third");
    F.FBtnAccept->click();
    EXPECT_TRUE(F.FLblState->text().startsWith("Accepted by hq_office, ")) << F.FLblState->text().toStdString();
    TMapObj After;
    ASSERT_TRUE(FCenter->Obj(O.Id, After));
    // Accepting writes the proposed position into the object and raises its revision by one.
    EXPECT_DOUBLE_EQ(After.Lat, 52.2);
    EXPECT_EQ(After.Rev, O.Rev + 1);

    // Another station's object seen from a plain station: no decision, the owner line.
    BecomeStation("bravo", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    // The centre is now a different station without office rights while O still belongs to the
    // first one. The open window works out its buttons and state line again on the reload.
    StoreProposal(Incoming(O, "p-fourth"), "pending", NowUtcIso());
    F.Reload("p-fourth");
    EXPECT_FALSE(F.FBtnReject->isEnabled());
    EXPECT_EQ(F.FLblState->text(), "Waiting for a decision. Only the owner or an office station can decide.");
}

TEST_F(ObjWindows, ScreenshotOfTheThreeModesAndTheProposals)
{
    // Revision 5 here against LibRev 3 below, with Gun missing on the object, gives the edit
    // window a library notice to show.
    Db().Exec("UPDATE ObjLibrary SET Rev = 5, FieldsJson = '{\"Crew\":\"4\",\"Gun\":\"120 mm\"}' "
              "WHERE Id = 'sym-infantry'");
    TMapObj O = Placed("infantry");
    Db().Prepare("UPDATE ObjObjects SET Ech = 'platoon', Remarks = :R, FieldsJson = '{\"Crew\":\"4\"}', "
                 "LibRev = 3, Audience = 'network Blue' WHERE Id = :I")
        .Bind(":R", "Holding the bridge.\r\nRelieved at 18:00.")
        .Bind(":I", O.Id)
        .Run();
    const QString Id = O.Id;
    ASSERT_TRUE(FCenter->Obj(Id, O));
    for (auto [Mode, Name] : {std::pair(oemEdit, "objwin-edit.png"), std::pair(oemReadOnly, "objwin-readonly.png"),
                              std::pair(oemPropose, "objwin-propose.png")}) {
        // A picked position is passed in propose mode only; the other two modes ignore the
        // coordinates because the flag is false.
        TMapObjEditForm F(nullptr, FCenter.get(), O, Mode, Mode == oemPropose, 52.2, 5.25);
        if (Mode == oemPropose)
            F.FMemoNote->setPlainText("Seen further north at 14:10.");
        F.show();
        Screenshot(&F, Name);
    }
    StoreProposal(Incoming(O, "p-1"), "pending", NowUtcIso());
    TObjProposal Own = Incoming(O, "p-2");
    // An outgoing proposal, already decided and changing both name and position, stands beside the
    // incoming pending one, so the picture shows both directions and two states.
    Own.Incoming = false;
    Own.HasName = true;
    Own.NewName = "Alpha 2";
    Own.State = opsRejected;
    Own.DecidedByName = "hq_office";
    Own.DecidedUtc = "2026-12-15T09:00:00.000Z";
    StoreProposal(Own, "rejected", "2026-12-15T08:00:00.000Z");
    TMapObjProposalsForm P(nullptr, FCenter.get(), O.Id);
    P.show();
    Screenshot(&P, "objwin-proposals.png");
}
