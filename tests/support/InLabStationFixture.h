#pragma once
// The test program as a station itself beside kelvor-station processes: the stations start in
// lab hosts 1 to N, then the test's thread enters lab host 0, where the test builds its own
// station (an engine, a StationCore or the main window) and waits until both sides know each
// other. The lab (NEW_LAB_OR_SKIP) has one host more than there are stations beside.

#include "net/UChatCore.h"
#include "tests/support/ConversationStationsFixture.h"
#include "tests/support/InLabHost.h"
#include "tests/support/WaitFor.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

class TInLabStationTest : public ConversationStations
{
protected:
    // Leaves lab host 0: a derived TearDown ends its own station first, then calls this.
    void TearDown() override { FHost.reset(); }

    // Starts station I (ALabels[I], GUID AGuids[I], named after its label with a capital,
    // announcing every 2 s, then ATweak) in lab host I + 1, and enters lab host 0. False, with
    // the failure added, when a station does not start or host 0 cannot be entered.
    bool StartBeside(const QStringList &ALabels, const QStringList &AGuids,
                     const std::function<void(int, TStationSetup &)> &ATweak = nullptr)
    {
        if (FLab->HostCount() < ALabels.size() + 1) {
            ADD_FAILURE() << "the lab has no host left for this station";
            return false;
        }
        for (int I = 0; I < ALabels.size(); ++I) {
            TStationSetup Setup;
            Setup.Name = ALabels.at(I).left(1).toUpper() + ALabels.at(I).mid(1);
            Setup.Guid = AGuids.at(I);
            Setup.AnnounceSec = 2;
            if (ATweak)
                ATweak(I, Setup);
            TStationProcess *Station = StartStation(ALabels.at(I), Setup, I + 1);
            if (!Station)
                return false;
            FBeside.push_back(Station);
            FBesideGuids.append(AGuids.at(I));
        }
        FHost = std::make_unique<TInLabHost>(FLab->HostPid(0));
        if (!FHost->In()) {
            ADD_FAILURE() << "cannot enter lab host 0";
            return false;
        }
        return true;
    }

    // Waits until AEngine holds the temporary key of every station beside it and AAlso holds,
    // then until every station's events meet AHeard (by default: it lists this station).
    bool MeetBeside(TChatEngine &AEngine, const std::function<bool()> &AAlso = nullptr,
                    TStationProcess::TPredicate AHeard = nullptr, int AMs = 30000)
    {
        const bool Known = WaitFor(
            [&] {
                for (const QString &Guid : FBesideGuids) {
                    TPeerInfo Peer;
                    if (!AEngine.TryGetPeer(Guid, Peer) || Peer.TempKeyBlob.isEmpty())
                        return false;
                }
                return !AAlso || AAlso();
            },
            AMs);
        if (!Known) {
            ADD_FAILURE() << "this station never met every station beside it";
            return false;
        }
        if (!AHeard)
            AHeard = PeersHold({{AEngine.MyGuid(), 0}});
        for (TStationProcess *Station : FBeside)
            if (!Station->WaitFor(AHeard, AMs, nullptr, Station->RunStart())) {
                ADD_FAILURE() << Station->Label().toStdString() << " never heard this station";
                return false;
            }
        return true;
    }

    std::vector<TStationProcess *> FBeside;  // in the order started, host 1 first
    QStringList FBesideGuids;
    std::unique_ptr<TInLabHost> FHost;  // after the lab: left before the lab goes
};
