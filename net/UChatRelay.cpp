// The local discovery relay: several copies on one computer share the discovery port. The
// copy that holds it (the holder) passes every datagram on to the others (the followers), who
// listen on loopback ports of their own and say hello every relay tick.
//
// Relay datagram, holder to follower: 00 4B 4C 01 | n (1 byte, 1..255) | sender address
// (n bytes, dotted IPv4) | the datagram as the holder received it.

#include "net/UChatCore.h"

#include "net/UNetInfo.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace {
const QString RelayHello = QStringLiteral("KLVRELAY1\tHELLO");
const QString RelayAck = QStringLiteral("KLVRELAY1\tACK");
const QByteArray RelayMarker("\x00\x4B\x4C\x01", 4);
constexpr int RelayHeaderSize = 5;      // marker and address length
constexpr int FirstRelayPort = 51520;   // the same whatever port the /port switch chose
constexpr int RelayPortCount = 40;

// Kinds of refused relay datagrams, each logged once while a follower.
enum TRelayRefusal : int { rrSource = 1, rrShort = 2, rrMarker = 4, rrLength = 8, rrAddress = 16 };

bool FromLoopback(const QHostAddress &AAddress)
{
    return AAddress.isEqual(QHostAddress(QHostAddress::LocalHost), QHostAddress::ConvertV4MappedToIPv4);
}

// Milliseconds from AThen to ANow; 0 when the tick source went backwards.
quint64 MsSince(quint64 ANow, quint64 AThen)
{
    return ANow > AThen ? ANow - AThen : 0;
}
}  // namespace

bool StartsWithBytes(const QByteArray &ABytes, const QString &AText)
{
    const QByteArray Text = AText.toUtf8();
    return !Text.isEmpty() && ABytes.size() >= Text.size() && ABytes.startsWith(Text);
}

void TChatEngine::UdpRead(const QByteArray &AData, const QString &AFromIP, int AFromPort)
{
    const QHostAddress From(AFromIP);
    const quint64 Now = FTick();

    // Followers only ever listen on the relay ports; taking hellos from any other port would let
    // one local program multiply every datagram the holder receives.
    if (FromLoopback(From) && AFromPort >= FirstRelayPort && AFromPort < FirstRelayPort + RelayPortCount &&
        StartsWithBytes(AData, RelayHello)) {
        {
            QMutexLocker Lock(&FLock);
            FRelayFollowers.insert(AFromPort, Now);
        }
        if (FUdpServer)
            FUdpServer->writeDatagram(RelayAck.toUtf8(), QHostAddress(QHostAddress::LocalHost),
                                      static_cast<quint16>(AFromPort));
        return;
    }

    QList<int> Ports;
    {
        QMutexLocker Lock(&FLock);
        for (auto It = FRelayFollowers.cbegin(); It != FRelayFollowers.cend(); ++It)
            if (MsSince(Now, It.value()) <= static_cast<quint64>(FTimings.RelayAliveMs))
                Ports.append(It.key());
    }
    if (!Ports.isEmpty() && FUdpServer) {
        // The header carries the sender as dotted IPv4, also when the socket reported it mapped.
        bool IsV4 = false;
        const quint32 V4 = From.toIPv4Address(&IsV4);
        const QByteArray Address = IsV4 ? FormatIPv4(V4).toUtf8() : AFromIP.toUtf8();
        // The length is one byte; an address that does not fit is not relayed.
        if (!Address.isEmpty() && Address.size() <= 255) {
            QByteArray Relay;
            Relay.reserve(RelayHeaderSize + Address.size() + AData.size());
            Relay.append(RelayMarker);
            Relay.append(static_cast<char>(Address.size()));
            Relay.append(Address);
            Relay.append(AData);
            for (int Port : Ports)  // a failed copy is lost like any datagram
                FUdpServer->writeDatagram(Relay, QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(Port));
        }
    }

    HandleDatagram(AData, AFromIP, FUdpServer, false);
}

bool TChatEngine::BindRelayFollower()
{
    if (IsFollower())
        return true;
    if (!FLocalRelay) {
        FLocalRelay = new QUdpSocket(this);
        FLocalRelay->setProxy(QNetworkProxy::NoProxy);  // no proxy lookup thread, no WPAD traffic
        connect(FLocalRelay, &QUdpSocket::readyRead, this, &TChatEngine::RelayedRead);
    }
    for (int I = 0; I < RelayPortCount; ++I) {
        FLocalRelay->close();
        // No address sharing: each follower must own its port, or two would split the relay.
        if (FLocalRelay->bind(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(FirstRelayPort + I),
                              QAbstractSocket::DontShareAddress)) {
            FRelayLastAck = 0;
            FRelayRefusalsLogged = 0;
            SendRelayHello();
            return true;
        }
    }
    FLocalRelay->close();
    return false;
}

void TChatEngine::StopRelayFollower()
{
    if (FLocalRelay)
        FLocalRelay->close();
}

void TChatEngine::SendRelayHello()
{
    if (!IsFollower())
        return;
    FLocalRelay->writeDatagram(RelayHello.toUtf8(), QHostAddress(QHostAddress::LocalHost),
                               static_cast<quint16>(DiscoveryPort()));
}

void TChatEngine::LogRelayRefusal(int AKind, const QString &AText)
{
    if (FRelayRefusalsLogged & AKind)
        return;
    FRelayRefusalsLogged |= AKind;
    DoStatus(AText);
}

void TChatEngine::RelayedRead()
{
    while (FLocalRelay && FLocalRelay->hasPendingDatagrams()) {
        const QNetworkDatagram Datagram = FLocalRelay->receiveDatagram();
        if (!Datagram.isValid())
            break;
        const QByteArray Data = Datagram.data();

        // Only the holder sends here: it answers from the discovery port on the loopback address.
        if (!FromLoopback(Datagram.senderAddress()) || Datagram.senderPort() != DiscoveryPort()) {
            LogRelayRefusal(rrSource, QString("Local relay: ignored a datagram from %1:%2, which is not the discovery "
                                              "port of this computer.")
                                          .arg(Datagram.senderAddress().toString())
                                          .arg(Datagram.senderPort()));
            continue;
        }
        if (StartsWithBytes(Data, RelayAck)) {
            FRelayLastAck = FTick();
            continue;
        }
        if (Data.size() <= RelayHeaderSize) {
            LogRelayRefusal(rrShort, "Local relay: ignored a relayed datagram that is too short.");
            continue;
        }
        if (!Data.startsWith(RelayMarker)) {
            LogRelayRefusal(rrMarker, "Local relay: ignored a datagram without the relay marker.");
            continue;
        }
        const int AddressSize = static_cast<quint8>(Data[4]);
        if (AddressSize < 1 || Data.size() < RelayHeaderSize + AddressSize) {
            LogRelayRefusal(rrLength, "Local relay: ignored a relayed datagram whose address length does not fit.");
            continue;
        }
        // The address becomes the station's address in the peer table: dotted IPv4 only.
        const QString AddressText = QString::fromUtf8(Data.mid(RelayHeaderSize, AddressSize));
        quint32 Address = 0;
        if (!ParseIPv4(AddressText, Address)) {
            LogRelayRefusal(rrAddress, "Local relay: ignored a relayed datagram whose sender is not an IPv4 address.");
            continue;
        }
        FRelayLastAck = FTick();  // relayed traffic shows the holder is alive
        try {
            HandleDatagram(Data.mid(RelayHeaderSize + AddressSize), FormatIPv4(Address), nullptr, false);
        } catch (const std::exception &E) {
            DoStatus(QString("Local relay: a relayed datagram could not be handled: %1").arg(QString::fromUtf8(E.what())));
        }
    }
}

void TChatEngine::RelayTick()
{
    ++FRelayTick;
    const quint64 Now = FTick();

    if (IsFollower()) {
        SendRelayHello();
        const int Every = qMax(1, FTimings.RelayTakeoverTicks);
        if (FRelayTick % Every == 0) {
            QString Why;
            if (BindDiscoveryPort(FEffectiveBindIP, Why)) {
                StopRelayFollower();
                DoStatus(QString("This Kelvor now holds discovery port %1 for the other Kelvors on this computer.")
                             .arg(DiscoveryPort()));
                // A follower already counted discovery as working, so the state only needs
                // reporting when nothing else (data port, adapter) keeps it from nbsOk; otherwise
                // the bind retry tick, which stays on, settles it.
                if (FBindState == nbsOk || (FBindState == nbsFallback && FEffectiveBindIP == FBindIP && !FTcpOutOfRange))
                    UpdateBindState(nbsOk, QString());
                return;
            }
        }
        const bool HolderAlive =
            FRelayLastAck != 0 && MsSince(Now, FRelayLastAck) <= static_cast<quint64>(FTimings.RelayAliveMs);
        if (HolderAlive) {
            if (FRelayWarned) {
                FRelayWarned = false;
                DoStatus("Discovery works again through the other Kelvor on this computer.");
            }
        } else if (!FRelayWarned) {
            FRelayWarned = true;
            DoStatus(QString("Discovery port %1 is held by another program on this computer, not by Kelvor - no other "
                             "stations will be seen until it is free.")
                         .arg(DiscoveryPort()));
        }
        return;
    }

    QMutexLocker Lock(&FLock);
    for (auto It = FRelayFollowers.begin(); It != FRelayFollowers.end();) {
        if (MsSince(Now, It.value()) > static_cast<quint64>(FTimings.RelayAliveMs))
            It = FRelayFollowers.erase(It);
        else
            ++It;
    }
}

bool TChatEngine::IsFollower() const
{
    return FLocalRelay && FLocalRelay->state() == QAbstractSocket::BoundState;
}

int TChatEngine::RelayFollowerCount() const
{
    const quint64 Now = FTick();
    QMutexLocker Lock(&FLock);
    int Count = 0;
    for (quint64 At : FRelayFollowers)
        if (MsSince(Now, At) <= static_cast<quint64>(FTimings.RelayAliveMs))
            ++Count;
    return Count;
}
