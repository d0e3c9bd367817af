#pragma once
// Trust on first use of the stations' identity keys (RSAPUBLICBLOB).
//
// The first key a station announces for a GUID is pinned, in memory and in
// trusted_identities.dat; every signature claimed for that GUID is verified against the pinned
// key only. A different key announced later for a pinned GUID does not replace the pin: it is
// kept as the GUID's pending key until the operator accepts it (it becomes the pin) or refuses
// it (it is never reported again). Until then commands and sealed payloads signed with it fail
// verification against the pin, and an announcement signed with it may update the station's
// presence and last-seen time only, never its keys, address or port.
//
// trusted_identities.dat: UTF-8 with a byte-order mark, one line per pinned station: GUID, TAB,
// base64 of the key blob, CR LF. The reader also takes blank lines, surrounding blanks, text
// after a second TAB and a base64 continued on lines without a TAB.
//
// Pending keys and refusals sit beside it in a file of their own (trusted_identities.pending
// for trusted_identities.dat), same text form: "pending" or "refused", TAB, GUID, TAB, base64
// of the key, CR LF. Both files are rewritten whole through a temporary file.
//
// Process-wide state behind one lock; every routine may be called from any thread.

#include <QByteArray>
#include <QList>
#include <QString>

// Results of CheckPeerKey; 0 to 4 are the trust store's long-standing numbers.
enum TPeerKeyCheck : int {
    pkcFirstPinned = 0,  // no key was pinned for the GUID: this one now is
    pkcPinned = 1,       // the pinned key: nothing to do
    pkcChanged = 2,      // another key is pinned: this one is now pending, OldKey is the pin
    pkcRefused = 3,      // the operator refused this key for the GUID
    pkcInvalid = 4,      // empty GUID or key, or a GUID that cannot be stored as written
    pkcPending = 5,      // already the pending key of the GUID: reported before, stay silent
};

struct TPendingKeyChange
{
    QString Guid;
    QByteArray OldKey;  // the pinned key
    QByteArray NewKey;  // the key waiting for the operator
};

// Empties the store, remembers APath (empty: nothing is saved) and reads the trust file and
// its pending file when they exist. Unreadable entries are skipped.
void LoadTrustStore(const QString &APath);

// Rewrites the trust file from the pinned keys when a path is set; write errors are ignored
// (the pins then live in memory for this run).
void SaveTrustStore();

// Returns once every pin made so far is in the trust file (or its write failed). A new pin is
// written by a thread of its own, shortly after CheckPeerKey returns; pins that come while a
// write is under way are written together by the next one.
void FlushTrustStore();

// Sorts a key announced for AGuid into the results above. AOldKey is empty except for
// pkcChanged. pkcFirstPinned has the trust file rewritten (soon, see FlushTrustStore),
// pkcChanged the pending file (a new different key replaces an earlier pending one and is
// reported again).
TPeerKeyCheck CheckPeerKey(const QString &AGuid, const QByteArray &AKey, QByteArray &AOldKey);

// The operator accepts the pending key ANewKey of AGuid: it becomes the pin and the pending
// entry goes. False, changing nothing, when ANewKey is not the GUID's pending key.
bool AcceptKeyChange(const QString &AGuid, const QByteArray &ANewKey);

// The operator refuses ANewKey for AGuid: the refusal is stored and survives a restart, a
// pending entry for that key goes, and a non-empty AOldKey is pinned (again).
void RefuseKeyChange(const QString &AGuid, const QByteArray &AOldKey, const QByteArray &ANewKey);

bool TryGetPinnedKey(const QString &AGuid, QByteArray &AKey);
bool TryGetPendingKey(const QString &AGuid, QByteArray &AKey);

// Every key change still waiting for the operator, so a window can offer them after a restart.
QList<TPendingKeyChange> PendingKeyChanges();

// The side file that belongs to a trust file path.
QString PendingStorePath(const QString &ATrustStorePath);
