// Where the engine listens and how that went (see UListenerBinding.h).

#include "net/UListenerBinding.h"

#include "platform/netaddr.h"
#include "platform/portowner.h"
#include "platform/safefile.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QNetworkInterface>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

#include <utility>

namespace {
// strerrorname_np returns null for a number glibc does not know, so such an error is shown by its
// number.
QString ErrnoName(int AError)
{
    const char *Name = strerrorname_np(AError);
    return Name ? QString::fromLatin1(Name) : QString("errno %1").arg(AError);
}

// The interface that carries a local address; 0 when none does (or for the empty address).
int InterfaceIndexOf(const QString &AAddress)
{
    if (AAddress.isEmpty())
        return 0;
    const QHostAddress Wanted(AAddress);
    const QList<QNetworkInterface> Interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &Interface : Interfaces)
        for (const QNetworkAddressEntry &Entry : Interface.addressEntries())
            if (Entry.ip() == Wanted)
                return Interface.index();
    return 0;
}
}  // namespace

QString DescribeBindFailure(const QString &AAddress, int APort)
{
    const QString Address = AAddress.trimmed();
    if (APort < 0 || APort > 65535)
        return QString("%1 (%2)").arg(ErrnoText(EINVAL), ErrnoName(EINVAL));
    sockaddr_in Addr{};
    if (!MakeIPv4SockAddr(Address, APort, Addr))
        return QString("the address %1 is not on this computer (EADDRNOTAVAIL)").arg(Address);
    const TFd Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!Fd.Valid())
        return QString();
    // The same options as the listeners, so a port with only closing connections counts as free.
    const int On = 1;
    setsockopt(Fd.Get(), SOL_SOCKET, SO_REUSEADDR, &On, sizeof(On));
    const bool Bound = bind(Fd.Get(), reinterpret_cast<sockaddr *>(&Addr), sizeof(Addr)) == 0;
    // errno is kept at once, because the calls that build the text below may overwrite it; it
    // means something only when bind failed.
    const int Error = errno;
    if (Bound)
        return QStringLiteral("free again now");
    switch (Error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("blocked: ports below 1024 need root or the CAP_NET_BIND_SERVICE capability, "
                              "or security software blocks it (%1)")
            .arg(ErrnoName(Error));
    case EADDRINUSE: {
        // The owner is looked up by port alone; when none is found the text still says that the
        // port is taken.
        const QString Owner = TcpPortOwner(APort);
        return Owner.isEmpty() ? QStringLiteral("in use by another program or connection (EADDRINUSE)")
                               : "in use by " + Owner + " (EADDRINUSE)";
    }
    case EADDRNOTAVAIL:
        return QString("the address %1 is not on this computer (EADDRNOTAVAIL)").arg(Address);
    default:
        return QString("%1 (%2)").arg(ErrnoText(Error), ErrnoName(Error));
    }
}

// Binds a throwaway socket to port 0, where the system picks a free port, so a port already in use
// cannot be mistaken for a missing adapter.
bool CanBindUdp(const QString &AAddress)
{
    const QString Address = AAddress.trimmed();
    if (Address.isEmpty())
        return true;
    sockaddr_in Addr{};
    if (!MakeIPv4SockAddr(Address, 0, Addr))
        return false;
    const TFd Fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Without a socket nothing is known about the address, so the adapter counts as present and
    // the operator's choice is kept.
    if (!Fd.Valid())
        return true;
    return bind(Fd.Get(), reinterpret_cast<sockaddr *>(&Addr), sizeof(Addr)) == 0;
}

// ---------------------------------------------------------------------------------------------
// TListenerBinding

TListenerBinding::TListenerBinding(TBindingEnv AEnv)
    : FEnv(std::move(AEnv)), FTcpServer(FEnv.Serve), FTcpBasePort(FEnv.BasePort), FTcpPort(FEnv.BasePort)
{
}

// FBindIP stays as chosen even when the fallback is taken, so the next opening tries the missing
// adapter again and returns to it once it is back.
QString TListenerBinding::TakeEffectiveAddress(bool &AAdapterMissing)
{
    QString Address = FBindIP;
    AAdapterMissing = false;
    if (!Address.isEmpty() && !CanBindUdp(Address)) {
        AAdapterMissing = true;
        Address.clear();
    }
    {
        // Only the string needs the lock, since send workers copy it; the interface index below is
        // read and written on the engine's thread alone.
        QMutexLocker Guard(&FLock);
        FEffectiveBindIP = Address;
    }
    FEffectiveBindIfIndex = InterfaceIndexOf(Address);
    return Address;
}

QString TListenerBinding::EffectiveBindIP() const
{
    QMutexLocker Guard(&FLock);
    return FEffectiveBindIP;
}

// An index of 0 on either side means the interface is unknown or not restricted, and the datagram
// passes. With interface 3 chosen, a broadcast arriving on 2 is dropped, but a datagram on 2 sent
// to the chosen address itself is kept.
bool TListenerBinding::ReachesAdapter(int AIfIndex, const QHostAddress &AFrom, const QHostAddress &ATo) const
{
    if (FEffectiveBindIfIndex == 0)
        return true;
    return AIfIndex == 0 || AIfIndex == FEffectiveBindIfIndex || AFrom.isLoopback() || ATo.isLoopback() ||
           ATo == QHostAddress(EffectiveBindIP());
}

// FTriedPortBump selects the mode: set, the current port gets one attempt per call; clear, up to
// DataPortRange ports are tried in turn, then one the system picks. With base port 5000 and a
// start at 5003 the walk goes 5003 to 5009, then 5000 to 5002.
bool TListenerBinding::BindDataPort(const QString &AAddress, QString &AWhy)
{
    AWhy.clear();
    const int EntryPort = FTcpPort;
    const int LastPort = FTcpBasePort + DataPortRange - 1;
    QString FirstFailure;

    // FTcpLostTick is set by the first failed retry and cleared by a successful opening, so this
    // measures one unbroken outage. Clearing the flag lets the loop below walk on instead of
    // returning after its first failure.
    if (FTriedPortBump && FTcpLostTick != 0 && FEnv.Tick() - FTcpLostTick >= quint64(FEnv.PortLostMs)) {
        FEnv.Log(QString("TCP port %1 has been unavailable for %2 seconds; trying the other ports of the range.")
                     .arg(FTcpPort)
                     .arg(FEnv.PortLostMs / 1000));
        FTriedPortBump = false;
    }

    for (int Attempt = 0; Attempt < DataPortRange; ++Attempt) {
        int Error = 0;
        if (FTcpServer.Listen(AAddress, FTcpPort, Error)) {
            FTriedPortBump = true;
            FTcpLostTick = 0;
            FTcpOutOfRange = false;
            return true;
        }
        FTcpServer.Close();
        QString Why = DescribeBindFailure(AAddress, FTcpPort);
        // The probe gives no text when it cannot make a socket; the error reported by Listen is
        // used then.
        if (Why.isEmpty())
            Why = QString("%1 (%2)").arg(ErrnoText(Error), ErrnoName(Error));
        // Later ports fail for reasons of their own; the reason worth reporting is that of the
        // port wanted first.
        if (Attempt == 0)
            FirstFailure = Why;

        if (FTriedPortBump) {
            // A port that was bound before is retried in place, so stations that know it still
            // reach this one when it comes back.
            if (FTcpLostTick == 0)
                FTcpLostTick = FEnv.Tick();
            AWhy = Why;
            return false;
        }
        ++FTcpPort;
        // A walk that starts outside the range (a port the system chose) goes back into it.
        if (FTcpPort > LastPort || FTcpPort < FTcpBasePort)
            FTcpPort = FTcpBasePort;
    }

    // Port 0 asks the system for any free port. The real number must be read back before it is
    // stored, as FTcpPort is what gets reported and retried from now on.
    int Error = 0;
    if (FTcpServer.Listen(AAddress, 0, Error) && FTcpServer.Port() != 0) {
        FTcpPort = FTcpServer.Port();
        FTriedPortBump = true;
        FTcpLostTick = 0;
        FTcpOutOfRange = true;
        FEnv.Log(QString("None of TCP ports %1-%2 could be opened (%3); listening on port %4 instead.")
                     .arg(QString::number(FTcpBasePort), QString::number(LastPort), FirstFailure,
                          QString::number(FTcpPort)));
        // A reason together with success tells the caller that the port lies outside the range and
        // why.
        AWhy = FirstFailure;
        return true;
    }
    FTcpServer.Close();
    // A walk that began outside the range ends on a different port, so the entry port is put back
    // and the next call starts where this one did.
    FTcpPort = EntryPort;
    AWhy = FirstFailure;
    return false;
}

bool TListenerBinding::Record(TNetBindState AState, const QString &ADetail)
{
    // While down, a changed port is not news, as retries may move it. FBindLoggedPort starts at 0,
    // so the first working port is reported even though the state already starts as nbsOk with no
    // detail.
    if (AState == FBindState && ADetail == FBindDetail && (AState == nbsDown || FTcpPort == FBindLoggedPort))
        return false;
    FBindState = AState;
    FBindDetail = ADetail;
    if (AState != nbsDown)
        FBindLoggedPort = FTcpPort;
    return true;
}
