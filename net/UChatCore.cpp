#include "net/UChatCore.h"

#include "net/UChatHello.h"
#include "net/UChatRelay.h"
#include "platform/portowner.h"

#include <QDateTime>
#include <QDir>
#include <QMetaObject>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <ctime>

#include <atomic>
#include <exception>
#include <stdexcept>
#include <utility>

// ---------------------------------------------------------------------------------------------
// Module settings and routines

namespace {
std::atomic<int> GAnnounceIntervalSec{4};
std::atomic<int> GFileChunkSize{1048576};
std::atomic<qint64> GFileStreamThreshold{16777216};

// The largest datagram that exists.
constexpr qint64 MaxDatagramBytes = 65535;
// Receive buffer of the UDP sockets: a station that starts, or that many others discover at
// once, gets a burst of announcements and answers (about 2 KB each in the kernel's reckoning)
// faster than its main thread reads them. The kernel holds it to net.core.rmem_max.
constexpr int UdpReceiveBufferBytes = 1 << 20;
}  // namespace

QString ExceptionText(std::exception_ptr AError)
{
    try {
        std::rethrow_exception(AError);
    } catch (const std::exception &E) {
        return QString::fromUtf8(E.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

int AnnounceIntervalSec()
{
    return GAnnounceIntervalSec.load();
}

void SetAnnounceIntervalSec(int ASeconds)
{
    GAnnounceIntervalSec.store(qBound(2, ASeconds, 600));
}

int FileChunkSize()
{
    return GFileChunkSize.load();
}

void SetFileChunkSize(int ABytes)
{
    GFileChunkSize.store(qBound(65536, ABytes, 8388608));
}

qint64 FileStreamThreshold()
{
    return GFileStreamThreshold.load();
}

void SetFileStreamThreshold(qint64 ABytes)
{
    GFileStreamThreshold.store(ABytes);
}

QString EncodeBase64Text(const QString &AText)
{
    return QString::fromLatin1(AText.toUtf8().toBase64());
}

QString EncodeBase64Bytes(const QByteArray &ABytes)
{
    return QString::fromLatin1(ABytes.toBase64());
}

bool DecodeBase64Bytes(const QString &AText, QByteArray &AResult)
{
    return DecodeBase64View(AText.toUtf8(), AResult);
}

bool DecodeBase64View(QByteArrayView AText, QByteArray &AResult)
{
    AResult.clear();
    // Characters outside the alphabet are refused, not skipped.
    auto Decoded = QByteArray::fromBase64Encoding(QByteArray::fromRawData(AText.data(), AText.size()),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!Decoded)
        return false;
    AResult = std::move(*Decoded);
    return true;
}

bool DecodeBase64Text(const QString &AText, QString &AResult)
{
    AResult.clear();
    QByteArray Bytes;
    if (!DecodeBase64Bytes(AText, Bytes))
        return false;
    AResult = QString::fromUtf8(Bytes);
    return true;
}

bool PackLen16(const QByteArray &ABytes, QByteArray &AOut)
{
    AOut.clear();
    if (ABytes.size() >= 65536)  // the length field would wrap
        return false;
    const int Len = static_cast<int>(ABytes.size());
    AOut.reserve(Len + 2);
    AOut.append(static_cast<char>(Len & 0xFF));
    AOut.append(static_cast<char>((Len >> 8) & 0xFF));
    AOut.append(ABytes);
    return true;
}

bool UnpackLen16(const QByteArray &ABytes, int &APos, QByteArray &AField)
{
    AField.clear();
    if (APos < 0 || APos > ABytes.size() || ABytes.size() - APos < 2)
        return false;
    const auto *Data = reinterpret_cast<const unsigned char *>(ABytes.constData());
    const int Len = Data[APos] | (Data[APos + 1] << 8);
    APos += 2;
    if (ABytes.size() - APos < Len)
        return false;
    AField = ABytes.mid(APos, Len);
    APos += Len;
    return true;
}

QByteArray ConcatBytes(const QByteArray &A, const QByteArray &B)
{
    return A + B;
}

quint64 MonotonicMs()
{
    // Counts on while the computer sleeps, like the tick count the stations compare.
    timespec Now{};
    clock_gettime(CLOCK_BOOTTIME, &Now);
    return static_cast<quint64>(Now.tv_sec) * 1000u + static_cast<quint64>(Now.tv_nsec / 1000000);
}

// ---------------------------------------------------------------------------------------------
// Creation and destruction

TChatEngine::TChatEngine(const QString &AName, const QString &ADownloadDir, const QString &AGuid, int ATcpPort,
                         const TChatTimings &ATimings, QObject *AParent)
    : QObject(AParent), FIdentity(AGuid, AName), FBinding(BindingEnv(ATcpPort, ATimings)), FTimings(ATimings),
      FTick(MonotonicMs)
{
    if (!ADownloadDir.isEmpty() && !QDir().mkpath(ADownloadDir))
        throw std::runtime_error(QString("Cannot create the folder \"%1\".").arg(ADownloadDir).toStdString());
    FDownloadDir = ADownloadDir;

    // A timer handler's error becomes a log line; the timer keeps running.
    auto Guarded = [this](const QString &AWhat, void (TChatEngine::*AHandler)()) {
        return [this, AWhat, AHandler] {
            try {
                (this->*AHandler)();
            } catch (...) {
                DoStatus(QString("Error in the %1: %2").arg(AWhat, ExceptionText(std::current_exception())));
            }
        };
    };
    auto MakeTimer = [this, &Guarded](int AIntervalMs, const QString &AWhat, void (TChatEngine::*AHandler)()) {
        auto *Timer = new QTimer(this);
        Timer->setInterval(AIntervalMs);
        connect(Timer, &QTimer::timeout, this, Guarded(AWhat, AHandler));
        return Timer;
    };

    // Qt turns SO_BROADCAST on for every UDP socket. Station traffic never goes through a proxy,
    // and no proxy lookup (libproxy, WPAD) runs when the sockets are bound.
    FUdpServer = new QUdpSocket(this);
    FUdpServer->setProxy(QNetworkProxy::NoProxy);
    connect(FUdpServer, &QUdpSocket::readyRead, this, Guarded("discovery receiver", &TChatEngine::ReadDiscoverySocket));
    FUdpClient = new QUdpSocket(this);
    FUdpClient->setProxy(QNetworkProxy::NoProxy);
    FRelay = std::make_unique<TLocalRelay>(RelayEnv());
    FHello = std::make_unique<THelloFallback>(HelloEnv());
    FSendQueue = std::make_unique<TSendQueue>(SendWorkerEnv());

    FBroadcastTimer = MakeTimer(AnnounceIntervalSec() * 1000, "announcement tick", &TChatEngine::BroadcastTick);
    FCleanupTimer = MakeTimer(FTimings.CleanupMs, "cleanup tick", &TChatEngine::CleanupTick);
    FPeerRefreshTimer = MakeTimer(FTimings.PeerRefreshMs, "station list refresh", &TChatEngine::PeerRefreshTick);
    FPeerRefreshTimer->setSingleShot(true);
    FPingTimer = MakeTimer(FTimings.PingMs, "ping tick", &TChatEngine::PingTick);
    FBindRetryTimer = MakeTimer(FTimings.BindRetryMs, "listener retry", &TChatEngine::BindRetryTick);
    FSweep = std::make_unique<TAddressSweep>(SweepEnv());
}

TChatEngine::~TChatEngine()
{
    Stop();
    FSendQueue->Stop();
    // Timers and sockets are children and go with the object; queued events die with it.
}

void TChatEngine::SetTickSource(TTickSource ASource)
{
    FTick = ASource ? std::move(ASource) : TTickSource(MonotonicMs);
}

// ---------------------------------------------------------------------------------------------
// Start and stop

void TChatEngine::Start()
{
    FBroadcastTimer->start(AnnounceIntervalSec() * 1000);  // an interval set before the start counts from the first round
    FCleanupTimer->start();
    FPingTimer->start();
    FRelay->Start();
    FHello->Start();
    OpenListeners();
    try {
        BroadcastTick();
    } catch (...) {
        DoStatus(QString("Error in the announcement tick: %1").arg(ExceptionText(std::current_exception())));
    }
}

void TChatEngine::Stop()
{
    FBroadcastTimer->stop();
    FCleanupTimer->stop();
    FPeerRefreshTimer->stop();
    FPeerRefreshPending = false;
    FPingTimer->stop();
    FBindRetryTimer->stop();
    FSweep->Halt();
    FRelay->Stop();
    FUdpServer->close();
    FHello->Stop();
    // Waits for the connection threads, which end by their own time-outs.
    FBinding.Listener().Close();
    FReceivedQueue.WaitForReceipts();
}

// ---------------------------------------------------------------------------------------------
// The announced identity

void TChatEngine::SetMyName(const QString &AName)
{
    FIdentity.SetName(AName);
    if (FBroadcastTimer->isActive())  // nothing is sent before Start
        BroadcastTick();
}

void TChatEngine::SetMyStatus(TPresenceStatus AStatus)
{
    FIdentity.SetStatus(AStatus);
    if (FBroadcastTimer->isActive())
        BroadcastTick();
}

void TChatEngine::SetMyIcon(TPeerIcon AIcon)
{
    FIdentity.SetIcon(AIcon);
    if (FBroadcastTimer->isActive())
        BroadcastTick();
}

void TChatEngine::SetMyColocationId(const QString &AId)
{
    FIdentity.SetColocationId(AId);
    if (FBroadcastTimer->isActive())
        BroadcastTick();
}

void TChatEngine::SetMyPosition(bool AHasPosition, double ALatitude, double ALongitude)
{
    FIdentity.SetPosition(AHasPosition, ALatitude, ALongitude);
    if (FBroadcastTimer->isActive())
        BroadcastTick();
}

void TChatEngine::SetDownloadDir(const QString &ADir)
{
    if (ADir.isEmpty())
        return;
    if (!QDir().mkpath(ADir))
        throw std::runtime_error(QString("Cannot create the folder \"%1\".").arg(ADir).toStdString());
    QMutexLocker Guard(&FLock);
    FDownloadDir = ADir;
}

QString TChatEngine::DownloadDir() const
{
    QMutexLocker Guard(&FLock);
    return FDownloadDir;
}

TDateTime TChatEngine::LastOwnEcho() const
{
    QMutexLocker Guard(&FLock);
    return FLastOwnEcho;
}

TDateTime TChatEngine::NowDateTime() const
{
    const QDateTime Now = QDateTime::currentDateTime();
    const qint64 LocalMs = Now.toMSecsSinceEpoch() + qint64(Now.offsetFromUtc()) * 1000;
    return LocalMs / 86400000.0 + 25569.0;  // 25569: days from 30 Dec 1899 to 1 Jan 1970
}

// ---------------------------------------------------------------------------------------------
// Listeners and the bind state

TBindingEnv TChatEngine::BindingEnv(int ABasePort, const TChatTimings &ATimings)
{
    TBindingEnv Env;
    Env.BasePort = ABasePort;
    Env.PortLostMs = ATimings.PortLostMs;
    Env.Tick = [this] { return FTick(); };
    Env.Log = [this](const QString &AText) { DoStatus(AText); };
    Env.Serve = [this](TPeerConnection &AConnection) { AcceptConnection(AConnection); };
    return Env;
}

void TChatEngine::OpenListeners()
{
    bool AdapterMissing = false;
    const QString Address = FBinding.TakeEffectiveAddress(AdapterMissing);

    // Datagrams leave from the chosen adapter's address.
    FUdpClient->close();
    FUdpClient->bind(Address.isEmpty() ? QHostAddress(QHostAddress::AnyIPv4) : QHostAddress(Address), 0);
    FUdpClient->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, UdpReceiveBufferBytes);

    QString UdpWhy;
    bool UdpOk = BindDiscoveryPort(Address, UdpWhy);
    if (UdpOk) {
        FRelay->StopFollower();
    } else if (FRelay->BindFollower()) {
        UdpOk = true;
        DoStatus(QString("Discovery port %1 is shared with another Kelvor on this computer (another user); "
                         "announcements are passed on to this one.")
                     .arg(DiscoveryPort()));
    }

    QString TcpWhy;
    const bool TcpOk = FBinding.BindDataPort(Address, TcpWhy);

    FHello->BindBackupEntrance();

    QStringList Pieces;
    if (AdapterMissing)
        Pieces << QString("adapter %1 is not present on this computer").arg(FBinding.BindIP());
    if (!UdpOk)
        Pieces << QString("discovery port %1 unavailable (%2), no peers will be seen").arg(DiscoveryPort()).arg(UdpWhy);
    if (!TcpOk) {
        QString Piece = QString("port %1 unavailable (%2)").arg(FBinding.TcpPort()).arg(TcpWhy);
        if (FHello->BackupPort() > 0)
            Piece += QString("; only the backup entrance, TCP %1, is open").arg(FHello->BackupPort());
        Pieces << Piece;
    }
    const int Base = FBinding.TcpBasePort();
    if (TcpOk && FBinding.TcpOutOfRange())
        Pieces << QString("none of Kelvor's ports %1-%2 could be opened (%3), so it listens on port %4 instead")
                      .arg(QString::number(Base), QString::number(Base + TListenerBinding::DataPortRange - 1), TcpWhy,
                           QString::number(FBinding.TcpPort()));
    const QString Detail = Pieces.join("; ");

    if (!TcpOk)
        UpdateBindState(nbsDown, Detail);
    else if (AdapterMissing || !UdpOk || FBinding.TcpOutOfRange())
        UpdateBindState(nbsFallback, Detail);
    else
        UpdateBindState(nbsOk, QString());
}

bool TChatEngine::BindDiscoveryPort(const QString &AAddress, QString &AWhy)
{
    Q_UNUSED(AAddress);  // the any-address always; ReadDiscoverySocket keeps to the chosen adapter
    AWhy.clear();
    FUdpServer->close();
    // A socket bound to a unicast address hears no broadcasts on Linux, so the discovery port
    // is bound on every address. No address sharing: a second copy must fail here so that it
    // becomes a follower of the local relay.
    if (FUdpServer->bind(QHostAddress(QHostAddress::AnyIPv4), static_cast<quint16>(DiscoveryPort()),
                         QAbstractSocket::DontShareAddress)) {
        FUdpServer->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, UdpReceiveBufferBytes);
        return true;
    }
    AWhy = FUdpServer->errorString();
    if (FUdpServer->error() == QAbstractSocket::AddressInUseError) {
        const QString Owner = UdpPortOwner(DiscoveryPort());
        AWhy = Owner.isEmpty() ? QStringLiteral("in use by another program or connection (EADDRINUSE)")
                               : "in use by " + Owner + " (EADDRINUSE)";
    }
    FUdpServer->close();
    return false;
}

void TChatEngine::UpdateBindState(TNetBindState AState, const QString &ADetail)
{
    if (AState != nbsOk) {
        if (!FBindRetryTimer->isActive())
            FBindRetryTimer->start();
    } else {
        FBindRetryTimer->stop();
    }

    if (!FBinding.Record(AState, ADetail))
        return;

    const int Port = FBinding.TcpPort();
    const QString Effective = FBinding.EffectiveBindIP();
    switch (AState) {
    case nbsOk:
        if (!Effective.isEmpty())
            DoStatus(QString("Listening on %1: TCP %2, discovery UDP %3").arg(Effective).arg(Port).arg(DiscoveryPort()));
        else
            DoStatus(QString("Listening on every adapter: TCP %1, discovery UDP %2").arg(Port).arg(DiscoveryPort()));
        break;
    case nbsFallback:
        DoStatus(QString("Listening on TCP %1, discovery UDP %2, but not as configured: %3")
                     .arg(Port)
                     .arg(DiscoveryPort())
                     .arg(ADetail));
        break;
    case nbsDown:
        DoStatus("Nothing is listening, this station cannot be reached: " + ADetail);
        break;
    }
    if (OnBindState)
        OnBindState(AState, ADetail);
}

void TChatEngine::BindRetryTick()
{
    const TNetBindState State = FBinding.State();
    if (State == nbsDown) {
        OpenListeners();
    } else if (State == nbsFallback && FBinding.OnChosenAdapter()) {
        if (FUdpServer->state() != QAbstractSocket::BoundState) {
            QString Why;
            if (BindDiscoveryPort(FBinding.EffectiveBindIP(), Why)) {
                FRelay->StopFollower();  // holding the port now; relayed copies would come twice
                if (!FBinding.TcpOutOfRange())
                    UpdateBindState(nbsOk, QString());
            }
        }
    } else if (State == nbsFallback) {
        if (CanBindUdp(FBinding.BindIP()))
            OpenListeners();
    }
}

void TChatEngine::ReadDiscoverySocket()
{
    // Changes of the peer table are told once, after everything waiting was read. A batch read
    // inside a handler's own event loop (a question to the operator) tells its changes at its
    // end too, not only when the operator has answered.
    const bool Enclosing = std::exchange(FReadingDatagrams, true);
    const auto TellHeld = qScopeGuard([this, Enclosing] {
        if (std::exchange(FPeerListChangeHeld, false)) {
            FReadingDatagrams = false;
            DoPeerListChanged();
        }
        FReadingDatagrams = Enclosing;
    });
    while (FUdpServer->hasPendingDatagrams()) {
        const QNetworkDatagram Datagram = FUdpServer->receiveDatagram(MaxDatagramBytes);
        if (!Datagram.isValid())
            break;
        const QHostAddress From = Datagram.senderAddress();
        // With an adapter chosen, only what reaches that adapter counts.
        if (!FBinding.ReachesAdapter(Datagram.interfaceIndex(), From, Datagram.destinationAddress()))
            continue;
        try {
            const QString FromIP = From.toString();
            if (!FRelay->PassOn(Datagram.data(), FromIP, Datagram.senderPort()))
                HandleDatagram(Datagram.data(), FromIP, FUdpServer, false);
        } catch (...) {
            DoStatus(QString("Error in the discovery receiver: %1").arg(ExceptionText(std::current_exception())));
        }
    }
}

void TChatEngine::AcceptConnection(TPeerConnection &AConnection)
{
    // One command per ServeConnection call, for as long as the connection stays open. Whatever
    // ends it (a time-out inside a line or a speed-test block, a peer gone, an over-long line)
    // ends here; of the connection's own ends only the over-long line is worth a log line, while
    // anything else that went wrong is told. Nothing may leave the connection's thread.
    try {
        while (AConnection.Fd() >= 0)
            ServeConnection(AConnection);
    } catch (const EConnectionError &E) {
        if (E.Kind() == cekLineTooLong)
            DoStatus(QStringLiteral("Dropped a command line longer than %1 bytes from %2.")
                         .arg(QString::number(TPeerConnection::DefaultLineLimit), AConnection.PeerIP()));
    } catch (...) {
        DoStatus(QStringLiteral("A connection from %1 was closed after an error: %2.")
                     .arg(AConnection.PeerIP(), ExceptionText(std::current_exception())));
    }
    AConnection.Close();
}

// ---------------------------------------------------------------------------------------------
// Events

bool TChatEngine::OnMainThread() const
{
    return QThread::currentThread() == thread();
}

void TChatEngine::RaiseEvent(std::function<void()> AEvent)
{
    if (OnMainThread()) {
        AEvent();
        return;
    }
    // Posted to the engine, so a closure still waiting when the engine goes is dropped with it.
    // A handler's error goes to the station log; only when the log's own handler fails is there
    // nowhere left but the program's warnings.
    QMetaObject::invokeMethod(
        this,
        [this, AEvent = std::move(AEvent)] {
            try {
                AEvent();
            } catch (...) {
                const QString Why = ExceptionText(std::current_exception());
                try {
                    DoStatus(QStringLiteral("Error in an engine event handler: %1").arg(Why));
                } catch (...) {
                    qWarning("Error in an engine event handler: %s", qPrintable(Why));
                }
            }
        },
        Qt::QueuedConnection);
}

void TChatEngine::DoStatus(const QString &AText)
{
    if (!OnStatus)
        return;
    // Names and reasons in log lines come from other stations: a line break in one must not
    // make a line of its own in the log (a forged "SECURITY:" line, say).
    QString Line = AText;
    for (QChar &C : Line)
        if (C == QLatin1Char('\r') || C == QLatin1Char('\n'))
            C = QLatin1Char(' ');
    RaiseCopied(&TChatEngine::OnStatus, Line);
}

void TChatEngine::DoPeerListChanged()
{
    FPeerRefreshPending = false;  // this raise tells the waiting freshness change too
    if (FReadingDatagrams && OnMainThread()) {
        FPeerListChangeHeld = true;  // told when the batch has been read
        return;
    }
    FLastPeerListRaise = FTick ? FTick() : MonotonicMs();
    RaiseCopied(&TChatEngine::OnPeerListChanged);
}

void TChatEngine::DoPeerListRefreshed()
{
    // The timer lives on the main thread; fallback threads tell at once.
    if (!OnMainThread() || !FPeerRefreshTimer) {
        DoPeerListChanged();
        return;
    }
    const quint64 Now = FTick ? FTick() : MonotonicMs();
    const quint64 Since = Now - qMin(Now, FLastPeerListRaise.load());
    const quint64 Period = quint64(qMax(0, FTimings.PeerRefreshMs));
    if (Since >= Period) {
        DoPeerListChanged();
        return;
    }
    if (!FPeerRefreshPending.exchange(true))
        FPeerRefreshTimer->start(int(Period - Since));
}

void TChatEngine::PeerRefreshTick()
{
    if (FPeerRefreshPending.exchange(false))
        DoPeerListChanged();
}

void TChatEngine::DoIdentityChanged(const QString &AGuid, const QString &AName, const QByteArray &AOldKey,
                                    const QByteArray &ANewKey)
{
    RaiseCopied(&TChatEngine::OnIdentityChanged, AGuid, AName, AOldKey, ANewKey);
}

void TChatEngine::DoStageChanged(TWorkStage AStage)
{
    RaiseCopied(&TChatEngine::OnStageChanged, AStage);
}

void TChatEngine::ReportDuplicateIdentity(const QString &AtAddress)
{
    if (!FIdentity.FirstClash())
        return;
    DoStatus("IDENTITY CLASH: the station at " + AtAddress +
             " is using this station's identifier. Both were almost certainly imaged from the same machine.");
    RaiseCopied(&TChatEngine::OnDuplicateIdentity, AtAddress);
}

void TChatEngine::SetStage(TWorkStage AStage)
{
    FCurrentStage.store(AStage);
    DoStageChanged(AStage);
}

// ---------------------------------------------------------------------------------------------
// Peer queries

void TChatEngine::GetPeers(QList<TPeerInfo> &AList) const
{
    AList = FPeerTable.Peers();
}

bool TChatEngine::TryGetPeer(const QString &AGuid, TPeerInfo &APeer) const
{
    return FPeerTable.TryGet(AGuid, APeer);
}

void TChatEngine::ForgetClockOffsets()
{
    FPeerTable.ForEach([](TPeerInfo &APeer) {
        if (APeer.HasClockOffset) {
            APeer.HasClockOffset = false;
            APeer.ClockOffsetMs = 0;
        }
    });
}
