#pragma once
// TMapObjProposalsForm, "Change proposals": the proposals of one object (or the pending ones of
// every object) with their details and state, and Accept and Reject for a station that may
// decide. Every text of another station is shown as plain text. Main thread only.

#include "mapobjects/UMapObjRecords.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class TMapObjectCenter;

// The centre's proposal calls (list, accept, reject) come with the map-object messages. Until
// TMapObjectCenter offers Proposals, AcceptProposal and RejectProposal, the window reaches them
// through these three hooks: unset, there are no proposals and every decision is refused.
struct TObjProposalCalls
{
    std::function<QList<TObjProposal>(TMapObjectCenter *ACenter, const QString &AObjId)> Proposals;
    std::function<bool(TMapObjectCenter *ACenter, const QString &AId)> Accept;
    std::function<bool(TMapObjectCenter *ACenter, const QString &AId)> Reject;
};
extern TObjProposalCalls ObjProposalCalls;

// The proposals of one object, or all when AObjId is empty: pending first, newest first.
QList<TObjProposal> CenterProposals(TMapObjectCenter *ACenter, const QString &AObjId);
bool CenterAcceptProposal(TMapObjectCenter *ACenter, const QString &AId);
bool CenterRejectProposal(TMapObjectCenter *ACenter, const QString &AId);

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
