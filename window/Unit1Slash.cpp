// The composer's two small languages: the level of the next message (Normal, Important, Alarm,
// FLASH: the tag button at the left of the composer box, its menu, Ctrl+Shift+A and the commands
// "/important", "/alarm", "/flash" and "/normal" typed in front of a text), and the fifteen slash
// commands that run an action of the window instead of being sent, offered in a list over the
// composer while the text starts with "/". Also the "+" button with its "Poll..." entry.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "app/UClassBanner.h"
#include "ui/ULocalTabs.h"
#include "ui/UModernUIControls.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "ui/UOwnerDrawDelegate.h"
#include "chat/UChatExtras.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyleOptionViewItem>

#include <algorithm>
#include <array>

namespace {
// Turns what is typed in the composer into window state or actions. ApplyPriorityCommand takes a
// level word off the front of a text and passes the level to SetPriority, which updates the tag
// button and the composer's frame. The other commands come from one table: UpdateSlashBox filters
// it by the typed text, ComposerCommandKey moves through the list, and RunSelectedSlashCommand
// hands the chosen row to RunSlashCommand. FPriority, FAlarmAllowed and FSlashCmds are shared
// between these steps. BuildComposerButtons has to come first, since it makes the buttons, menus
// and list.
constexpr int SlashRowPx = 34;
constexpr int SlashWidthPx = 320;
// The tag button has two widths, wide while it shows a level's name and narrow for Normal. Like
// the row and list sizes above, they are values before ScaleValue.
constexpr int PriorityTagWidthPx = 104;
constexpr int PriorityPlainWidthPx = 40;

// Command has to be lower case with its slash, because typed text is lowered before the
// comparison. Neither field may hold a tab, which separates the two in a list row. A new command
// needs a table entry, the array's size raised and a branch in RunSlashCommand.
struct TSlashCommand
{
    const char *Command;
    const char *Hint;
};

// The fixed table, in list order.
constexpr std::array<TSlashCommand, 15> SlashCommands{{
    {"/amber", "Change style to amber"},
    {"/close", "Close this tab and go back to Everyone"},
    {"/empty", "Empty this chat"},
    {"/exit", "Close Kelvor application"},
    {"/export", "Quickly exports this chat to a document file"},
    {"/green", "Change style to green"},
    {"/location", "Send my current position to this chat"},
    {"/lock", "Lock Kelvor now (Settings > Lock screen)"},
    {"/log", "Show or hide logpanel"},
    {"/red", "Change style to red"},
    {"/s", "Split screen, or switch to the other chat when split"},
    {"/showmap", "Open the map"},
    {"/timesync", "Check this clock against the admin"},
    {"/turquoise", "Change style to turquoise"},
    {"/wipe", "Emergency wipe: destroy all data on this station (asks first)"},
}};

// Exact match against the table, giving the same index that SlashHint takes, or -1. ACommand has
// to be normalized already.
int SlashIndex(const QString &ACommand)
{
    for (size_t I = 0; I < SlashCommands.size(); ++I)
        if (ACommand == QLatin1String(SlashCommands[I].Command))
            return int(I);
    return -1;
}

// The text trimmed (characters of code 32 or below), lower-cased, with the two aliases that are
// accepted when a command is run but never listed.
QString NormalSlashText(const QString &AText)
{
    const QString Text = TrimControls(AText).toLower();
    // Aliases are mapped after trimming and lowering, so " /Orange " becomes "/amber".
    // UpdateSlashBox does not come through here: "/orange" typed in full leaves the list hidden,
    // although RunSlashCommand accepts it.
    if (Text == QLatin1String("/lot"))
        return QStringLiteral("/log");
    if (Text == QLatin1String("/orange"))
        return QStringLiteral("/amber");
    return Text;
}

// Opens a menu of a composer button below the button, or above it where the screen has no room
// below (the composer stands at the bottom of the window), always inside the screen.
void PopupBesideButton(QMenu *AMenu, const QWidget *AButton)
{
    const QRect Button(AButton->mapToGlobal(QPoint(0, 0)), AButton->size());
    AMenu->ensurePolished();
    // Polished just before, so that the size hint already reflects the style and its fonts.
    const QSize Size = AMenu->sizeHint();
    const QScreen *Screen = AButton->screen();
    const QRect Avail = Screen ? Screen->availableGeometry() : QRect(Button.topLeft(), Size);
    QPoint At(Button.left(), Button.bottom() + 1);
    // QRect::bottom() is the last row inside, hence the - 1. A button from 1000 to 1029 puts a
    // menu of height 100 at 1030, ending at 1129; with the screen ending at 1079 it moves up to
    // 900 and ends at 999, just above the button.
    if (At.y() + Size.height() - 1 > Avail.bottom())
        At.setY(Button.top() - Size.height());
    // The inner max keeps the upper limit from falling below the lower one, which std::clamp
    // requires. A menu larger than the screen therefore starts at the screen's left or top edge.
    At.setX(std::clamp(At.x(), Avail.left(), std::max(Avail.left(), Avail.right() + 1 - Size.width())));
    At.setY(std::clamp(At.y(), Avail.top(), std::max(Avail.top(), Avail.bottom() + 1 - Size.height())));
    AMenu->popup(At);
}

}  // namespace

void TForm1::BuildComposerButtons()
{
    // Read before SetPriority is called at the end, which depends on it.
    FAlarmAllowed = ReadAlarmSendAllowed();
    FPriority = mpNormal;
    // Null if the composer box has another kind of layout; the buttons are then made but not
    // inserted.
    auto *Box = qobject_cast<QBoxLayout *>(FComposerBox->layout());

    FBtnPlus = new TUiIconButton(FComposerBox);
    FBtnPlus->setObjectName("FBtnPlus");
    FBtnPlus->SetGlyph(QString(QChar(0xE710)));
    FBtnPlus->SetFallback("+");
    FBtnPlus->SetGlyphPx(15);
    FBtnPlus->SetRole(urInput);
    FBtnPlus->setToolTip("More: a poll in this chat...");
    FBtnPlus->setFixedWidth(ScaleValue(36));
    FBtnPlus->OnClick = [this](QObject *) { PlusButtonClick(); };
    // Right of the text, before the attach and send icons.
    QWidget *PlusHolder = WithMargins(FBtnPlus, ScaleValue(2), ScaleValue(4), ScaleValue(2), ScaleValue(4));
    if (Box) {
        // The attach icon sits in a holder widget, and it is the holder that the layout knows. If
        // it is not found, indexOf gives -1 and the plus button goes to the end.
        const int Attach = Box->indexOf(FBtnAttachIcon->parentWidget());
        Box->insertWidget(Attach >= 0 ? Attach : Box->count(), PlusHolder);
    }

    FBtnPriority = new TUiTagButton(FComposerBox);
    FBtnPriority->setObjectName("FBtnPriority");
    FBtnPriority->SetGlyphPx(14);
    FBtnPriority->SetRole(urInput);
    FBtnPriority->setFixedWidth(ScaleValue(PriorityPlainWidthPx));
    FBtnPriority->OnClick = [this](QObject *) { PriorityButtonClick(); };
    QWidget *PriorityHolder = WithMargins(FBtnPriority, ScaleValue(6), ScaleValue(4), 0, ScaleValue(4));
    if (Box)
        Box->insertWidget(0, PriorityHolder);

    FPriorityMenu = new QMenu(this);
    FPriorityMenu->setObjectName("FPriorityMenu");
    auto *Levels = new QActionGroup(FPriorityMenu);
    Levels->setExclusive(true);
    for (const TMsgPriority Level : {mpNormal, mpImportant, mpAlarm, mpFlash}) {
        QAction *Entry = FPriorityMenu->addAction(PriorityName(Level));
        Entry->setCheckable(true);
        // The level travels as the entry's data: PriorityMenuClick reads it back to set the level,
        // and PriorityButtonClick to tick and enable the entries.
        Entry->setData(int(Level));  // the entry's Tag
        Levels->addAction(Entry);
    }
    connect(FPriorityMenu, &QMenu::triggered, this, &TForm1::PriorityMenuClick);
    FPlusMenu = new QMenu(this);
    FPlusMenu->setObjectName("FPlusMenu");
    FPlusMenu->addAction("Poll...", this, [this] { StartPollFromComposer(); });

    // The slash list over the composer: fixed two-line rows painted here.
    FSlashBox = new QListWidget(pnlRight);
    FSlashBox->setObjectName("FSlashBox");
    FSlashBox->setAccessibleName("Slash commands");
    FSlashBox->setSelectionMode(QAbstractItemView::SingleSelection);
    FSlashBox->setUniformItemSizes(true);
    FSlashBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FSlashBox->setItemDelegate(new TOwnerDrawDelegate(
        FSlashBox,
        [this](QPainter &ACanvas, int AIndex, const QStyleOptionViewItem &AOption) {
            SlashBoxDrawItem(ACanvas, AIndex, AOption);
        },
        [this](int) { return ScaleValue(SlashRowPx); }));
    FSlashBox->hide();
    connect(FSlashBox, &QListWidget::itemDoubleClicked, this, [this] { RunSelectedSlashCommand(); });
    // A local view brought to the front hides the list with the other pop-ups.
    if (FLocalTabs) {
        // The handler already installed is kept and called first, since a plain assignment would
        // drop it.
        auto Before = FLocalTabs->OnLocalFront;
        FLocalTabs->OnLocalFront = [this, Before] {
            if (Before)
                Before();
            HideSlashBox();
        };
    }
    // Comes last because it writes to the button and the composer box, giving both their Normal
    // look.
    SetPriority(mpNormal);
}

// Returns true when the text began with a level command, with AText reduced to what is left to
// send; on false AText is unchanged. "/alarm Fire in hall" sets Alarm and leaves "Fire in hall",
// while "/alarm" alone sets the level, leaves nothing and clears the composer. Only a blank ends
// the command word, so "/alarm" followed directly by a line break is not recognized.
bool TForm1::ApplyPriorityCommand(QString &AText)
{
    if (!AText.startsWith(QLatin1Char('/')))
        return false;
    const qsizetype Blank = AText.indexOf(QLatin1Char(' '));
    const QString Command = (Blank < 0 ? AText : AText.left(Blank)).toLower();
    const QString Rest = Blank < 0 ? QString() : AText.mid(Blank + 1).trimmed();
    TMsgPriority Level;
    if (Command == QLatin1String("/important"))
        Level = mpImportant;
    else if (Command == QLatin1String("/alarm"))
        Level = mpAlarm;
    else if (Command == QLatin1String("/flash"))
        Level = mpFlash;
    else if (Command == QLatin1String("/normal"))
        Level = mpNormal;
    else
        return false;
    if (IsAlarmPriority(Level) && !FAlarmAllowed) {
        ShowWarning("This station may not send Alarm or FLASH messages.");
        // An emptied text with a true result tells the caller that the command was handled and
        // nothing remains to send. The level stays as it was.
        AText.clear();  // the composer keeps what was typed
        return true;
    }
    SetPriority(Level);
    AText = Rest;
    if (Rest.isEmpty())
        ClearComposer();
    return true;
}

void TForm1::ReadAlarmPermission()
{
    FAlarmAllowed = ReadAlarmSendAllowed();
    SetPriority(FPriority);  // a chosen Alarm or FLASH becomes Normal without the permission
}

// The one place where FPriority changes after the start, so the permission rule holds whether the
// level came from the menu, the keyboard or a command. Calling it again with the current level is
// harmless and is used to refresh the look.
void TForm1::SetPriority(TMsgPriority ALevel)
{
    if (IsAlarmPriority(ALevel) && !FAlarmAllowed)
        ALevel = mpNormal;
    FPriority = ALevel;
    // The level is stored even when there is no button yet to show it.
    if (!FBtnPriority)
        return;
    if (ALevel != mpNormal) {
        const TColor Color = MsgPriorityColor(ALevel);
        FBtnPriority->SetLevel(PriorityName(ALevel).toUpper(), Color);
        FBtnPriority->setFixedWidth(ScaleValue(PriorityTagWidthPx));
        FComposerBox->SetAlertColor(Color);
    } else {
        FBtnPriority->SetLevel(QString(), clNone);
        FBtnPriority->setFixedWidth(ScaleValue(PriorityPlainWidthPx));
        FComposerBox->SetAlertColor(clNone);
    }
    const QString Hint = "Priority: " + PriorityName(ALevel) + " - click to choose, Ctrl+Shift+A for the next level";
    // Both texts are written together and skipped when unchanged, as the function is also called
    // just to refresh.
    if (FBtnPriority->toolTip() != Hint) {
        FBtnPriority->setToolTip(Hint);
        FBtnPriority->setAccessibleName(Hint);
    }
}

void TForm1::CyclePriority()
{
    if (!FBtnPriority || !FBtnPriority->isEnabled())
        return;
    TMsgPriority Level = FPriority;
    // Relies on the levels having consecutive values with mpFlash last. With the permission,
    // Important goes to Alarm; without it the loop passes over Alarm and FLASH and comes round to
    // Normal.
    do
        Level = Level == mpFlash ? mpNormal : TMsgPriority(int(Level) + 1);
    while (IsAlarmPriority(Level) && !FAlarmAllowed);
    SetPriority(Level);
}

void TForm1::PriorityButtonClick()
{
    // Ticks and enabled states are set each time the menu opens, so they follow a level or
    // permission changed elsewhere.
    for (QAction *Entry : FPriorityMenu->actions()) {
        const auto Level = TMsgPriority(Entry->data().toInt());
        Entry->setChecked(Level == FPriority);
        Entry->setEnabled(FAlarmAllowed || !IsAlarmPriority(Level));
    }
    PopupBesideButton(FPriorityMenu, FBtnPriority);
}

void TForm1::PriorityMenuClick(QAction *AEntry)
{
    if (!AEntry)
        return;
    SetPriority(TMsgPriority(AEntry->data().toInt()));
    FocusComposer();
}

void TForm1::PlusButtonClick()
{
    PopupBesideButton(FPlusMenu, FBtnPlus);
}

void TForm1::SyncPriorityButtons()
{
    // FBtnPlus is made before FBtnPriority, so this one test covers both.
    if (!FBtnPriority)
        return;
    // Both follow the Send button; with no conversation open there is nothing to mark or add to.
    const bool On = FBtnSendIcon->isEnabled() && FConvKind != ckNone;
    FBtnPriority->setEnabled(On);
    FBtnPlus->setEnabled(On);
    SetPriority(FPriority);
}

// The whole text has to be the command: "/log " counts, "/log now" does not. The level commands
// are not in the table and give false.
bool TForm1::IsSlashCommand(const QString &AText) const
{
    return SlashIndex(NormalSlashText(AText)) >= 0;
}

void TForm1::RunSlashCommand(const QString &AText)
{
    const QString Command = NormalSlashText(AText);
    if (SlashIndex(Command) < 0)
        return;
    if (Command == QLatin1String("/amber")) {
        ApplyColorScheme(csMsDosAmber);
    } else if (Command == QLatin1String("/close")) {
        // Index 0 is the Everyone tab, which stays; a lower index means there is no tab to close.
        if (FTabIndex <= 0) {
            ShowWarning("The Everyone tab cannot be closed.");
            return;
        }
        CloseConvTab(FTabIndex);
        btnEveryoneClick();
    } else if (Command == QLatin1String("/empty")) {
        EmptyConversation();
    } else if (Command == QLatin1String("/exit")) {
        close();  // the window's usual closing questions and steps
    } else if (Command == QLatin1String("/export")) {
        ExportConversationQuick();
    } else if (Command == QLatin1String("/green")) {
        ApplyColorScheme(csMsDosGreen);
    } else if (Command == QLatin1String("/location")) {
        PostMyPosition();
    } else if (Command == QLatin1String("/lock")) {
        LockScreen();
    } else if (Command == QLatin1String("/log")) {
        miViewLogClick();
    } else if (Command == QLatin1String("/red")) {
        ApplyColorScheme(csMsDosRed);
    } else if (Command == QLatin1String("/s")) {
        // Already split, the two chats change places; otherwise the split is opened if the header
        // button allows it. SlashHint tests in the same order, so the list announces what will
        // happen here.
        if (SplitVisible())
            SwapSplitChats();
        else if (FHdrSplit->isEnabled())
            btnSplitClick();
        else
            ShowInfo("Split screen needs two chats. Open a second chat first, then /s splits the screen.");
    } else if (Command == QLatin1String("/showmap")) {
        miMapsClick();  // map and GPS
    } else if (Command == QLatin1String("/timesync")) {
        FTools->SlashTimeSync();
    } else if (Command == QLatin1String("/turquoise")) {
        ApplyColorScheme(csTurquoise);
    } else if (Command == QLatin1String("/wipe")) {
        StartEmergencyWipe();
    }
}

// Most hints are the table's fixed text, but "/s" and "/timesync" depend on the window's present
// state. The hint is worked out while the list is filled and stays as it is until UpdateSlashBox
// runs again.
QString TForm1::SlashHint(int AIndex) const
{
    if (AIndex < 0 || AIndex >= int(SlashCommands.size()))
        return QString();
    const QString Command = QLatin1String(SlashCommands[size_t(AIndex)].Command);
    if (Command == QLatin1String("/s")) {
        if (SplitVisible())
            return QStringLiteral("Switch to the other chat");
        if (FHdrSplit && FHdrSplit->isEnabled())
            return QStringLiteral("Split the screen");
        return QStringLiteral("Not available - open a second chat first");
    }
    if (Command == QLatin1String("/timesync")) {
        const QString Hint = FTools->SlashTimeSyncHint();
        if (!Hint.isEmpty())
            return Hint;
    }
    return QString::fromUtf8(SlashCommands[size_t(AIndex)].Hint);
}

// Refills the list with the commands that start with the typed text: "/ex" leaves "/exit" and
// "/export", a lone "/" leaves the full table. Text after a command, as in "/log now", matches
// nothing and hides the list.
void TForm1::UpdateSlashBox(const QString &AText)
{
    if (!FSlashBox)
        return;
    const QString Typed = AText.trimmed().toLower();
    if (!Typed.startsWith(QLatin1Char('/'))) {
        HideSlashBox();
        return;
    }
    QStringList Entries;
    FSlashCmds.clear();
    for (size_t I = 0; I < SlashCommands.size(); ++I) {
        const QString Command = QLatin1String(SlashCommands[I].Command);
        if (Command.startsWith(Typed)) {
            Entries << Command + QLatin1Char('\t') + SlashHint(int(I));
            // Kept in step with the rows, so a row number is also the index of its command;
            // RunSelectedSlashCommand depends on that.
            FSlashCmds << Command;
        }
    }
    FSlashBox->clear();
    if (Entries.isEmpty()) {
        HideSlashBox();
        return;
    }
    FSlashBox->addItems(Entries);

    // The scheme's list colour also below the last row; a frame in the palette's line colour.
    const QString Look = QString("QListWidget#FSlashBox { border: 1px solid %1; background: %2; }")
                             .arg(ToQColor(UiColors.Line).name(), ToQColor(FListBg).name());
    if (FSlashBox->styleSheet() != Look)
        FSlashBox->setStyleSheet(Look);

    // Left-aligned with the composer's text, 2 pixels above the rounded composer box (the text
    // sits inside the box, whose frame the list would cover); on a short pane the list starts at
    // its top and scrolls. 320 pixels wide, wider when the desktop's font needs it for a hint.
    const QPoint MemoTop = edtMessage->mapTo(pnlRight, QPoint(0, 0));
    const int BoxTop = FComposerBox->mapTo(pnlRight, QPoint(0, 0)).y();
    const int Bottom = std::min(MemoTop.y(), BoxTop) - ScaleValue(2);
    // Three matches need 3 * 34 + 4 = 106 pixels before scaling. Less room above the composer cuts
    // the height down, to zero at the least.
    const int Height = std::min(int(Entries.size()) * ScaleValue(SlashRowPx) + ScaleValue(4), std::max(0, Bottom));
    QFont Bold = FSlashBox->font();
    Bold.setBold(true);
    const QFontMetrics PlainMetrics(FSlashBox->font()), BoldMetrics(Bold);
    int TextWidth = 0;
    // Commands are measured in bold and hints in the plain font, as SlashBoxDrawItem paints them.
    for (const QString &Entry : std::as_const(Entries))
        TextWidth = std::max({TextWidth, BoldMetrics.horizontalAdvance(Entry.section(QLatin1Char('\t'), 0, 0)),
                              PlainMetrics.horizontalAdvance(Entry.section(QLatin1Char('\t'), 1))});
    // Unscaled, a widest text of 400 asks for 416. With 640 free to the pane's right edge it gets
    // that, with 340 free it gets 340, and with 200 free it still gets the minimum of 320.
    const int Width = std::min(std::max(ScaleValue(SlashWidthPx), TextWidth + ScaleValue(6) + ScaleValue(10)),
                               std::max(ScaleValue(SlashWidthPx), pnlRight->width() - MemoTop.x()));
    FSlashBox->setGeometry(MemoTop.x(), Bottom - Height, Width, Height);
    // The first match is selected at once, so Enter or Tab can run it without an arrow key.
    FSlashBox->setCurrentRow(0);
    FSlashBox->show();
    FSlashBox->raise();
}

void TForm1::HideSlashBox()
{
    if (!FSlashBox || !FSlashBox->isVisible())
        return;
    // Read before hiding, because a hidden widget loses the focus and the question could not be
    // answered afterwards.
    const bool HadFocus = FSlashBox->hasFocus();
    FSlashBox->hide();
    if (HadFocus && edtMessage->isEnabled())
        edtMessage->setFocus();  // not on to some other control of the window
    lstMessages->viewport()->update();
    pnlComposer->update();
    edtMessage->viewport()->update();
}

void TForm1::RunSelectedSlashCommand()
{
    if (!FSlashBox)
        return;
    const int Row = FSlashBox->currentRow();
    QListWidgetItem *Item = FSlashBox->currentItem();
    // A current row can be unselected in the list, so both are tested; no command runs that is not
    // highlighted.
    if (Row < 0 || Row >= FSlashCmds.size() || !Item || !Item->isSelected())
        return;
    // Copied out first, so that hiding the list and clearing the composer cannot affect it. The
    // composer is cleared before the command runs, which keeps the typed command from being left
    // behind or sent.
    const QString Command = FSlashCmds.at(Row);
    HideSlashBox();
    ClearComposer();
    RunSlashCommand(Command);
}

void TForm1::SlashBoxDrawItem(QPainter &ACanvas, int AIndex, const QStyleOptionViewItem &AOption)
{
    if (AppClosing || !FSlashBox || AIndex < 0 || AIndex >= FSlashBox->count())
        return;
    const QRect R = AOption.rect;
    const bool Selected = AOption.state.testFlag(QStyle::State_Selected);
    if (Selected) {
        ACanvas.fillRect(R, ToQColor(FBubbleColorMine));
        if (FBubbleBorderColorMine != clNone) {
            ACanvas.setPen(ToQColor(FBubbleBorderColorMine));
            ACanvas.setBrush(Qt::NoBrush);
            // A one-pixel outline is drawn one pixel beyond the rectangle's right and bottom
            // edges, so it is made smaller to stay inside the row.
            ACanvas.drawRect(R.adjusted(0, 0, -1, -1));
        }
    } else {
        ACanvas.fillRect(R, ToQColor(FListBg));
    }
    const QString Entry = FSlashBox->item(AIndex)->text();
    const qsizetype Tab = Entry.indexOf(QLatin1Char('\t'));
    const QString Command = Tab < 0 ? Entry : Entry.left(Tab);
    const QString Hint = Tab < 0 ? QString() : Entry.mid(Tab + 1);
    QFont Font = FSlashBox->font();
    const int Left = R.left() + ScaleValue(6);
    const int Width = std::max(0, R.right() - Left - ScaleValue(4));
    Font.setBold(true);
    ACanvas.setFont(Font);
    ACanvas.setPen(ToQColor(FTextColor));
    const int LineH = ACanvas.fontMetrics().height();
    ACanvas.drawText(QRect(Left, R.top() + ScaleValue(2), Width, LineH), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                     Command);
    if (!Hint.isEmpty()) {
        Font.setBold(false);
        ACanvas.setFont(Font);
        ACanvas.setPen(ToQColor(FDimTextColor));
        const QString Shown = ACanvas.fontMetrics().elidedText(Hint, Qt::ElideRight, Width);
        // The hint starts at 17, half of the 34 pixel row, under the bold command. It is the line
        // that gets shortened with an ellipsis when the list is too narrow.
        ACanvas.drawText(QRect(Left, R.top() + ScaleValue(17), Width, LineH), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         Shown);
    }
    if (AOption.state.testFlag(QStyle::State_HasFocus)) {
        QPen Dotted(ToQColor(FTextColor), 1, Qt::DotLine);
        ACanvas.setPen(Dotted);
        ACanvas.setBrush(Qt::NoBrush);
        ACanvas.drawRect(R.adjusted(1, 1, -2, -2));
    }
}

// Returns true when the key has been used up and the composer must not handle it as well. The
// split and level shortcuts come before the list, so they work whether or not it is open.
bool TForm1::ComposerCommandKey(QKeyEvent *AEvent)
{
    const int Key = AEvent->key();
    // Other modifier bits, such as the keypad flag that arrow keys carry on macOS, are masked out;
    // the comparisons with exactly Alt or Shift would fail with them. Shift+arrow is taken just in
    // an empty composer, because elsewhere it selects text.
    const Qt::KeyboardModifiers Mods =
        AEvent->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Split screen: Alt+arrow, or Shift+arrow in an empty composer, towards the other chat.
    if ((Key == Qt::Key_Left || Key == Qt::Key_Right) && SplitVisible() && !FSplitConvKey.isEmpty()
        && (Mods == Qt::AltModifier || (Mods == Qt::ShiftModifier && edtMessage->toPlainText().isEmpty()))) {
        const bool OtherIsLeft = lstSplit->mapTo(this, QPoint(0, 0)).x() < lstMessages->mapTo(this, QPoint(0, 0)).x();
        // Swaps when the arrow points at the other chat. With that chat on the left, Left swaps
        // and Right does nothing, yet both are used up.
        if ((Key == Qt::Key_Left) == OtherIsLeft)
            SwapSplitChats();
        return true;
    }
    if (Key == Qt::Key_A && Mods.testFlag(Qt::ControlModifier) && Mods.testFlag(Qt::ShiftModifier)
        && !Mods.testFlag(Qt::AltModifier)) {
        CyclePriority();
        return true;  // Ctrl+Shift+A only changes the level
    }
    if (!FSlashBox || !FSlashBox->isVisible() || FSlashBox->count() == 0)
        return false;
    // Modifiers are not looked at here, so with the list open Shift+Enter runs the selected
    // command too.
    switch (Key) {
    case Qt::Key_Tab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        RunSelectedSlashCommand();
        return true;
    case Qt::Key_Escape:
        HideSlashBox();
        return true;
    case Qt::Key_Up:
        // Up and Down stop at the ends without wrapping round, and the limits also turn a missing
        // current row (-1) into the first one.
        FSlashBox->setCurrentRow(std::max(0, FSlashBox->currentRow() - 1));
        return true;
    case Qt::Key_Down:
        FSlashBox->setCurrentRow(std::min(FSlashBox->count() - 1, FSlashBox->currentRow() + 1));
        return true;
    default:
        return false;
    }
}
