#pragma once
// Station lists that reach this station from others: the addresses of a list are merged into
// the engine's remote stations and saved with them; a station-list file received in a chat is
// recognised, and imported when the operator agrees.

#include "net/UChatTypes.h"

#include <QString>
#include <QStringList>

#include <functional>

class TChatEngine;
struct TPeerInfo;

// Appends the addresses the engine's list does not hold yet (as the engine judges them),
// applies the list and, when ASave, stores it. Logs "<label>: nothing new." or the count.
// The number added.
int MergeStationAddresses(TChatEngine &AEngine, const QStringList &AAddresses, const QString &ALabel, bool ASave,
                          const TStatusEvent &ALog);

// True when the received file is a station list (at most 5 MiB, UTF-8, the list's comment after
// the XML declaration). A file that cannot be read is logged; other files are not.
bool IsStationListFile(const QString &APath, const QString &ASender, const TStatusEvent &ALog);

// Imports a received station-list file: true when it is one, with the summary for the chat.
bool ImportStationList(TChatEngine &AEngine, const QString &APath, const QString &ASender, bool ASave,
                       QString &AMessage, const TStatusEvent &ALog);

// A STATIONS list another station sent. It is merged only when the sender holds the admin role
// here: its name in the station table is an admin's and the operator confirmed it
// (AIsConfirmedAdmin); anything else is logged and dropped. Entries that are not a dotted IPv4
// address are dropped, so that no station makes this one resolve names it chose.
// The number added.
int ReceiveStationList(TChatEngine &AEngine, const std::function<bool(const TPeerInfo &)> &AIsConfirmedAdmin,
                       const QString &AFromGuid, const QString &AFromName, const QStringList &AAddresses,
                       bool ASave, const TStatusEvent &ALog);
