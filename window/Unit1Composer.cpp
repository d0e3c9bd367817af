// The composer at the foot of the chat pane: what the operator types becomes one outgoing
// message of the open conversation. Enter sends (Shift+Enter starts a new line), the counter
// counts down from 2000, a typing signal goes at most every 1.5 s, and "@" offers the names of
// the stations online.

#include "window/Unit1.h"

#include "app/UClassBanner.h"
#include "ui/ULocalTabs.h"
#include "ui/UModernUIControls.h"
#include "ui/UMsgDlg.h"
#include "chat/UChatExtras.h"
#include "chat/UConvKeys.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

namespace {
constexpr int MaxMessageLength = 2000;
constexpr quint64 TypingEveryMs = 1500;
constexpr int MentionRowPx = 18;
constexpr int MentionMaxPx = 120;
constexpr int MentionWidthPx = 200;

// Where a mention starts: the last "@" with no blank after it, else -1.
qsizetype MentionStart(const QString &AText)
{
    for (qsizetype I = AText.size() - 1; I >= 0; --I) {
        if (AText.at(I) == QLatin1Char(' '))
            return -1;
        if (AText.at(I) == QLatin1Char('@'))
            return I;
    }
    return -1;
}
}  // namespace

TOpenConv TForm1::OpenConv() const
{
    TOpenConv Conv;
    Conv.Kind = FConvKind;
    Conv.Key = FConvKey;
    Conv.GroupName = FConvGroupName;
    Conv.NetId = FConvNetId;
    return Conv;
}

bool TForm1::CanSendHere(QString &AReason) const
{
    AReason.clear();
    const QString View = ViewKey();
    if (View == QLatin1String(LocalMapKey))
        AReason = "Nothing can be sent from the map. Open a chat first.";
    else if (!View.isEmpty())
        AReason = "Nothing can be sent from here. Open a chat first.";
    else if (FConvKey == SpeechToTextKey)
        AReason = "The Speech to text chat is read-only: nothing can be sent there.";
    else if (FConvKind == ckNone)
        AReason = "Select a person or group first.";
    else if (!FBtnSendIcon || !FBtnSendIcon->isEnabled())
        AReason = "Messages cannot be sent to this chat now.";
    return AReason.isEmpty();
}

bool TForm1::CanSendHereOrTell()
{
    QString Why;
    if (CanSendHere(Why))
        return true;
    if (!Why.isEmpty())
        ShowInfo(Why);
    return false;
}

void TForm1::BuildComposerActions()
{
    FAlarmAllowed = ReadAlarmSendAllowed();
    edtMessage->installEventFilter(this);
    disconnect(edtMessage, &QPlainTextEdit::textChanged, this, &TForm1::FitComposerHeight);
    connect(edtMessage, &QPlainTextEdit::textChanged, this, &TForm1::edtMessageChange);
    FBtnSendIcon->setEnabled(true);
    FBtnSendIcon->OnClick = [this](QObject *) { btnSendClick(); };

    FMentionBox = new QListWidget(pnlRight);
    FMentionBox->setObjectName("FMentionBox");
    FMentionBox->setAccessibleName("Stations to mention");
    FMentionBox->hide();
    ApplyMentionBoxColors();
    connect(FMentionBox, &QListWidget::itemDoubleClicked, this, [this] { AcceptMention(); });
    BuildComposerButtons();  // the priority and "+" buttons, the slash list (Unit1Slash.cpp)
    UpdateCharCounter();
}

void TForm1::ApplyMentionBoxColors()
{
    if (!FMentionBox)
        return;
    QPalette Pal = FMentionBox->palette();
    Pal.setColor(QPalette::Base, ToQColor(UiColors.Input));
    Pal.setColor(QPalette::Text, ToQColor(UiColors.Text));
    Pal.setColor(QPalette::Highlight, ToQColor(UiColors.Accent));
    Pal.setColor(QPalette::HighlightedText, ToQColor(UiColors.OnAccent));
    FMentionBox->setPalette(Pal);
    FMentionBox->setStyleSheet(QString("QListWidget#FMentionBox { border: 1px solid %1; }").arg(ToQColor(UiColors.Line).name()));
}

void TForm1::btnSendClick()
{
    QString Text = TrimControls(edtMessage->toPlainText());
    if (Text.isEmpty())
        return;
    // A priority command sets the level and leaves what follows it; a slash command runs
    // instead of being sent (Unit1Slash.cpp).
    if (ApplyPriorityCommand(Text)) {
        HideSlashBox();
        if (Text.isEmpty())
            return;
    }
    if (IsSlashCommand(Text)) {
        ClearComposer();
        HideSlashBox();
        RunSlashCommand(Text);
        return;
    }
    TConversationCore *Conv = FCore.Conversations();
    if (FConvKind == ckNone || !Conv) {
        ShowInfo("Select a person or group first.");
        return;
    }
    if (!FEditingMsgId.isEmpty()) {
        // An edit goes as an edit: no priority is applied, tested or reset. A message answered
        // meanwhile stays as it was: the edit ends and the text stays, to be sent anew.
        QString Why;
        const bool Saved = Conv->SaveEdit(OpenConv(), FEditingMsgId, Text, Why);
        FEditingMsgId.clear();
        HideReplyBar();
        if (Saved)
            ClearComposer();
        else
            ShowError(Why);
        return;
    }
    if (!FAlarmAllowed && IsAlarmPriority(PriorityOf(Text))) {
        ShowWarning("This station may not send Alarm or FLASH messages.");
        return;
    }
    QString Outgoing = Text;
    if (FPriority != mpNormal && PriorityOf(Text) == mpNormal)
        Outgoing = (PriorityPrefix(FPriority) + Text).left(MaxMessageLength);
    Conv->SendChatText(OpenConv(), Outgoing, FReplyToMsgId, FReplyToPreview);
    FReplyToMsgId.clear();
    FReplyToPreview.clear();
    HideReplyBar();
    ClearComposer();
    SetPriority(mpNormal);  // every sent message resets the level
}

void TForm1::ClearComposer()
{
    edtMessage->clear();
    QTextCursor Cursor = edtMessage->textCursor();
    Cursor.movePosition(QTextCursor::Start);
    edtMessage->setTextCursor(Cursor);
    edtMessage->verticalScrollBar()->setValue(0);
    edtMessage->update();
    UpdateCharCounter();
    FitComposerHeight();
}

void TForm1::UpdateCharCounter()
{
    const int Left = MaxMessageLength - int(edtMessage->toPlainText().size());
    lblCharCount->setText(QString::number(Left) + " characters left");
    if (!FUiReady)
        return;
    // The counter sits in a margin holder of its own in the composer box.
    QWidget *Holder = lblCharCount->parentWidget() != FComposerBox ? lblCharCount->parentWidget() : lblCharCount;
    Holder->setVisible(Left < 200);
    QPalette Pal = lblCharCount->palette();
    Pal.setColor(QPalette::WindowText, ToQColor(Left >= 50 ? FDimTextColor : UiColors.Danger));
    lblCharCount->setPalette(Pal);
}

void TForm1::edtMessageChange()
{
    // The memo holds at most 2000 characters: what a paste adds beyond them is cut off.
    const QString Text = edtMessage->toPlainText();
    if (Text.size() > MaxMessageLength) {
        const QSignalBlocker Blocker(edtMessage);
        edtMessage->setPlainText(Text.left(MaxMessageLength));
        edtMessage->moveCursor(QTextCursor::End);
    }
    UpdateCharCounter();
    FitComposerHeight();
    UpdateSlashBox(edtMessage->toPlainText());
    edtMessage->update();
    RestartSpellCheck();  // spelling: checked again 400 ms after the last change
    const quint64 Now = FTickCount ? FTickCount() : MonotonicMs();
    if (!TrimControls(edtMessage->toPlainText()).isEmpty()
        && (FLastTypingSentAt == 0 || Now - FLastTypingSentAt > TypingEveryMs)) {
        if (TConversationCore *Conv = FCore.Conversations(); Conv && FConvKind != ckNone)
            Conv->SendTyping(OpenConv());
        FLastTypingSentAt = Now;
    }
    UpdateMentionBox();
}

bool TForm1::edtMessageKeyDown(QKeyEvent *AEvent)
{
    if (ComposerCommandKey(AEvent))  // split screen, Ctrl+Shift+A, the slash list (Unit1Slash.cpp)
        return true;
    const bool Enter = AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter;
    if (!Enter || (AEvent->modifiers() & Qt::ShiftModifier))
        return false;  // Shift+Enter: the memo starts a new line
    if (FMentionBox->isVisible() && FMentionBox->count() > 0)
        AcceptMention();
    else
        btnSendClick();
    return true;
}

void TForm1::edtMessageEnter()
{
    if (FUiReady)
        FComposerBox->SetFocusedLook(true);
}

void TForm1::edtMessageExit()
{
    if (FUiReady)
        FComposerBox->SetFocusedLook(false);
    if (QApplication::focusWidget() != FSlashBox)  // a click on a command still gets to it
        HideSlashBox();
}

void TForm1::UpdateMentionBox()
{
    const QString Text = edtMessage->toPlainText();
    const qsizetype At = MentionStart(Text);
    if (At < 0) {
        FMentionBox->hide();
        return;
    }
    const QString Query = Text.mid(At + 1).toLower();
    QStringList Names;
    if (TConversationCore *Conv = FCore.Conversations())
        for (const TPeerInfo &Peer : Conv->CurrentPeers())
            if (Peer.Name.toLower().startsWith(Query))
                Names << Peer.Name;
    if (Names.isEmpty()) {
        FMentionBox->hide();
        return;
    }
    FMentionBox->clear();
    FMentionBox->addItems(Names);
    FMentionBox->setCurrentRow(-1);  // opens without a selection: Enter takes only a clicked name
    const int Height = std::min(ScaleValue(MentionRowPx) * int(Names.size()) + ScaleValue(4), ScaleValue(MentionMaxPx));
    const QPoint MemoTop = edtMessage->mapTo(pnlRight, QPoint(0, 0));
    FMentionBox->setGeometry(MemoTop.x(), MemoTop.y() - ScaleValue(2) - Height, ScaleValue(MentionWidthPx), Height);
    FMentionBox->show();
    FMentionBox->raise();
}

void TForm1::AcceptMention()
{
    QListWidgetItem *Selected = FMentionBox->currentItem();
    if (!Selected || !Selected->isSelected())
        return;
    const QString Text = edtMessage->toPlainText();
    const qsizetype At = MentionStart(Text);
    if (At >= 0) {
        const QSignalBlocker Blocker(edtMessage);
        edtMessage->setPlainText(Text.left(At) + "@" + Selected->text() + " ");
        UpdateCharCounter();
        FitComposerHeight();
    }
    edtMessage->moveCursor(QTextCursor::End);
    FMentionBox->hide();
    edtMessage->setFocus();
}
