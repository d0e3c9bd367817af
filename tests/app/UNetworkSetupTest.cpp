// How the settings become engine calls: networks and their names, a passphrase that cannot
// be read (a blocked slot: nothing in the clear), the saved adapter's check, the link gating,
// and the installed station list of the discovery fallback.

#include "app/UNetworkSetup.h"

#include "app/UStoredState.h"
#include "net/UChatCore.h"
#include "tests/support/SettingsHome.h"
#include "tests/support/NetNamespace.h"
#include "tools/UStationList.h"

#include <memory>

namespace {

// Checks the steps between stored settings and the chat engine, using a temporary settings home
// and an engine that is built but never started. Settings go through the network object into the
// engine, and each test then compares the ids, names and datagrams that come out. Status lines
// from the engine and from the calls under test land in one shared log, which tests search for
// whole sentences and clear when an earlier line could satisfy a later check. The adapter, link
// gate and station list tests work with return values and output arguments instead.
class UNetworkSetup : public TSettingsHome
{
protected:
    void SetUp() override
    {
        TSettingsHome::SetUp();
        // Never started: nothing binds or sends; only its network keys are used.
        Engine = std::make_unique<TChatEngine>("Here", Home.Path() + "/received", QString(), 0);
        Engine->OnStatus = [this](const QString &ALine) { Log << ALine; };
    }

    TStatusEvent LogTo() { return [this](const QString &ALine) { Log << ALine; }; }
    QString Logged() const { return Log.join('\n'); }

    std::unique_ptr<TChatEngine> Engine;
    QStringList Log;
};

}  // namespace

TEST_F(UNetworkSetup, RepeatedPassphraseGivesOneNetworkWithTheFirstName)
{
    TAppSettings S = DefaultAppSettings(Home.Path());
    // Slot 2 repeats slot 1, so it adds no network and its name "Copy" is dropped. Slot 3 has no
    // name and is called after its slot, "Network 3", although it is the second network in the
    // list. Slot 4 has a name but no passphrase and gives nothing.
    S.NetPass = {"alpha alpha 1", "alpha alpha 1", "beta beta 2", ""};
    S.NetName = {"HQ", "Copy", "", "Unused"};
    TStationNetworks Networks;
    Networks.ApplyNetworks(*Engine, S, LogTo());
    ASSERT_EQ(Networks.NetIds().size(), 2);
    EXPECT_EQ(Networks.NetIds(), Engine->NetworkIds());
    EXPECT_EQ(Networks.NetNames(), QStringList({"HQ", "Network 3"}));
    EXPECT_TRUE(Logged().contains(
        "Network: this station is in 2 networks (HQ, Network 3); each sees this station, not the members of the "
        "others."))
        << Logged().toStdString();

    const QString Id = Networks.NetIds().at(1);
    EXPECT_EQ(Networks.NetworkDisplayName(Id), "Network 3");
    // An id that matches none of the applied networks still gets a readable name, built from the
    // id itself.
    EXPECT_EQ(Networks.NetworkDisplayName("abcdef123456"), "network abcdef123456");
    EXPECT_TRUE(TStationNetworks::IsRoomKey("broadcast:all"));
    EXPECT_TRUE(TStationNetworks::IsRoomKey("network:" + Id));
    // The key prefix is case-sensitive.
    EXPECT_FALSE(TStationNetworks::IsRoomKey("Network:" + Id));
    EXPECT_FALSE(TStationNetworks::IsRoomKey("group:x"));
    EXPECT_EQ(TStationNetworks::NetIdOfKey("network:" + Id), Id);
    EXPECT_EQ(TStationNetworks::NetIdOfKey("group:x"), "");
    EXPECT_EQ(Networks.RoomTitle("network:" + Id), "Network 3 (network)");
    EXPECT_EQ(Networks.RoomTitle("broadcast:all"), "Everyone");
    TPeerInfo Peer;
    // The unknown id and the empty entry are skipped. The names follow the order of the peer's
    // list, not this station's, so "Network 3" comes before "HQ".
    Peer.Networks = "ffffffffffff;;" + Id + ";" + Networks.NetIds().at(0);
    EXPECT_EQ(Networks.SharedNetworkNames(Peer), "Network 3, HQ");

    // Applying again replaces the earlier networks, so four empty slots leave none.
    S.NetPass = {"", "", "", ""};
    Log.clear();
    Networks.ApplyNetworks(*Engine, S, LogTo());
    EXPECT_TRUE(Networks.NetIds().isEmpty());
    EXPECT_TRUE(Logged().contains("Network: no network passphrase - announcements go out unencrypted"));
}

TEST_F(UNetworkSetup, UnreadablePassphraseIsABlockedSlotAndKeptOnSave)
{
    TAppSettings S = DefaultAppSettings(Home.Path());
    S.NetPass = {"", "the field network", "", ""};
    S.NetName = {"", "Field", "", ""};
    ASSERT_TRUE(SaveAppSettings(KelvorKey, S));
    // The raw stored value is kept for comparison at the end, since it can no longer be read once
    // the key has changed.
    const QVariant Stored = StoredValue("NetPassphrase2");
    QString Why;
    // A new master key makes the passphrase saved under the old one unreadable, while the stored
    // value itself stays in place.
    ASSERT_TRUE(DestroyUserMasterKey(Why) && CreateUserMasterKey(Why)) << Why.toStdString();

    TAppSettings Read = LoadAppSettings(KelvorKey, Home.Path());
    // Slots are counted from 0 here but from 1 in the log, so slot 1 is reported as "network 2".
    ASSERT_EQ(UnreadableNetSlots(Read), QList<int>({1}));
    TStationNetworks Networks;
    Networks.ApplyNetworks(*Engine, Read, LogTo());
    EXPECT_TRUE(Networks.NetIds().isEmpty());
    // Blocked, not "no passphrase": no announcement leaves in the clear and plain ones are refused.
    EXPECT_TRUE(Engine->WrapForAllNetworks("announcement").isEmpty());
    QString Text, Refusal;
    int NetIndex = 0;
    // With a blocked slot and no usable network, a plain datagram has to be refused on arrival as
    // well, not just withheld on sending.
    EXPECT_FALSE(Engine->UnwrapDatagram("plain announcement", "10.0.0.9", Text, NetIndex, Refusal));
    EXPECT_TRUE(Logged().contains("SECURITY: the passphrase of network 2 (Field) could not be read on this computer - "
                                  "enter it again (Settings > Network passphrase)."))
        << Logged().toStdString();
    EXPECT_FALSE(Logged().contains("announcements go out unencrypted"));

    // A readable network beside it: only sealed datagrams go out.
    Read.NetPass[0] = "the base network";
    // Slot 2 is still unreadable in these settings. It adds neither an id nor a datagram, so one
    // readable network gives exactly one sealed copy.
    Networks.ApplyNetworks(*Engine, Read, LogTo());
    EXPECT_EQ(Networks.NetIds().size(), 1);
    const QList<QByteArray> Out = Engine->WrapForAllNetworks("announcement");
    ASSERT_EQ(Out.size(), 1);
    EXPECT_FALSE(Out.first().contains("announcement"));

    // The unreadable slot must not be written back as an empty passphrase. That would erase the
    // stored value and turn a blocked network into "no passphrase" at the next load.
    ASSERT_TRUE(SaveAppSettings(KelvorKey, Read));
    EXPECT_EQ(StoredValue("NetPassphrase2"), Stored);  // left for the operator to enter again
}

TEST_F(UNetworkSetup, SavedAdapterThatIsGoneFallsBackToAllAdapters)
{
    REQUIRE_TEST_NETNS();
    QString IP = "127.0.0.1", Line, Notice;
    // False means nothing had to change: the address is left as it was.
    EXPECT_FALSE(CheckSavedAdapter(IP, Line, Notice));
    EXPECT_EQ(IP, "127.0.0.1");

    SaveNetworkAdapter("10.254.77.1");
    IP = LoadNetworkAdapter();
    // True reports the fallback. The call clears both the variable passed in and the saved
    // setting, so the next load already means all adapters.
    EXPECT_TRUE(CheckSavedAdapter(IP, Line, Notice));
    EXPECT_EQ(IP, "");
    EXPECT_EQ(LoadNetworkAdapter(), "");
    EXPECT_EQ(Line, "Saved network adapter 10.254.77.1 is not present on this computer - falling back to Automatic "
                    "(all adapters)");
    EXPECT_TRUE(Notice.startsWith("The network adapter this station was set to use (10.254.77.1) is not present on "
                                  "this computer.\r\n\r\n"));

    // Loopback is left out of the address list even though the check above accepts it as a saved
    // adapter.
    EXPECT_FALSE(LocalIPv4Addresses().contains("127.0.0.1"));
    EXPECT_EQ(AdapterLabelForIP("10.254.77.1"), "");
    // With no adapter label to show, the caption falls back to the bare address.
    EXPECT_EQ(AdapterCaption("10.254.77.1"), "10.254.77.1");
    EXPECT_EQ(AdapterChangedLogLine(""), "Network adapter changed to: Automatic (all adapters)");
    EXPECT_EQ(AdapterChangedLogLine("10.254.77.1"), "Network adapter changed to: 10.254.77.1");
}

TEST_F(UNetworkSetup, LinkGatingLogsEachChangeOnce)
{
    // The gate remembers the last state it reported, so all calls in a sequence must go to the
    // same object. A first call with nothing blocked counts as no change and gives no line.
    TLinkGate Gate;
    bool Cancel = false;
    EXPECT_EQ(Gate.GateFileSharing(false, Cancel), "");
    EXPECT_FALSE(Cancel);
    EXPECT_TRUE(Gate.GateFileSharing(true, Cancel).startsWith("File sharing is off on this BGAN satellite link"));
    EXPECT_TRUE(Cancel);
    EXPECT_EQ(Gate.GateFileSharing(true, Cancel), "");  // applied twice: said once
    // The flag is written on every call, not only set. It is true just for the call that switches
    // sharing off, so a repeated call does not ask for a second cancel.
    EXPECT_FALSE(Cancel);
    EXPECT_EQ(Gate.GateFileSharing(false, Cancel), "File sharing is on again (Settings > Network).");

    // Switched on first so that the gate has something to turn off; the call changes the engine as
    // well as returning the line.
    Engine->SetQuarnOutOn(true);
    EXPECT_EQ(Gate.GateQuarnOut(*Engine, false, "the link is too slow"), "Quarn-Out is off: the link is too slow.");
    EXPECT_FALSE(Engine->QuarnOutOn());
    EXPECT_EQ(Gate.GateQuarnOut(*Engine, false, "the link is too slow"), "");
    EXPECT_EQ(Gate.GateQuarnOut(*Engine, true, ""), "Quarn-Out is on again (Settings > Network).");
    // Off on a usable link: both standing answers refuse, and the line says so.
    EXPECT_EQ(Gate.GateQuarnOut(*Engine, false, ""),
              "Quarn-Out is off: both answers refuse (Settings > Remote Assistance).");

    EXPECT_EQ(Gate.UpdateRdpRole(*Engine), "");  // a lone copy that has not started
    EXPECT_EQ(Gate.RdpRole(), "");
}

TEST_F(UNetworkSetup, InstalledStationListFeedsTheFallback)
{
    const QString Dir = Home.Path() + "/program";
    ASSERT_TRUE(QDir().mkpath(Dir));
    QStringList Addresses;
    QString Line;
    EXPECT_FALSE(LoadDiscoveryFallbackList(Dir, Addresses, Line));  // no file: nothing to say
    EXPECT_EQ(Line, "");

    QString Why;
    ASSERT_TRUE(SaveStationListXml(Dir + "/chat-stations.xml", {{"10.1.1.12", ""}, {"10.1.1.13", "B"}}, Why));
    EXPECT_TRUE(LoadDiscoveryFallbackList(Dir, Addresses, Line));
    EXPECT_EQ(Addresses, QStringList({"10.1.1.12", "10.1.1.13"}));
    EXPECT_EQ(Line, "Discovery fallback: 2 address(es) from the installed station list (chat-stations.xml).");

    // A list that loads but holds only a host name yields no usable address. That counts as no
    // fallback and, like a missing file, gives no line.
    ASSERT_TRUE(SaveStationListXml(Dir + "/chat-stations.xml", {{"radio-hq", ""}}, Why));
    EXPECT_FALSE(LoadDiscoveryFallbackList(Dir, Addresses, Line));
    EXPECT_EQ(Line, "");

    const QString Other = Home.Path() + "/other";
    ASSERT_TRUE(QDir().mkpath(Other + "/chat-stations.xml"));  // a folder where the file should be
    // Something exists under the file's name but cannot be read as a file, so unlike a missing
    // list this is reported.
    EXPECT_FALSE(LoadDiscoveryFallbackList(Other, Addresses, Line));
    EXPECT_TRUE(Line.startsWith("Discovery fallback: the installed station list could not be read - ")) << Line.toStdString();
}
