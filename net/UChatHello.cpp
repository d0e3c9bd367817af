// The TCP discovery fallback and the backup entrance.
//
// When UDP discovery cannot work here (the port is taken, or nothing has arrived by UDP for a
// while), the stations this one knows are asked over TCP with a HELLO line that carries its own
// announcements as they would travel by UDP; the station asked replays them into its receiver
// and, when one of them names the caller and is accepted under its pinned key, answers with its
// own announcements and, in full mode, those of every station it currently hears. Announcements
// carried this way are opened and verified like any other.
//
// The backup entrance is a second listener on TCP 443 that serves the same commands as the data
// port; senders and the fallback try it when the data port does not answer.

#include "net/UChatCore.h"

#include "net/UHelloRound.h"
#include "net/UNetInfo.h"
#include "net/UPeerConnection.h"
#include "platform/safefile.h"

#include <QMutexLocker>
#include <QSet>
#include <QTimer>
#include <QUdpSocket>

namespace {

const QChar HelloTab = QLatin1Char('\t');
const QString HelloWord = QStringLiteral("HELLO");
const QString HelloOkWord = QStringLiteral("HELLOOK");
const QString HelloNoWord = QStringLiteral("HELLONO");

constexpr int HelloLineLimit = 65536;
constexpr int MaxHelloWires = 8;
// A cached announcement is handed over only for a station heard this recently.
constexpr int HandOverFreshSec = 15;

}  // namespace

bool ParseHelloRequest(const QString &ALine, THelloRequest &ARequest)
{
    ARequest = THelloRequest();
    const QStringList Fields = ALine.split(HelloTab);
    if (Fields.size() < 6 || Fields.at(0) != HelloWord || Fields.at(2).isEmpty())
        return false;
    bool Ok = false;
    const int Count = Fields.at(5).toInt(&Ok);
    if (!Ok || Count < 1 || Count > MaxHelloWires)
        return false;
    ARequest.Full = Fields.at(1) == QLatin1String("F");
    ARequest.Guid = Fields.at(2);
    ARequest.Counter = Fields.at(3);
    ARequest.Stamp = Fields.at(4);
    ARequest.WireCount = Count;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Settings and state

void TChatEngine::SetFallbackAddresses(const QStringList &AAddresses)
{
    const QStringList Kept = TrimmedUniqueAddresses(AAddresses);
    QMutexLocker Lock(&FLock);
    FFallbackAddresses = Kept;
}

QStringList TChatEngine::FallbackAddresses() const
{
    QMutexLocker Lock(&FLock);
    return FFallbackAddresses;
}

bool TChatEngine::UdpDiscoveryUsable() const
{
    if (FUdpServer->state() == QAbstractSocket::BoundState)
        return true;
    return IsFollower() && FRelayLastAck != 0 && FTick() - FRelayLastAck <= quint64(FTimings.RelayAliveMs);
}

// ---------------------------------------------------------------------------------------------
// The backup entrance

void TChatEngine::BindBackupEntrance()
{
    const QString Address = FEffectiveBindIP;
    if (FTcpBackup->IsListening() && FBackupPort >= 1 && FBackupBoundIP == Address)
        return;
    FBackupTriedAt = FTick();
    FTcpBackup->Close();
    int Error = 0;
    if (FTcpBackup->Listen(Address, BackupEntrancePort, Error)) {
        FBackupBoundIP = Address;
        if (FBackupPort != BackupEntrancePort)
            DoStatus(QStringLiteral("Backup entrance: also listening on TCP %1. The other stations use it when TCP %2 "
                                    "does not answer, and a station that hears no announcements asks here.")
                         .arg(BackupEntrancePort)
                         .arg(FTcpPort));
        FBackupPort = BackupEntrancePort;
        FBackupWhyLogged.clear();
        return;
    }
    FTcpBackup->Close();
    FBackupPort = 0;
    FBackupBoundIP.clear();
    QString Why = DescribeBindFailure(Address, BackupEntrancePort);
    if (Why.isEmpty())
        Why = ErrnoText(Error);
    if (Why == FBackupWhyLogged)
        return;
    FBackupWhyLogged = Why;
    DoStatus(QStringLiteral("Backup entrance: TCP %1 is not available here (%2); the other stations reach this one "
                            "on TCP %3 only. Tried again every minute.")
                 .arg(QString::number(BackupEntrancePort), Why, QString::number(FTcpPort)));
}

// ---------------------------------------------------------------------------------------------
// The fallback timer and its cycles (main thread)

void TChatEngine::HelloTick()
{
    if (FBackupPort == 0 && FTick() - FBackupTriedAt >= quint64(FTimings.BackupRetryMs))
        BindBackupEntrance();

    if (FHelloThread) {
        if (!FHelloThread->Finished())
            return;
        HelloRoundDone(*FHelloThread);
        FHelloThread.reset();
    }

    const bool UdpUsable = UdpDiscoveryUsable();
    bool Needed = !UdpUsable;
    const TDateTime Now = NowDateTime();
    if (!Needed && WholeSecondsApart(Now, FStartedAt) >= FTimings.HelloSilenceSec) {
        TDateTime LastHeard = 0;
        {
            QMutexLocker Lock(&FLock);
            LastHeard = FLastUdpHeard;
        }
        Needed = LastHeard == 0 || WholeSecondsApart(Now, LastHeard) >= FTimings.HelloSilenceSec;
    }

    if (Needed != FFallback) {
        FFallback = Needed;
        FHelloSource.clear();
        FHelloFailLogged = false;
        if (!Needed)
            DoStatus(QStringLiteral("Discovery fallback off: announcements arrive by UDP %1 again.").arg(DiscoveryPort()));
        else if (UdpUsable)
            DoStatus(QStringLiteral("DISCOVERY FALLBACK: no announcement from another station has arrived by UDP %1 for "
                                    "%2 seconds (blocked, or nobody else is on). The stations Kelvor knows are asked "
                                    "by TCP instead (TCP %3, their backup entrance, or their data port).")
                         .arg(DiscoveryPort())
                         .arg(FTimings.HelloSilenceSec)
                         .arg(BackupEntrancePort));
        else
            DoStatus(QStringLiteral("DISCOVERY FALLBACK: the discovery port UDP %1 is not available here, so no "
                                    "announcements arrive. The stations Kelvor knows are asked by TCP instead (TCP %2, "
                                    "their backup entrance, or their data port).")
                         .arg(DiscoveryPort())
                         .arg(BackupEntrancePort));
    }

    if (FFallback && (FHelloLastRound == 0 || FTick() - FHelloLastRound >= quint64(FTimings.HelloRoundMs))) {
        FHelloLastRound = FTick();
        StartHelloRound();
    }
}

void TChatEngine::StartHelloRound()
{
    QStringList Wires;
    QStringList Listed;
    {
        QMutexLocker Lock(&FLock);
        Wires = FOwnHelloWires;
        Listed = FRemoteStations + FFallbackAddresses;
    }
    if (Wires.isEmpty())
        return;  // no announcement made yet

    QList<THelloTarget> Targets;
    QSet<QString> Seen;
    auto Add = [&Targets, &Seen](const QString &AIP, const QList<int> &APorts) {
        const QString Key = AIP.toLower();
        if (Seen.contains(Key))
            return;
        Seen.insert(Key);
        Targets.append(THelloTarget{AIP, APorts});
    };
    QList<TPeerInfo> Peers;
    GetPeers(Peers);
    for (const TPeerInfo &Peer : Peers) {
        if (!Peer.CanHello || Peer.IP.isEmpty())
            continue;
        if (Peer.BackupPort < 1 || Peer.BackupPort == Peer.Port)
            Add(Peer.IP, {Peer.Port});
        else
            Add(Peer.IP, {Peer.BackupPort, Peer.Port});
    }
    for (const QString &IP : Listed) {  // trimmed and not empty (TrimmedUniqueAddresses)
        if (!IsOwnAddress(IP))
            Add(IP, {BackupEntrancePort, DataPort()});
    }

    if (Targets.isEmpty()) {
        if (!FHelloFailLogged) {
            FHelloFailLogged = true;
            DoStatus(QStringLiteral("Discovery fallback: there is no address to ask. Import the station list (Edit > "
                                    "Remote Stations > Import), or add the other stations there."));
        }
        return;
    }
    const int Start = FHelloIndex % int(Targets.size());
    ++FHelloIndex;
    const QList<THelloTarget> Rotated = Targets.mid(Start) + Targets.mid(0, Start);
    FHelloThread = std::make_unique<THelloRound>(this, Rotated, Wires, FEffectiveBindIP);
}

void TChatEngine::HelloRoundDone(const THelloRound &ARound)
{
    if (ARound.Found() < 0) {
        if (ARound.Tried() > 0 && !FHelloFailLogged) {
            FHelloFailLogged = true;
            FHelloSource.clear();
            DoStatus(QStringLiteral("Discovery fallback: none of the %1 address(es) asked answered, on TCP %2 or on a "
                                    "data port.")
                         .arg(ARound.Tried())
                         .arg(BackupEntrancePort));
        }
        return;
    }
    FHelloFailLogged = false;
    if (ARound.FoundVia() != FHelloSource) {
        FHelloSource = ARound.FoundVia();
        DoStatus(QStringLiteral("Discovery fallback: the station list comes from %1 (%2 announcement(s)).")
                     .arg(FHelloSource)
                     .arg(ARound.Found()));
    }
}

void TChatEngine::StopHello()
{
    FHelloTimer->stop();
    if (FHelloThread) {
        FHelloThread->Terminate();
        FHelloThread->WaitFor();
        FHelloThread.reset();
    }
    FTcpBackup->Close();
    FBackupPort = 0;
    FBackupBoundIP.clear();
}

void TChatEngine::TakeHelloAnswer(const QString &AGuid, const QString &AFromIP, quint64 ASentCounter,
                                  const QStringList &AAnswer)
{
    // The answer came on this station's own connection; it counts as a ping answer only when it
    // echoes the counter of that very request.
    const QString Counter = QString::number(ASentCounter);
    if (AAnswer.size() < 5 || AAnswer.at(2) != Counter)
        return;
    {
        QMutexLocker Lock(&FLock);
        if (!FPeerTable.Contains(AGuid))
            return;
        FPingsSent[AGuid].insert(ASentCounter, ASentCounter);
    }
    HandlePong(AGuid, AFromIP, Counter, &AAnswer.at(3), &AAnswer.at(4));
}

// ---------------------------------------------------------------------------------------------
// The answering side (connection thread)

void TChatEngine::ServeHello(TPeerConnection &AConnection, const QString &AFirstLine)
{
    THelloRequest Request;
    if (!ParseHelloRequest(AFirstLine, Request) || Request.Guid.compare(FMyGuid, Qt::CaseInsensitive) == 0) {
        AConnection.Close();
        return;
    }
    const QString CallerIP = AConnection.PeerIP();
    bool TooSoon = false;
    {
        QMutexLocker Lock(&FLock);
        const quint64 Now = FTick();
        const auto Asked = FHelloAskedAt.constFind(CallerIP);
        if (Asked != FHelloAskedAt.cend() && Now - *Asked < quint64(FTimings.HelloTooSoonMs))
            TooSoon = true;
        else
            FHelloAskedAt.insert(CallerIP, Now);
    }
    if (TooSoon) {
        AConnection.WriteLine(HelloNoWord + HelloTab + QStringLiteral("too soon"));
        AConnection.Close();
        return;
    }

    // Only an announcement of the caller itself, carried by this very request and accepted under
    // its pinned key, earns an answer.
    AConnection.SetReadTimeout(FTimings.HelloReadMs);
    QString CallerGuid;
    for (int I = 0; I < Request.WireCount; ++I) {
        const QString Line = AConnection.ReadLine(HelloLineLimit);
        if (Line.isEmpty())
            break;
        QByteArray Datagram;
        if (!DecodeBase64Bytes(Line.trimmed(), Datagram) || Datagram.isEmpty())
            continue;
        QString Accepted;
        HandleDatagram(Datagram, CallerIP, nullptr, true, &Accepted);
        if (!Accepted.isEmpty() && Accepted.compare(Request.Guid, Qt::CaseInsensitive) == 0)
            CallerGuid = Accepted;
    }
    if (CallerGuid.isEmpty()) {
        AConnection.WriteLine(HelloNoWord + HelloTab + QStringLiteral("not a station of this network"));
        AConnection.Close();
        return;
    }

    const TDateTime Now = NowDateTime();
    QString CallerName = CallerGuid;
    bool LogCaller = false;
    QStringList Lines;
    {
        TPeerInfo Caller;
        if (FPeerTable.TryGet(CallerGuid, Caller) && !Caller.Name.isEmpty())
            CallerName = Caller.Name;
        QMutexLocker Lock(&FLock);
        const QString Key = CallerGuid.toUpper();
        if (!FHelloCallerLogged.contains(Key)) {
            FHelloCallerLogged.insert(Key);
            LogCaller = true;
        }
        for (const QString &Wire : FOwnHelloWires)
            Lines << QString() + HelloTab + Wire;
        if (Request.Full)
            for (const TPeerTable::TAnnounceCopy &Copy : FPeerTable.FreshAnnouncements(Now, HandOverFreshSec, CallerGuid))
                Lines << Copy.IP + HelloTab + EncodeBase64Bytes(Copy.Data);
    }
    if (LogCaller)
        DoStatus(QStringLiteral("Discovery fallback: %1 (%2) hears no announcements and asks this station over TCP "
                                "%3; it gets the station list from here.")
                     .arg(CallerName, CallerIP, QString::number(AConnection.LocalPort())));

    AConnection.WriteLine(JoinTabFields({HelloOkWord, FMyGuid, Request.Counter, Request.Stamp,
                                         QString::number(UtcNowMs()), QString::number(Lines.size())}));
    for (const QString &Line : Lines)
        AConnection.WriteLine(Line);
    AConnection.Close();
}

// ---------------------------------------------------------------------------------------------
// One cycle (its own thread)

THelloRound::THelloRound(TChatEngine *AEngine, const QList<THelloTarget> &ATargets, const QStringList &AWires,
                         const QString &ABindIP)
    : FEngine(AEngine), FTargets(ATargets), FWires(AWires), FBindIP(ABindIP), FMyGuid(AEngine->MyGuid())
{
    FThread = std::thread([this] {
        try {
            Execute();
        } catch (...) {
            // A failed exchange counts as no answer; nothing may leave the thread.
        }
        FFinished.store(true);
    });
}

THelloRound::~THelloRound()
{
    Terminate();
    WaitFor();
}

void THelloRound::Terminate()
{
    FTerminated.store(true);
    std::lock_guard<std::mutex> Guard(FConnectionLock);
    if (FConnection)
        FConnection->Abort();
}

void THelloRound::WaitFor()
{
    if (FThread.joinable())
        FThread.join();
}

void THelloRound::Execute()
{
    // Full mode until one station answers, short mode after that.
    int ShortAsked = 0;
    for (const THelloTarget &Target : FTargets) {
        if (Terminated())
            return;
        const bool Full = FFound < 0;
        int &Asked = Full ? FTried : ShortAsked;
        if (Asked >= (Full ? MaxFullTargets : MaxShortTargets))
            return;
        ++Asked;
        for (int Port : Target.Ports) {
            if (Terminated())
                return;
            int Count = 0;
            QString Name;
            if (AskStation(Target.IP, Port, Full, Count, Name)) {
                if (Full) {
                    FFound = Count;
                    FFoundVia = QStringLiteral("%1 (%2), TCP %3").arg(Name, Target.IP).arg(Port);
                }
                break;
            }
        }
    }
}

bool THelloRound::AskStation(const QString &AIP, int APort, bool AFull, int &ACount, QString &AName)
{
    ACount = 0;
    AName = AIP;
    QString Why;
    std::unique_ptr<TPeerConnection> Connection =
        TPeerConnection::Connect(AIP, APort, FEngine->FTimings.HelloConnectMs, FBindIP, Why);
    if (!Connection)
        return false;
    {
        std::lock_guard<std::mutex> Guard(FConnectionLock);
        if (Terminated())
            return false;
        FConnection = Connection.get();
    }
    struct TForget
    {
        THelloRound *Round;
        ~TForget()
        {
            std::lock_guard<std::mutex> Guard(Round->FConnectionLock);
            Round->FConnection = nullptr;
        }
    } Forget{this};

    try {
        Connection->SetReadTimeout(FEngine->FTimings.HelloReadMs);
        const quint64 Counter = FEngine->FTick();
        Connection->WriteLine(JoinTabFields({HelloWord, AFull ? QStringLiteral("F") : QStringLiteral("S"), FMyGuid,
                                             QString::number(Counter), QString::number(UtcNowMs()),
                                             QString::number(FWires.size())}));
        for (const QString &Wire : FWires)
            Connection->WriteLine(Wire);

        const QStringList Answer = Connection->ReadLine(HelloLineLimit).split(HelloTab);
        if (Answer.size() < 6 || Answer.at(0) != HelloOkWord)
            return false;
        bool Ok = false;
        int Lines = Answer.at(5).toInt(&Ok);
        if (!Ok)
            Lines = 0;
        for (int I = 0; I < Lines; ++I) {
            if (Terminated())
                return false;
            const QString Line = Connection->ReadLine(HelloLineLimit);
            if (Line.isEmpty())
                return false;  // time-out or closed before the announced lines came
            const QStringList Fields = Line.split(HelloTab);
            if (Fields.size() < 2)
                continue;
            const QString Address = Fields.at(0).trimmed().isEmpty() ? AIP : Fields.at(0).trimmed();
            // IPv4 literals only: the address goes into the peer table and is connected to later.
            quint32 IPv4 = 0;
            QByteArray Datagram;
            if (!ParseIPv4(Address, IPv4) || !DecodeBase64Bytes(Fields.at(1).trimmed(), Datagram) || Datagram.isEmpty())
                continue;
            FEngine->HandleDatagram(Datagram, Address, nullptr, true);
            ++ACount;
        }
        FEngine->TakeHelloAnswer(Answer.at(1), AIP, Counter, Answer);
        TPeerInfo Peer;
        if (FEngine->TryGetPeer(Answer.at(1), Peer) && !Peer.Name.isEmpty())
            AName = Peer.Name;
        Connection->Close();
        return true;
    } catch (...) {
        return false;
    }
}
