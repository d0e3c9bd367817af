// The send queue: every command that leaves for another station without needing an answer
// is signed for its recipient and queued to the worker of the recipient's address and port;
// ConnectToPeer, the one way to open a TCP connection to a station.

#include "net/UChatCore.h"

#include "net/UIdentity.h"
#include "net/UPeerConnection.h"

#include <QMetaObject>
#include <QMutexLocker>

#include <utility>

void TChatEngine::SendRawTo(const QStringList &ATargetGuids, const QString &AHeaderLine)
{
    SendToTargets(ATargetGuids, AHeaderLine, nullptr);
}

void TChatEngine::SendToTargets(const QStringList &ATargetGuids, const QString &AHeaderLine, const QByteArray *AData)
{
    for (const QString &Guid : ATargetGuids) {
        TPeerInfo Peer;
        if (TryGetPeer(Guid, Peer))  // stations not in the peer table are skipped silently
            QueueSend(Guid, Peer.IP, Peer.Port, AHeaderLine, AData);
    }
}

bool TChatEngine::QueueSend(const QString &AToGuid, const QString &AIP, int APort, const QString &AHeaderLine,
                            const QByteArray *AData)
{
    TOutgoingItem Item;
    Item.BindIP = FBinding.EffectiveBindIP();
    Item.ToGuid = AToGuid;
    // The signature covers the header exactly as it goes on the wire.
    Item.Header = BlankSenderName(AHeaderLine);
    if (!IdentityLoaded()) {
        DoStatus(QStringLiteral("Not sent: this station has no identity key to sign with."));
        return false;
    }
    // Signed on the destination's worker thread, just before it goes.
    Item.MakeAuth = [this, AToGuid, Header = Item.Header] { return AuthLine(AToGuid, Header); };
    if (AData) {
        Item.HasData = true;
        Item.Data = *AData;
    }

    return FSendQueue->Enqueue(AIP, APort, Item);  // false: the engine is being destroyed
}

TSendWorkerEnv TChatEngine::SendWorkerEnv()
{
    TSendWorkerEnv Env;
    Env.DeadMs = FTimings.SendDeadMs;
    Env.Tick = [this] { return FTick(); };  // the engine's clock, which tests replace
    Env.Connect = [this](const TOutgoingItem &AItem, const QString &AIP, int APort, QString &AWhy) {
        TPeerInfo Peer;
        if (!AItem.ToGuid.isEmpty() && TryGetPeer(AItem.ToGuid, Peer)) {
            Peer.IP = AIP;  // the worker's destination, with the station's ports as known now
            return ConnectToPeer(Peer, FTimings.SendConnectMs, AWhy, AItem.BindIP);
        }
        return TPeerConnection::Connect(AIP, APort, FTimings.SendConnectMs, AItem.BindIP, AWhy);
    };
    // Always queued, also from the main thread: the queue calls it under its lock, and no log
    // line is written while a lock is held. Dropped with the engine.
    Env.Log = [this](const QString &AText) {
        QMetaObject::invokeMethod(this, [this, AText] { DoStatus(AText); }, Qt::QueuedConnection);
    };
    return Env;
}

std::unique_ptr<TPeerConnection> TChatEngine::ConnectToPeer(const TPeerInfo &APeer, int ATimeoutMs, QString &AWhy,
                                                            const QString &ABindIP)
{
    int First = APeer.Port;
    int Second = APeer.BackupPort;
    if (APeer.ViaBackup && APeer.BackupPort > 0)
        std::swap(First, Second);  // it answered on its backup entrance last time

    std::unique_ptr<TPeerConnection> Connection = TPeerConnection::Connect(APeer.IP, First, ATimeoutMs, ABindIP, AWhy);
    if (Connection) {
        NoteRoute(APeer.Guid, First);
        return Connection;
    }
    if (Second < 1 || Second == First)
        return nullptr;
    Connection = TPeerConnection::Connect(APeer.IP, Second, ATimeoutMs, ABindIP, AWhy);
    if (Connection)
        NoteRoute(APeer.Guid, Second);
    return Connection;
}

void TChatEngine::NoteRoute(const QString &AGuid, int APort)
{
    bool Changed = false;
    bool ViaBackup = false;
    QString Name;
    int Port = 0;
    int BackupPort = 0;
    FPeerTable.Update(AGuid, [&](TPeerInfo &APeer) {
        ViaBackup = APeer.BackupPort > 0 && APort == APeer.BackupPort && APort != APeer.Port;
        if (ViaBackup != APeer.ViaBackup) {
            APeer.ViaBackup = ViaBackup;
            Changed = true;
            Name = APeer.Name;
            Port = APeer.Port;
            BackupPort = APeer.BackupPort;
        }
        return Changed;
    });
    if (!Changed)
        return;
    if (ViaBackup)
        DoStatus(QStringLiteral("Port: %1 does not answer on its own TCP %2; it is reached on its backup entrance, "
                                "TCP %3, instead.")
                     .arg(Name)
                     .arg(Port)
                     .arg(BackupPort));
    else
        DoStatus(QStringLiteral("Port: %1 answers on its own TCP %2 again.").arg(Name).arg(Port));
}
