#pragma once
// Protection of bytes for the current user on this computer: AES-256-GCM under a key derived
// (HKDF-SHA256) from the user's 32-byte master key, the machine id and the user id, so a
// protected value copied to another computer or account, or kept past a new master key, no
// longer opens.
//
// Master key: "$XDG_CONFIG_HOME/Dravik IT/kelvor-user.key" (default ~/.config), mode 0600 in
// a folder made 0700. It is never made as a side effect of protecting: the owner of the
// protected files decides when a new one may exist (only while nothing protected exists yet).
// Machine id: /etc/machine-id (else /var/lib/dbus/machine-id); $KELVOR_MACHINE_ID_FILE names
// another file for tests.
//
// Protected form: "KUP1", the 12-byte nonce, the ciphertext (as long as the plaintext) and
// the 16-byte tag; "KUP1" and the text "Kelvor station identity" are the associated data.
// 32 bytes longer than the plaintext.

#include <QByteArray>
#include <QString>

enum TUnprotectStatus : int {
    upOk,
    upKeyAbsent,  // there is no master key: nothing protected for this user can be opened
    upUnreadable  // damaged, or protected for another user, computer or master key
};

constexpr int UserProtectOverhead = 32;

// Empty plaintexts are protected too. False with a reason when there is no master key, the
// key or the machine id cannot be read, or the random generator fails.
bool UserProtect(const QByteArray &APlain, QByteArray &AOut, QString &AWhy);
TUnprotectStatus UserUnprotect(const QByteArray &AProtected, QByteArray &AOut, QString &AWhy);

QString UserMasterKeyPath();
bool UserMasterKeyExists();
// Makes a new master key; refuses (false with a reason) when one exists, also when another
// process made it a moment ago.
bool CreateUserMasterKey(QString &AWhy);
// Overwrites the master key and removes it (reset and wipe). True when none is left.
bool DestroyUserMasterKey(QString &AWhy);
