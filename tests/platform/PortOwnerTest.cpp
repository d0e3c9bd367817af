// The owner of a local TCP or UDP port, found through the namespace's socket tables and /proc.

#include "platform/portowner.h"

#include "tests/support/NetNamespace.h"
#include "tests/support/QtPrinters.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QUdpSocket>

#include <gtest/gtest.h>

TEST(PortOwner, TcpPortOwnerNamesTheListeningProcess)
{
    REQUIRE_TEST_NETNS();
    QTcpServer Server;
    // Port 0 lets the kernel choose a free port, so the test cannot clash with one in use.
    ASSERT_TRUE(Server.listen(QHostAddress::LocalHost, 0));
    const QString Owner = TcpPortOwner(Server.serverPort());
    EXPECT_TRUE(Owner.endsWith(QString("(process %1)").arg(QCoreApplication::applicationPid()))) << Owner.toStdString();
    EXPECT_TRUE(Owner.startsWith("test_platform")) << Owner.toStdString();
    // Kept before the close, after which serverPort() gives 0.
    const quint16 Port = Server.serverPort();
    Server.close();
    EXPECT_EQ(TcpPortOwner(Port), QString());
    // No process has the id 0 under /proc, so the description is empty.
    EXPECT_EQ(ProcessDescription(0), QString());
}

TEST(PortOwner, UdpPortOwnerNamesTheBoundProcessOnEitherFamily)
{
    REQUIRE_TEST_NETNS();
    // The kernel lists IPv4 and IPv6 UDP sockets in separate tables; one address of each family
    // makes the lookup go through both.
    for (const QHostAddress &Address : {QHostAddress(QHostAddress::AnyIPv4), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        SCOPED_TRACE(Address.toString().toStdString());
        QUdpSocket Socket;
        ASSERT_TRUE(Socket.bind(Address, 0));
        const quint16 Port = Socket.localPort();
        const QString Owner = UdpPortOwner(Port);
        // The owner text is exactly what ProcessDescription gives for the pid, so both lookups
        // word a process alike.
        EXPECT_EQ(Owner, ProcessDescription(QCoreApplication::applicationPid()));
        EXPECT_TRUE(Owner.startsWith("test_platform")) << Owner.toStdString();
        EXPECT_EQ(TcpPortOwner(Port), QString()) << "a UDP socket is no TCP owner";
        Socket.close();
        EXPECT_EQ(UdpPortOwner(Port), QString());
    }
}
