#pragma once
// TMapObjectCenter: a station's map-object data: the object library (the types that can be
// placed), the missions (one always active), the placed objects with their recipients, the
// change proposals and the outbox of map-object messages. Seven tables of the message database,
// on its connection; the library and mission files (.klib and GeoPackage) are written and read
// here too (UMapObjFiles.cpp).
//
// Rights follow the station's name: an admin or office station edits the library and changes
// any object; every other station changes only the objects it owns.
//
// Its messages go through the centre channel (net/UCentreChannel) with the outbox ObjOutbox.
//
// Threads: the main thread only, except the rows of its words, which run on the engine's
// connection threads (see the channel). Database errors pass to the caller (ESqlError), except
// while the starter library is seeded at start.

#include "mapobjects/UMapObjRecords.h"
#include "net/UCentre.h"
#include "net/UCentreChannel.h"
#include "net/UPendingActions.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QTimer;
class TChatEngine;
class TSqlDb;

using TMapObjNotifyEvent = std::function<void()>;
using TMapObjLibraryEvent = std::function<void(const QString &AFromName, qint64 AVersion)>;
using TMapObjProposalEvent = std::function<void(const TObjProposal &AProposal)>;
using TMapObjReceivedEvent = std::function<void(const TMapObj &AObj, bool AIsNew)>;

// Limits of the library and mission files.
constexpr qint64 LibraryFileMaxBytes = 33554432;
constexpr int LibraryFileMaxItems = 5000;
constexpr int LibraryFileMinPassphrase = 8;
constexpr int LibraryFileIterations = 200000;
constexpr int MissionImportMaxObjects = 10000;
// A library version offered by a file or a peer may lie at most this far above the own one:
// a far higher number would lift every later version past the others' for good.
constexpr qint64 LibraryVersionMaxStep = 1000000;

// Timing of the outbox and the proposals; tests shorten it.
struct TMapObjTimings
{
    int TickMs = 5000;            // the timer: resending and expiry
    int RetryAfterSec = 30;       // a row is sent again once its last try is this many whole seconds old
    int ProposalExpiryMin = 120;  // a pending proposal expires this many whole minutes after it was stored
};

// The map-object command words.
inline const QString ObjWordLib = QStringLiteral("OBJLIB");
inline const QString ObjWordPut = QStringLiteral("OBJPUT");
inline const QString ObjWordDel = QStringLiteral("OBJDEL");
inline const QString ObjWordProp = QStringLiteral("OBJPROP");
inline const QString ObjWordPropAns = QStringLiteral("OBJPROPANS");
inline const QString ObjWordAck = QStringLiteral("OBJACK");

class TMapObjectCenter : public QObject, public TCentre
{
    Q_OBJECT

public:
    // Makes the tables (a failure raises ESqlError), seeds the starter library once per database
    // and makes sure a mission is active. AEngine gives this station's GUID and name; it may be
    // null in tests, which then set them with SetIdentity.
    TMapObjectCenter(TChatEngine *AEngine, TSqlDb &AConn, const TMapObjTimings &ATimings = TMapObjTimings(),
                     QObject *AParent = nullptr);
    ~TMapObjectCenter() override;
    void Shutdown() override;
    bool Closing() const { return FChannel.Closing(); }
    // The GUID and name used when there is no engine.
    void SetIdentity(const QString &AGuid, const QString &AName);

    TMapObjNotifyEvent OnChanged;
    TMapObjLibraryEvent OnLibraryReceived;
    TMapObjProposalEvent OnProposal;
    TMapObjReceivedEvent OnObjectReceived;
    // True when the station of a verified GUID holds a bound admin or office role: its name in
    // the station table carries the suffix and the role is bound to its pinned identity key.
    // Every right another station has by such a name asks this; unset, no station has one.
    std::function<bool(const QString &AGuid)> RoleBound;
    // Called before a line is handed to the engine; false holds it back as if lost (tests).
    std::function<bool(const QString &ACmd, const QString &AToGuid)> OnSendLine;

    // ---- Rights
    bool IsMine(const TMapObj &AObj) const;
    bool CanChange(const TMapObj &AObj) const;
    bool MayDecide(const TMapObj &AObj) const;
    bool CanEditLibrary() const;

    // ---- Library
    qint64 LibraryVersion();
    QList<TLibItem> LibItems(bool AIncludeDeleted);
    bool LibItem(const QString &AId, TLibItem &AItem);
    bool SaveLibItem(TLibItem &AItem);
    bool DeleteLibItem(const QString &AId);

    // ---- Missions
    QList<TMission> Missions();
    TMission ActiveMission();
    TMission NewMission(const QString &AName);
    bool RenameMission(const QString &AId, const QString &AName);
    void SetActiveMission(const QString &AId);
    bool DeleteMission(const QString &AId);
    // How the mission list names each of AMissions (in their order, among them): the name on one
    // line; where missions share a name, then also where each came from ("this station", "from
    // Anna"), then the time each was made or first received here, then a number.
    QStringList MissionCaptions(const QList<TMission> &AMissions);
    // The caption of one stored mission among all of them; empty when there is none.
    QString MissionCaption(const QString &AMissionId);

    // ---- Objects
    QList<TMapObj> Objects(const QString &AMissionId);
    bool Obj(const QString &AId, TMapObj &AObj);
    TMapObj CreateDraft(const QString &ALibId, double ALat, double ALon);
    bool SaveDraft(const TMapObj &AObj);
    bool UpdateObj(const TMapObj &AObj);
    bool MoveObj(const QString &AId, double ALat, double ALon);
    bool DeleteObj(const QString &AId);
    QStringList Recipients(const QString &AObjId);
    bool Distribute(const QString &AId, const QStringList &ARecipients, const QString &AAudience);

    // ---- Messages (UMapObjMessages.cpp)
    bool SendLibrary(const QStringList &ARecipients);
    // The rows waiting for that station go out.
    void PeerAppeared(const QString &AGuid) override;
    // The timer's work: resending, then the expiry of proposals.
    void Tick();
    // Main thread: an opened message text from a verified sender; AFromName is the station
    // table's name of that GUID (what the words' rows queue).
    void ProcessMessage(const QString &ACmd, const QString &AFromGuid, const QString &AFromName, const QString &AText);
    int OutboxCount() { return FChannel.OutboxCount(); }
    // The longest command line a station reads; a message that would not fit is never queued.
    static constexpr int MaxLineBytes = TCentreChannel::MaxLineBytes;

    // ---- Change proposals (UMapObjProposals.cpp)
    bool Propose(const QString &AObjId, const TObjProposal &AChange);
    QList<TObjProposal> Proposals(const QString &AObjId);
    bool AcceptProposal(const QString &AId);
    bool RejectProposal(const QString &AId);
    int PendingProposalCount();
    bool ReadProposal(const QString &AId, TObjProposal &AProp, QStringList &ADeciders);
    void ExpireProposals();

    // ---- Files; each clears ACount and AWhy first.
    bool ExportLibraryFile(const QString &AFileName, const QString &APassphrase, int &ACount, QString &AWhy);
    bool ImportLibraryFile(const QString &AFileName, const QString &APassphrase, int &ACount, QString &AWhy);
    bool ExportLibraryGpkg(const QString &AFileName, int &ACount, QString &AWhy);
    bool ImportLibraryGpkg(const QString &AFileName, int &ACount, QString &AWhy);
    bool ExportMissionGpkg(const QString &AMissionId, const QString &AFileName, int &ACount, QString &AWhy);
    bool ImportMissionGpkg(const QString &AFileName, int &ACount, QString &AWhy);
    bool ImportMissionObject(TMapObj &AObj);

    // ---- Helpers of the messages, proposals and files
    QString GetMeta(const QString &AKey);
    void SetMeta(const QString &AKey, const QString &AValue);
    void StoreLibItem(const TLibItem &AItem);
    void ReplaceLibrary(const QList<TLibItem> &AItems, qint64 AVersion, bool ASetRevision);
    QString LibIdForSymbol(const QString &ASymbolId);
    bool GetMission(const QString &AId, TMission &AMission);
    // Where a mission came from: "this station" for one made here, "from Anna" for one that came
    // with Anna's object; for one not noted (kept by an earlier version) the other stations whose
    // objects it holds ("from Anna and Carl", "from Anna, Bert and 2 more") unless it holds own ones.
    QString MissionSource(const QString &AMissionId);
    // A received object's mission, made when it is not stored yet (noted as from AFromName).
    void EnsureMission(const QString &AId, const QString &AName, const QString &AFromName = QString());
    bool LoadObj(const QString &AId, TMapObj &AObj);
    void StoreObj(const TMapObj &AObj);
    void SetRecipients(const QString &AObjId, const QStringList &AGuids);
    void AddRecipients(const QString &AObjId, const QStringList &AGuids);
    void PurgeObj(const QString &AObjId);
    bool IsMyGuid(const QString &AGuid) const;
    QString MyGuid() const { return FChannel.MyGuid(); }
    QString MyName() const { return FChannel.MyName(); }

private:
    void Log(const QString &ALine);
    void Changed();
    void CreateTables();
    void SeedLibrary();
    // Sends a distributed object's change or deletion to its targets.
    void BroadcastObj(const TMapObj &AObj);
    QStringList UpdateTargets(const TMapObj &AObj);
    // False (with a log line naming AWhat) when the line of ACmd carrying AJson plus a mid would
    // pass the receivers' line limit.
    bool LineFits(const QString &ACmd, const QString &AJson, const QString &AWhat);
    bool ObjPutFits(const TMapObj &AObj, const QStringList &ARecipients);
    bool QueueMessage(const QString &AToGuid, const QString &ACmd, const QString &ARef, TJsonValue AObject);
    // An acknowledgement of AMid; none for a message without one.
    void SendAck(const QString &AToGuid, const QString &AMid);
    // The six words as rows of the dispatch table.
    void AddObjWords();
    void ReceiveLibrary(const QString &AFromGuid, const QString &AFromName, const TJsonValue &AObject);
    void ReceiveObj(const QString &AFromGuid, const QString &AFromName, const TJsonValue &AObject);
    // AAcknowledge: false when a deletion kept for its object is applied (it was acknowledged).
    void ReceiveDelete(const QString &AFromGuid, const QString &AFromName, const TJsonValue &AObject,
                       bool AAcknowledge = true);
    void ReceiveAck(const QString &AFromGuid, const TJsonValue &AObject);
    void ReceiveProposal(const QString &AFromGuid, const QString &AFromName, const TJsonValue &AObject);
    void ReceiveProposalAnswer(const QString &AFromGuid, const QString &AFromName, const TJsonValue &AObject);
    void StoreProposal(const TObjProposal &AProp, const QStringList &ADeciders);
    bool DecideProposal(const QString &AId, bool AAccept);
    // Another station (never this one) whose admin or office role is bound.
    bool HasBoundRole(const QString &AGuid) const;
    // The station table's name of a verified GUID (the GUID when it is not there).
    QString PeerName(const QString &AGuid) const { return FChannel.PeerName(AGuid); }

    TSqlDb &FConn;
    TCentreChannel FChannel;
    QTimer *FTimer = nullptr;
    TMapObjTimings FTimings;
    // A deletion that overtook its object (a batch may still be read on another connection
    // while the next one arrives): kept until the object is stored, then applied with the same
    // rights check; what waits in vain is logged by the tick.
    TPendingActions FEarlyDeletes;
};

// ---- The file formats, for tests and fuzzing

// Reads the decrypted JSON of a library file; the list is emptied on a refusal.
bool ParseLibraryFile(const QByteArray &APlain, QList<TLibItem> &AItems, qint64 &AFileVersion, QString &AWhy);
// True when a library version offered by a file or a peer may be taken at all.
bool LibVersionAcceptable(qint64 AOwnVersion, qint64 AOffered);
QString QuoteSqlIdent(const QString &AName);
QString CastSelectList(const QStringList &AColumns, const QStringList &AWanted);
bool TruthyText(const QString &AText);
QByteArray GpkgPointBlob(double ALat, double ALon);
// The point of a GeoPackage geometry blob as longitude/latitude in degrees.
bool ParseGpkgPoint(const QByteArray &ABytes, double &ALat, double &ALon);
// The x and y of a GeoPackage point blob in its own coordinate system, unchecked.
bool ParseGpkgPointXY(const QByteArray &ABytes, double &AX, double &AY);
QByteArray GpkgHexToBytes(const QString &AText);
