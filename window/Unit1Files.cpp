// Chat files in the main window: "Send file...", files dropped on the chat pane, the progress
// panel of a threaded send or of a file being received (with Cancel), the end of a threaded
// send, the received-files folder (F9) and a file shown in its folder; and the position report.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "ui/UModernUIControls.h"
#include "ui/UMsgDlg.h"
#include "app/UTransferProgress.h"
#include "platform/desktopopen.h"

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {
constexpr int SendPollMs = 150;
const char *const OpenFileFilter = "Supported files (*.txt *.doc *.docx *.xls *.xlsx *.xml *.mp3 *.mp4 *.wav *.vob);;"
                                   "All files (*)";

// The local files of a drop, in the order given.
QStringList DroppedPaths(const QMimeData *AData)
{
    QStringList Paths;
    if (!AData || !AData->hasUrls())
        return Paths;
    for (const QUrl &Url : AData->urls())
        if (Url.isLocalFile())
            Paths << Url.toLocalFile();
    return Paths;
}
}  // namespace

void TForm1::BuildFileActions()
{
    FRate = TRateMeter([this] { return FTickCount ? FTickCount() : MonotonicMs(); });
    FBtnAttachIcon->setEnabled(true);
    FBtnAttachIcon->OnClick = [this](QObject *) { btnAttachClick(); };

    // The progress panel: the line, the bar and Cancel.
    auto *Row = qobject_cast<QHBoxLayout *>(pnlProgress->layout());
    lblProgress->setObjectName("lblProgress");
    lblProgress->setMinimumWidth(ScaleValue(120));
    lblProgress->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    pbSend = new QProgressBar(pnlProgress);
    pbSend->setObjectName("pbSend");
    pbSend->setRange(0, 100);
    pbSend->setFixedWidth(ScaleValue(160));
    btnCancelSend = new QPushButton("Cancel", pnlProgress);
    btnCancelSend->setObjectName("btnCancelSend");
    btnCancelSend->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(btnCancelSend, &QPushButton::clicked, this, &TForm1::btnCancelSendClick);
    Row->setStretch(0, 1);
    Row->addWidget(pbSend);
    Row->addWidget(btnCancelSend);
    pnlProgress->setFixedHeight(ScaleValue(40));

    // Files dropped anywhere on the chat pane, the composer included.
    pnlRight->setAcceptDrops(true);
    pnlRight->installEventFilter(this);
    edtMessage->viewport()->installEventFilter(this);

    miOpenDownloads = new QAction("&Open received files", this);
    miFile->insertAction(miExit, miOpenDownloads);
    miFile->insertSeparator(miExit);
    miOpenDownloads->setShortcut(QKeySequence(Qt::Key_F9));
    connect(miOpenDownloads, &QAction::triggered, this, &TForm1::miOpenDownloadsClick);

    FSendPollTimer = new QTimer(this);
    FSendPollTimer->setInterval(SendPollMs);
    connect(FSendPollTimer, &QTimer::timeout, this, &TForm1::SendProgressTick);
    FSendPollTimer->start();

    if (TConversationCore *Conv = FCore.Conversations()) {
        Conv->OnFileSendStarted = [this](const QString &AText) { FileSendStarted(AText); };
        Conv->OnFileSendDone = [this](const TFileSendEnd &AEnd) { FileSendDone(AEnd); };
    }
}

bool TForm1::SendChatFile(const QString &APath)
{
    TConversationCore *Conv = FCore.Conversations();
    if (!Conv)
        return false;
    TFileSendOutcome Out = Conv->SendChatFile(OpenConv(), APath);
    if (Out.Step == fsAskOverLimit)
        Out = Conv->SendChatFile(OpenConv(), APath, AskYesNo(Out.Text, amkWarning) ? olSend : olRefuse);
    switch (Out.Step) {
    case fsInfo:
        ShowInfo(Out.Text);
        break;
    case fsWarning:
        ShowWarning(Out.Text);
        break;
    case fsError:
        ShowError(Out.Text);
        break;
    default:
        break;
    }
    return Out.Sent();
}

void TForm1::SetProgressText(const QString &AText)
{
    // The line keeps its width; what does not fit ends in an ellipsis, the whole line is the hint.
    lblProgress->setToolTip(AText);
    lblProgress->setText(lblProgress->fontMetrics().elidedText(AText, Qt::ElideRight, lblProgress->width()));
}

void TForm1::btnAttachClick()
{
    TConversationCore *Conv = FCore.Conversations();
    if (!Conv || FConvKind == ckNone) {
        ShowInfo("Select a person or group first.");
        return;
    }
    if (Conv->FileSendRunning()) {
        ShowWarning("A file transfer is already in progress.");
        return;
    }
    const QString Path = QFileDialog::getOpenFileName(this, "Send file", QString(), OpenFileFilter);
    if (!Path.isEmpty())
        SendChatFile(Path);
}

bool TForm1::PointInPanel(QWidget *APanel, const QPoint &APos) const
{
    return APanel && APanel->isVisible() && APanel->rect().contains(APanel->mapFrom(this, APos));
}

void TForm1::DropFiles(const QStringList &APaths, const QPoint &APos)
{
    const bool OnChat = PointInPanel(pnlRight, APos) && ViewKey().isEmpty();
    QStringList Files;
    for (const QString &Path : APaths)
        if (!QFileInfo(Path).isDir())
            Files << Path;
    if (!OnChat)
        return;
    // After a file that went to the sender thread the next is refused and the rest are left.
    for (const QString &Path : Files)
        if (!SendChatFile(Path))
            break;
}

bool TForm1::ChatPaneDrop(QObject *AWatched, QEvent *AEvent)
{
    const QEvent::Type Type = AEvent->type();
    if (Type != QEvent::DragEnter && Type != QEvent::DragMove && Type != QEvent::Drop)
        return false;
    auto *Drop = static_cast<QDropEvent *>(AEvent);
    if (Drop->mimeData() && Drop->mimeData()->hasFormat(LinkRowMimeType))
        return false;  // a Speech to text row being dragged is no file
    const QStringList Paths = DroppedPaths(Drop->mimeData());
    if (Paths.isEmpty())
        return false;  // text dropped on the composer stays the composer's
    Drop->acceptProposedAction();
    if (Type == QEvent::Drop) {
        const QPoint Pos = static_cast<QWidget *>(AWatched)->mapTo(this, Drop->position().toPoint());
        // Message boxes must not open inside the drag-and-drop loop.
        QTimer::singleShot(0, this, [this, Paths, Pos] { DropFiles(Paths, Pos); });
    }
    return true;
}

void TForm1::btnCancelSendClick()
{
    if (TConversationCore *Conv = FCore.Conversations())
        Conv->CancelFileSend();
}

void TForm1::SendProgressTick()
{
    if (AppClosing)
        return;
    TConversationCore *Conv = FCore.Conversations();
    TChatEngine *Engine = FCore.Engine();
    if (!Conv || !Engine)
        return;
    const TFileSendProgress Send = Conv->FileSendProgress();
    if (Send.Active) {
        const int Percent = ProgressPercent(Send.SentBytes, Send.TotalBytes);
        pbSend->setValue(Percent);
        SetProgressText(SendProgressLine(Send.FileName, Send.TargetIndex, Send.TargetCount, Percent,
                                         FRate.RateSuffix(Send.SentBytes)));
    } else if (Engine->IncomingActive()) {
        const qint64 Received = Engine->IncomingReceived();
        const int Percent = ProgressPercent(Received, Engine->IncomingTotal());
        pbSend->setValue(Percent);
        SetProgressText(ReceiveProgressLine(Engine->IncomingFileName(), Engine->IncomingFromName(), Percent,
                                            FRate.RateSuffix(Received)));
        pnlProgress->show();
        FShowingReceiveProgress = true;
    } else if (FShowingReceiveProgress) {
        pnlProgress->hide();
        FShowingReceiveProgress = false;
        FRate.Stop();
    }
}

void TForm1::FileSendStarted(const QString &AText)
{
    pbSend->setValue(0);
    SetProgressText(AText);
    pnlProgress->show();
    FShowingReceiveProgress = false;
    FBtnAttachIcon->setEnabled(false);
}

void TForm1::FileSendDone(const TFileSendEnd &)
{
    // The core stored the row and wrote the log lines; the open chat reloads through OnRefresh.
    pnlProgress->hide();
    FBtnAttachIcon->setEnabled(edtMessage->isEnabled());  // not in a chat this station may not write to
    FRate.Stop();
}

void TForm1::ShowFileInFolder(const QString &APath)
{
    if (!QFileInfo::exists(APath)) {
        ShowError("That file is no longer at: " + APath);
        return;
    }
    ShowInFileManager(APath);
}

void TForm1::miOpenDownloadsClick()
{
    const QString Dir = FCore.Settings().DownloadDir;
    QDir().mkpath(Dir);
    OpenFolder(Dir);
}

void TForm1::PostMyPosition()
{
    TConversationCore *Conv = FCore.Conversations();
    if (!Conv)
        return;
    const TFileSendOutcome Out = Conv->PostMyPosition(OpenConv());
    if (Out.Step == fsWarning)
        ShowWarning(Out.Text);
    else if (Out.Step == fsInfo)
        ShowInfo(Out.Text);
}
