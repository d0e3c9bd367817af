// The rules of the Settings window's Network page, without the window: link-kind names and
// presets, the result line, the offer to fit the largest shared file to the link, and which
// stations a speed test measures and what its result sets.

#include "app/USettingsDlg.h"

#include <QtGlobal>

#include <algorithm>

namespace {

const QString BganNote = QStringLiteral(
    "Over BGAN, file sharing (Share on the network) is switched off: it is far too slow, and every station fetching "
    "a file would pull it across the satellite. Running downloads stop after OK. Files can still be sent in a chat.");

// Slow here decides the file size target. Kind 2 has a rate preset too, but it is not slow, so it
// shares the 64 MB target with the fast network.
bool SlowLinkKind(int AKind)
{
    return AKind == 1 || AKind == 3;
}

}  // namespace

// Any kind outside 1 to 3, not just 0, reads as the fast network.
QString LinkKindName(int AKind)
{
    switch (AKind) {
    case 1:
        return QStringLiteral("a slow radio link");
    case 2:
        return QStringLiteral("4G/5G");
    case 3:
        return QStringLiteral("a BGAN satellite link");
    }
    return QStringLiteral("a fast network");
}

// Returns false and leaves APreset as the caller had it for kinds outside 1 to 3. That range check
// must come before the lookup, because AKind - 1 is the index into the table and the rows
// therefore have to stay in kind order.
bool LinkPreset(int AKind, TLinkPreset &APreset)
{
    const TLinkPreset Presets[] = {{300, false, 50}, {3072, true, 50}, {50, false, 50}};
    if (AKind < 1 || AKind > 3)
        return false;  // the fast network keeps what the page shows
    APreset = Presets[AKind - 1];
    return true;
}

// The share is held to 5 to 100 percent and the result to at least 1, so callers can divide by it.
// A link of 300 at 50 percent gives 150; a link of 10 at 5 percent rounds down to 0 and becomes 1.
// The product is taken in 64 bits so that a large link rate does not overflow.
int LinkCapKBs(int ALinkKBs, int ASharePercent)
{
    return qMax(1, int(qint64(ALinkKBs) * qBound(5, ASharePercent, 100) / 100));
}

QString LinkLimitText(int AKind, int ALinkKBs, int ASharePercent)
{
    if (AKind == 0)
        return QStringLiteral("No limit: Kelvor sends as fast as the network allows.");
    const int Cap = LinkCapKBs(ALinkKBs, ASharePercent);
    return "Kelvor will send at most " + FormatSpeedKBs(Cap) + " (" + FormatBitRate(Cap) + "), leaving " +
           FormatSpeedKBs(ALinkKBs - Cap) + " for everything else on the link.";
}

// Asks only when the size does not suit the link: above 16 MB on a slow kind, or exactly 16 MB on
// the others, which is the value the slow offer proposes. So 64 MB on kind 1 offers 16, 16 MB on
// kind 2 offers 64, and 32 MB on kind 0 is left alone as the operator's own value. Text can be set
// while Ask is false, so callers must look at both.
TShareLimitOffer ShareLimitOffer(int AKind, int ACurrentMB, int ALinkKBs, int ASharePercent)
{
    TShareLimitOffer Offer;
    const bool Slow = SlowLinkKind(AKind);
    Offer.TargetMB = Slow ? 16 : 64;
    Offer.Ask = Slow ? ACurrentMB > 16 : ACurrentMB == 16;
    if (!Offer.Ask) {
        if (AKind == 3)
            Offer.Text = BganNote;  // said even when the size already fits
        return Offer;
    }
    const int Rate = LinkCapKBs(ALinkKBs, ASharePercent);
    // Megabytes and KB/s are both turned into bytes, in 64 bits because 2048 MB no longer fits an
    // int. At 150 KB/s, 16 MB is 16777216 / 153600, about 109 seconds.
    const auto Takes = [Rate](int AMB) { return FormatDuration(qint64(AMB) * 1048576, qint64(Rate) * 1024); };
    const QString Durations = QString("At the %1 Kelvor may use, %2 MB takes %3; %4 MB takes %5.")
                                  .arg(FormatSpeedKBs(Rate))
                                  .arg(Offer.TargetMB)
                                  .arg(Takes(Offer.TargetMB))
                                  .arg(ACurrentMB)
                                  .arg(Takes(ACurrentMB));
    // Kind 3 is also slow, so it has to be tested before the general slow text. Its question
    // speaks of chat files only, since sharing is off on that link.
    if (AKind == 3)
        Offer.Text = BganNote + "\r\n\r\n" +
                     QString("Lower the size from which Kelvor asks before sending a file in a chat to %1 MB?")
                         .arg(Offer.TargetMB) +
                     "\r\n\r\n" + Durations + " You can set your own value on the Files tab.";
    else if (!Slow)
        Offer.Text = QString("On %1 larger files are no problem.\r\n\r\nRaise the largest file back to %2 MB? You can set "
                             "your own value on the Files tab.")
                         .arg(LinkKindName(AKind))
                         .arg(Offer.TargetMB);
    else
        Offer.Text = QString("Over %1 a large file holds up the link for a long time - for every station that fetches it."
                             "\r\n\r\nLower the largest file to %2 MB?\r\n\r\n")
                         .arg(LinkKindName(AKind))
                         .arg(Offer.TargetMB) +
                     Durations +
                     "\r\n\r\nThis is the limit for files shared on the network, and Kelvor asks before a larger file "
                     "is sent in a chat. You can set your own value on the Files tab.";
    return Offer;
}

// Gives at most three reachable stations, the lowest latency first. The stable sort keeps equal
// latencies in the order of APeers, and the result is empty when no station qualifies.
QList<TPeerInfo> SpeedTestCandidates(const QList<TPeerInfo> &APeers)
{
    QList<TPeerInfo> Result;
    for (const TPeerInfo &Peer : APeers)
        if (Peer.Status != psOffline && !Peer.IP.trimmed().isEmpty())
            Result << Peer;
    // Unsigned, so that a latency not measured yet (-1) sorts last.
    std::stable_sort(Result.begin(), Result.end(), [](const TPeerInfo &A, const TPeerInfo &B) {
        return quint32(A.LatencyMs) < quint32(B.LatencyMs);
    });
    return Result.mid(0, 3);
}

// On failure only Kind and Text are set here, and Kind stays the current one, so a failed test
// does not change the link choice.
TSpeedTestOutcome SpeedTestOutcome(bool AOk, int AKBs, const QString &AName, const QString &AWhy, int ACurrentKind)
{
    TSpeedTestOutcome Out;
    Out.Kind = ACurrentKind;
    if (!AOk) {
        Out.Text = "Could not measure - " + AWhy;
        return Out;
    }
    Out.Ok = true;
    Out.KBs = AKBs;
    Out.InMB = AKBs > 10239;
    Out.SharePercent = 40;
    // The limit is 5 MB/s. A result of 5119 turns kind 0 into 1 but leaves kind 3 as it is, while
    // 5120 sets kind 0 whatever was chosen before.
    if (AKBs < 5120) {
        // A slow result keeps a limited kind the operator chose; only the fast network changes.
        if (ACurrentKind == 0)
            Out.Kind = 1;
        Out.Text = QString("Measured %1 to %2: a slow link; Kelvor may use %3%.")
                       .arg(FormatSpeedKBs(AKBs), AName)
                       .arg(Out.SharePercent);
    } else {
        Out.Kind = 0;
        Out.Text = QString("Measured %1 to %2: a fast network, no limit needed.").arg(FormatSpeedKBs(AKBs), AName);
    }
    return Out;
}
