// The station's state in the main window: the status texts written when the peer list, the
// listener state or the groups change, the admin strip, and the chips the UI timer fills from
// those texts.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "app/UActivityStrip.h"
#include "ui/UModernUIControls.h"
#include "ui/UModernUIDraw.h"
#include "app/USettingsDlg.h"
#include "chat/UAudience.h"
#include "chat/UDataStore.h"
#include "net/UCrypto.h"
#include "share/UDownloadDoneDlg.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>

// Turns the station's state into the short texts of the main window. A new peer list lands in
// FCurrentPeers, the snapshot that the status panels, the admin strip, the clock text and the
// audience read. UpdateStatusBar writes the panel texts into stbStatus, and UpdateStatusChips
// later copies them into chips, so those chips are as fresh as the last panel write. The clock,
// swarm and activity chips are worked out anew at each chip update. The snapshot must therefore be
// replaced before the texts are written.
void TForm1::PeerListChanged()
{
    if (AppClosing)
        return;
    // The conversations fetched the peer table just before; without them the engine is asked.
    if (const TConversationCore *Conv = FCore.Conversations())
        FCurrentPeers = Conv->CurrentPeers();
    else if (TChatEngine *Engine = FCore.Engine())
        Engine->GetPeers(FCurrentPeers);
    UpdateStatusBar();
    UpdateAdminBanner();
}

// Rewrites panels 0 to 2 from the listener state, the peer snapshot and the group list, so it can
// be called again after a change to any of them. Without an engine the port shown is DataPort().
void TForm1::UpdateStatusBar()
{
    const int Port = FCore.Engine() ? FCore.Engine()->TcpPort() : DataPort();
    QString Net;
    switch (FBindState) {
    case nbsFallback:
        Net = QString("TCP %1 - reduced, see the log").arg(Port);
        break;
    // UpdateStatusChips looks for the start of this text, "NOT REACHABLE", to raise the alert on
    // the network chip; a new wording has to be changed there too.
    case nbsDown:
        Net = "NOT REACHABLE - nothing is listening";
        break;
    case nbsOk:
        Net = FNetworkAdapterIP.isEmpty() ? QString("TCP %1 - Automatic adapter").arg(Port)
                                          : QString("TCP %1 - %2").arg(Port).arg(FNetworkAdapterIP);
        break;
    }
    // The role makes the text longer, so the panel grows with it but never falls below the scaled
    // 250. If scaling leaves the numbers as they are, a text 300 wide gives 320 and one 200 wide
    // gives 250.
    if (!FRdpRole.isEmpty()) {
        Net += " - " + FRdpRole;
        stbStatus[0].Width = std::max(ScaleValue(250), QFontMetrics(font()).horizontalAdvance(Net) + ScaleValue(20));
    }
    stbStatus[0].Text = Net;
    stbStatus[1].Text = QString("Peers online: %1   Groups: %2").arg(StationsOnNet()).arg(lstGroups->count());
    // -1 stands for "no measurement yet". Negative latencies are skipped and 0 counts as measured:
    // -1, 12 and 5 give 5, while an empty list or only negative values give "Ping: -".
    int Best = -1;
    for (const TPeerInfo &Peer : FCurrentPeers)
        if (Peer.LatencyMs >= 0 && (Best < 0 || Peer.LatencyMs < Best))
            Best = Peer.LatencyMs;
    stbStatus[2].Text = Best >= 0 ? QString("Best ping: %1 ms").arg(Best) : QString("Ping: -");
    // Comes after the texts and the width of panel 0 are set, so that the layout works with the
    // new values.
    LayoutStatusPanels();
    FTasks->UpdateTasksPanel();
}

int TForm1::ChipIndex(TStatusChip AChip) const
{
    switch (AChip) {
    case TStatusChip::Net: return FChipNet;
    case TStatusChip::Peers: return FChipPeers;
    case TStatusChip::Ping: return FChipPing;
    case TStatusChip::Time: return FChipTime;
    case TStatusChip::Tasks: return FChipTasks;
    case TStatusChip::Swarm: return FChipSwarm;
    case TStatusChip::Helping: return FChipHelping;
    case TStatusChip::Security: return FChipSecurity;
    case TStatusChip::Activity: return FChipActivity;
    }
    return -1;
}

// Takes the given list as the snapshot instead of fetching one, and refreshes the status panels
// but not the admin strip.
void TForm1::StagePeers(const QList<TPeerInfo> &APeers)
{
    FCurrentPeers = APeers;
    UpdateStatusBar();
}

// The snapshot holds the other stations and the 1 adds this one, so an empty list still gives 1.
int TForm1::StationsOnNet() const
{
    return int(FCurrentPeers.size()) + 1;
}

// Both callbacks hold this window's pointer, so the audience must not be used after the window is
// gone. Without an engine the own GUID is passed as an empty string.
TAudience TForm1::Audience(const QHash<QString, QString> &AContacts) const
{
    TAudience A(FCore.Engine() ? FCore.Engine()->MyGuid() : QString(), FCurrentPeers, AContacts);
    A.SetNetworks(FCore.Networks().NetIds(), FCore.Networks().NetNames());
    // Looked up at each use: a dialog may run between making the audience and reading it.
    A.SetGroupMembers([this](const QString &AGroup) {
        QHash<QString, QString> Members;
        if (TChatDataStore *Store = FCore.Store())
            Store->GetGroupMembers(AGroup, Members);
        return Members;
    });
    A.SetConfirmedAdmin([this](const TPeerInfo &APeer) {
        const TConversationCore *Conv = FCore.Conversations();
        return Conv && Conv->IsConfirmedAdmin(APeer);
    });
    return A;
}

// Lists this station first, recognised by its name, then the peers confirmed as admin, as in
// "ADMIN ON: Ann (you), Bob". With no names the text is empty, which hides the label.
void TForm1::UpdateAdminBanner()
{
    QString Names;
    if (FCore.Engine() && IsAdminName(FCore.Engine()->MyName()))
        Names = FCore.Engine()->MyName() + " (you)";
    // A station's own word that it is the admin counts only once the operator confirmed it.
    const TConversationCore *Conv = FCore.Conversations();
    for (const TPeerInfo &Peer : FCurrentPeers)
        if (Conv && Conv->IsConfirmedAdmin(Peer))
            Names += (Names.isEmpty() ? "" : ", ") + Peer.Name;
    const QString Text = Names.isEmpty() ? QString() : "ADMIN ON: " + Names;
    QPalette Pal = lblAdminBanner->palette();
    Pal.setColor(QPalette::WindowText, ToQColor(UiColors.Accent));
    lblAdminBanner->setPalette(Pal);
    lblAdminBanner->setText(Text);
    lblAdminBanner->adjustSize();
    lblAdminBanner->setVisible(!Text.isEmpty());
    // The top panel is coloured, shown or hidden only once the window is built; until then just
    // the label is kept up to date.
    if (FUiReady) {
        const TColor Strip = BlendColor(UiColors.Panel, UiColors.Accent, 0.10);
        QPalette Top = pnlTop->palette();
        Top.setColor(QPalette::Window, ToQColor(Strip));
        pnlTop->setPalette(Top);
        pnlTop->setVisible(!Text.isEmpty());
    }
}

// Fills all three outputs on every path, so the caller needs no defaults of its own.
void TForm1::ClockStatusText(QString &AText, QString &AHint, bool &AAlert)
{
    const quint64 Now = FTickCount ? FTickCount() : MonotonicMs();
    // The zone lookup is kept for a minute because the chips are refreshed far more often. An
    // FZoneHintAt of 0 forces a lookup; otherwise a changed zone or setting shows up only after
    // more than 60000 ms.
    if (FZoneHintAt == 0 || Now - FZoneHintAt > 60000) {
        FZoneHintAt = Now;
        const QString Current = CurrentTimeZoneKey();
        const QString Expected = FCore.Settings().ZoneKey;
        if (Current.isEmpty())
            FZoneHint = "Time zone: the system does not say which.";
        else if (SameTimeZone(Current, Expected))
            FZoneHint = "Time zone: " + TimeZoneDisplayName(Current) + " - the expected one.";
        else
            FZoneHint = "Time zone: " + TimeZoneDisplayName(Current) + " - Kelvor expects " +
                        TimeZoneDisplayName(Expected) + " (Settings > Timezone).";
    }
    AAlert = false;
    if (FCore.Engine() && IsAdminName(FCore.Engine()->MyName())) {
        AText = "Time: reference";
        AHint = "This station is the admin: the other stations set their clocks to this one.";
    } else {
        const TPeerInfo *Measured = nullptr;
        bool AdminOnline = false;
        // Stops at the first admin with a measured offset. An admin without one only sets
        // AdminOnline, so a measured admin further down the list is still found.
        for (const TPeerInfo &Peer : FCurrentPeers) {
            if (!Peer.IsAdmin)
                continue;
            AdminOnline = true;
            if (Peer.HasClockOffset) {
                Measured = &Peer;
                break;
            }
        }
        // The chip drops the sign and the hint keeps it. An offset of 1000 ms is "in sync", 1500
        // reads 1.5 s off without alert, and -12000 reads 12.0 s off with the alert, which starts
        // at 10000 either way.
        if (Measured) {
            const qint64 D = Measured->ClockOffsetMs;
            const qint64 Abs = D < 0 ? -D : D;
            AText = Abs > 1000 ? "Time: " + QLocale().toString(double(Abs) / 1000.0, 'f', 1) + " s off"
                               : QString("Time: in sync");
            AAlert = Abs >= 10000;
            AHint = QString("This clock against the admin %1: %2 ms (plus = the admin is ahead).")
                        .arg(Measured->Name)
                        .arg(D);
        } else if (AdminOnline) {
            AText = "Time: measuring";
            AHint = "The admin station is online; its clock is being measured.";
        } else {
            AText = "Time: no admin";
            AHint = "No admin station online to compare this clock with.";
        }
    }
    AHint += "\r\n" + FZoneHint;
}

void TForm1::UpdateStatusChips()
{
    if (!FUiReady || AppClosing)
        return;
    const QString Panel0 = stbStatus[0].Text;
    // The alert checks the state as well as the text, since FBindState may have changed after the
    // panel was last written.
    FChipBar->SetChip(FChipNet, Panel0,
                      Panel0 + "\r\nDiscovery: UDP port " + QString::number(DiscoveryPort()) +
                          (FNetworkAdapterIP.isEmpty() ? QString(", every network adapter")
                                                       : ", adapter " + FNetworkAdapterIP) +
                          "\r\nEdit > Bind app to NIC chooses the adapter; Help > Network check tests it.",
                      true, FBindState == nbsDown || Panel0.startsWith("NOT REACHABLE"), false, false);
    FChipBar->SetChip(FChipPeers, QString("%1 online").arg(StationsOnNet()),
                      stbStatus[1].Text + "\r\nCounted with this station. Click to show the chats.", true, false,
                      false, false);
    FChipBar->SetChip(FChipPing, stbStatus[2].Text,
                      stbStatus[2].Text + " - the quickest round trip to any station.", true, false, false, false);
    QString ClockText, ClockHint;
    bool ClockAlert = false;
    ClockStatusText(ClockText, ClockHint, ClockAlert);
    FChipBar->SetChip(FChipTime, ClockText, ClockHint + "\r\nClick for Time Sync (F7).", true, ClockAlert, false,
                      false);
    // Tasks: the open received tasks, once the task centre has written the panel.
    FChipBar->SetChip(FChipTasks, stbStatus[3].Text,
                      stbStatus[3].Text + " - received tasks not finished yet. Click for the task list.",
                      !stbStatus[3].Text.isEmpty(), false, false, false);
    FChipBar->SetChip(FChipSwarm, stbStatus[4].Text,
                      stbStatus[4].Text + "\r\nShared files moving between stations. Click for Shared on the network.",
                      !stbStatus[4].Text.isEmpty(), false, false, false);
    // Read once, so that the text, the number in the hint and the flags agree. At 0 the text is
    // empty and the flags are false.
    const int Helping = FShares->SwarmUploads();
    FChipBar->SetChip(FChipHelping, Helping > 0 ? QString("Helping swarm (%1)").arg(Helping) : QString(),
                      QString("This station is passing pieces of shared files on to %1 other station(s), at %2.\r\n"
                              "Click for Network files.")
                          .arg(Helping)
                          .arg(FormatTransferRate(FShares->SwarmUpRate())),
                      Helping > 0, false, true, true);
    FChipBar->SetChip(FChipSecurity, "AES-256",
                      "Messages: AES-256, sealed for each station (" + CryptoDescription() + ").\r\nMessage database: " +
                          FCore.DbState() + ".",
                      true, false, false, false);
    QString ActivityHint = "Activity: today's log and the protocol lights (SWARM, CHUNKING, GPS, ZLIB, AES-256, "
                           "CRC-32, TX, RX). View > Log (F8).";
    const QString Stage = StageName(FActivityStage);
    if (!Stage.isEmpty())
        ActivityHint += "\r\nNow: " + Stage;
    if (FShares->NewFileCount() > 0 && pbActivity)
        ActivityHint += "\r\n" + pbActivity->toolTip();
    // isHidden() tells whether the log itself was hidden, not whether it can be seen now, so a
    // hidden parent does not change this flag. The last flag is set by any one of the four
    // conditions.
    FChipBar->SetChip(FChipActivity, "Activity", ActivityHint, true, false, !memLog->isHidden(),
                      FActivityStage != wsIdle || FShares->SwarmLit() || FMap->GpsActive() || FShares->NewFileCount() > 0);
}

// Chips without a branch here, such as the network or ping chip, only close the profile card. The
// refresh at the end lets the chips show at once what the click changed, such as an opened log.
void TForm1::ChipBarChipClick(int AIndex)
{
    CloseProfileCard();
    if (AIndex == FChipActivity)
        miViewLogClick();
    else if (AIndex == FChipPeers)
        ShowChatsOrGroups(false);
    else if (AIndex == FChipSwarm || AIndex == FChipHelping)
        miNetworkFilesClick();
    else if (AIndex == FChipTasks)
        FTasks->Publishatask1Click();
    else if (AIndex == FChipTime)
        miTimeSyncClick();
    UpdateStatusChips();
}
