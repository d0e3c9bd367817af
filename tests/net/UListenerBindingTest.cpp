// The listener binding on its own, on real sockets in the test's own network namespace: the
// data port's walk, its retry in place and its way back into the range, and the adapter choice
// with the datagrams it lets through. The binding inside an engine, with its reports, is in
// UChatCoreTest.

#include "net/UListenerBinding.h"

#include "tests/support/NetNamespace.h"
#include "tests/support/QtPrinters.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkInterface>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {
constexpr int Base = 52601;

// A binding on Base whose clock and log the test holds.
struct TBindingRecord
{
    quint64 Now = 1000000;
    QStringList Log;

    std::unique_ptr<TListenerBinding> Make()
    {
        TBindingEnv Env;
        Env.BasePort = Base;
        Env.PortLostMs = 30000;
        Env.Tick = [this] { return Now; };
        Env.Log = [this](const QString &AText) { Log << AText; };
        Env.Serve = [](TPeerConnection &) {};
        return std::make_unique<TListenerBinding>(std::move(Env));
    }
};

// Other programs' listeners on ports of the range.
struct THolders
{
    std::vector<std::unique_ptr<TTcpListener>> Listeners;
    void Hold(int APort)
    {
        Listeners.push_back(std::make_unique<TTcpListener>([](TPeerConnection &) {}));
        int Error = 0;
        ASSERT_TRUE(Listeners.back()->Listen("", APort, Error)) << APort << ": " << Error;
    }
};

QString InUse()
{
    return QString("in use by test_net (process %1) (EADDRINUSE)").arg(QCoreApplication::applicationPid());
}
}  // namespace

TEST(UListenerBinding, TheDataPortWalksTheRangeAndALostPortIsRetriedInPlaceFirst)
{
    REQUIRE_TEST_NETNS();
    TBindingRecord R;
    auto Binding = R.Make();
    THolders Others;
    ASSERT_NO_FATAL_FAILURE(Others.Hold(Base));
    ASSERT_NO_FATAL_FAILURE(Others.Hold(Base + 1));
    QString Why;
    ASSERT_TRUE(Binding->BindDataPort("", Why));
    EXPECT_EQ(Binding->TcpPort(), Base + 2);
    EXPECT_EQ(Binding->Listener().Port(), Base + 2);
    EXPECT_FALSE(Binding->TcpOutOfRange());
    EXPECT_EQ(Why, "");

    // Lost to another program: the same port again, while the lost time lasts.
    Binding->Listener().Close();
    ASSERT_NO_FATAL_FAILURE(Others.Hold(Base + 2));
    EXPECT_FALSE(Binding->BindDataPort("", Why));
    EXPECT_EQ(Why, InUse());
    R.Now += 29999;
    EXPECT_FALSE(Binding->BindDataPort("", Why));
    EXPECT_EQ(Binding->TcpPort(), Base + 2);
    EXPECT_TRUE(R.Log.isEmpty());
    R.Now += 1;
    ASSERT_TRUE(Binding->BindDataPort("", Why));
    EXPECT_EQ(Binding->TcpPort(), Base + 3);
    EXPECT_EQ(R.Log, QStringList{QString("TCP port %1 has been unavailable for 30 seconds; trying the other ports "
                                         "of the range.")
                                     .arg(Base + 2)});

    // The whole range taken: a port the system chooses, named with the first failure.
    Binding->Listener().Close();
    for (int Port = Base + 3; Port < Base + TListenerBinding::DataPortRange; ++Port)
        ASSERT_NO_FATAL_FAILURE(Others.Hold(Port));
    R.Log.clear();
    EXPECT_FALSE(Binding->BindDataPort("", Why));  // in place first, as always
    R.Now += 30000;
    ASSERT_TRUE(Binding->BindDataPort("", Why));
    const int Outside = Binding->TcpPort();
    EXPECT_TRUE(Outside < Base || Outside >= Base + TListenerBinding::DataPortRange) << Outside;
    EXPECT_TRUE(Binding->TcpOutOfRange());
    EXPECT_EQ(Why, InUse());
    EXPECT_EQ(R.Log.last(), QString("None of TCP ports %1-%2 could be opened (%3); listening on port %4 instead.")
                                .arg(Base)
                                .arg(Base + 9)
                                .arg(InUse())
                                .arg(Outside));

    // That port lost too, and the range free again: back into the range, from its start.
    Binding->Listener().Close();
    THolders Thief;
    ASSERT_NO_FATAL_FAILURE(Thief.Hold(Outside));
    Others.Listeners.clear();
    EXPECT_FALSE(Binding->BindDataPort("", Why));
    R.Now += 30000;
    ASSERT_TRUE(Binding->BindDataPort("", Why));
    EXPECT_EQ(Binding->TcpPort(), Base);
    EXPECT_FALSE(Binding->TcpOutOfRange());
}

TEST(UListenerBinding, AMissingAdapterMeansEveryAddressAndAChosenOneFiltersDatagrams)
{
    REQUIRE_TEST_NETNS();
    TBindingRecord R;
    auto Binding = R.Make();
    bool Missing = true;
    EXPECT_EQ(Binding->TakeEffectiveAddress(Missing), "");
    EXPECT_FALSE(Missing);
    EXPECT_TRUE(Binding->OnChosenAdapter());
    const QHostAddress Remote("10.9.0.4"), Broadcast("10.9.0.255"), Loopback("127.0.0.1");
    EXPECT_TRUE(Binding->ReachesAdapter(77, Remote, Broadcast));  // every adapter counts

    Binding->SetBindIP("10.253.0.77");  // not on this computer
    EXPECT_EQ(Binding->TakeEffectiveAddress(Missing), "");
    EXPECT_TRUE(Missing);
    EXPECT_EQ(Binding->EffectiveBindIP(), "");
    EXPECT_FALSE(Binding->OnChosenAdapter());
    EXPECT_TRUE(Binding->ReachesAdapter(77, Remote, Broadcast));

    Binding->SetBindIP("127.0.0.1");
    EXPECT_EQ(Binding->TakeEffectiveAddress(Missing), "127.0.0.1");
    EXPECT_FALSE(Missing);
    EXPECT_EQ(Binding->EffectiveBindIP(), "127.0.0.1");
    EXPECT_TRUE(Binding->OnChosenAdapter());
    const int Lo = QNetworkInterface::interfaceIndexFromName("lo");
    ASSERT_GT(Lo, 0);
    struct TCase
    {
        int IfIndex;
        QHostAddress From, To;
        bool Want;
    } Cases[] = {
        {Lo, Remote, Broadcast, true},      // arrived on the chosen adapter
        {0, Remote, Broadcast, true},       // the interface is not known
        {Lo + 50, Remote, Broadcast, false},  // another adapter's traffic
        {Lo + 50, Loopback, Broadcast, true},  // the local relay
        {Lo + 50, Remote, Loopback, true},
    };
    for (const TCase &C : Cases)
        EXPECT_EQ(Binding->ReachesAdapter(C.IfIndex, C.From, C.To), C.Want)
            << C.IfIndex << " " << C.From.toString().toStdString() << " -> " << C.To.toString().toStdString();
}
