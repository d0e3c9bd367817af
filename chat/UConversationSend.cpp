// Sending into a conversation: texts, typing signals, chat files (through the engine or
// on the one sender thread) and the position report. The open conversation is the window's and
// comes in as an argument; what the operator must see comes back as a result or an event.

#include "chat/UConversationCore.h"

#include "chat/UChatExtras.h"
#include "chat/UDataStore.h"
#include "chat/ULargeFileSend.h"
#include "chat/UPositionReport.h"
#include "map/UMGRS.h"
#include "net/UChatCore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMetaObject>

#include <algorithm>
#include <cmath>

namespace {

const QString SelectFirst = QStringLiteral("Select a person or group first.");
const QString TransferBusy = QStringLiteral("A file transfer is already in progress.");

// A number as "0.#": one decimal, none when it is zero; in the operator's locale.
QString OneOptionalDecimal(double AValue)
{
    QLocale Locale;
    Locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // Rounding comes before the test for a whole number, so 2.96 becomes 3.0 and prints as "3",
    // while 2.94 prints with its decimal, 2.9.
    const double Rounded = std::round(AValue * 10.0) / 10.0;
    return Rounded == std::floor(Rounded) ? Locale.toString(qint64(Rounded)) : Locale.toString(Rounded, 'f', 1);
}

// One decimal is kept even when it is zero: 1572864 bytes give 1.5, and a file below about 52 KB
// shows as 0.0.
QString MegabytesText(qint64 ABytes)
{
    QLocale Locale;
    Locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return Locale.toString(double(ABytes) / 1048576.0, 'f', 1);
}

}  // namespace

// The limits are asked for anew at each call, so a changed setting counts from the next file on.
// Without a callback the defaults of TFileSendLimits apply.
TFileSendLimits TConversationCore::SendLimits() const
{
    return FEnv.SendLimits ? FEnv.SendLimits() : TFileSendLimits();
}

// In a one-to-one conversation the key itself is the other station's GUID; for other kinds the row
// carries this station's own.
QString TConversationCore::StoredPeerGuid(const TOpenConv &AConv) const
{
    return AConv.Kind == ckPeer ? AConv.Key : FEngine.MyGuid();
}

QString TConversationCore::SendChatText(const TOpenConv &AConv, const QString &AText, const QString &AReplyToId,
                                        const QString &AReplyPreview)
{
    // An empty result tells the caller that nothing was sent or stored.
    if (AText.isEmpty() || AConv.Kind == ckNone)
        return QString();
    const QStringList Recipients = ChatRecipients(AConv);
    // One id serves the engine and the stored row, because a later status update finds the row by
    // conversation key and message id.
    const QString MsgId = NewGuidText();
    const QString Group = EngineGroupForConv(AConv);
    // Recipients the engine cannot reach or has no key for do not stop the others; the own copy
    // stays 'SENT' until a receipt comes.
    FEngine.SendText(Recipients, Group, MsgId, AReplyToId, AText);
    // The name in the row is this station's own, even in a one-to-one chat where the GUID beside
    // it is the other station's.
    FStore.AddMessage(AConv.Key, MsgId, StoredPeerGuid(AConv), FEngine.MyName(), Group, mdOutgoing, mkText, AText,
                      QString(), QString(), AReplyToId, AReplyPreview);
    Refresh(AConv.Key);
    return MsgId;
}

void TConversationCore::SendTyping(const TOpenConv &AConv)
{
    if (AConv.Kind != ckNone)
        FEngine.SendTyping(ChatRecipients(AConv), EngineGroupForConv(AConv));
}

// ---- Chat files

TFileSendOutcome TConversationCore::SendChatFile(const TOpenConv &AConv, const QString &APath,
                                                TOverLimitAnswer AAnswer)
{
    if (AConv.Kind == ckNone)
        return {fsInfo, SelectFirst};
    // FSendThread is both the handle and the busy mark. It is tested before the size is known, so
    // a small file that would go through the engine also has to wait.
    if (FSendThread)
        return {fsWarning, TransferBusy};
    const QFileInfo Info(APath);
    if (!Info.exists() || Info.isDir())
        return {fsError, QStringLiteral("That file no longer exists: ") + APath};
    // Opened just to prove that it can be read and to take its size. What is handed on is the
    // path, not this open file.
    QFile File(APath);
    if (!File.open(QIODevice::ReadOnly))
        return {fsError, QStringLiteral("That file cannot be read: %1 (%2)").arg(APath, File.errorString())};
    const qint64 Size = File.size();
    File.close();

    const QString Name = Info.fileName();
    const QStringList Recipients = ChatRecipients(AConv);
    const QString MsgId = NewGuidText();
    const QString Group = EngineGroupForConv(AConv);
    const TFileSendLimits Limits = SendLimits();

    // A slow radio link: a file above the share size limit goes only on the operator's word.
    const int LimitMB = std::clamp(Limits.ShareMaxMB, 1, 1024);
    // A file of exactly the limit passes. Above it, olRefuse ends with a log line and olAsk
    // returns the question with nothing sent; another answer falls through to the send, so the
    // caller repeats the call once the operator has agreed.
    if (Limits.LinkIsRadio && Size > qint64(LimitMB) * 1048576) {
        if (AAnswer == olRefuse) {
            // The values go in with one arg call: with chained calls a file name that contains
            // "%2" would be taken for a marker.
            Log(QStringLiteral("File not sent: %1 (%2 MB) is over the %3 MB limit for this link.")
                    .arg(Name, MegabytesText(Size), QString::number(LimitMB)));
            return {fsNotSent, QString()};
        }
        if (AAnswer == olAsk) {
            // Whole-number division can reach zero: 3 KB/s at 25 percent is 75 / 100 = 0. The
            // floor of 1 keeps a zero rate out of the duration.
            const qint64 Rate = std::max(1, Limits.LinkKBs * Limits.LinkUsePercent / 100);
            const qint64 BytesPerSecond = Rate * 1024;
            return {fsAskOverLimit,
                    QStringLiteral("%1 is %2 MB, larger than the %3 MB set for this link (Settings > Shared "
                                   "Files).\r\n\r\nAt the %4 Kelvor may use it takes %5 for each station it goes "
                                   "to, and other files wait behind it. Chat messages still get through.\r\n\r\nSend "
                                   "it anyway?")
                        .arg(Name, MegabytesText(Size), QString::number(LimitMB),
                             OneOptionalDecimal(double(BytesPerSecond) / 1024.0) + " KB/s",
                             FormatDuration(Size, BytesPerSecond))};
        }
    }

    // Larger files go to the thread, the others are sent within this call. The cast comes before
    // the multiplication because a threshold of 2048 MB would overflow an int.
    if (Size > qint64(Limits.ProgressThresholdMB) * 1048576) {
        // The thread takes along the key and GUID for the row, since the operator may have another
        // conversation open when it ends. The row itself is written by FileSendDone, and just for
        // a send that succeeded.
        auto *Thread = new TLargeFileSendThread(FEngine, Recipients, Group, MsgId, APath);
        Thread->ConvKeyForStorage = AConv.Key;
        Thread->PeerGuidForStorage = StoredPeerGuid(AConv);
        // Each station that does not get the file is named in the log as it happens.
        Thread->OnRecipientFailed = [this](const QString &, const QString &AName, const QString &AWhy) {
            // Built here as a value, because the arguments are references that may end with the
            // call. The queued call then runs Log in the thread of this object, not in the sender
            // thread.
            const QString Line = QStringLiteral("File not delivered to %1: %2").arg(AName, AWhy);
            QMetaObject::invokeMethod(this, [this, Line] { Log(Line); }, Qt::QueuedConnection);
        };
        // Connected before the start, or a very short send could end unnoticed. Queued with this
        // object as receiver, so FileSendDone touches the store and the events from this object's
        // thread.
        connect(Thread, &QThread::finished, this, [this, Thread] { FileSendDone(Thread); }, Qt::QueuedConnection);
        // Set before the start event, so a handler that asks FileSendProgress already finds an
        // active send.
        FSendThread = Thread;
        Thread->start();
        const QString Preparing = QStringLiteral("Preparing to send ") + Name + "...";
        if (OnFileSendStarted)
            OnFileSendStarted(Preparing);
        return {fsThread, Preparing};
    }

    // A send that throws returns here, before AddMessage, and leaves no row in the history.
    try {
        FEngine.SendFile(Recipients, Group, MsgId, APath);
    } catch (const std::exception &E) {
        return {fsError, QString::fromUtf8(E.what())};
    }
    FStore.AddMessage(AConv.Key, MsgId, StoredPeerGuid(AConv), FEngine.MyName(), Group, mdOutgoing, mkFile, QString(),
                      Name, APath, QString(), QString());
    Refresh(AConv.Key);
    return {fsEngine, QString()};
}

// The counters are read one after another while the thread goes on, so a snapshot may mix two
// close moments. With no thread the default values say that nothing is active.
TFileSendProgress TConversationCore::FileSendProgress() const
{
    TFileSendProgress Progress;
    if (!FSendThread)
        return Progress;
    Progress.Active = true;
    Progress.FileName = QFileInfo(FSendThread->FilePath).fileName();
    Progress.SentBytes = FSendThread->SentBytes.load();
    Progress.TotalBytes = FSendThread->TotalBytes.load();
    Progress.TargetIndex = FSendThread->CurrentTargetIndex.load();
    Progress.TargetCount = FSendThread->TargetCount;
    return Progress;
}

// An own send comes first; an incoming file is cancelled just when none is running. This sets a
// flag and does not wait: FSendThread stays set, and new files are refused, until FileSendDone has
// run.
void TConversationCore::CancelFileSend()
{
    if (FSendThread)
        FSendThread->Cancelled.store(true);
    else if (FEngine.IncomingActive())
        FEngine.SetCancelIncoming(true);
}

void TConversationCore::StopFileSend()
{
    if (!FSendThread)
        return;
    TLargeFileSendThread *Thread = FSendThread;
    // Cleared before the delete, so a FileSendDone call that is already queued finds another
    // pointer and returns.
    FSendThread = nullptr;
    Thread->disconnect(this);  // its end is not reported; a queued failure line dies with this core
    delete Thread;             // cancels the send and waits for the thread
}

void TConversationCore::FileSendDone(TLargeFileSendThread *AThread)
{
    // This compares the pointer and does not look into the object, which may be deleted by now.
    if (AThread != FSendThread)
        return;  // stopped at close and already gone
    FSendThread = nullptr;
    // The finished signal comes shortly before the thread has really ended; the results are read
    // and the object is given up after that.
    AThread->wait();
    // Copied out of the thread, so the handler at the end gets values that do not depend on its
    // lifetime.
    TFileSendEnd End;
    End.ConvKey = AThread->ConvKeyForStorage;
    End.MsgId = AThread->MsgId;
    End.FileName = QFileInfo(AThread->FilePath).fileName();
    End.Ok = AThread->Success;
    End.Cancelled = AThread->CutShort;
    End.Error = AThread->ErrorMsg;

    if (AThread->Success) {
        FStore.AddMessage(End.ConvKey, End.MsgId, AThread->PeerGuidForStorage, FEngine.MyName(), AThread->GroupName,
                          mdOutgoing, mkFile, QString(), End.FileName, AThread->FilePath, QString(), QString());
        MessageStored(End.ConvKey, End.MsgId);
        if (OnPreviewDropped)
            OnPreviewDropped(End.ConvKey);
        Log(QStringLiteral("Sent file: ") + End.FileName);
        // The sum of the four stage times, at least 1 because the divisions below would fail on a
        // send measured as 0 ms.
        const qint64 Total =
            std::max<qint64>(1, AThread->ReadMs + AThread->CompressMs + AThread->EncryptMs + AThread->TransferMs);
        // 5000 KB in 2500 ms give 5000 * 1000 / 2500 = 2000 KB/s.
        const qint64 RawKB = AThread->RawSize / 1024;
        Log(QStringLiteral("  %1 KB raw -> %2 KB on the wire, %3 KB/s overall")
                .arg(RawKB)
                .arg(AThread->TotalBytes.load() / 1024)
                .arg(RawKB * 1000 / Total));
        // Each share is rounded down, so they may add up to less than 100: three equal stages show
        // 33 each.
        const auto Share = [Total](qint64 AMs) { return QString::number(AMs * 100 / Total); };
        Log(QStringLiteral("  read+checksum %1 ms (%2%) | compress %3 ms (%4%)%5 | encrypt %6 ms (%7%) | network %8 ms "
                           "(%9%)")
                .arg(QString::number(AThread->ReadMs), Share(AThread->ReadMs), QString::number(AThread->CompressMs),
                     Share(AThread->CompressMs),
                     AThread->SkippedCompression ? QStringLiteral(" (skipped)") : QString(),
                     QString::number(AThread->EncryptMs), Share(AThread->EncryptMs),
                     QString::number(AThread->TransferMs), Share(AThread->TransferMs)));
        // A send can count as successful although some stations missed the file.
        if (!AThread->NotDelivered.isEmpty())
            Log(QStringLiteral("  not received by: ") + AThread->NotDelivered.join(QStringLiteral(", ")));
        Refresh(End.ConvKey);
    } else if (End.Cancelled) {
        Log(QStringLiteral("File send cancelled: ") + End.FileName);
    } else {
        Log(QStringLiteral("File send failed: ") + AThread->ErrorMsg);
    }
    AThread->deleteLater();
    // Last, with FSendThread already empty, so the handler may start the next file.
    if (OnFileSendDone)
        OnFileSendDone(End);
}

// ---- Position report

namespace {
// The id a read receipt for AAllRows names: the newest incoming row's, whatever its kind, deleted
// or not; a row written here (a task answer's line, a new key's notice, an access request) is no
// message of the other stations and names nothing there. Empty when that row has no id.
QString ReadMarkId(const QList<TChatMessageRow> &AAllRows)
{
    // Searched from the end, so the rows must come oldest first, as GetHistoryRows gives them.
    for (auto Row = AAllRows.crbegin(); Row != AAllRows.crend(); ++Row)
        if (Row->Direction == mdIncoming && !Row->Local)
            return Row->MsgId;
    return {};
}
}  // namespace

// A receipt is due once for each new mark: with the same newest incoming row a second call finds
// its id remembered and returns false.
bool TConversationCore::ReadReceiptDue(const QString &AKey, const QList<TChatMessageRow> &AAllRows) const
{
    const QString Id = ReadMarkId(AAllRows);
    return !Id.isEmpty() && FLastReadSentId.value(AKey) != Id;
}

bool TConversationCore::SendReadReceipt(const TOpenConv &AConv, const QList<TChatMessageRow> &AAllRows)
{
    if (AConv.Kind == ckNone || !ReadReceiptDue(AConv.Key, AAllRows))
        return false;
    const QString Id = ReadMarkId(AAllRows);
    FLastReadSentId.insert(AConv.Key, Id);
    FEngine.SendRead(ChatRecipients(AConv), EngineGroupForConv(AConv), Id);
    return true;
}

// The text goes first and the card follows, so the coordinates arrive even when the image fails.
// Trouble with the card is logged and does not change the result.
TFileSendOutcome TConversationCore::PostMyPosition(const TOpenConv &AConv)
{
    if (!FEngine.MyHasPosition())
        return {fsWarning, QStringLiteral("No position is being shared yet.\r\n\r\nOpen Admin > Maps, switch the location "
                                          "sensor on or enter a position by hand, and tick \"Share my position with "
                                          "the other stations\".")};
    if (AConv.Kind == ckNone)
        return {fsInfo, SelectFirst};
    const double Latitude = FEngine.MyLatitude();
    const double Longitude = FEngine.MyLongitude();
    const QString Mgrs = FormatMgrs(Latitude, Longitude, 5);
    SendChatText(AConv, QStringLiteral("My position: ") + Mgrs);

    // One reading of the clock serves both the file name and the card; the card gets it in UTC.
    const QDateTime Now = QDateTime::currentDateTime();
    const QString Dir = FEnv.PositionCardDir.isEmpty() ? QDir::tempPath() : FEnv.PositionCardDir;
    QDir().mkpath(Dir);
    const QString Path = QDir(Dir).filePath(PositionCardName(Latitude, Longitude, Now));
    QString Why;
    if (!DrawPositionCard(Path, FEngine.MyName(), Mgrs, Now.toUTC(), Why)) {
        Log(QStringLiteral("Position card could not be written: ") + Why);
        Log(QStringLiteral("The position card image could not be created."));
        return {fsEngine, QString()};
    }
    // The card passes the same checks as a chosen file: while a sender thread runs it is refused,
    // and the text stands alone.
    if (!SendChatFile(AConv, Path).Sent())
        Log(QStringLiteral("The position card could not be sent, but the coordinates went as text."));
    return {fsEngine, QString()};
}
