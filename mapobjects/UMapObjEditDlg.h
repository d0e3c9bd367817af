#pragma once
// TMapObjEditForm, the object window, in three modes: "Object properties" (change an object this
// station may change), "Object" (read only) and "Propose a change" (another station's object:
// the differences become a change proposal, optionally with a new position picked on the map).
// Built in code at 96 dpi and scaled once. Every text of another station (name, remarks,
// properties, owner, audience) is shown as plain text. Main thread only.

#include "ui/UMsgDlg.h"  // TEllipsisLabel
#include "mapobjects/UMapObjRecords.h"

#include <QDialog>
#include <QLabel>
#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPainter;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class TMapObjectCenter;
class TPaintBox;

enum TObjEditMode : int { oemEdit, oemReadOnly, oemPropose };

// A plain-text label at (X, Y), AW wide and 17 high, with an end ellipsis; muted when asked
// (ApplyDialogPalette colours it).
QLabel *AddDialogLabel(QWidget *AOwner, int AX, int AY, int AW, const QString &AText, bool AMuted);
// Caps a memo at AMax characters, as an edit's maximum length does.
void LimitMemoLength(QPlainTextEdit *AMemo, int AMax);

class TMapObjEditForm : public QDialog
{
public:
    TMapObjEditForm(QWidget *AOwner, TMapObjectCenter *ACenter, const TMapObj &AObj, TObjEditMode AMode,
                    bool AHasNewPos, double ANewLat, double ANewLon);

    // The window's values into an object (edit mode, after OK).
    void ReadInto(TMapObj &AObj);
    // The proposal built on "Send proposal".
    const TObjProposal &Proposal() const { return FProposal; }

    TMilAffiliation ChosenAffiliation() const;
    TMilEchelon ChosenEchelon() const;
    QString RemarksText() const;
    void LoadFieldGrid(const TObjFields &AFields);
    bool ReadFieldGrid(TObjFields &AFields);
    int MissingLibFieldCount() const;
    void UpdateLibNotice();
    void AddFieldClick();
    void RemoveFieldClick();
    void UpdateFromLibraryClick();
    void OkClick();
    bool BuildProposal();
    void PreviewPaint(QPainter &APainter, int AW, int AH);

    TMapObjectCenter *FCenter = nullptr;
    TObjEditMode FMode = oemEdit;
    TMapObj FObj;
    TLibItem FLib;
    bool FHasLib = false;
    bool FLibUpdated = false;
    bool FHasNewPos = false;
    double FNewLat = 0;
    double FNewLon = 0;
    TObjProposal FProposal;
    QLineEdit *FEdtName = nullptr;
    QLabel *FLblType = nullptr;
    QComboBox *FCmbAff = nullptr;
    QComboBox *FCmbEch = nullptr;
    QCheckBox *FChkPlanned = nullptr;
    TPaintBox *FPreview = nullptr;
    QPlainTextEdit *FMemoRemarks = nullptr;
    QTableWidget *FGrid = nullptr;
    QPushButton *FBtnAddField = nullptr;
    QPushButton *FBtnRemoveField = nullptr;
    QPushButton *FBtnUpdate = nullptr;
    QLabel *FLblNotice = nullptr;
    QPlainTextEdit *FMemoNote = nullptr;
    QPushButton *FBtnOk = nullptr;
    QPushButton *FBtnCancel = nullptr;

protected:
    void showEvent(QShowEvent *AEvent) override;

private:
    void EndGridEditing();
    bool FShown = false;
};

// Mode oemReadOnly or oemEdit; true only in edit mode after OK, with ReadInto(AObj) done.
bool ShowObjectDialog(QWidget *AOwner, TMapObjectCenter *ACenter, TMapObj &AObj, bool AReadOnly);
// Mode oemPropose; AProposal is emptied first and on OK receives the built proposal.
bool ShowProposeDialog(QWidget *AOwner, TMapObjectCenter *ACenter, const TMapObj &AObj, bool AHasNewPos,
                       double ANewLat, double ANewLon, TObjProposal &AProposal);
