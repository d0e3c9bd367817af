#include "net/UNetInfo.h"

#include "tests/support/NetNamespace.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>

namespace {
TNetAdapterInfo Adapter(const QString &AName, const QString &AIP, const QString &AMask,
                        bool ADhcp = false, const QString &ADescription = {})
{
    TNetAdapterInfo Info;
    Info.Name = AName;
    Info.Description = ADescription;
    Info.IP = AIP;
    Info.Mask = AMask;
    Info.DhcpEnabled = ADhcp;
    return Info;
}

// /sys keeps showing the interfaces of the namespace it was mounted in, so the test's own
// interfaces appear there only after this process mounts a sysfs of its own, in a mount
// namespace of its own (made private first, so nothing reaches the machine's mounts).
bool MountOwnSysfs(QString &Why)
{
    if (unshare(CLONE_NEWNS) != 0)
        Why = QString("unshare: ") + std::strerror(errno);
    else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        Why = QString("making / private: ") + std::strerror(errno);
    else if (mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
        Why = QString("mounting sysfs: ") + std::strerror(errno);
    else
        return true;
    return false;
}
}  // namespace

TEST(UNetInfo, ParseIPv4AcceptsOnlyFourDecimalOctets)
{
    const struct {
        const char *Text;
        bool Ok;
        quint32 Value;
    } Cases[] = {
        {" 10.1.2.3 ", true, 0x0A010203},
        {"\t192.168.0.1\n", true, 0xC0A80001},
        {"0.0.0.0", true, 0},
        {"255.255.255.255", true, 0xFFFFFFFF},
        {"010.1.2.3", true, 0x0A010203},  // three digits, read as decimal
        {"10.1.2", false, 0},
        {"10.1.2.3.4", false, 0},
        {"10.1..3", false, 0},
        {"10.1.2.256", false, 0},
        {"0010.1.2.3", false, 0},
        {"10.1.2.+3", false, 0},
        {"10.1.2.-3", false, 0},
        {"10. 1.2.3", false, 0},
        {"a.b.c.d", false, 0},
        {"", false, 0},
    };
    for (const auto &C : Cases) {
        quint32 Value = 12345;
        EXPECT_EQ(ParseIPv4(C.Text, Value), C.Ok) << C.Text;
        if (C.Ok) {
            EXPECT_EQ(Value, C.Value) << C.Text;
            EXPECT_EQ(ParseIPv4(FormatIPv4(Value), Value), true);
            EXPECT_EQ(Value, C.Value) << C.Text;
        }
    }
    EXPECT_EQ(FormatIPv4(0x0A010203), "10.1.2.3");
    EXPECT_EQ(FormatIPv4(0), "0.0.0.0");
    EXPECT_EQ(FormatIPv4(0xFFFFFFFF), "255.255.255.255");
}

TEST(UNetInfo, ApipaIsExactly169Dot254)
{
    const struct {
        const char *Text;
        bool Apipa;
    } Cases[] = {{"169.254.10.1", true},     {"169.254.0.0", true},  {"169.254.255.255", true},
                 {"169.255.0.1", false},     {"169.253.255.255", false},
                 {"169.254.1", false},       {"10.0.0.1", false},    {"", false}};
    for (const auto &C : Cases)
        EXPECT_EQ(IsApipa(C.Text), C.Apipa) << C.Text;
}

TEST(UNetInfo, DirectedBroadcast)
{
    const struct {
        const char *IP;
        const char *Mask;
        const char *Broadcast;
    } Cases[] = {
        {"192.168.5.20", "255.255.255.0", "192.168.5.255"},
        {"10.1.2.3", "255.0.0.0", "10.255.255.255"},
        {"10.254.7.9", "255.255.0.0", "10.254.255.255"},
        {"192.168.5.20", "255.255.255.254", "192.168.5.21"},
        {"192.168.5.20", "255.255.255.255", ""},  // a single address has no broadcast
        {"192.168.5.20", "0.0.0.0", ""},          // nor does everything
        {"192.168.5.x", "255.255.255.0", ""},
        {"192.168.5.20", "255.255.255", ""},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(DirectedBroadcast(C.IP, C.Mask), C.Broadcast) << C.IP << " " << C.Mask;
}

TEST(UNetInfo, SubnetAndPrefixBits)
{
    const struct {
        const char *IP;
        const char *Mask;
        const char *Subnet;
        int Bits;
    } Cases[] = {
        {"192.168.5.20", "255.255.255.0", "192.168.5.0", 24},
        {"192.168.5.20", "255.255.255.255", "192.168.5.20", 32},
        {"192.168.5.20", "255.255.255.254", "192.168.5.20", 31},
        {"192.168.5.20", "128.0.0.0", "128.0.0.0", 1},
        {"192.168.5.20", "255.0.255.0", "192.0.5.0", -1},  // not one run of ones
        {"192.168.5.20", "0.255.255.255", "0.168.5.20", -1},
        {"192.168.5.20", "0.0.0.0", "0.0.0.0", -1},
        {"", "255.255.255.0", "", 24},
        {"192.168.5.20", "bad", "", -1},
    };
    for (const auto &C : Cases) {
        const TNetAdapterInfo Info = Adapter("eth0", C.IP, C.Mask);
        EXPECT_EQ(Info.Subnet(), C.Subnet) << C.IP << " " << C.Mask;
        EXPECT_EQ(Info.PrefixBits(), C.Bits) << C.Mask;
    }
}

TEST(UNetInfo, DescribeNamesAddressPrefixAndSource)
{
    const struct {
        TNetAdapterInfo Info;
        const char *Text;
    } Cases[] = {
        {Adapter("LAN", "169.254.3.4", "255.255.0.0", true),
         "LAN  -  169.254.3.4/16  (no DHCP answered)"},
        {Adapter("LAN", "169.254.3.4", "255.255.0.0", false),
         "LAN  -  169.254.3.4/16  (no DHCP answered)"},
        {Adapter("eth0", "10.0.0.5", "255.255.255.0", true, "ethernet (e1000e)"),
         "eth0  -  10.0.0.5/24  (DHCP)"},
        {Adapter("", "10.0.0.5", "255.255.255.0", false, "ethernet (e1000e)"),
         "ethernet (e1000e)  -  10.0.0.5/24  (static)"},
        {Adapter("eth0", "10.0.0.5", "255.0.255.0"), "eth0  -  10.0.0.5  (static)"},
        {Adapter("eth0", "10.0.0.5", ""), "eth0  -  10.0.0.5  (static)"},
    };
    for (const auto &C : Cases)
        EXPECT_EQ(C.Info.Describe(), C.Text);
}

TEST(UNetInfo, ConnectionNameIsTheInterfaceName)
{
    const unsigned LoIndex = if_nametoindex("lo");
    ASSERT_NE(LoIndex, 0u);
    EXPECT_EQ(AdapterConnectionName("lo"), "lo");
    EXPECT_EQ(AdapterConnectionName(QString::number(LoIndex)), "lo");
    EXPECT_EQ(AdapterConnectionName(""), "");
    EXPECT_EQ(AdapterConnectionName("nosuchif0"), "");
    EXPECT_EQ(AdapterConnectionName("4000000"), "");
    EXPECT_EQ(AdapterConnectionName("{4D36E972-E325-11CE-BFC1-08002BE10318}"), "");
}

TEST(UNetInfo, AdaptersListEveryAddressOfInterfacesThatAreUp)
{
    REQUIRE_TEST_NETNS();
    QString Why;
    ASSERT_TRUE(AddLoopingVeth("10.254.0.1", 24, Why)) << Why.toStdString();
    const QList<QStringList> Steps = {
        // A gateway on the default route, so there is one to report.
        {"route", "replace", "default", "via", "10.254.0.254", "dev", "kv0"},
        // A second address with a lease-like lifetime and a label of its own.
        {"addr", "add", "10.254.7.9/16", "dev", "kv0", "label", "kv0:dyn", "valid_lft", "300",
         "preferred_lft", "300"},
        // An interface that is down keeps its address out of the list.
        {"link", "add", "kv2", "type", "veth", "peer", "name", "kv3"},
        {"addr", "add", "10.254.9.1/24", "dev", "kv2"},
    };
    for (const QStringList &Step : Steps) {
        QString Out;
        ASSERT_EQ(RunTool("ip", Step, &Out), 0) << Step.join(' ').toStdString() << ": "
                                                << Out.toStdString();
    }

    auto Check = [](const QList<TNetAdapterInfo> &Adapters, const QString &ADescription) {
        // lo (127.0.0.1), kv1 (no IPv4) and kv2 (down) give no records.
        ASSERT_EQ(Adapters.size(), 2);
        const TNetAdapterInfo &Static = Adapters.at(0);
        const TNetAdapterInfo &Dynamic = Adapters.at(1);
        EXPECT_EQ(Static.Name, "kv0");
        EXPECT_EQ(Dynamic.Name, "kv0");  // one interface, two records, named alike
        EXPECT_EQ(Static.IP, "10.254.0.1");
        EXPECT_EQ(Static.Mask, "255.255.255.0");
        EXPECT_EQ(Static.Gateway, "10.254.0.254");
        EXPECT_FALSE(Static.DhcpEnabled);
        EXPECT_EQ(Static.PrefixBits(), 24);
        EXPECT_EQ(Static.Describe(), "kv0  -  10.254.0.1/24  (static)");
        EXPECT_EQ(Dynamic.IP, "10.254.7.9");
        EXPECT_EQ(Dynamic.Mask, "255.255.0.0");
        EXPECT_EQ(Dynamic.Gateway, "10.254.0.254");
        EXPECT_TRUE(Dynamic.DhcpEnabled);
        EXPECT_EQ(Dynamic.Subnet(), "10.254.0.0");
        EXPECT_EQ(Dynamic.Describe(), "kv0  -  10.254.7.9/16  (DHCP)");
        EXPECT_EQ(Static.Description, ADescription);
        EXPECT_EQ(Dynamic.Description, ADescription);
    };
    // The inherited /sys shows another namespace's interfaces; none of them may describe ours.
    Check(GetNetAdapters(), "");
    if (!MountOwnSysfs(Why)) {
        std::cout << "descriptions not checked: " << Why.toStdString() << std::endl;
        return;
    }
    Check(GetNetAdapters(), "virtual ethernet");
}
