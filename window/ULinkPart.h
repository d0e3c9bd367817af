#pragma once
// The companion link's part of the main window: View > "Sonvaro link...", the link's approval
// question and the DF question on screen (only when the window may ask: not while closing,
// locked, behind another modal window or the other question; the window comes forward first),
// "Forward to..." on a text of the Speech to text chat, and dragging such a text onto a group or
// a station (the station list, the group list or the chat list), confirmed once the drop has
// returned. Targets and sending are the link bridge's. Both questions come up by
// themselves, so they take no key typed at that moment; the approval question closes when its
// program disconnects. Main thread only.

#include "link/ULinkRules.h"
#include "net/UChatTypes.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <functional>

class QAction;
class QMimeData;
class QWidget;
class TAppMsgForm;
class TWindowHost;

// The drag's own data type, so no other drop target (the chat pane's file drop) takes it.
extern const char LinkRowMimeType[];

class TLinkPart : public QObject
{
public:
    explicit TLinkPart(TWindowHost &AHost);

    // The menu item, the questions and the drop targets; once the chat lists exist.
    void Build();
    // Early in closing: the DF question stops, the link's posts are no longer taken, the link
    // shuts down and writes no more to the log.
    void Close();

    bool LinkCanAsk();
    void miKelvorLinkClick();
    void miMsgForwardClick();

    // Dragging a text of the Speech to text chat.
    void LinkRowMouseDown(Qt::MouseButton AButton, const QPoint &APos);
    // While armed, from the message list's mouse move: true when a drag began.
    bool StartLinkDrag(const QPoint &APos, Qt::MouseButtons AButtons);
    // The allowed target under APos of AList's viewport; false for none.
    bool LinkDropTargetAt(QWidget *AList, const QPoint &APos, TLinkTarget &ATarget) const;
    void ConfirmLinkDrop(const TChatMessageRow &ARow, const TLinkTarget &ATarget);

    QAction *LinkItem() const { return miKelvorLink; }
    bool LinkDragArmed() const { return FLinkDragArmed; }
    int LinkDragTargetCount() const { return FLinkDragTargets.size(); }
    // Runs the drag with the data; the default is QDrag. Tests replace it.
    void SetRunDrag(std::function<void(QMimeData *AData)> ARunDrag) { FRunDrag = std::move(ARunDrag); }

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    QWidget *DropList(QObject *AViewport) const;
    // The approval question waits for its turn, then comes up; withdrawn, it goes either way.
    void AskLinkApproval(const QString &AQuestion);
    void ShowLinkApproval(const QString &AQuestion);
    void WithdrawLinkAsk();
    TWindowHost &FHost;
    int FLinkAskWaiting = 0;  // the approval question while it waits for its turn
    QPointer<TAppMsgForm> FLinkAsk;  // the approval question while it is on screen
    QAction *miKelvorLink = nullptr;
    bool FLinkDragArmed = false;
    QPoint FLinkDragStart;
    TChatMessageRow FLinkDragRow;
    QList<TLinkTarget> FLinkDragTargets;
    std::function<void(QMimeData *AData)> FRunDrag;
};
