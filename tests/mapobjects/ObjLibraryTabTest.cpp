// The Object Library tab offscreen around a real map-object centre on a SQLCipher file: the
// audience and passphrase dialogs, the editor with its dirty tracking and leave question, the
// read-only station, the list's search and filter, removal and restoring, the library and
// mission actions with their file dialogs and messages, and the layout at several sizes and
// densities.

#include "ui/UModernUI.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "mapobjects/UObjLibraryDlg.h"
#include "mapobjects/UObjLibraryParts.h"
#include "net/UIsoClock.h"
#include "tests/support/Screenshot.h"
#include "tests/support/WhenModalShows.h"
#include "tests/mapobjects/MapObjTestKit.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QAbstractItemView>
#include <QVBoxLayout>

#include <functional>
#include <vector>

namespace {

using TAnswer = std::function<void(QDialog *)>;



TAnswer Read(QString &AText)
{
    return [&AText](QDialog *ABox) {
        if (auto *Msg = dynamic_cast<TAppMsgForm *>(ABox))
            AText = Msg->Text();
        else if (auto *Q = qobject_cast<QMessageBox *>(ABox))
            AText = Q->text();
        else
            AText = "(not a message box: " + ABox->windowTitle() + ")";
        ABox->done(mrOk);
    };
}

TAnswer Yes(QString *AText = nullptr)
{
    return [AText](QDialog *ABox) {
        if (auto *Msg = dynamic_cast<TAppMsgForm *>(ABox); Msg && AText)
            *AText = Msg->Text();
        if (auto *Q = qobject_cast<QMessageBox *>(ABox)) {
            if (AText)
                *AText = Q->text();
            Q->button(QMessageBox::Yes)->click();
        } else
            ABox->done(mrYes);
    };
}

TAnswer MsgButton(QMessageBox::StandardButton AButton, QString *AText = nullptr)
{
    return [AButton, AText](QDialog *ABox) {
        auto *Q = qobject_cast<QMessageBox *>(ABox);
        ASSERT_NE(Q, nullptr) << ABox->windowTitle().toStdString();
        if (AText)
            *AText = Q->text();
        Q->button(AButton)->click();
    };
}

// A passphrase or name prompt: the fields typed, then OK; its title noted.
TAnswer Type(const QString &AFirst, const QString &ARepeat = QString(), QString *ATitle = nullptr)
{
    return [AFirst, ARepeat, ATitle](QDialog *ABox) {
        auto *First = ABox->findChild<QLineEdit *>("edtFirst");
        ASSERT_NE(First, nullptr) << ABox->windowTitle().toStdString();
        if (ATitle)
            *ATitle = ABox->windowTitle();
        First->setText(AFirst);
        if (auto *Repeat = ABox->findChild<QLineEdit *>("edtRepeat"))
            Repeat->setText(ARepeat);
        NextModalRound(ABox);
        ABox->findChild<QPushButton *>("btnOk")->click();
    };
}

// A file dialog: its title, proposed name and filters noted, then AFile chosen (empty: Cancel).
struct TFileSeen
{
    QString Title, Proposed;
    QStringList Filters;
};
TAnswer ChooseFile(const QString &AFile, TFileSeen *ASeen = nullptr)
{
    return [AFile, ASeen](QDialog *ABox) {
        auto *Dlg = qobject_cast<QFileDialog *>(ABox);
        ASSERT_NE(Dlg, nullptr) << ABox->windowTitle().toStdString();
        if (ASeen) {
            ASeen->Title = Dlg->windowTitle();
            ASeen->Filters = Dlg->nameFilters();
            const QStringList Sel = Dlg->selectedFiles();
            ASeen->Proposed = Sel.isEmpty() ? QString() : QFileInfo(Sel.first()).fileName();
        }
        if (AFile.isEmpty()) {
            Dlg->reject();
            return;
        }
        Dlg->selectFile(AFile);
        static_cast<QDialog *>(Dlg)->accept();
    };
}

TAnswer Cancel()
{
    return [](QDialog *ABox) {
        if (auto *Q = qobject_cast<QMessageBox *>(ABox))
            Q->button(QMessageBox::Cancel) ? Q->button(QMessageBox::Cancel)->click() : Q->reject();
        else
            ABox->done(mrCancel);
    };
}

void WaitAnswered(const TModalAnswers &A, int ACount)
{
    QElapsedTimer T;
    T.start();
    while (A.Answered() < ACount && T.elapsed() < 15000)
        QTest::qWait(10);
    EXPECT_EQ(A.Answered(), ACount);
}

class ObjLibraryTab : public MapObjCenterTest
{
protected:
    void SetUp() override
    {
        MapObjCenterTest::SetUp();
        QApplication::setFont(QFont("DejaVu Sans", 9));
        FCenter->OnChanged = [this] {
            ++FChanged;
            if (FTab)
                FTab->Reload();
        };
    }
    void TearDown() override
    {
        delete FHost;
        FHost = nullptr;
    }
    // The tab embedded in a host of AW x AH pixels.
    TObjLibraryForm *MakeTab(int AW = 1000, int AH = 640)
    {
        FHost = new QWidget;
        auto *Layout = new QVBoxLayout(FHost);
        Layout->setContentsMargins(0, 0, 0, 0);
        FTab = new TObjLibraryForm(nullptr, FCenter.get());
        FTab->EmbedIn(FHost);
        FHost->resize(AW, AH);
        FHost->show();
        QTest::qWait(20);
        return FTab;
    }
    // The listed row of a type by name; -1 when not listed.
    int RowOf(const QString &AName) const
    {
        for (int I = 0; I < FTab->FItems.size(); ++I)
            if (FTab->FItems.at(I).Name == AName)
                return I;
        return -1;
    }
    TLibItem Saved(const QString &AName, const QString &ACategory, TObjFields AFields = {},
                   const QString &ASymbol = "tank")
    {
        TLibItem It;
        It.Name = AName;
        It.Category = ACategory;
        It.SymbolId = ASymbol;
        It.Fields = AFields;
        EXPECT_TRUE(FCenter->SaveLibItem(It));
        return It;
    }
    QString Base(QWidget *AControl) const
    {
        return AControl->palette().color(QPalette::Base).name();
    }

    QWidget *FHost = nullptr;
    QPointer<TObjLibraryForm> FTab;
};

}  // namespace

// ---- Text helpers

TEST(ObjLibraryTexts, CountCapitalizeFileNamesAndComparisons)
{
    EXPECT_EQ(CountText(0, "item", "items"), "0 items");
    EXPECT_EQ(CountText(1, "item", "items"), "1 item");
    EXPECT_EQ(CountText(12, "item", "items"), "12 items");
    EXPECT_EQ(CapitalizeFirst("  wrong passphrase. "), "Wrong passphrase.");
    EXPECT_EQ(CapitalizeFirst("éclair"), "éclair");  // only a to z
    EXPECT_EQ(CapitalizeFirst("2 rows"), "2 rows");
    EXPECT_EQ(CapitalizeFirst(""), "");

    const struct
    {
        QString In, Out;
    } Names[] = {
        {"Op: North/South.", "Op_ North_South"},
        {" a\\b*c?d\"e<f>g|h ", "a_b_c_d_e_f_g_h"},
        {QString("tab\there"), "tab_here"},
        {". . .", "mission"},
        {"  ", "mission"},
        {"Exercise name", "Exercise name"},
        {"end...", "end"},
    };
    for (const auto &C : Names)
        EXPECT_EQ(SafeFileName(C.In), C.Out) << C.In.toStdString();

    EXPECT_EQ(CleanFields({{" Crew ", " 3 "}, {"  ", " "}, {"", "v"}}), TObjFields({{"Crew", " 3 "}, {"", "v"}}));
    TLibItem A;
    A.Name = "Alpha";
    A.Category = "Units";
    A.SymbolId = "tank";
    A.Fields = {{"Crew", "3"}};
    TLibItem B = A;
    B.Name = " Alpha ";
    B.SymbolId = "TANK";
    B.Fields = {{"Crew ", "3"}, {" ", ""}};
    B.Id = "other";
    B.Rev = 9;
    EXPECT_TRUE(SameLibItem(A, B));  // trims, symbol case, blank rows, id and revision do not count
    const std::function<void(TLibItem &)> Changes[] = {
        [](TLibItem &X) { X.Name = "alpha"; },
        [](TLibItem &X) { X.Category = "units"; },
        [](TLibItem &X) { X.Affiliation = maHostile; },
        [](TLibItem &X) { X.Fields = {{"Crew", "3 "}}; },
        [](TLibItem &X) { X.Fields = {{"crew", "3"}}; },
        [](TLibItem &X) { X.Fields.append(TObjField{"Gun", ""}); },
    };
    for (const auto &Change : Changes) {
        TLibItem C = A;
        Change(C);
        EXPECT_FALSE(SameLibItem(A, C));
    }
}

// ---- Audience dialog

TEST(AudienceDialog, RowsTicksAndChoices)
{
    const QList<TObjAudienceOption> Options = {{"Everyone", "Everyone", {"g1", "g2"}},
                                               {"#Empty", "#Empty", {}}};
    const QList<TObjAudienceStation> Stations = {{"g1", "alpha"}, {"g2", "bravo"}, {"g3", "charlie"}};
    TAudienceDlg Dlg(nullptr, "Send \"Tank 1\" to", Options, Stations);
    ASSERT_EQ(Dlg.FLst->count(), 3);
    EXPECT_EQ(Dlg.windowTitle(), "Send to");
    EXPECT_EQ(Dlg.FLst->item(0)->text(), "Everyone  -  2 stations");
    EXPECT_EQ(Dlg.FLst->item(1)->text(), "#Empty  -  0 stations");
    EXPECT_EQ(Dlg.FLst->item(2)->text(), "Hand-picked stations");
    EXPECT_EQ(Dlg.FLst->currentRow(), 0);
    EXPECT_FALSE(Dlg.FClb->isEnabled());

    QStringList Guids;
    QString Audience, Why;
    EXPECT_TRUE(Dlg.Chosen(Guids, Audience, Why));
    EXPECT_EQ(Guids, QStringList({"g1", "g2"}));
    EXPECT_EQ(Audience, "Everyone");
    Dlg.FLst->setCurrentRow(1);
    EXPECT_FALSE(Dlg.Chosen(Guids, Audience, Why));
    EXPECT_EQ(Why, "There are no stations in \"#Empty\" right now.");

    // Hand-picked: none, three and one ticked; switching away keeps the ticks.
    Dlg.FLst->setCurrentRow(2);
    EXPECT_TRUE(Dlg.FClb->isEnabled());
    EXPECT_FALSE(Dlg.Chosen(Guids, Audience, Why));
    EXPECT_EQ(Why, "Tick at least one station.");
    for (int I = 0; I < 3; ++I)
        Dlg.FClb->item(I)->setCheckState(Qt::Checked);
    EXPECT_TRUE(Dlg.Chosen(Guids, Audience, Why));
    EXPECT_EQ(Guids, QStringList({"g1", "g2", "g3"}));
    EXPECT_EQ(Audience, "3 stations");
    Dlg.FClb->item(0)->setCheckState(Qt::Unchecked);
    Dlg.FClb->item(2)->setCheckState(Qt::Unchecked);
    EXPECT_TRUE(Dlg.Chosen(Guids, Audience, Why));
    EXPECT_EQ(Guids, QStringList({"g2"}));
    EXPECT_EQ(Audience, "1 station");
    Dlg.FLst->setCurrentRow(0);
    EXPECT_FALSE(Dlg.FClb->isEnabled());
    EXPECT_FALSE(Dlg.FLblPick->isEnabled());
    Dlg.FLst->setCurrentRow(2);
    EXPECT_TRUE(Dlg.FClb->isEnabled());
    EXPECT_EQ(Dlg.FClb->item(1)->checkState(), Qt::Checked);

    // No stations: no hand-picked row, the check list stays disabled; names show as plain text.
    TAudienceDlg None(nullptr, "<b>bold</b>", Options, {});
    EXPECT_EQ(None.FLst->count(), 2);
    EXPECT_FALSE(None.FClb->isEnabled());
    EXPECT_EQ(None.FLblTitle->textFormat(), Qt::PlainText);
}

// Keyboard first: Alt and a letter reach the station list and the list of choices.
TEST(AudienceDialog, LettersReachBothLists)
{
    TAudienceDlg Dlg(nullptr, "Send \"Tank 1\" to more stations", {{"Everyone", "Everyone", {"g1"}}},
                     {{"g1", "alpha"}});
    Dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Dlg));
    Dlg.FLst->setCurrentRow(1);  // hand-picked
    EXPECT_EQ(Dlg.FLblPick->text(), "&Stations (offline ones get it when they come online)");
    QTest::keyClick(&Dlg, Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(Dlg.FClb->hasFocus());
    const QString Title = Dlg.FLblTitle->text();
    const qsizetype At = Title.indexOf('&');
    ASSERT_GE(At, 0) << Title.toStdString();
    QTest::keyClick(&Dlg, Title.at(At + 1).toLower().toLatin1(), Qt::AltModifier);
    EXPECT_TRUE(Dlg.FLst->hasFocus()) << Title.toStdString();
}

TEST(AudienceDialog, AskAudienceShowsTheRefusalAndAsksAgain)
{
    const QList<TObjAudienceOption> Options = {{"#Empty", "#Empty", {}}, {"#Two", "#Two", {"g1", "g2"}}};
    QString Warning;
    TModalAnswers Answers({[](QDialog *ABox) {
                          NextModalRound(ABox);
                          ABox->done(mrOk);  // the empty option
                      },
                      Read(Warning),
                      [](QDialog *ABox) {
                          auto *Dlg = dynamic_cast<TAudienceDlg *>(ABox);
                          ASSERT_NE(Dlg, nullptr);
                          EXPECT_EQ(Dlg->FLst->currentRow(), 0);  // as the operator left it
                          Dlg->FLst->setCurrentRow(1);
                          Dlg->FBtnOk->click();
                      }});
    QStringList Guids;
    QString Audience;
    EXPECT_TRUE(AskAudience(nullptr, "Send to", Options, {}, Guids, Audience));
    EXPECT_EQ(Warning, "There are no stations in \"#Empty\" right now.");
    EXPECT_EQ(Guids, QStringList({"g1", "g2"}));
    EXPECT_EQ(Audience, "#Two");

    TModalAnswers Cancelled({Cancel()});
    Guids = {"x"};
    Audience = "x";
    EXPECT_FALSE(AskAudience(nullptr, "Send to", Options, {}, Guids, Audience));
    EXPECT_TRUE(Guids.isEmpty());
    EXPECT_TRUE(Audience.isEmpty());
}

// ---- Passphrase and name prompt

TEST(PassphraseDialog, TextAndPasswordModes)
{
    // Text mode: blanks only are refused, blanks around a name go.
    QString W1;
    QString Name = "Old";
    {
        TModalAnswers Answers({[](QDialog *ABox) {
                              auto *E = ABox->findChild<QLineEdit *>("edtFirst");
                              EXPECT_EQ(E->text(), "Old");  // starts with the incoming text
                              EXPECT_EQ(E->echoMode(), QLineEdit::Normal);
                              EXPECT_EQ(E->maxLength(), 200);
                              EXPECT_EQ(ABox->findChild<QLineEdit *>("edtRepeat"), nullptr);
                              Type("   ")(ABox);
                          },
                          Read(W1), Type("  Night ops  ")});
        EXPECT_TRUE(AskPassphrase(nullptr, "New mission", "Prompt", "Name", QString(), false, 1, Name));
    }
    EXPECT_EQ(W1, "Type a name.");
    EXPECT_EQ(Name, "Night ops");

    // Password mode, two fields, at least 8: 7 characters, then a differing repeat (emptied),
    // then a passphrase with blanks around it, kept as typed.
    QString W2, W3, RepeatAfter;
    QString Pass = "not shown";
    {
        TModalAnswers Answers({[](QDialog *ABox) {
                              auto *E = ABox->findChild<QLineEdit *>("edtFirst");
                              EXPECT_TRUE(E->text().isEmpty());
                              EXPECT_EQ(E->echoMode(), QLineEdit::Password);
                              EXPECT_EQ(ABox->findChild<QLineEdit *>("edtRepeat")->echoMode(), QLineEdit::Password);
                              Type("1234567", "1234567")(ABox);
                          },
                          Read(W2), Type("12345678", "12345679"), Read(W3),
                          [&RepeatAfter](QDialog *ABox) {
                              RepeatAfter = ABox->findChild<QLineEdit *>("edtRepeat")->text();
                              Type(" secret 8 ", " secret 8 ")(ABox);
                          }});
        EXPECT_TRUE(AskPassphrase(nullptr, "Export", "Prompt", "Passphrase", "Repeat passphrase", true, 8, Pass));
    }
    EXPECT_EQ(W2, "The passphrase must be at least 8 characters.");
    EXPECT_EQ(W3, "The two passphrases are not the same. Type them again.");
    EXPECT_TRUE(RepeatAfter.isEmpty());
    EXPECT_EQ(Pass, " secret 8 ");

    // Minimum 1 with an empty field; then Cancel leaves the text as it was.
    QString W4;
    Pass = "kept";
    {
        TModalAnswers Answers({Type(""), Read(W4), Cancel()});
        EXPECT_FALSE(AskPassphrase(nullptr, "Import", "Prompt", "Passphrase", QString(), true, 1, Pass));
    }
    EXPECT_EQ(W4, "Type the passphrase.");
    EXPECT_EQ(Pass, "kept");
}

// ---- The tab

TEST_F(ObjLibraryTab, ReadOnlyStationSeesEverythingButCannotChangeIt)
{
    BecomeStation("alpha 2", "fedcba9876543210fedcba9876543210");
    MakeTab();
    ASSERT_FALSE(FTab->FItems.isEmpty());
    EXPECT_TRUE(FTab->FHasCur);  // the first listed type is shown
    EXPECT_EQ(FTab->FList->currentRow(), 0);
    EXPECT_EQ(FTab->FStatus, "Read-only: the library is managed by the office.");
    EXPECT_EQ(FTab->FStatusColor, UiColors.Muted);
    EXPECT_TRUE(FTab->FEdName->isReadOnly());
    for (QWidget *W : std::initializer_list<QWidget *>{FTab->FCmbCat, FTab->FCmbSym, FTab->FCmbAff, FTab->FBtnAddField,
                                                       FTab->FBtnDelField, FTab->FBtnNew, FTab->FBtnDup,
                                                       FTab->FBtnSave, FTab->FBtnRevert, FTab->FBtnRemove,
                                                       FTab->FBtnSend, FTab->FBtnImport})
        EXPECT_FALSE(W->isEnabled()) << W->objectName().toStdString();
    for (QWidget *W : std::initializer_list<QWidget *>{FTab->FEdName, FTab->FCmbCat, FTab->FCmbSym, FTab->FCmbAff,
                                                       FTab->FGrid, FTab->FEdSidc})
        EXPECT_EQ(Base(W), ToQColor(UiColors.Panel).name()) << W->objectName().toStdString();
    EXPECT_EQ(FTab->FGrid->editTriggers(), QAbstractItemView::NoEditTriggers);
    for (QWidget *W : std::initializer_list<QWidget *>{FTab->FBtnExport, FTab->FCmbMission, FTab->FBtnMisNew,
                                                       FTab->FBtnMisRename, FTab->FBtnMisDelete, FTab->FBtnMisExport,
                                                       FTab->FBtnMisImport})
        EXPECT_TRUE(W->isEnabled()) << W->objectName().toStdString();
    EXPECT_FALSE(FTab->IsDirty());
    FTab->FEdName->setText("typed anyway");
    EXPECT_FALSE(FTab->IsDirty());  // nothing here can be saved
    EXPECT_TRUE(FTab->ConfirmLeave());

    // Export works here: a GeoPackage of the whole library.
    QString Info;
    const QString File = Path("ro.gpkg");
    TModalAnswers Answers({ChooseFile(File), Read(Info)});
    FTab->ExportClick(1);
    WaitAnswered(Answers, 2);
    EXPECT_TRUE(QFileInfo::exists(File));
    EXPECT_TRUE(Info.startsWith(QString("Object Library version %1 exported: ").arg(FCenter->LibraryVersion())))
        << Info.toStdString();
}

TEST_F(ObjLibraryTab, NewDuplicateRevertAndTheLeaveQuestion)
{
    Saved("Alpha", "Zulu cat", {{"Crew", "3"}});
    Saved("Bravo", "Zulu cat");
    MakeTab();
    EXPECT_EQ(FTab->FStatus, "You can edit this library (office/admin station).");
    EXPECT_EQ(FTab->FStatusColor, UiColors.Online);

    // New under a category filter: that category, the first catalogue symbol, Friend; not
    // dirty, and dropped silently when another type is clicked.
    const int Cat = FTab->FCmbFilter->findText("Zulu cat");
    ASSERT_GT(Cat, 0);
    FTab->FCmbFilter->setCurrentIndex(Cat);
    ASSERT_EQ(FTab->FItems.size(), 2);
    FTab->NewClick();
    EXPECT_TRUE(FTab->FHasCur);
    EXPECT_TRUE(FTab->FCur.Id.isEmpty());
    EXPECT_EQ(FTab->FCmbCat->currentText(), "Zulu cat");
    EXPECT_EQ(FTab->FCmbSym->currentIndex(), 0);
    EXPECT_EQ(FTab->FCmbAff->currentIndex(), int(maFriend));
    EXPECT_EQ(FTab->FList->currentRow(), -1);
    EXPECT_FALSE(FTab->IsDirty());
    EXPECT_FALSE(FTab->FBtnSave->isEnabled());
    EXPECT_TRUE(FTab->FBtnRevert->isEnabled());
    FTab->FList->setCurrentRow(RowOf("Bravo"));  // no question comes
    EXPECT_EQ(FTab->FCur.Name, "Bravo");

    // Duplicate: " (copy)", dirty at once; Revert drops it and shows the first listed type.
    FTab->FList->setCurrentRow(RowOf("Alpha"));
    FTab->DuplicateClick();
    EXPECT_EQ(FTab->FEdName->text(), "Alpha (copy)");
    EXPECT_TRUE(FTab->IsDirty());
    EXPECT_TRUE(FTab->FBtnSave->isEnabled());
    EXPECT_TRUE(FTab->FBtnRevert->isEnabled());
    EXPECT_EQ(FTab->EditedItem().Fields, TObjFields({{"Crew", "3"}}));
    FTab->FBtnRevert->click();
    EXPECT_FALSE(FTab->IsDirty());
    EXPECT_EQ(FTab->FCur.Name, FTab->FItems.first().Name);
    EXPECT_EQ(FTab->FList->currentRow(), 0);

    // Edits, then a click on another type: Cancel keeps them and the row; Yes with an emptied
    // name warns and keeps the type; No restores the saved values and loads the clicked type.
    FTab->FList->setCurrentRow(RowOf("Alpha"));
    FTab->FEdName->setText("Alpha edited");
    QString Question;
    {
        TModalAnswers Answers({MsgButton(QMessageBox::Cancel, &Question)});
        FTab->FList->setCurrentRow(RowOf("Bravo"));
        WaitAnswered(Answers, 1);
    }
    EXPECT_EQ(Question, "Save the changes to \"Alpha edited\"?\n\nYes saves them, No discards them, Cancel keeps "
                        "editing.");
    EXPECT_EQ(FTab->FEdName->text(), "Alpha edited");
    EXPECT_EQ(FTab->FList->currentRow(), RowOf("Alpha"));
    FTab->FEdName->setText("  ");
    QString Warning;
    {
        TModalAnswers Answers({MsgButton(QMessageBox::Yes, &Question), Read(Warning)});
        FTab->FList->setCurrentRow(RowOf("Bravo"));
        WaitAnswered(Answers, 2);
    }
    EXPECT_TRUE(Question.startsWith("Save the changes to \"new item\"?"));
    EXPECT_EQ(Warning, "Give the object type a name.");
    EXPECT_EQ(FTab->FCur.Name, "Alpha");
    EXPECT_EQ(FTab->FList->currentRow(), RowOf("Alpha"));
    FTab->FEdName->setText("Alpha edited");
    {
        TModalAnswers Answers({MsgButton(QMessageBox::No)});
        FTab->FList->setCurrentRow(RowOf("Bravo"));
        WaitAnswered(Answers, 1);
    }
    EXPECT_EQ(FTab->FCur.Name, "Bravo");
    TLibItem Stored;
    ASSERT_TRUE(FCenter->LibItem(FTab->FItems.at(RowOf("Alpha")).Id, Stored));
    EXPECT_EQ(Stored.Name, "Alpha");

    // Yes saves: a new library version, and the clicked type is loaded.
    FTab->FEdName->setText("Bravo two");
    const qint64 Before = FCenter->LibraryVersion();
    {
        TModalAnswers Answers({MsgButton(QMessageBox::Yes)});
        FTab->FList->setCurrentRow(RowOf("Alpha"));
        WaitAnswered(Answers, 1);
    }
    EXPECT_EQ(FCenter->LibraryVersion(), Before + 1);
    EXPECT_EQ(FTab->FCur.Name, "Alpha");
    EXPECT_GE(RowOf("Bravo two"), 0);
    EXPECT_EQ(FTab->FVersion, Before + 1);
}

TEST_F(ObjLibraryTab, PropertyRowsAndLetterCase)
{
    TLibItem It = Saved("Radar", "Sensors", {{"Band", "X"}});
    // Stored with the symbol id in other letters than the catalogue's: shown and not dirty.
    Db().Prepare("UPDATE ObjLibrary SET SymbolId = 'TANK' WHERE Id = :I").Bind(":I", It.Id).Run();
    MakeTab();
    FTab->FList->setCurrentRow(RowOf("Radar"));
    ASSERT_EQ(FTab->FCur.Name, "Radar");
    EXPECT_GE(FTab->FCmbSym->currentIndex(), 0);
    EXPECT_FALSE(FTab->IsDirty());
    EXPECT_FALSE(FTab->FEdSidc->text().isEmpty());

    // A row of blanks does not count; a row with only a value fails the save.
    FTab->AddFieldClick();
    QApplication::processEvents();
    FTab->FGrid->EndEditing();
    FTab->FGrid->SetCell(1, 0, "  ");
    FTab->FGrid->SetCell(1, 1, "  ");
    EXPECT_FALSE(FTab->IsDirty());
    FTab->FGrid->SetCell(1, 1, "9 GHz");
    EXPECT_TRUE(FTab->IsDirty());
    QString Warning;
    {
        TModalAnswers Answers({Read(Warning)});
        EXPECT_FALSE(FTab->SaveCurrent());
        WaitAnswered(Answers, 1);
    }
    EXPECT_EQ(Warning, "A property has a value but no name. Give it a name or remove it.");
    FTab->FGrid->setCurrentCell(1, 0);
    FTab->RemoveFieldClick();
    EXPECT_EQ(FTab->FGrid->rowCount(), 1);
    EXPECT_FALSE(FTab->IsDirty());
    // Removing the last property leaves one empty row.
    FTab->RemoveFieldClick();
    EXPECT_EQ(FTab->FGrid->rowCount(), 1);
    EXPECT_TRUE(FTab->IsDirty());
    FTab->DiscardEdits();

    // Letter case of the name or of a value counts.
    FTab->FEdName->setText("radar");
    EXPECT_TRUE(FTab->IsDirty());
    FTab->FEdName->setText("Radar");
    FTab->FGrid->SetCell(0, 1, "x");
    EXPECT_TRUE(FTab->IsDirty());
    FTab->FGrid->SetCell(0, 1, "X");
    EXPECT_FALSE(FTab->IsDirty());

    // A symbol the catalogue lacks: no row, no SIDC, the note.
    TLibItem Odd = Saved("Odd", "Sensors", {}, "no_such_symbol");
    FTab->Reload();
    FTab->FList->setCurrentRow(RowOf("Odd"));
    EXPECT_EQ(FTab->FCmbSym->currentIndex(), -1);
    EXPECT_TRUE(FTab->FEdSidc->text().isEmpty());
    EXPECT_EQ(FTab->FLblNote->text(), "(symbol not known to this Kelvor)");
    EXPECT_FALSE(FTab->FLblNote->isHidden());
    EXPECT_EQ(FTab->EditedItem().SymbolId, "no_such_symbol");
}

TEST_F(ObjLibraryTab, RemoveRestoreSearchAndAReceivedLibrary)
{
    Saved("Kilo", "Zz", {{"Freq", "145.500 MHz"}});
    Saved("Lima", "Zz");
    Saved("Mike", "Zz");
    MakeTab();
    const int All = int(FCenter->LibItems(false).size());
    EXPECT_EQ(FTab->FLblCount->text(), CountText(All, "item", "items"));

    // A search matching only a property value.
    FTab->FEdSearch->setText("145.5");
    ASSERT_EQ(FTab->FItems.size(), 1);
    EXPECT_EQ(FTab->FItems.first().Name, "Kilo");
    EXPECT_EQ(FTab->FLblCount->text(), QString("1 of %1").arg(All));
    FTab->FEdSearch->clear();

    // Remove without "Show removed": the type now at the same position is shown.
    FTab->FList->setCurrentRow(RowOf("Lima"));
    const int At = FTab->FList->currentRow();
    QString Question;
    {
        TModalAnswers Answers({Yes(&Question)});
        FTab->RemoveClick();
        WaitAnswered(Answers, 1);
    }
    EXPECT_EQ(Question, "Remove \"Lima\" from the Object Library?\n\nObjects already placed from it keep working. "
                        "The other stations follow when the library is sent to them.");
    EXPECT_EQ(RowOf("Lima"), -1);
    EXPECT_EQ(FTab->FCur.Name, FTab->FItems.at(At).Name);
    EXPECT_EQ(FTab->FList->currentRow(), At);

    // With "Show removed": the type stays listed as removed, read-only, and can be restored.
    FTab->FChkRemoved->click();
    FTab->FList->setCurrentRow(RowOf("Mike"));
    {
        TModalAnswers Answers({Yes()});
        FTab->RemoveClick();
        WaitAnswered(Answers, 1);
    }
    ASSERT_GE(RowOf("Mike"), 0);
    EXPECT_TRUE(FTab->FCur.Deleted);
    EXPECT_EQ(FTab->FCur.Name, "Mike");
    EXPECT_EQ(FTab->FBtnRemove->text(), "Restore");
    EXPECT_TRUE(FTab->FEdName->isReadOnly());
    EXPECT_EQ(Base(FTab->FEdName), ToQColor(UiColors.Panel).name());
    FTab->RemoveClick();
    EXPECT_FALSE(FTab->FCur.Deleted);
    EXPECT_EQ(FTab->FBtnRemove->text(), "Remove");

    // A library received while a type is edited: the edit stays, version and list follow.
    FTab->FList->setCurrentRow(RowOf("Kilo"));
    FTab->FEdName->setText("Kilo edited");
    QList<TLibItem> Theirs = FCenter->LibItems(true);
    TLibItem Extra;
    Extra.Id = "feedfeedfeedfeedfeedfeedfeedfeed";
    Extra.Name = "November";
    Extra.Category = "Zz";
    Extra.SymbolId = "tank";
    Theirs.append(Extra);
    FCenter->ReplaceLibrary(Theirs, FCenter->LibraryVersion() + 5, true);
    FTab->Reload();  // as the window does on the centre's change
    EXPECT_EQ(FTab->FEdName->text(), "Kilo edited");
    EXPECT_TRUE(FTab->IsDirty());
    EXPECT_EQ(FTab->FVersion, FCenter->LibraryVersion());
    EXPECT_GE(RowOf("November"), 0);
    // A clean type that vanished is dropped at the next reload.
    FTab->DiscardEdits();
    QList<TLibItem> Without;
    for (const TLibItem &It : FCenter->LibItems(true))
        if (It.Name != "Kilo")
            Without.append(It);
    FCenter->ReplaceLibrary(Without, FCenter->LibraryVersion() + 1, true);
    FTab->Reload();
    EXPECT_FALSE(FTab->FHasCur);
}

TEST_F(ObjLibraryTab, LibraryActionsAskTheRightThingsInOrder)
{
    MakeTab();
    const qint64 Version = FCenter->LibraryVersion();

    // Export to an encrypted file: 7 characters are refused by the prompt before any file
    // dialog; the proposed name carries the version.
    QString Short, Title, Info;
    TFileSeen Seen;
    const QString File = Path("lib.klib");
    {
        TModalAnswers Answers({Type("1234567", "1234567", &Title), Read(Short), Type("12345678", "12345678"),
                          ChooseFile(File, &Seen), Read(Info)});
        FTab->ExportClick(0);
        WaitAnswered(Answers, 5);
    }
    EXPECT_EQ(Title, "Export Object Library - passphrase");
    EXPECT_EQ(Short, "The passphrase must be at least 8 characters.");
    EXPECT_EQ(Seen.Title, "Export Object Library");
    EXPECT_EQ(Seen.Proposed, QString("Kelvor Object Library v%1.klib").arg(Version));
    EXPECT_EQ(Seen.Filters, QStringList{"Kelvor Object Library (*.klib)"});
    EXPECT_TRUE(Info.startsWith(QString("Object Library version %1 exported: ").arg(Version))) << Info.toStdString();
    EXPECT_TRUE(Info.endsWith("\n\n" + File)) << Info.toStdString();
    EXPECT_EQ(FTab->FBusy, 0);
    {
        TModalAnswers Answers({ChooseFile(QString(), &Seen)});
        FTab->ExportClick(1);
        WaitAnswered(Answers, 1);
    }
    EXPECT_EQ(Seen.Proposed, QString("Kelvor Object Library v%1.gpkg").arg(Version));

    // Import with a wrong passphrase: the first line, an empty line and the reason capitalised;
    // nothing changes.
    QString Warning;
    {
        TModalAnswers Answers({ChooseFile(File, &Seen), Type("wrong pass"), Read(Warning)});
        FTab->ImportClick(0);
        WaitAnswered(Answers, 3);
    }
    EXPECT_EQ(Seen.Title, "Import Object Library");
    EXPECT_EQ(Warning, "The Object Library was not imported.\n\nThe passphrase is wrong, or the file is damaged.");
    EXPECT_EQ(FCenter->LibraryVersion(), Version);

    // An import while the editor holds edits asks first; Cancel ends it before the file dialog.
    FTab->FEdName->setText("edited");
    {
        TModalAnswers Answers({MsgButton(QMessageBox::Cancel)});
        FTab->ImportClick(0);
        WaitAnswered(Answers, 1);
    }
    QTest::qWait(50);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(FTab->FEdName->text(), "edited");
    FTab->DiscardEdits();

    // The right passphrase: imported, a new version here.
    {
        TModalAnswers Answers({ChooseFile(File), Type("12345678"), Read(Info)});
        FTab->ImportClick(0);
        WaitAnswered(Answers, 3);
    }
    EXPECT_TRUE(Info.startsWith("Object Library imported: ")) << Info.toStdString();
    EXPECT_TRUE(Info.contains(QString("It is now version %1 on this station.").arg(FCenter->LibraryVersion())));
    EXPECT_TRUE(Info.contains("\n\nUse \"Send to all stations\" to give it to the other stations."));
    EXPECT_EQ(FTab->FVersion, FCenter->LibraryVersion());

    // The Import and Export buttons open their menus with the tab counted busy (no lock under
    // them); a chosen item runs its action, here the GeoPackage export whose dialog is cancelled.
    QStringList MenuItems;
    bool BusyInMenu = false, BusyInDialog = false;
    FTab->FMenuHook = [&](QMenu *AMenu, const QPoint &) {
        MenuItems.clear();
        for (QAction *A : AMenu->actions())
            MenuItems << A->text();
        BusyInMenu = FTab->InDialog();
        return 1;
    };
    {
        TModalAnswers Answers({[&](QDialog *ABox) {
            BusyInDialog = FTab->InDialog();
            ChooseFile(QString(), &Seen)(ABox);
        }});
        FTab->FBtnExport->click();
        WaitAnswered(Answers, 1);
    }
    EXPECT_EQ(MenuItems, QStringList({"Encrypted file (.klib)...", "GeoPackage (.gpkg)..."}));
    EXPECT_TRUE(BusyInMenu);
    EXPECT_TRUE(BusyInDialog);
    EXPECT_EQ(Seen.Title, "Export Object Library to GeoPackage");
    EXPECT_FALSE(FTab->InDialog());

    // Send: the leave question first, then the event with the tab as sender.
    QObject *Sender = nullptr;
    FTab->OnSendLibrary = [&Sender](QObject *ASender) { Sender = ASender; };
    FTab->FBtnSend->click();
    EXPECT_EQ(Sender, FTab.data());
}

TEST_F(ObjLibraryTab, MissionActions)
{
    MakeTab();
    // New: the name prompt starts with the default name; the new mission becomes active.
    QString Start;
    {
        TModalAnswers Answers({[&Start](QDialog *ABox) {
            Start = ABox->findChild<QLineEdit *>("edtFirst")->text();
            Type("  Op: North/South.  ")(ABox);
        }});
        FTab->MissionNewClick();
        WaitAnswered(Answers, 1);
    }
    EXPECT_EQ(Start, "Exercise name");
    EXPECT_EQ(FCenter->ActiveMission().Name, "Op: North/South.");
    EXPECT_EQ(FTab->FCmbMission->currentText(), "Op: North/South.");

    // Renaming to the same name does nothing; a change of letter case renames.
    const QString Id = FCenter->ActiveMission().Id;
    const int Changes = FChanged;
    {
        TModalAnswers Answers({Type("Op: North/South.")});
        FTab->MissionRenameClick();
        WaitAnswered(Answers, 1);
    }
    EXPECT_EQ(FChanged, Changes);
    {
        TModalAnswers Answers({Type("OP: north/south.")});
        FTab->MissionRenameClick();
        WaitAnswered(Answers, 1);
    }
    EXPECT_EQ(FCenter->ActiveMission().Name, "OP: north/south.");

    // Export objects: the safe file name; then an import with a skipped row.
    FCenter->CreateDraft("sym-tank", 52.1, 5.1);
    FCenter->CreateDraft("sym-tank", 52.2, 5.2);
    TFileSeen Seen;
    QString Info;
    const QString File = Path("mission.gpkg");
    {
        TModalAnswers Answers({ChooseFile(File, &Seen), Read(Info)});
        FTab->MissionExportClick();
        WaitAnswered(Answers, 2);
    }
    EXPECT_EQ(Seen.Proposed, "OP_ north_south objects.gpkg");
    EXPECT_EQ(Info, "Mission \"OP: north/south.\": 2 objects exported.\n\n" + File);
    {
        TSqlDb Gpkg;
        Gpkg.Open(File);
        Gpkg.Exec("UPDATE mission_objects SET obj_id = NULL");  // new objects, not updates of ours
        Gpkg.Exec("UPDATE mission_objects SET symbol_id = 'no_such', sidc = '' WHERE fid = 2");
    }
    {
        TModalAnswers Answers({ChooseFile(File, &Seen), Read(Info)});
        FTab->MissionImportClick();
        WaitAnswered(Answers, 2);
    }
    EXPECT_EQ(Seen.Title, "Import objects into mission \"OP: north/south.\"");
    EXPECT_EQ(Info, "1 object imported as drafts in mission \"OP: north/south.\".\n\nDrafts stay on this station "
                    "until they are distributed from the Map.\n\n1 row(s) were skipped (no point, unknown symbol, or "
                    "not ours to change).");

    // Delete a mission with one object: singular, and the combo shows the mission now active.
    const TMission One = FCenter->NewMission("Solo");
    FCenter->CreateDraft("sym-tank", 52.3, 5.3);
    FTab->Reload();
    EXPECT_EQ(FTab->FCmbMission->currentText(), "Solo");
    QString Question;
    {
        TModalAnswers Answers({Yes(&Question)});
        FTab->MissionDeleteClick();
        WaitAnswered(Answers, 1);
    }
    EXPECT_TRUE(Question.startsWith("Delete mission \"Solo\" and its 1 object on this station?\n\n"))
        << Question.toStdString();
    TMission Gone;
    EXPECT_FALSE(FCenter->GetMission(One.Id, Gone));
    EXPECT_EQ(FTab->FCmbMission->currentText(), FCenter->ActiveMission().Name);
    // The combo switches the active mission.
    FTab->FCmbMission->setCurrentIndex(FTab->FCmbMission->findText("OP: north/south."));
    EXPECT_EQ(FCenter->ActiveMission().Id, Id);
}

// Every station makes a mission "Exercise name" of its own, and received objects bring the
// sender's mission of that name along: the list tells such missions apart by where they came
// from, then by when they were made here; other stations' texts arrive on one line.
TEST_F(ObjLibraryTab, MissionsOfOneNameAreToldApartInTheList)
{
    const QString Anna = "a0000000000000000000000000000000", Bert = "b0000000000000000000000000000000",
                  Carl = "c0000000000000000000000000000000", Dora = "d0000000000000000000000000000000";
    const auto Receive = [this](const QString &AFrom, const QString &AName, const QString &AMission,
                                const QString &AMissionName) {
        ReceiveNewTank(*FCenter, AFrom, AName, AMission, AMissionName);
    };
    const QString Own = FCenter->ActiveMission().Id;
    const QString Older = FCenter->NewMission("Exercise name").Id;
    FCenter->SetActiveMission(Own);
    Receive(Anna, "Anna", "anna-m", "Exercise name");
    Receive(Carl, "Carl", "anna-m", "Exercise name");  // a second station's object in Anna's mission
    Receive(Carl, "Carl", Own, "Exercise name");       // and one in this station's
    Receive(Bert, "Bert\n<b>", "bert-m", "Exercise name");
    Receive(Dora, "Dora", "dora-m", "Night\u2028ops");
    // The times the missions were made here, in a fixed order.
    const QStringList Order{Older, Own, "anna-m", "bert-m", "dora-m"};
    for (int I = 0; I < Order.size(); ++I)
        Db().Prepare("UPDATE ObjMissions SET CreatedUtc = :C WHERE Id = :I")
            .Bind(":C", QString("2020-03-0%1T08:00:00.000Z").arg(I + 1))
            .Bind(":I", Order.at(I))
            .Run();

    MakeTab(1100, 700);
    QStringList Rows;
    for (int I = 0; I < FTab->FCmbMission->count(); ++I)
        Rows << FTab->FCmbMission->itemText(I);
    const QString Dot = " \u00B7 ";
    const QString Here = "Exercise name" + Dot + "this station" + Dot;
    EXPECT_EQ(Rows, QStringList({Here + IsoUtcToLocalText("2020-03-01T08:00:00.000Z"),
                                 Here + IsoUtcToLocalText("2020-03-02T08:00:00.000Z"),
                                 "Exercise name" + Dot + "from Anna", "Exercise name" + Dot + "from Bert <b>",
                                 "Night ops"}));
    EXPECT_EQ(FTab->FCmbMission->currentIndex(), 1);
    const QFontMetrics Fm(FTab->font());

    // The closed box shows whichever caption is chosen whole where the row has room for it, wider
    // than the 240 that plain names get; a form too narrow for it gives the box what room there is.
    const auto EditRoom = [this] {
        QStyleOptionComboBox O;
        O.initFrom(FTab->FCmbMission);
        return FTab->FCmbMission->style()
                   ->subControlRect(QStyle::CC_ComboBox, &O, QStyle::SC_ComboBoxEditField, FTab->FCmbMission)
                   .width() -
               6 - 4;
    };
    for (const int W : {1920, 1100, 1024}) {
        FHost->resize(W, 700);
        QTest::qWait(10);
        for (const QString &R : Rows)
            EXPECT_GE(EditRoom(), Fm.horizontalAdvance(R)) << W << ": " << R.toStdString();
        EXPECT_GT(FTab->FCmbMission->width(), 240) << W;
        EXPECT_EQ(FTab->FBtnMisNew->geometry().left(), FTab->FCmbMission->geometry().right() + 1 + 8) << W;
        EXPECT_LE(FTab->FBtnMisImport->geometry().right(), W - 20) << W;
    }
    FHost->resize(800, 700);
    QTest::qWait(10);
    EXPECT_EQ(FTab->FCmbMission->width(), 800 - 640);
    FHost->resize(1100, 700);
    QTest::qWait(10);

    // The drop-down list is wide enough for every caption.
    FTab->FCmbMission->showPopup();
    QTest::qWait(20);
    for (const QString &R : Rows)
        EXPECT_GE(FTab->FCmbMission->view()->viewport()->width(), Fm.horizontalAdvance(R) + 10) << R.toStdString();
    FTab->FCmbMission->hidePopup();

    // Choosing Anna's mission makes it the active one; the list shows it chosen.
    FTab->FCmbMission->setCurrentIndex(2);
    EXPECT_EQ(FCenter->ActiveMission().Id, "anna-m");
    EXPECT_EQ(FTab->FCmbMission->currentText(), "Exercise name" + Dot + "from Anna");
    // Renamed, it stands alone again and shows its plain name.
    ASSERT_TRUE(FCenter->RenameMission("anna-m", "Anna's exercise"));
    FTab->Reload();
    EXPECT_EQ(FTab->FCmbMission->currentText(), "Anna's exercise");
}

TEST_F(ObjLibraryTab, LayoutAtSizesAndDensities)
{
    // Below 340 + 488 the editor gives way first: Revert and Save on a second row, the preview
    // down to 72 wide, the fields at 140; the list keeps the rest, down to 180.
    MakeTab(760, 500);
    EXPECT_EQ(FTab->FLeft->width(), 340);
    EXPECT_EQ(FTab->FBtnSave->y(), 12 + 28 + 8);
    EXPECT_EQ(FTab->FBtnSave->geometry().right(), FTab->FRight->width() - 20 - 1);
    EXPECT_EQ(FTab->FEdName->y(), 56 + 36);
    FHost->resize(600, 500);
    QTest::qWait(10);
    EXPECT_EQ(FTab->FLeft->width(), 600 - 392);
    EXPECT_EQ(FTab->FPreview->width(), 72);
    EXPECT_EQ(FTab->FEdName->width(), 140);
    FHost->resize(400, 500);
    QTest::qWait(10);
    EXPECT_EQ(FTab->FLeft->width(), 180);
    EXPECT_EQ(FTab->FEdName->width(), 140);
    // The width the tab has in a 1024-pixel main window: the list as wide as the editor allows,
    // every control of the editor whole and apart, the mission buttons on a row of their own
    // below the combo.
    FHost->resize(680, 560);
    QTest::qWait(10);
    EXPECT_EQ(FTab->FLeft->width(), 680 - 392);
    const QList<QWidget *> Editor{FTab->FBtnNew,    FTab->FBtnDup,     FTab->FBtnRemove,   FTab->FBtnRevert,
                                  FTab->FBtnSave,   FTab->FEdName,     FTab->FCmbCat,      FTab->FCmbSym,
                                  FTab->FCmbAff,    FTab->FEdSidc,     FTab->FPreview,     FTab->FLblProps,
                                  FTab->FBtnAddField, FTab->FBtnDelField, FTab->FGrid};
    for (QWidget *W : Editor) {
        EXPECT_LE(W->geometry().right(), FTab->FRight->width() - 20) << W->objectName().toStdString();
        for (QWidget *Other : Editor)
            EXPECT_TRUE(W == Other || !W->geometry().intersects(Other->geometry()))
                << W->objectName().toStdString() << " over " << Other->objectName().toStdString();
    }
    EXPECT_EQ(FTab->FBottom->height(), 130);
    EXPECT_EQ(FTab->FCmbMission->geometry(), QRect(92, 52, 680 - 112, 24));
    EXPECT_EQ(FTab->FBtnMisNew->geometry(), QRect(92, 88, 72, 28));
    EXPECT_LE(FTab->FBtnMisImport->geometry().right(), 680 - 20);
    EXPECT_EQ(FTab->FRight->height(), 560 - 64 - 130);
    // From 752 on, the combo and the buttons share one row again.
    FHost->resize(752, 560);
    QTest::qWait(10);
    EXPECT_EQ(FTab->FBottom->height(), 92);
    EXPECT_EQ(FTab->FBtnMisNew->y(), 50);
    EXPECT_EQ(FTab->FBtnMisImport->geometry().right(), 752 - 20 - 1);
    FHost->resize(1400, 700);
    QTest::qWait(10);
    EXPECT_EQ(FTab->FLeft->width(), 340);
    EXPECT_EQ(FTab->FTop->height(), 64);
    EXPECT_EQ(FTab->FBottom->height(), 92);
    EXPECT_EQ(FTab->FBtnSave->x(), FTab->FRight->width() - 104);
    EXPECT_EQ(FTab->FEdName->width(), FTab->FRight->width() - 312);
    EXPECT_EQ(FTab->FCmbMission->width(), 240);
    EXPECT_EQ(FTab->FCmbSym->RowHeight(), 26);
    EXPECT_EQ(FTab->FEdSidc->palette().color(QPalette::Base).name(), ToQColor(UiColors.Panel).name());

    // The pill starts 14 right of the title and grows with the version's digits.
    FTab->FVersion = 7;
    const QRect Small = FTab->PillRect();
    FTab->FVersion = 7777777;
    const QRect Big = FTab->PillRect();
    EXPECT_EQ(Small.left(), Big.left());
    EXPECT_GT(Big.width(), Small.width());

    // At 144 dots per inch every size is 1.5 times as large.
    ScaleFormForPPI(FTab, 144);
    FHost->resize(1400, 900);
    QTest::qWait(10);
    FTab->LayoutPass();
    EXPECT_EQ(FTab->FTop->height(), 96);
    EXPECT_EQ(FTab->FBottom->height(), 138);
    EXPECT_EQ(FTab->FLeft->width(), 510);
    EXPECT_EQ(FTab->FEdSearch->geometry(), QRect(18, 18, 510 - 36, 36));
    EXPECT_EQ(FTab->FCmbSym->RowHeight(), 39);
    EXPECT_EQ(FTab->FList->item(0)->sizeHint().height(), 72);
}

// Pictures of the tab (office and read-only, two colour schemes) and of both dialogs.
TEST_F(ObjLibraryTab, Screenshots)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("KELVOR_SCREENSHOT_DIR")) << "no picture folder (scripts/screenshots)";
    Saved("Recon team <b>", "Units", {{"Callsign", "R1"}, {"Frequency", "145.500 MHz"}});
    MakeTab(1100, 700);
    FTab->FList->setCurrentRow(RowOf("Recon team <b>"));
    const struct
    {
        TColor Back, Text, Muted, Accent;
        bool Mono;
        const char *Name;
    } Schemes[] = {{RgbColor(12, 12, 12), RgbColor(51, 255, 51), RgbColor(30, 150, 30), RgbColor(51, 255, 51), true,
                    "green"},
                   {RgbColor(245, 246, 248), RgbColor(30, 30, 30), RgbColor(110, 110, 110), RgbColor(0, 120, 212),
                    false, "light"}};
    for (const auto &S : Schemes) {
        SetUiPalette(S.Back, S.Text, S.Muted, S.Back, S.Back, S.Back, S.Back, S.Accent, S.Mono);
        SetDialogPalette(S.Back, S.Text, S.Muted, Luminance(S.Back) < 128);
        FTab->ApplyTheme();
        Screenshot(FHost, QString("objlib-office-%1.png").arg(S.Name));
        BecomeStation("alpha 2", "fedcba9876543210fedcba9876543210");
        FTab->Reload();
        FTab->ApplyTheme();
        Screenshot(FHost, QString("objlib-readonly-%1.png").arg(S.Name));
        BecomeStation("hq_office", OfficeGuid);
        FTab->Reload();
        TAudienceDlg Dlg(nullptr, "Send \"Recon team\" to",
                         {{"Everyone", "Everyone", {"a", "b", "c"}}, {"Network: North", "North", {"a"}},
                          {"#Recon", "#Recon", {}}},
                         {{"a", "alpha"}, {"b", "bravo <i>"}, {"c", "0123456789abcdef0123456789abcdef"}});
        Dlg.FLst->setCurrentRow(3);
        Dlg.FClb->item(1)->setCheckState(Qt::Checked);
        Dlg.show();
        Screenshot(&Dlg, QString("audience-%1.png").arg(S.Name));
        TModalAnswers Answers({[&S](QDialog *ABox) {
            ABox->findChild<QLineEdit *>("edtFirst")->setText("secret");
            Screenshot(ABox, QString("passphrase-%1.png").arg(S.Name));
            ABox->done(mrCancel);
        }});
        QString Pass;
        AskPassphrase(nullptr, "Export Object Library - passphrase",
                      "Choose a passphrase for the file (at least 8 characters). It is needed to import the library "
                      "again and is not stored anywhere: without it the file cannot be opened.",
                      "Passphrase", "Repeat passphrase", true, 8, Pass);
    }
}
