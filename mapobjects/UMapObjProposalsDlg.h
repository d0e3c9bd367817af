#pragma once
// TMapObjProposalsForm, "Change proposals": the proposals of one object (or the pending ones of
// every object) with their details and state, and Accept and Reject for a station that may
// decide. Every text of another station is shown as plain text. Main thread only.

#include "mapobjects/UMapObjRecords.h"

#include <QDialog>
#include <QList>
#include <QString>


class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class TMapObjectCenter;


class TMapObjProposalsForm : public QDialog
{
public:
    TMapObjProposalsForm(QWidget *AOwner, TMapObjectCenter *ACenter, const QString &AObjId);

    void Reload(const QString &ASelectId);
    void ShowSelected();
    bool SelectedProposal(TObjProposal &AProposal) const;
    bool CanDecide(const TObjProposal &AProposal) const;
    void AcceptClick() { Decide(true); }
    void RejectClick() { Decide(false); }

    TMapObjectCenter *FCenter = nullptr;
    QString FObjId;
    QList<TObjProposal> FItems;
    QLabel *FLblHeader = nullptr;
    QTreeWidget *FList = nullptr;
    QPlainTextEdit *FDetail = nullptr;
    QLabel *FLblState = nullptr;
    QPushButton *FBtnAccept = nullptr;
    QPushButton *FBtnReject = nullptr;
    QPushButton *FBtnClose = nullptr;

protected:
    void showEvent(QShowEvent *AEvent) override;

private:
    void Decide(bool AAccept);
    bool FShown = false;
};

void ShowProposalsDialog(QWidget *AOwner, TMapObjectCenter *ACenter, const QString &AObjId);
