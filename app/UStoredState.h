#pragma once
// The station's small stored state beside the settings record, in the same settings key
// (KelvorKey): display name and station GUID, own icon, window style, network adapter and
// remote stations; the one-time carrying over from the key of the program's earlier name;
// and the version texts of the running program.

#include "net/UVersion.h"  // the version texts, shared with kelvor-service

#include <QString>
#include <QStringList>

// The default display name: the computer name, "-" and the user name (either alone when the
// other is empty), else "User" and a random number from 1000 to 9999.
QString DefaultDisplayName(const QString &AComputerName, const QString &AUserName);
// $COMPUTERNAME, else the host name; $USERNAME, else $USER, else the account's name. Trimmed.
QString ComputerName();
QString UserName();

// The display name (the stored one wins, also when empty) and the station GUID; a station
// without a GUID gets a new one ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"), saved at once.
void LoadOwnIdentity(QString &AName, QString &AGuid);
void SaveDisplayName(const QString &AName);
void SaveMyGuid(const QString &AGuid);  // used from the next start on

int LoadMyIcon();               // 0..4; anything else stored reads as 0
void SaveMyIcon(int AIndex);    // written when the operator picks an icon

QString ReadAppStyle();         // empty when none is saved
// Nothing is written in safe mode (the safe style must not replace the operator's own).
void SaveAppStyle(const QString &AStyle, bool ASafeMode);

QString LoadNetworkAdapter();   // empty: every adapter
void SaveNetworkAdapter(const QString &AIP);

// Split at line feeds, empty pieces dropped, the rest as stored.
QStringList LoadRemoteStations();
// Trimmed, empty entries dropped, joined with line feeds (an empty list writes an empty text).
void SaveRemoteStations(const QStringList &AAddresses);

// The operator's answer whether a station that names itself admin is taken as the admin
// station, per GUID in the sub-key "AdminStations": 1 yes, 0 no, -1 not asked yet.
int LoadAdminAnswer(const QString &AGuid);
void SaveAdminAnswer(const QString &AGuid, bool AYes);
// Office roles (map objects): the station bound as the office station of a network.
QString LoadOfficeHolder(const QString &ANetId);
void SaveOfficeHolder(const QString &ANetId, const QString &AGuid);

// Whether the operator was asked if a station on this computer sits next to this one, per GUID
// in the sub-key "SameComputerAsked" (true: sitting together). Only the presence of the value
// counts: a key that cannot be read means nobody was asked yet.
bool SameComputerAsked(const QString &AGuid);
void SaveSameComputerAnswer(const QString &AGuid, bool AYes);

// Copies the values of the earlier name's key into the settings key once, while the settings
// key does not exist yet; the old key stays. True when it copied, with the log line.
bool MigrateOldRegistryKey(QString &ALogLine);
