#pragma once
// Keeps test traffic off the machine's networks: every test program runs in a network
// namespace of its own, where only loopback and the interfaces a test makes exist.

#include <QString>

// Called first thing in main. Unless already inside, re-runs this program under
// `unshare --net` and does not return; inside, brings `lo` up. Returns false (and the
// program carries on un-isolated) only when no namespace could be made.
bool EnterTestNetworkNamespace(int argc, char **argv);

// Brings the loopback interface of the current network namespace up.
bool BringLoopbackUp();

// True when this process runs in the test network namespace.
bool InTestNetworkNamespace();

// For tests that open sockets or list adapters: fails the test (never skips it) when the
// program is not isolated, so a test can never reach the real network.
#define REQUIRE_TEST_NETNS()                                                                    \
    do {                                                                                        \
        if (!InTestNetworkNamespace())                                                          \
            FAIL() << "not in a private network namespace (needs root or user namespaces)";    \
    } while (0)

// Adds the veth pair kv0/kv1 with Address/Prefix on kv0 and a default route through it,
// so broadcasts sent in the namespace loop back and nothing leaves. Why on failure.
bool AddLoopingVeth(const QString &Address, int Prefix, QString &Why);

// Runs a program with arguments (never through a shell); output and exit code.
int RunTool(const QString &Program, const QStringList &Args, QString *Output = nullptr);
