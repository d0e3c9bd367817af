// The TCP discovery fallback and the backup entrance (see UChatHello.h).

#include "net/UChatHello.h"

#include "net/UHelloRound.h"
#include "net/UNetInfo.h"
#include "net/UPeerConnection.h"
#include "platform/safefile.h"

#include <QMutexLocker>
#include <QSet>
#include <QTimer>
#include <QUdpSocket>

namespace {

// Finds other stations over TCP when their UDP announcements do not arrive, and answers stations
// in the same position. A timer on the engine's thread decides in Tick whether UDP has gone
// silent, and runs at most one THelloRound at a time. The round's own thread asks address after
// address and passes what it receives to the engine through the THelloEnv callbacks; a later tick
// collects its result. Serve is the answering side, on the connection's thread: it takes the
// caller's own announcements before it hands out any. FLock guards what these threads share.
const QChar HelloTab = QLatin1Char('\t');
const QString HelloWord = QStringLiteral("HELLO");
const QString HelloOkWord = QStringLiteral("HELLOOK");
const QString HelloNoWord = QStringLiteral("HELLONO");

constexpr int HelloLineLimit = 65536;
// Bounds how many lines Serve reads for one request. AskStation sends the number of its own wires
// as it is, so a station with more than 8 would be turned away.
constexpr int MaxHelloWires = 8;
// A cached announcement is handed over only for a station heard this recently.
constexpr int HandOverFreshSec = 15;

}  // namespace

// Expects word, mode, GUID, counter, stamp and wire count, separated by tabs; further fields are
// ignored. "HELLO, F, guid, 17, 99, 2" gives a full request with two announcement lines to follow,
// while a count of 0 or 9 is refused. A mode other than F means short. Counter and stamp stay text
// because they are only echoed. On failure ARequest is left at its defaults.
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
// Creation, start and stop (engine's thread)

THelloFallback::THelloFallback(THelloEnv AEnv) : FEnv(std::move(AEnv))
{
    // Connections to the backup entrance go to the engine's AcceptConnection, not straight to
    // THelloFallback::Serve, which needs a first line that has already been read.
    FBackup = std::make_unique<TTcpListener>([this](TPeerConnection &AConnection) { FEnv.Serve(AConnection); });
    FTimer = std::make_unique<QTimer>();
    FTimer->setInterval(FEnv.Timings.HelloTickMs);
    // An error in a tick becomes a log line; the timer keeps running.
    QObject::connect(FTimer.get(), &QTimer::timeout, FTimer.get(), [this] {
        try {
            Tick();
        } catch (...) {
            FEnv.Log(QStringLiteral("Error in the discovery fallback: %1").arg(ExceptionText(std::current_exception())));
        }
    });
}

THelloFallback::~THelloFallback()
{
    Stop();
}

// The silence period counts from FStartedAt, so a fresh start with a usable UDP port waits it out
// before falling back. Without a usable port the first tick falls back, and FLastRound at 0 makes
// the first round due at once.
void THelloFallback::Start()
{
    FStartedAt = FEnv.Now();
    {
        QMutexLocker Lock(&FLock);
        FLastUdpHeard = 0;
    }
    FActive = false;
    FLastRound = 0;
    FTimer->start();
}

// The timer stops first so that no tick can start another round. The round is then told to end and
// joined before it is destroyed. A connection attempt still in progress is not registered for
// Abort, so the join can last until that attempt returns.
void THelloFallback::Stop()
{
    FTimer->stop();
    if (FRound) {
        FRound->Terminate();
        FRound->WaitFor();
        FRound.reset();
    }
    FBackup->Close();
    FBackupPort = 0;
    FBackupBoundIP.clear();
}

bool THelloFallback::TimerActive() const
{
    return FTimer->isActive();
}

// ---------------------------------------------------------------------------------------------
// What other parts of the engine tell it (any thread)

void THelloFallback::SetFallbackAddresses(const QStringList &AAddresses)
{
    const QStringList Kept = TrimmedUniqueAddresses(AAddresses);
    QMutexLocker Lock(&FLock);
    FAddresses = Kept;
}

QStringList THelloFallback::FallbackAddresses() const
{
    QMutexLocker Lock(&FLock);
    return FAddresses;
}

void THelloFallback::SetOwnWires(const QStringList &AWires)
{
    // Each wire is the Base64 text of one own announcement. It is sent unchanged as a line by
    // AskStation and as a tab field by Serve, so it must hold neither tab nor line break.
    QMutexLocker Lock(&FLock);
    FOwnWires = AWires;
}

QStringList THelloFallback::OwnWires() const
{
    QMutexLocker Lock(&FLock);
    return FOwnWires;
}

void THelloFallback::NoteUdpHeard(TDateTime AWhen)
{
    // AWhen must be on the clock of FEnv.Now, against which Tick measures the silence; 0 stands
    // for nothing heard since Start.
    QMutexLocker Lock(&FLock);
    FLastUdpHeard = AWhen;
}

// ---------------------------------------------------------------------------------------------
// The backup entrance

void THelloFallback::BindBackupEntrance()
{
    const int Port = TChatEngine::BackupEntrancePort;
    const QString Address = FEnv.BindIP();
    // A repeated call costs nothing while the entrance listens on the current address; a changed
    // bind address closes it and binds again.
    if (FBackup->IsListening() && FBackupPort >= 1 && FBackupBoundIP == Address)
        return;
    // Noted before the attempt, so that a failure also waits BackupRetryMs before Tick tries
    // again.
    FBackupTriedAt = FEnv.Tick();
    FBackup->Close();
    int Error = 0;
    if (FBackup->Listen(Address, Port, Error)) {
        FBackupBoundIP = Address;
        // FBackupPort survives the Close above, so moving to another bind address is not logged as
        // a new entrance.
        if (FBackupPort != Port)
            FEnv.Log(QStringLiteral("Backup entrance: also listening on TCP %1. The other stations use it when TCP %2 "
                                    "does not answer, and a station that hears no announcements asks here.")
                         .arg(Port)
                         .arg(FEnv.DataPort()));
        FBackupPort = Port;
        FBackupWhyLogged.clear();
        return;
    }
    FBackup->Close();
    // A port of 0 is what makes Tick retry the binding.
    FBackupPort = 0;
    FBackupBoundIP.clear();
    QString Why = DescribeBindFailure(Address, Port);
    if (Why.isEmpty())
        Why = ErrnoText(Error);
    // The retries would repeat the same line each time; only a new reason is logged. Success
    // clears the stored reason, so a later failure is told again.
    if (Why == FBackupWhyLogged)
        return;
    FBackupWhyLogged = Why;
    FEnv.Log(QStringLiteral("Backup entrance: TCP %1 is not available here (%2); the other stations reach this one "
                            "on TCP %3 only. Tried again every minute.")
                 .arg(QString::number(Port), Why, QString::number(FEnv.DataPort())));
}

// ---------------------------------------------------------------------------------------------
// The fallback timer and its cycles (engine's thread)

void THelloFallback::Tick()
{
    if (FBackupPort == 0 && FEnv.Tick() - FBackupTriedAt >= quint64(FEnv.Timings.BackupRetryMs))
        BindBackupEntrance();

    // The round's results are read only once Finished reports true, when its thread no longer
    // changes them. Until then the tick ends here, so the fallback neither switches on or off nor
    // starts a second round.
    if (FRound) {
        if (!FRound->Finished())
            return;
        RoundDone(*FRound);
        FRound.reset();
    }

    const bool UdpUsable = FEnv.UdpUsable();
    bool Needed = !UdpUsable;
    const TDateTime Now = FEnv.Now();
    const int SilenceSec = FEnv.Timings.HelloSilenceSec;
    // With a silence limit of 60 seconds, a start at 10:00:00 and a last announcement at 10:00:30,
    // the fallback begins at about 10:01:30. If nothing was heard at all, it begins at 10:01:00.
    if (!Needed && WholeSecondsApart(Now, FStartedAt) >= SilenceSec) {
        TDateTime LastHeard = 0;
        {
            QMutexLocker Lock(&FLock);
            LastHeard = FLastUdpHeard;
        }
        Needed = LastHeard == 0 || WholeSecondsApart(Now, LastHeard) >= SilenceSec;
    }

    // Only a change is logged. Forgetting the source and the failure flag lets each new spell of
    // fallback report its own outcome.
    if (Needed != FActive) {
        FActive = Needed;
        FSource.clear();
        FFailLogged = false;
        if (!Needed)
            FEnv.Log(QStringLiteral("Discovery fallback off: announcements arrive by UDP %1 again.").arg(DiscoveryPort()));
        else if (UdpUsable)
            FEnv.Log(QStringLiteral("DISCOVERY FALLBACK: no announcement from another station has arrived by UDP %1 for "
                                    "%2 seconds (blocked, or nobody else is on). The stations Kelvor knows are asked "
                                    "by TCP instead (TCP %3, their backup entrance, or their data port).")
                         .arg(DiscoveryPort())
                         .arg(SilenceSec)
                         .arg(TChatEngine::BackupEntrancePort));
        else
            FEnv.Log(QStringLiteral("DISCOVERY FALLBACK: the discovery port UDP %1 is not available here, so no "
                                    "announcements arrive. The stations Kelvor knows are asked by TCP instead (TCP %2, "
                                    "their backup entrance, or their data port).")
                         .arg(DiscoveryPort())
                         .arg(TChatEngine::BackupEntrancePort));
    }

    // The interval runs from the start of the previous round. If that round took longer, the tick
    // that collects it starts the next one.
    if (FActive && (FLastRound == 0 || FEnv.Tick() - FLastRound >= quint64(FEnv.Timings.HelloRoundMs))) {
        FLastRound = FEnv.Tick();
        StartRound();
    }
}

void THelloFallback::StartRound()
{
    QStringList Wires;
    QStringList Listed = FEnv.RemoteStations();
    {
        QMutexLocker Lock(&FLock);
        Wires = FOwnWires;
        Listed += FAddresses;
    }
    if (Wires.isEmpty())
        return;  // no announcement made yet

    QList<THelloTarget> Targets;
    QSet<QString> Seen;
    // Addresses are compared without case and the first entry wins. Peers are added before the
    // listed addresses, so the ports a peer is known to use take precedence over the default pair.
    auto Add = [&Targets, &Seen](const QString &AIP, const QList<int> &APorts) {
        const QString Key = AIP.toLower();
        if (Seen.contains(Key))
            return;
        Seen.insert(Key);
        Targets.append(THelloTarget{AIP, APorts});
    };
    for (const TPeerInfo &Peer : FEnv.Peers()) {
        if (!Peer.CanHello || Peer.IP.isEmpty())
            continue;
        // The backup port is asked first, then the data port. A peer without a backup port, or
        // with both the same, gets a single entry, so no port is tried twice.
        if (Peer.BackupPort < 1 || Peer.BackupPort == Peer.Port)
            Add(Peer.IP, {Peer.Port});
        else
            Add(Peer.IP, {Peer.BackupPort, Peer.Port});
    }
    for (const QString &IP : Listed) {  // trimmed and not empty (TrimmedUniqueAddresses)
        if (!FEnv.IsOwnAddress(IP))
            Add(IP, {TChatEngine::BackupEntrancePort, DataPort()});
    }

    if (Targets.isEmpty()) {
        if (!FFailLogged) {
            FFailLogged = true;
            FEnv.Log(QStringLiteral("Discovery fallback: there is no address to ask. Import the station list (Edit > "
                                    "Remote Stations > Import), or add the other stations there."));
        }
        return;
    }
    // A round asks a limited number of addresses, so each one starts a place further on to give
    // the later ones a turn. With 5 targets and FIndex at 7, Start is 2 and the order is 2, 3, 4,
    // 0, 1.
    const int Start = FIndex % int(Targets.size());
    ++FIndex;
    const QList<THelloTarget> Rotated = Targets.mid(Start) + Targets.mid(0, Start);
    FRound = std::make_unique<THelloRound>(FEnv, Rotated, Wires, FEnv.BindIP());
}

void THelloFallback::RoundDone(const THelloRound &ARound)
{
    // A negative count means that no full request was answered. Zero is still an answer, from a
    // station that sent no usable announcement.
    if (ARound.Found() < 0) {
        if (ARound.Tried() > 0 && !FFailLogged) {
            FFailLogged = true;
            FSource.clear();
            FEnv.Log(QStringLiteral("Discovery fallback: none of the %1 address(es) asked answered, on TCP %2 or on a "
                                    "data port.")
                         .arg(ARound.Tried())
                         .arg(TChatEngine::BackupEntrancePort));
        }
        return;
    }
    FFailLogged = false;
    // FoundVia includes the port, so the same station answering on its other port is logged as a
    // new source.
    if (ARound.FoundVia() != FSource) {
        FSource = ARound.FoundVia();
        FEnv.Log(QStringLiteral("Discovery fallback: the station list comes from %1 (%2 announcement(s)).")
                     .arg(FSource)
                     .arg(ARound.Found()));
    }
}

// ---------------------------------------------------------------------------------------------
// The answering side (connection thread)

void THelloFallback::Serve(TPeerConnection &AConnection, const QString &AFirstLine)
{
    THelloRequest Request;
    // A request bearing this station's own GUID means it has reached itself; the connection closes
    // without an answer.
    if (!ParseHelloRequest(AFirstLine, Request) || Request.Guid.compare(FEnv.MyGuid, Qt::CaseInsensitive) == 0) {
        AConnection.Close();
        return;
    }
    const QString CallerIP = AConnection.PeerIP();
    bool TooSoon = false;
    {
        // Check and entry share one lock, so two simultaneous connections from one address cannot
        // both pass. A refused request does not renew the time: with a limit of 1000 ms, requests
        // at 0, 600 and 1100 ms are taken, refused and taken.
        QMutexLocker Lock(&FLock);
        const quint64 Now = FEnv.Tick();
        const auto Asked = FAskedAt.constFind(CallerIP);
        if (Asked != FAskedAt.cend() && Now - *Asked < quint64(FEnv.Timings.HelloTooSoonMs))
            TooSoon = true;
        else
            FAskedAt.insert(CallerIP, Now);
    }
    if (TooSoon) {
        AConnection.WriteLine(HelloNoWord + HelloTab + QStringLiteral("too soon"));
        AConnection.Close();
        return;
    }

    // Only an announcement of the caller itself, carried by this very request and accepted under
    // its pinned key, earns an answer.
    AConnection.SetReadTimeout(FEnv.Timings.HelloReadMs);
    QString CallerGuid;
    // An empty line ends the reading early, while a line that does not decode is skipped. Every
    // decoded announcement goes to the engine, but only one accepted for the GUID named in the
    // request identifies the caller.
    for (int I = 0; I < Request.WireCount; ++I) {
        const QString Line = AConnection.ReadLine(HelloLineLimit);
        if (Line.isEmpty())
            break;
        QByteArray Datagram;
        if (!DecodeBase64Bytes(Line.trimmed(), Datagram) || Datagram.isEmpty())
            continue;
        const QString Accepted = FEnv.TakeAnnouncement(Datagram, CallerIP);
        if (!Accepted.isEmpty() && Accepted.compare(Request.Guid, Qt::CaseInsensitive) == 0)
            CallerGuid = Accepted;
    }
    if (CallerGuid.isEmpty()) {
        AConnection.WriteLine(HelloNoWord + HelloTab + QStringLiteral("not a station of this network"));
        AConnection.Close();
        return;
    }

    QString CallerName = FEnv.PeerName(CallerGuid);
    if (CallerName.isEmpty())
        CallerName = CallerGuid;
    bool LogCaller = false;
    QStringList Lines;
    {
        QMutexLocker Lock(&FLock);
        const QString Key = CallerGuid.toUpper();
        if (!FCallerLogged.contains(Key)) {
            FCallerLogged.insert(Key);
            LogCaller = true;
        }
        // The empty address field tells the caller to use the address it connected to.
        for (const QString &Wire : FOwnWires)
            Lines << QString() + HelloTab + Wire;
    }
    if (Request.Full)
        for (const TPeerTable::TAnnounceCopy &Copy : FEnv.FreshAnnouncements(FEnv.Now(), HandOverFreshSec, CallerGuid))
            Lines << Copy.IP + HelloTab + EncodeBase64Bytes(Copy.Data);
    if (LogCaller)
        FEnv.Log(QStringLiteral("Discovery fallback: %1 (%2) hears no announcements and asks this station over TCP "
                                "%3; it gets the station list from here.")
                     .arg(CallerName, CallerIP, QString::number(AConnection.LocalPort())));

    // The caller reads exactly as many lines as the last field announces, so Lines must be
    // complete before this header is written.
    AConnection.WriteLine(JoinTabFields({HelloOkWord, FEnv.MyGuid, Request.Counter, Request.Stamp,
                                         QString::number(UtcNowMs()), QString::number(Lines.size())}));
    for (const QString &Line : Lines)
        AConnection.WriteLine(Line);
    AConnection.Close();
}

// ---------------------------------------------------------------------------------------------
// One cycle (its own thread)

THelloRound::THelloRound(const THelloEnv &AEnv, const QList<THelloTarget> &ATargets, const QStringList &AWires,
                         const QString &ABindIP)
    : FEnv(AEnv), FTargets(ATargets), FWires(AWires), FBindIP(ABindIP)
{
    FThread = std::thread([this] {
        try {
            Execute();
        } catch (...) {
            // A failed exchange counts as no answer; nothing may leave the thread.
        }
        // Set after an exception too; otherwise Tick would wait for this round for good and start
        // no other.
        FFinished.store(true);
    });
}

THelloRound::~THelloRound()
{
    // The thread works on this object's members, and destroying a std::thread that is still
    // joinable ends the process.
    Terminate();
    WaitFor();
}

void THelloRound::Terminate()
{
    // The flag is set before the lock is taken, and AskStation checks it under the same lock
    // before registering its connection. Either the round sees the flag, or the connection is
    // found here and aborted.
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
        // Each mode has its own limit, counted in stations, not ports. With limits of 3 and 2, if
        // the third target is the first to answer, the fourth and fifth get short requests and the
        // round ends at the sixth.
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
        TPeerConnection::Connect(AIP, APort, FEnv.Timings.HelloConnectMs, FBindIP, Why);
    if (!Connection)
        return false;
    {
        std::lock_guard<std::mutex> Guard(FConnectionLock);
        if (Terminated())
            return false;
        FConnection = Connection.get();
    }
    // Declared after Connection and so destroyed before it: the pointer is cleared under the lock
    // while the object still exists. In the other order Terminate could call Abort on a freed
    // connection.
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
        Connection->SetReadTimeout(FEnv.Timings.HelloReadMs);
        const quint64 Counter = FEnv.Tick();
        Connection->WriteLine(JoinTabFields({HelloWord, AFull ? QStringLiteral("F") : QStringLiteral("S"), FEnv.MyGuid,
                                             QString::number(Counter), QString::number(UtcNowMs()),
                                             QString::number(FWires.size())}));
        // The other side reads the announced number of wires before it answers, so all of them
        // must be written before the first read.
        for (const QString &Wire : FWires)
            Connection->WriteLine(Wire);

        const QStringList Answer = Connection->ReadLine(HelloLineLimit).split(HelloTab);
        // A refusal has only two fields, as in "HELLONO, too soon", and fails here; Execute then
        // tries the station's next port.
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
            // Announcements already taken stay with the engine, although the exchange counts as
            // unanswered.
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
            FEnv.TakeAnnouncement(Datagram, Address);
            // Counts announcements handed over, whether or not the engine accepted them.
            ++ACount;
        }
        // Comes after the announcements, which may have just introduced the answering station. If
        // its name is still unknown, AName keeps the address.
        FEnv.TakeAnswer(Answer.at(1), AIP, Counter, Answer);
        const QString Name = FEnv.PeerName(Answer.at(1));
        if (!Name.isEmpty())
            AName = Name;
        Connection->Close();
        return true;
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// The engine's face

void TChatEngine::SetFallbackAddresses(const QStringList &AAddresses)
{
    FHello->SetFallbackAddresses(AAddresses);
}

QStringList TChatEngine::FallbackAddresses() const
{
    return FHello->FallbackAddresses();
}

void TChatEngine::BindBackupEntrance()
{
    FHello->BindBackupEntrance();
}

int TChatEngine::BackupPort() const
{
    return FHello->BackupPort();
}

bool TChatEngine::DiscoveryFallback() const
{
    return FHello->Active();
}

// The callbacks hold the engine's pointer and run on the engine's, the round's and the
// connections' threads, so the engine must outlive them all. GUID and timings are copied here;
// later changes to them do not reach this THelloEnv.
THelloEnv TChatEngine::HelloEnv()
{
    THelloEnv Env;
    Env.MyGuid = MyGuid();
    Env.Timings = FTimings;
    Env.Tick = [this] { return FTick(); };  // the engine's clock, which tests replace
    Env.Now = [this] { return NowDateTime(); };
    Env.Log = [this](const QString &AText) { DoStatus(AText); };
    Env.UdpUsable = [this] { return UdpDiscoveryUsable(); };
    Env.BindIP = [this] { return FBinding.EffectiveBindIP(); };
    Env.DataPort = [this] { return FBinding.TcpPort(); };
    Env.Peers = [this] { return FPeerTable.Peers(); };
    Env.RemoteStations = [this] { return GetRemoteStations(); };
    Env.IsOwnAddress = [this](const QString &AIP) { return IsOwnAddress(AIP); };
    // Returns the GUID the announcement was accepted for, or an empty string, which Serve treats
    // as no proof of the caller.
    Env.TakeAnnouncement = [this](const QByteArray &ADatagram, const QString &AFromIP) {
        QString Accepted;
        HandleDatagram(ADatagram, AFromIP, nullptr, true, &Accepted);
        return Accepted;
    };
    Env.TakeAnswer = [this](const QString &AGuid, const QString &AFromIP, quint64 ACounter,
                            const QStringList &AAnswer) { TakeHelloAnswer(AGuid, AFromIP, ACounter, AAnswer); };
    Env.PeerName = [this](const QString &AGuid) {
        TPeerInfo Peer;
        return FPeerTable.TryGet(AGuid, Peer) ? Peer.Name : QString();
    };
    Env.FreshAnnouncements = [this](TDateTime ANow, int AFreshSec, const QString &AExcept) {
        return FPeerTable.FreshAnnouncements(ANow, AFreshSec, AExcept);
    };
    Env.Serve = [this](TPeerConnection &AConnection) { AcceptConnection(AConnection); };
    return Env;
}
