#pragma once
// Desktop notifications through the desktop's notification service (platform/desktopnotify): a
// title and a text with a tag, clicks reported by tag. At most one notification every 3
// seconds; what arrives in between is gathered into one that counts the messages. Without a
// session bus or without a notification service on it the service stays not ready and shows
// nothing, silently.
//
// Also the main window's use of it: when a received message raises a notification, its wording,
// and what a click on it does.

#include "net/UChatCore.h"  // TTickSource
#include "net/UChatTypes.h"

#include <QString>

#include <functional>

// Called with the tag of the notification the operator clicked, on the main thread.
using TNotifyClickHandler = std::function<void(const QString &ATag)>;

// The service's times; tests shorten them.
struct TNotifyTimings
{
    int GatherMs = 3000;   // notifications are shown at most this often
    int MinWaitMs = 50;    // the gathering timer never waits less than this
};

// (Re)initialises the service: shuts any earlier state down, then connects to the session bus
// and, when the notification service is there (running or startable), becomes ready. ADisplayName
// names the sender of the notifications and stands in for an empty title. AAppId is the name of
// the desktop entry (its file name without ".desktop"), sent as the "desktop-entry" hint so the
// desktop shows the entry's name and icon with each notification. An empty AAppId keeps
// the service not ready. True when ready; nothing is reported otherwise.
bool NotifyInit(const QString &AAppId, const QString &ADisplayName, TNotifyClickHandler AOnClick);
// Shows a notification, from any thread (other threads hand it to the main thread); does
// nothing when the service is not ready.
void NotifyShow(const QString &ATitle, const QString &ABody, const QString &ATag);
// The main-thread half of NotifyShow: shows at once, or gathers while the last notification is
// younger than the gathering time.
void NotifyDeliver(const QString &ATitle, const QString &ABody, const QString &ATag);
// Stops everything: what is gathered is dropped, and clicks on notifications already shown are
// ignored from now on.
void NotifyShutdown();
bool NotifyReady();

// Tests: shorter times and a clock of their own (null: the monotonic clock); set before
// NotifyInit.
void SetNotifyTimings(const TNotifyTimings &ATimings, TTickSource ATick = nullptr);

// The text trimmed, its line breaks turned into blanks, and cut to AMax characters ending in
// "..." when longer.
QString ShortenForToast(const QString &AText, int AMax);

// ---- the main window's use ----

// The title and text of the notification for a message or file received in conversation
// AConvKey. ARoomTitle is the room's title when AConvKey is a room ("broadcast:all" or a
// network), else empty. While locked only "Kelvor" / "New message".
void NewMessageToastTexts(const QString &AConvKey, const TIncomingChatMsg &AMsg, bool ALocked,
                          const QString &ARoomTitle, QString &ATitle, QString &ABody);

// What the main window knows when a message arrives, and what it offers.
struct TNewMessageContext
{
    bool Closing = false;            // the window is closing
    bool Minimised = false;          // minimised (iconic)
    bool Background = false;         // minimised, not visible, or the application is not active
    bool Locked = false;
    bool ShowNotifications = true;   // the setting
    bool NotifyReady = false;        // the service was initialised at start-up
    std::function<bool(const QString &AKey)> IsRoomKey;
    std::function<QString(const QString &AKey)> RoomTitle;
    std::function<void(const QString &ATitle, const QString &AText, bool AAlert)> ShowNotice;
    std::function<void(const QString &AText)> AddLog;
};
// A received message or file, after it was stored and shown: in the background a notification
// (or, with notifications off or not ready and the window minimised, the program's own notice).
void NotifyIncomingMessage(const QString &AConvKey, const TIncomingChatMsg &AMsg,
                           const TNewMessageContext &ACtx);

// What a click on a notification may do, in the main window's terms.
struct TNotifyClickContext
{
    bool Closing = false;
    std::function<void()> RestoreMainWindow;
    std::function<bool()> IsLocked;
    std::function<bool()> LeaveLocalTab;  // the local tab in front (if any) agrees to be left
    std::function<void(const QString &AKey)> OpenConversation;
};
// A click on the notification of conversation AKey: the window comes back; unless locked (or
// the tag is empty, or the local tab in front stays), the conversation opens.
void NotifyClickOpens(const QString &AKey, const TNotifyClickContext &ACtx);
