#pragma once
// TOwnIdentity: this station as it announces itself, owned by the chat engine: its GUID, the
// nonce that tells this running copy apart from another copy with the same GUID, its name,
// presence, icon, colocation, position, version and the services it offers. It writes its part of
// the announcement and recognises an announcement of its GUID made by another copy.
//
// Threads: the GUID and the nonce are fixed at creation, and the name is kept under FLock, so
// any thread reads them. Everything else is written and read on the engine's thread, but the
// version: it is set once before the start, and fallback threads read it.

#include "net/UChatTypes.h"

#include <QMutex>
#include <QString>
#include <QStringList>

class TOwnIdentity
{
public:
    // AGuid, or a new GUID when it is empty; a fresh nonce of 8 upper-case hexadecimal digits.
    TOwnIdentity(const QString &AGuid, const QString &AName);
    TOwnIdentity(const TOwnIdentity &) = delete;
    TOwnIdentity &operator=(const TOwnIdentity &) = delete;

    QString Guid() const { return FMyGuid; }
    QString InstanceNonce() const { return FInstanceNonce; }
    QString Name() const;  // any thread
    void SetName(const QString &AName);

    TPresenceStatus Status() const { return FMyStatus; }
    void SetStatus(TPresenceStatus AStatus) { FMyStatus = AStatus; }
    TPeerIcon Icon() const { return FMyIcon; }
    void SetIcon(TPeerIcon AIcon) { FMyIcon = AIcon; }
    QString ColocationId() const { return FMyColocationId; }
    void SetColocationId(const QString &AId) { FMyColocationId = AId; }
    bool HasPosition() const { return FMyHasPosition; }
    double Latitude() const { return FMyLatitude; }
    double Longitude() const { return FMyLongitude; }
    void SetPosition(bool AHasPosition, double ALatitude, double ALongitude);
    QString Version() const { return FMyVersion; }
    void SetVersion(const QString &AVersion) { FMyVersion = AVersion; }
    bool QuarnOutOn() const { return FQuarnOutOn; }  // accepts remote assistance
    void SetQuarnOutOn(bool AOn) { FQuarnOutOn = AOn; }
    bool DfOn() const { return FDfOn; }  // offers direction finding
    void SetDfOn(bool AOn) { FDfOn = AOn; }

    // Fields 1 to 10 of an announcement: GUID, base64 of the name, ATcpPort, presence, the admin
    // flag the name gives, icon, colocation, the position flag, latitude and longitude (both empty
    // without a position).
    QStringList AnnouncedFields(int ATcpPort) const;
    // Field 12: the nonce, then ";v=" and the version when known, ";h=1", ";b=" and ABackupPort
    // when the backup entrance is open (> 0), ";rc=1" and ";df=1" for the services offered.
    QString AnnouncedFlags(int ABackupPort) const;
    // An announcement of this GUID (fields split at TAB) whose field 12 carries another copy's nonce.
    bool FromOtherCopy(const QStringList &AFields) const;
    // True only the first time: an identity clash is reported once. Any thread.
    bool FirstClash();

private:
    const QString FMyGuid;
    const QString FInstanceNonce;
    mutable QMutex FLock;  // the name and the clash
    QString FMyName;
    bool FDuplicateReported = false;
    TPresenceStatus FMyStatus = psOnline;
    TPeerIcon FMyIcon = piNone;
    QString FMyColocationId;
    bool FMyHasPosition = false;
    double FMyLatitude = 0;
    double FMyLongitude = 0;
    QString FMyVersion;
    bool FQuarnOutOn = false;
    bool FDfOn = false;
};
