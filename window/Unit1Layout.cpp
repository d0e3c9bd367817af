// The main window's custom-drawn layout: icon rail, chat and group column with its splitter,
// tab row with the own-station chip, conversation header, composer and chip bar, the
// own-station card, and the 500 ms refresh that keeps them in step with the station.

#include "window/Unit1.h"
#include "window/Unit1Parts.h"

#include "ui/UAppStyles.h"
#include "ui/UEmptyListHint.h"
#include "ui/ULocalTabs.h"
#include "ui/UModernUIControls.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "platform/USettingsStore.h"

#include <QScrollBar>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Zero means that the screen decides. A positive value replaces the screen's resolution in
// CurrentPPI and thereby in every size that ScaleValue computes.
int GMainWindowPPI = 0;

// A panel that leaves its painting to the program: its background is the palette colour set
// by SetPanelColor (the theme), never the window style's.
QWidget *PlainPanel(QWidget *AParent, const QString &AName)
{
    auto *Panel = new QWidget(AParent);
    Panel->setObjectName(AName);
    Panel->setAutoFillBackground(true);
    return Panel;
}

void SetPanelColor(QWidget *APanel, TColor AColor)
{
    // Null is accepted, so a caller can pass a panel that has not been built.
    if (!APanel)
        return;
    QPalette Pal = APanel->palette();
    Pal.setColor(QPalette::Window, ToQColor(AColor));
    APanel->setPalette(Pal);
}

void SetTextColor(QWidget *AWidget, TColor AColor)
{
    if (!AWidget)
        return;
    // Works on a copy of the widget's palette, so the roles not named here keep their colours.
    // Labels draw with WindowText and edits with Text; setting both lets one function serve either
    // kind.
    QPalette Pal = AWidget->palette();
    Pal.setColor(QPalette::WindowText, ToQColor(AColor));
    Pal.setColor(QPalette::Text, ToQColor(AColor));
    AWidget->setPalette(Pal);
}


// Returns its argument so that a layout can be created, stripped and stored in one expression. A
// caller may set other margins afterwards, as BuildComposer does.
QBoxLayout *NoMarginLayout(QBoxLayout *ALayout)
{
    ALayout->setContentsMargins(0, 0, 0, 0);
    ALayout->setSpacing(0);
    return ALayout;
}

// The splitter between the left column and the conversation: a plain strip in the palette's
// line colour, whatever the window style would draw.
class TPlainHandle : public QSplitterHandle
{
public:
    using QSplitterHandle::QSplitterHandle;

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The colour is read at each painting, so a change of scheme needs a repaint and nothing
        // more.
        QPainter Canvas(this);
        Canvas.fillRect(rect(), ToQColor(UiColors.Line));
    }
};

class TPlainSplitter : public QSplitter
{
public:
    explicit TPlainSplitter(QWidget *AParent) : QSplitter(Qt::Horizontal, AParent) {}

protected:
    // QSplitter calls this for its handles; overriding it is the way to get TPlainHandle in place
    // of the style's own.
    QSplitterHandle *createHandle() override { return new TPlainHandle(orientation(), this); }
};

// AHeight is in device pixels: callers scale it first, as in ScaleValue(18).
QLabel *PageTitle(const QString &ACaption, QWidget *AParent, int AHeight)
{
    auto *Title = new QLabel(ACaption, AParent);
    QFont Font(UiFontName());
    Font.setBold(true);
    Font.setPixelSize(AHeight);
    Title->setFont(Font);
    return Title;
}

}  // namespace

// Only stores the value. It has to be called before BuildModernUI, because sizes already given to
// widgets are not computed again; a later call would mix two scales in one window.
void SetMainWindowPPI(int APPI)
{
    GMainWindowPPI = APPI;
}

// The rail hands out its indexes when BuildRail adds the items, so the answers are meaningful only
// after that. A value outside the enumeration gives -1.
int TForm1::RailIndex(TRailEntry AEntry) const
{
    switch (AEntry) {
    case TRailEntry::Chats: return FRailChats;
    case TRailEntry::Groups: return FRailGroups;
    case TRailEntry::Files: return FRailFiles;
    case TRailEntry::Settings: return FRailSettings;
    }
    return -1;
}

// The override wins, then the screen's logical resolution rounded to a whole number, and 96 when
// the window has no screen.
int TForm1::CurrentPPI() const
{
    if (GMainWindowPPI > 0)
        return GMainWindowPPI;
    const QScreen *Screen = screen();
    return Screen ? qRound(Screen->logicalDotsPerInch()) : 96;
}

int TForm1::ScaleValue(int AN) const
{
    return UiScale(AN, CurrentPPI());
}

// Builds the window from top to bottom and starts the refresh last. The lists, edits and labels
// that the Build methods move into place with setParent must already exist; the panels and
// custom-drawn controls are made here.
void TForm1::BuildModernUI()
{
    // Only the family is replaced, so the size stays as it was; child widgets inherit the font
    // unless they set their own.
    QFont WindowFont = font();
    WindowFont.setFamily(UiFontName());
    setFont(WindowFont);

    auto *Central = new QWidget(this);
    Central->setObjectName("pnlWindow");
    auto *Root = NoMarginLayout(new QVBoxLayout(Central));
    setCentralWidget(Central);

    pnlTop = PlainPanel(Central, "pnlTop");
    pnlTop->setFixedHeight(ScaleValue(30));
    lblAdminBanner = new QLabel(pnlTop);
    lblAdminBanner->setObjectName("lblAdminBanner");
    lblAdminBanner->move(ScaleValue(16), ScaleValue(6));
    pnlTop->hide();
    Root->addWidget(pnlTop);

    auto *Body = new QWidget(Central);
    Body->setObjectName("pnlBody");
    auto *BodyLayout = NoMarginLayout(new QHBoxLayout(Body));
    Root->addWidget(Body, 1);

    BuildRail();
    BodyLayout->addWidget(FRail);

    splMain = new TPlainSplitter(Body);
    splMain->setObjectName("splMain");
    splMain->setHandleWidth(ScaleValue(5));
    splMain->setChildrenCollapsible(false);
    splMain->setOpaqueResize(true);  // live resizing
    BodyLayout->addWidget(splMain, 1);

    // The Build calls create pnlLeft and pnlRight, so they have to precede the two addWidget
    // calls. The left column goes in first and is therefore index 0, on which the stretch factors
    // and LeftSplitterMoved rely.
    BuildLeftColumn();
    BuildRightSide();
    BuildLocalTabs();
    BuildSettingsTab();
    splMain->addWidget(pnlLeft);
    splMain->addWidget(pnlRight);
    // With stretch 0 on the left and 1 on the right, a wider window gives the extra room to the
    // conversation and the left column keeps its width.
    splMain->setStretchFactor(0, 0);
    splMain->setStretchFactor(1, 1);
    connect(splMain, &QSplitter::splitterMoved, this, [this] { LeftSplitterMoved(); });

    // The saved width, never below the minimum; errors only keep the default.
    int Width = ScaleValue(290);
    TRegKey Key;
    QString Why;
    int Saved = 0;
    // The stored number is already in device pixels, as LeftSplitterMoved writes it, and is not
    // scaled again. At a scale of 1 a stored 150 becomes 220, while a stored 340 stays 340.
    if (Key.OpenUser(KelvorKey, false, Why) && Key.ReadInteger("LeftColumnWidth", Saved))
        Width = std::max(Saved, ScaleValue(220));
    FLeftColumnStart = Width;  // given to the splitter once it has its size (first show)

    // Added to the outer layout below the body, so it spans the full window width, under the rail
    // as well.
    BuildBottom();
    Root->addWidget(pnlBottom);

    BuildProfileCard();

    FUiTimer = new QTimer(this);
    FUiTimer->setInterval(500);
    connect(FUiTimer, &QTimer::timeout, this, &TForm1::UiTimerTick);

    // Reaches only the controls that exist by now; one created later is not covered by this loop.
    if (GMainWindowPPI > 0)
        for (QWidget *Child : findChildren<QWidget *>())  // the controls have no meta-object of their own
            if (auto *Control = dynamic_cast<TUiControl *>(Child))
                Control->SetCurrentPPI(GMainWindowPPI);

    // Must be set before the calls below: ApplyUiTheme would stop halfway, and the other three
    // would return without doing anything. It also has to follow the Build calls, because the
    // guarded methods use the widgets without testing them.
    FUiReady = true;
    ApplyUiTheme();
    ShowChatsOrGroups(false);
    FitComposerHeight();
    RefreshModernUI();
    FUiTimer->start();
}

// The index returned for each item is kept, since SetActiveIndex, SetBadge and RailIndex address
// items by it.
void TForm1::BuildRail()
{
    FRail = new TUiRail(this);
    FRail->setObjectName("FRail");
    FRail->setFixedWidth(ScaleValue(52));
    FRail->setAccessibleName("Views");
    // The tasks, map and remote-assistance parts add their items when they are built.
    FRailChats = FRail->AddItem(QString(QChar(0xE8BD)), "C", "Chats", [this](QObject *) { RailChatsClick(); });
    FRailGroups = FRail->AddItem(QString(QChar(0xE902)), "G", "Groups", [this](QObject *) { RailGroupsClick(); });
    FRailFiles = FRail->AddItem(QString(QChar(0xE8B7)), "F", "Shared on the network",
                                [this](QObject *) { RailFilesClick(); });
    FRailSettings = FRail->AddItem(QString(QChar(0xE713)), "S", "Settings (F5)",
                                   [this](QObject *) { RailSettingsClick(); }, true);
    FRail->SetActiveIndex(FRailChats);
}

// Chats and groups are two pages in one layout, of which one is shown at a time. Whether
// FGroupsPage is hidden is also the record of which list is chosen; RefreshModernUI reads it back
// from there.
void TForm1::BuildLeftColumn()
{
    pnlLeft = PlainPanel(this, "pnlLeft");
    pnlLeft->setMinimumWidth(ScaleValue(220));
    auto *LeftLayout = NoMarginLayout(new QVBoxLayout(pnlLeft));

    FChatsPage = PlainPanel(pnlLeft, "FChatsPage");
    FGroupsPage = PlainPanel(pnlLeft, "FGroupsPage");
    LeftLayout->addWidget(FChatsPage);
    LeftLayout->addWidget(FGroupsPage);
    FGroupsPage->hide();

    auto *Chats = NoMarginLayout(new QVBoxLayout(FChatsPage));
    FChatsTitle = PageTitle("Chats", FChatsPage, ScaleValue(18));
    FChatsTitle->setObjectName("FChatsTitle");
    Chats->addWidget(WithMargins(FChatsTitle, ScaleValue(16), ScaleValue(12), ScaleValue(12), ScaleValue(6)));

    FSearchHost = new TUiRoundHost(FChatsPage);
    FSearchHost->setObjectName("FSearchHost");
    FSearchHost->setFixedHeight(ScaleValue(36));
    FSearchHost->SetGlyph(QString(QChar(0xE721)));
    FSearchEdit = new QLineEdit(FSearchHost);
    FSearchEdit->setObjectName("FSearchEdit");
    FSearchEdit->setFrame(false);
    FSearchEdit->setPlaceholderText("Search chats");
    auto *SearchLayout = new QHBoxLayout(FSearchHost);
    // The left margin is the widest so that the text starts to the right of the magnifier glyph in
    // the frame.
    SearchLayout->setContentsMargins(ScaleValue(32), ScaleValue(9), ScaleValue(10), ScaleValue(6));
    SearchLayout->addWidget(FSearchEdit);
    FSearchEdit->installEventFilter(this);  // the frame's focused look
    Chats->addWidget(WithMargins(FSearchHost, ScaleValue(12), ScaleValue(2), ScaleValue(12), ScaleValue(8)));

    FChatList = new QListWidget(FChatsPage);
    FChatList->setObjectName("FChatList");
    FChatList->setFrameShape(QFrame::NoFrame);
    FChatList->setMouseTracking(true);
    Chats->addWidget(FChatList, 1);

    auto *Groups = NoMarginLayout(new QVBoxLayout(FGroupsPage));
    FGroupsTitle = PageTitle("Groups", FGroupsPage, ScaleValue(18));
    FGroupsTitle->setObjectName("FGroupsTitle");
    Groups->addWidget(WithMargins(FGroupsTitle, ScaleValue(16), ScaleValue(12), ScaleValue(12), ScaleValue(6)));
    lstGroups->setParent(FGroupsPage);
    lstGroups->setFrameShape(QFrame::NoFrame);
    Groups->addWidget(lstGroups, 1);
    pnlGroupBtns->setParent(FGroupsPage);
    pnlGroupBtns->setObjectName("pnlGroupBtns");
    pnlGroupBtns->setAutoFillBackground(true);
    pnlGroupBtns->installEventFilter(this);  // lays its buttons out on every resize
    Groups->addWidget(pnlGroupBtns);
    // Run once directly, because the fixed height of the panel comes from this method and should
    // not wait for the first resize event.
    LayoutGroupButtons();
}

// Stacks the tab row, header, messages, reply bar, progress and composer. Only the messages have a
// stretch factor, so they take the height that the others leave and give way when the composer
// grows.
void TForm1::BuildRightSide()
{
    pnlRight = PlainPanel(this, "pnlRight");
    auto *Right = NoMarginLayout(new QVBoxLayout(pnlRight));

    pnlTabs = PlainPanel(pnlRight, "pnlTabs");
    pnlTabs->setFixedHeight(ScaleValue(48));
    auto *Tabs = NoMarginLayout(new QHBoxLayout(pnlTabs));
    FTabStrip = new TUiTabStrip(pnlTabs);
    FTabStrip->setObjectName("FTabStrip");
    FTabStrip->setAccessibleName("Open chats");
    Tabs->addWidget(FTabStrip, 1);
    FProfileChip = new TUiProfileChip(pnlTabs);
    FProfileChip->setObjectName("FProfileChip");
    FProfileChip->setFixedWidth(ScaleValue(200));
    FProfileChip->OnClick = [this](QObject *) { ProfileChipClick(); };
    Tabs->addWidget(WithMargins(FProfileChip, ScaleValue(6), ScaleValue(5), ScaleValue(12), ScaleValue(5)));
    Right->addWidget(pnlTabs);

    pnlConvBar = PlainPanel(pnlRight, "pnlConvBar");
    pnlConvBar->setFixedHeight(ScaleValue(60));
    auto *ConvBar = NoMarginLayout(new QHBoxLayout(pnlConvBar));
    FHeader = new TUiConvHeader(pnlConvBar);
    FHeader->setObjectName("FHeader");
    ConvBar->addWidget(FHeader);
    // The header's buttons from the right edge: remote assistance, map, pinned, larger and
    // smaller text, split; each new one left of those before it.
    auto *HeaderRow = NoMarginLayout(new QHBoxLayout(FHeader));
    // The stretch is index 0, and each button goes in at index 1, pushing the earlier ones to the
    // right. After the first three the row reads stretch, pinned, map, remote assistance, so the
    // first table entry ends up at the right edge.
    HeaderRow->addStretch(1);
    struct THeaderButton
    {
        // The address of the window's member, through which the loop stores the finished button;
        // HeaderButtonClick later compares the sender with these members.
        TUiIconButton **Field;
        ushort Glyph;
        const char *Fallback;
        const char *Hint;
        const char *Name;
    };
    const THeaderButton Buttons[] = {
        {&FHdrQuarn, 0xE703, "Q", "Quarn-Out: watch or help this station", "FHdrQuarn"},
        {&FHdrMap, 0xE707, "M", "Show on the map", "FHdrMap"},
        {&FHdrPinned, 0xE718, "P", "Show only the pinned messages", "FHdrPinned"},
        {&FHdrFontPlus, 0xE8E8, "+", "Larger text", "FHdrFontPlus"},
        {&FHdrFontMinus, 0xE8E7, "-", "Smaller text", "FHdrFontMinus"},
        {&FHdrSplit, 0xE89A, "S", "Split view: two chats side by side (/s)", "FHdrSplit"},
    };
    for (const THeaderButton &Def : Buttons) {
        auto *Button = new TUiIconButton(FHeader);
        Button->setObjectName(Def.Name);
        Button->SetGlyph(QString(QChar(Def.Glyph)));
        Button->SetFallback(Def.Fallback);
        Button->SetGlyphPx(16);
        Button->setToolTip(Def.Hint);
        Button->setFixedWidth(ScaleValue(36));
        Button->OnClick = [this](QObject *ASender) { HeaderButtonClick(ASender); };
        HeaderRow->insertWidget(1, WithMargins(Button, ScaleValue(2), ScaleValue(12), ScaleValue(2), ScaleValue(12)));
        *Def.Field = Button;
    }
    // Remote assistance and the map show theirs when their parts are built.
    FHdrQuarn->parentWidget()->hide();
    // Hides the holder made by WithMargins and not just the button, so that the margins take up no
    // room either. Showing it again means showing the parent too.
    FHdrMap->parentWidget()->hide();
    FHdrSplit->setEnabled(false);  // until two chats are open
    Right->addWidget(pnlConvBar);

    pnlMessages = new QWidget(pnlRight);
    pnlMessages->setObjectName("pnlMessages");
    auto *Messages = NoMarginLayout(new QHBoxLayout(pnlMessages));
    // Split screen: the split pane left of the splitter, the main pane right of it.
    splSplit = new TPlainSplitter(pnlMessages);
    splSplit->setObjectName("splSplit");
    Messages->addWidget(splSplit);
    pnlMainPane = PlainPanel(splSplit, "pnlMainPane");
    auto *MainPane = NoMarginLayout(new QVBoxLayout(pnlMainPane));
    pnlMainBar = PlainPanel(pnlMainPane, "pnlMainBar");
    pnlMainBar->hide();
    MainPane->addWidget(pnlMainBar);
    lstMessages->setParent(pnlMainPane);
    lstMessages->setFrameShape(QFrame::NoFrame);
    MainPane->addWidget(lstMessages, 1);
    FNoChatHint = new TEmptyListHint(lstMessages, "No chat open. Choose Everyone, a station or a group in the list on "
                                                  "the left to read and write messages.");
    FNoChatHint->setObjectName("FNoChatHint");
    // Evaluated when the hint refreshes, which UpdateConvHeader triggers, so the hint follows
    // FConvKind without being switched at each place that changes it.
    FNoChatHint->SetCondition([this] { return FConvKind == ckNone; });
    pnlSplit = PlainPanel(splSplit, "pnlSplit");
    auto *SplitPane = NoMarginLayout(new QVBoxLayout(pnlSplit));
    pnlSplitBar = PlainPanel(pnlSplit, "pnlSplitBar");
    SplitPane->addWidget(pnlSplitBar);
    lstSplit->setParent(pnlSplit);
    lstSplit->setFrameShape(QFrame::NoFrame);
    SplitPane->addWidget(lstSplit, 1);
    pnlSplit->hide();
    // Both panes already belong to the splitter as its children, the main pane created first.
    // Adding them again in this order moves the split pane to the left and the main pane to the
    // right.
    splSplit->addWidget(pnlSplit);
    splSplit->addWidget(pnlMainPane);
    BuildSplitScreen();
    Right->addWidget(pnlMessages, 1);

    pnlReplyBar = PlainPanel(pnlRight, "pnlReplyBar");
    auto *Reply = new QHBoxLayout(pnlReplyBar);
    lblReplyPreview->setParent(pnlReplyBar);
    Reply->addWidget(lblReplyPreview);
    pnlReplyBar->hide();
    Right->addWidget(pnlReplyBar);
    pnlProgress = PlainPanel(pnlRight, "pnlProgress");
    auto *Progress = new QHBoxLayout(pnlProgress);
    lblProgress->setParent(pnlProgress);
    Progress->addWidget(lblProgress);
    pnlProgress->hide();
    Right->addWidget(pnlProgress);

    // Creates pnlComposer, so it has to run before the panel is added below.
    BuildComposer();
    Right->addWidget(pnlComposer);
}

void TForm1::BuildComposer()
{
    pnlComposer = PlainPanel(pnlRight, "pnlComposer");
    auto *Outer = NoMarginLayout(new QHBoxLayout(pnlComposer));
    // The 6 and 12 above and below, and the 10 and 8 around the edit further down, are added up
    // again in FitComposerHeight. A change to any of them has to be made there as well, or the
    // text no longer fits its box.
    Outer->setContentsMargins(ScaleValue(16), ScaleValue(6), ScaleValue(16), ScaleValue(12));
    FComposerBox = new TUiRoundHost(pnlComposer);
    FComposerBox->setObjectName("FComposerBox");
    Outer->addWidget(FComposerBox);
    auto *Box = NoMarginLayout(new QHBoxLayout(FComposerBox));

    edtMessage->setParent(FComposerBox);
    edtMessage->setFrameShape(QFrame::NoFrame);
    // No bars: the box grows with its text up to six lines, and longer text scrolls with the
    // cursor.
    edtMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edtMessage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edtMessage->setPlaceholderText("Type your message here");  // ComposerCue from then on
    edtMessage->setAccessibleName("Message");
    edtMessage->setTabChangesFocus(true);  // Tab goes on to the next control, never into the text
    Box->addWidget(WithMargins(edtMessage, ScaleValue(14), ScaleValue(10), ScaleValue(6), ScaleValue(8)), 1);
    connect(edtMessage, &QPlainTextEdit::textChanged, this, &TForm1::FitComposerHeight);

    lblCharCount->setParent(FComposerBox);
    lblCharCount->setObjectName("lblCharCount");
    lblCharCount->setFixedWidth(ScaleValue(130));
    auto *CharCount = WithMargins(lblCharCount, ScaleValue(4), ScaleValue(11), ScaleValue(4), ScaleValue(4));
    // The holder is hidden with its margins, so the edit gets the whole width while the counter is
    // not needed.
    CharCount->hide();
    Box->addWidget(CharCount);

    // Appends each button to the end of the row, so the order of the calls is the order on screen.
    // The right margin is a parameter because the last button keeps more distance from the frame,
    // 6 instead of 2.
    const auto ComposerButton = [this, Box](const char *AName, ushort AGlyph, const char *AFallback, int AGlyphPx,
                                            const char *AHint, int ARightMargin) {
        auto *Button = new TUiIconButton(FComposerBox);
        Button->setObjectName(AName);
        Button->SetGlyph(QString(QChar(AGlyph)));
        Button->SetFallback(AFallback);
        Button->SetGlyphPx(AGlyphPx);
        Button->SetRole(urInput);
        Button->setToolTip(AHint);
        Button->setFixedWidth(ScaleValue(36));
        Box->addWidget(WithMargins(Button, ScaleValue(2), ScaleValue(4), ScaleValue(ARightMargin), ScaleValue(4)));
        return Button;
    };
    FBtnAttachIcon = ComposerButton("FBtnAttachIcon", 0xE723, "+", 16, "Send file... (or drop files on the chat)", 2);
    FBtnSendIcon = ComposerButton("FBtnSendIcon", 0xE725, ">", 15, "Send (Enter - Shift+Enter starts a new line)", 6);
    FBtnSendIcon->SetAccentFill(true);
    // Sending and attaching come with the conversations.
    FBtnAttachIcon->setEnabled(false);
    FBtnSendIcon->setEnabled(false);
}

// Stacks the activity strip, the log and the chip bar. The first two start hidden, so the panel
// begins at the height of the chip bar alone, and the menu's log item is unticked to match.
void TForm1::BuildBottom()
{
    pnlBottom = PlainPanel(this, "pnlBottom");
    auto *Bottom = NoMarginLayout(new QVBoxLayout(pnlBottom));
    pnlActivity = PlainPanel(pnlBottom, "pnlActivity");
    pnlActivity->setFixedHeight(ScaleValue(28));
    BuildActivityStrip();
    Bottom->addWidget(pnlActivity);
    memLog->setParent(pnlBottom);
    memLog->viewport()->installEventFilter(this);  // a double click opens the log window
    Bottom->addWidget(memLog, 1);
    FChipBar = new TUiChipBar(pnlBottom);
    FChipBar->setObjectName("FChipBar");
    FChipBar->setAccessibleName("Status");
    FChipBar->setFixedHeight(ScaleValue(36));
    FChipBar->OnChipClick = [this](QObject *, int AIndex) { ChipBarChipClick(AIndex); };
    Bottom->addWidget(FChipBar);
    // AddChip returns the chip's index, which is kept for later updates; OnChipClick reports the
    // same kind of index to ChipBarChipClick.
    FChipNet = FChipBar->AddChip(QString(QChar(0xE968)), false);
    FChipPeers = FChipBar->AddChip(QString(QChar(0xE716)), false);
    FChipPing = FChipBar->AddChip(QString(QChar(0xE701)), false);
    FChipTime = FChipBar->AddChip(QString(QChar(0xE823)), false);
    FChipTasks = FChipBar->AddChip(QString(QChar(0xE9D5)), false);
    FChipSwarm = FChipBar->AddChip(QString(QChar(0xE895)), false);
    FChipHelping = FChipBar->AddChip(QString(QChar(0xE895)), true);
    FChipSecurity = FChipBar->AddChip(QString(QChar(0xE72E)), true);
    FChipActivity = FChipBar->AddChip(QString(QChar(0xE9D9)), true);

    const int DesignedWidths[6] = {250, 200, 120, 110, 400, 320};
    for (int I = 0; I < 6; ++I)
        stbStatus[size_t(I)].Width = ScaleValue(DesignedWidths[I]);
    // Only remembered at this point, as the log is hidden and the panel's height leaves it out.
    FLogHeight = ScaleValue(180);
    memLog->hide();
    pnlActivity->hide();
    pnlBottom->setFixedHeight(FChipBar->height());
    miViewLog->setChecked(false);
}

// The card is a child of the window outside any layout, so it floats over the other parts and is
// placed by ProfileChipClick. The controls sit on fixed design positions: 16 + 288 and 168 + 136
// both end at 304, leaving 16 of the card's 320 at the right.
void TForm1::BuildProfileCard()
{
    FProfileCard = new TUiCard(this);
    FProfileCard->setObjectName("FProfileCard");
    FProfileCard->hide();
    FProfileCard->setGeometry(0, 0, ScaleValue(320), ScaleValue(240));
    FProfileCard->OnLeave = [this](QObject *) { ProfileCardLeave(); };
    // Takes design units and scales them. Without a width the control keeps its own size; with a
    // width but no height, the height comes from its size hint.
    const auto Place = [this](QWidget *AControl, int ALeft, int ATop, int AWidth = -1, int AHeight = -1) {
        AControl->setParent(FProfileCard);
        AControl->move(ScaleValue(ALeft), ScaleValue(ATop));
        if (AWidth > 0)
            AControl->resize(ScaleValue(AWidth), AHeight > 0 ? ScaleValue(AHeight) : AControl->sizeHint().height());
        // Needed because setParent hides a widget. The card itself is hidden, so nothing appears
        // before the card does.
        AControl->show();
    };
    FProfileTitle = PageTitle("Your station", FProfileCard, ScaleValue(16));
    Place(FProfileTitle, 16, 16);
    lblName->setText("Display name");
    Place(lblName, 16, 50);
    Place(edtMyName, 16, 70, 288);
    FProfileIconLbl = new QLabel("Icon", FProfileCard);
    Place(FProfileIconLbl, 16, 108);
    Place(cmbMyIcon, 16, 128, 136);
    lblMyStatus->setText("Status");
    Place(lblMyStatus, 168, 108);
    Place(cmbStatus, 168, 128, 136);
    FProfileNote = new QLabel("A name ending in _admin takes the admin role - one admin per network.", FProfileCard);
    FProfileNote->setWordWrap(true);
    Place(FProfileNote, 16, 164, 288, 32);
    FProfileDone = new QPushButton("Done", FProfileCard);
    FProfileDone->setObjectName("FProfileDone");
    Place(FProfileDone, 220, 198, 84, 30);
    connect(FProfileDone, &QPushButton::clicked, this, &TForm1::ProfileDoneClick);
    // The conversations take the name and status once the station runs (WireConversations).
    edtMyName->setReadOnly(true);
    cmbMyIcon->setEnabled(false);
    cmbStatus->setEnabled(false);
}

// The palette comes first, since everything after it reads UiColors. The first three steps also
// work before the window is built; what follows touches the widgets and waits for FUiReady.
void TForm1::ApplyUiTheme()
{
    SetSchemeUiPalette(FColorScheme, SchemeColors(FColorScheme, CustomStyle()));
    ApplySchemeLook();  // every standard widget of the process
    RebuildEditBackground();
    if (!FUiReady)
        return;
    for (QWidget *Panel : {pnlLeft, FChatsPage, FGroupsPage, pnlGroupBtns, pnlTop, pnlRight, pnlTabs, pnlConvBar,
                           pnlMainBar, pnlSplitBar, pnlReplyBar, pnlProgress, pnlComposer, pnlBottom, pnlActivity,
                           pnlMainPane, pnlSplit})
        SetPanelColor(Panel, UiColors.Panel);
    // The casts give the list's elements one common type, because the members are labels and have
    // to be looped over as plain widgets.
    for (QWidget *Label : {static_cast<QWidget *>(FChatsTitle), static_cast<QWidget *>(FGroupsTitle),
                           static_cast<QWidget *>(FProfileTitle), static_cast<QWidget *>(lblName),
                           static_cast<QWidget *>(lblMyStatus), static_cast<QWidget *>(FProfileIconLbl),
                           static_cast<QWidget *>(lblReplyPreview), static_cast<QWidget *>(lblProgress)})
        SetTextColor(Label, UiColors.Text);
    SetTextColor(FProfileNote, UiColors.Muted);
    for (QWidget *Edit : {static_cast<QWidget *>(FSearchEdit), static_cast<QWidget *>(edtMessage)}) {
        QPalette Pal = Edit->palette();
        if (Edit == FSearchEdit)  // the composer's background is its pattern brush
            Pal.setColor(QPalette::Base, ToQColor(UiColors.Input));
        Pal.setColor(QPalette::Text, ToQColor(UiColors.Text));
        Pal.setColor(QPalette::PlaceholderText, ToQColor(UiColors.Muted));
        Edit->setPalette(Pal);
    }
    splMain->update();
    // A label does not fill its background on its own. This one sits inside the composer's frame
    // and so takes the input colour rather than the panel's.
    lblCharCount->setAutoFillBackground(true);
    QPalette Count = lblCharCount->palette();
    Count.setColor(QPalette::Window, ToQColor(UiColors.Input));
    lblCharCount->setPalette(Count);
    for (QListWidget *List : std::initializer_list<QListWidget *>{FChatList, lstGroups, lstMessages, lstSplit}) {
        // Starts from the list's own palette, so the roles not set here, the selection among them,
        // stay as the scheme left them.
        QPalette Pal = List->palette();
        // The group rows are drawn on the palette's background; the list around them matches.
        Pal.setColor(QPalette::Base, ToQColor(List == lstGroups ? UiColors.Back : UiColors.Panel));
        Pal.setColor(QPalette::Text, ToQColor(UiColors.Text));
        Pal.setColor(QPalette::PlaceholderText, ToQColor(UiColors.Muted));  // the empty lists' hints
        List->setPalette(Pal);
        // The scroll bar in the scheme's colours, not the desktop style's light ones.
        QPalette Bar = List->verticalScrollBar()->palette();
        for (const QPalette::ColorRole Role : {QPalette::Window, QPalette::Button, QPalette::Base})
            Bar.setColor(Role, ToQColor(UiColors.Panel));
        for (const QPalette::ColorRole Role : {QPalette::Light, QPalette::Midlight})
            Bar.setColor(Role, ToQColor(UiColors.Hover));
        for (const QPalette::ColorRole Role : {QPalette::Mid, QPalette::Dark, QPalette::Shadow})
            Bar.setColor(Role, ToQColor(UiColors.Line));
        Bar.setColor(QPalette::ButtonText, ToQColor(UiColors.Muted));
        Bar.setColor(QPalette::WindowText, ToQColor(UiColors.Muted));
        List->verticalScrollBar()->setPalette(Bar);
    }
    // The glow is gold, 255/215/0, except in a monochrome scheme, where it uses the accent to stay
    // within that scheme's colours.
    FTabStrip->SetGlowColor(UiColors.Mono ? UiColors.Accent : RgbColor(255, 215, 0));
    RebuildChatList(true);  // the rows repaint in the new colours
    ApplyMentionBoxColors();
    UpdateCharCounter();
    if (FCore.Engine())
        UpdateAdminBanner();
    update();
    // The custom-drawn controls take their colours from UiColors while painting, and no palette
    // change tells them of new ones, so each child is asked to repaint.
    for (QWidget *Child : findChildren<QWidget *>())
        Child->update();
}

TColor TForm1::RoomTint() const
{
    // A monochrome scheme mixes the accent with the background at 0.35 instead of using it pure;
    // the other schemes use the accent as it is.
    return UiColors.Mono ? BlendColor(UiColors.Back, UiColors.Accent, 0.35) : UiColors.Accent;
}

TColor TForm1::LinkChatTint() const
{
    return LinkChatTintColor();
}

void TForm1::UiTimerTick()
{
    if (!AppClosing)
        RefreshModernUI();
}

// Runs every 500 ms and after changes, so it has to be repeatable and cheap: what it calls should
// set a value only when it differs. It does nothing until there is an engine, whose name and
// status the chip shows.
void TForm1::RefreshModernUI()
{
    if (!FUiReady || AppClosing || !FCore.Engine())
        return;
    UpdateProfileChip();
    UpdateConvHeader();
    SyncComposerButtons();
    UpdateStatusChips();
    FRail->SetBadge(FRailFiles, FShares->NewFileCount());
    // The active rail item follows the view in front. A view with an item of its own puts the side
    // list back on the chats: the list then never says Groups while another item is lit.
    const QString View = ViewKey();
    // Stays -1 for the chat view and for a part whose RailItem() is negative; the rail then shows
    // which of the two side lists is open.
    int ViewItem = -1;
    if (View == QLatin1String(LocalSettingsKey))
        ViewItem = FRailSettings;
    else if (View == QLatin1String(LocalNetFilesKey))
        ViewItem = FRailFiles;
    else if (View == QLatin1String(LocalTasksKey))
        ViewItem = FTasks->RailItem();
    else if (View == QLatin1String(LocalMapKey))
        ViewItem = FMap->RailItem();
    if (ViewItem >= 0) {
        // isHidden() reports whether the page itself was hidden, whatever the state of the window
        // around it. isVisible() would be false for both pages while the window is not shown, and
        // the choice of list would be lost.
        if (!FGroupsPage->isHidden()) {
            FGroupsPage->hide();
            FChatsPage->show();
        }
        FRail->SetActiveIndex(ViewItem);
    } else {
        FRail->SetActiveIndex(FGroupsPage->isHidden() ? FRailChats : FRailGroups);
    }
    RebuildChatList(false);
}

// Sets both pages from one flag, so that exactly one of them is shown. It leaves the view in front
// alone; the rail's handlers bring the chat view forward first.
void TForm1::ShowChatsOrGroups(bool AGroups)
{
    if (!FUiReady)
        return;
    FGroupsPage->setVisible(AGroups);
    FChatsPage->setVisible(!AGroups);
    FRail->SetActiveIndex(AGroups ? FRailGroups : FRailChats);
}

// The visibility test makes this harmless to call from any click and applies the pending name once
// per closing. The card is hidden before that, so a focus change caused by the closing finds it
// already closed in ProfileCardLeave.
void TForm1::CloseProfileCard()
{
    if (!FUiReady || !FProfileCard->isVisible())
        return;
    FProfileCard->hide();
    FProfileChip->SetOpen(false);
    ApplyPendingName();
}

void TForm1::RailChatsClick()
{
    CloseProfileCard();
    if (ShowView(QString()))  // the view in front may refuse to be left
        ShowChatsOrGroups(false);
}

void TForm1::RailGroupsClick()
{
    CloseProfileCard();
    // The side list changes only when the chat view really came to the front; otherwise list and
    // view would contradict each other.
    if (ShowView(QString()))
        ShowChatsOrGroups(true);
}

void TForm1::RailSettingsClick()
{
    CloseProfileCard();
    miSettingsClick();
}

// All header buttons share this handler and are told apart by their pointers. A sender without a
// branch does no more than close the card.
void TForm1::HeaderButtonClick(QObject *ASender)
{
    CloseProfileCard();
    if (ASender == FHdrFontMinus)
        btnFontMinusClick();
    else if (ASender == FHdrFontPlus)
        btnFontPlusClick();
    else if (ASender == FHdrPinned)
        btnPinnedToggleClick();
    else if (ASender == FHdrSplit)
        btnSplitClick();
    else if (ASender == FHdrQuarn)
        FAssist->HdrQuarnClick();
}

// Works as a toggle: a click on the chip while the card is open closes it and returns the focus to
// the composer.
void TForm1::ProfileChipClick()
{
    if (FProfileCard->isVisible()) {
        CloseProfileCard();
        edtMessage->setFocus();
        return;
    }
    // The chip's lower right corner in window coordinates; the card's right edge is lined up with
    // it. With the corner at x = 1000 a card 320 wide starts at 680, and with the corner at 250 it
    // starts at 0 rather than outside the window.
    const QPoint Corner = FProfileChip->mapTo(this, QPoint(FProfileChip->width(), FProfileChip->height()));
    FProfileCard->move(std::max(Corner.x() - FProfileCard->width(), 0), Corner.y() + ScaleValue(4));
    FProfileCard->show();
    // The card overlaps its sibling widgets and has to be moved on top of them.
    FProfileCard->raise();
    FProfileChip->SetOpen(true);
    if (edtMyName->isEnabled())
        edtMyName->setFocus();
}

void TForm1::ProfileCardLeave()
{
    // After the focus change has settled: close unless the focus is still inside the card.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The call was queued, so the program may have begun to close, or the card may already
            // be shut, by the time it runs.
            if (AppClosing || !FUiReady || !FProfileCard->isVisible())
                return;
            QWidget *Focused = QApplication::focusWidget();
            // No focused widget at all, as when another application is active, counts as having
            // left the card.
            if (!Focused || !FProfileCard->isAncestorOf(Focused))
                CloseProfileCard();
        },
        Qt::QueuedConnection);
}

// Closing applies the pending name, so the chip is updated after it and need not wait for the next
// refresh.
void TForm1::ProfileDoneClick()
{
    CloseProfileCard();
    edtMessage->setFocus();
    UpdateProfileChip();
}

int TForm1::ClampLeftColumnWidth(int ANewSize) const
{
    const int Low = ScaleValue(220);
    // std::clamp requires its lower bound not to exceed the upper one, and half of a narrow window
    // can fall below the minimum. At a scale of 1, a 1000 wide window limits 600 to 500; a 400
    // wide one has 220 for both bounds.
    const int High = std::max(Low, width() / 2);
    return std::clamp(ANewSize, Low, High);
}

// Corrects the width that the operator dragged to, then stores it. Setting the sizes from code
// does not emit splitterMoved, so the correction does not call this method again.
void TForm1::LeftSplitterMoved()
{
    const int Width = pnlLeft->width();
    const int Clamped = ClampLeftColumnWidth(Width);
    if (Clamped != Width) {
        const QList<int> Sizes = splMain->sizes();
        // The right side gets what the left gives up, which keeps the sum: 600 and 400 with a
        // limit of 500 become 500 and 500. The lower limit of 1 keeps the conversation from being
        // given no width.
        splMain->setSizes({Clamped, std::max(1, Sizes.value(0) + Sizes.value(1) - Clamped)});
    }
    FChatList->viewport()->update();
    TRegKey Key;
    QString Why;
    // If the key cannot be opened, the width still applies to this session and is just not
    // remembered. The number is in device pixels, which is how BuildModernUI reads it.
    if (Key.OpenUser(KelvorKey, true, Why)) {
        Key.WriteInteger("LeftColumnWidth", Clamped);
        Key.Flush(Why);
    }
}

// Arranges the six buttons in two columns and three rows. At a scale of 1 and a panel width of
// 290, each is (290 - 24 - 6) / 2 = 130 wide, the columns start at 12 and 148, the rows at 6, 40
// and 74, and the panel becomes 114 high.
void TForm1::LayoutGroupButtons()
{
    const int M = ScaleValue(12);
    const int G = ScaleValue(6);
    const int H = ScaleValue(28);
    const int W = std::max(ScaleValue(40), (pnlGroupBtns->width() - 2 * M - G) / 2);
    const QPushButton *const Order[] = {btnNewGroup, btnGroupMembers, btnLeaveGroup,
                                        btnDeleteGroup, btnRenameGroup, btnRequestAccess};
    // The remainder picks the column and the quotient the row: index 3, Delete Group, lands in the
    // second column of the second row.
    for (int I = 0; I < 6; ++I)
        const_cast<QPushButton *>(Order[I])->setGeometry(M + (I % 2) * (W + G), G + (I / 2) * (H + G), W, H);
    const int Height = 3 * (H + G) + 2 * G;
    // Setting the height causes a resize event, and the event filter answers that by calling this
    // method again. The comparison ends the cycle after one round.
    if (pnlGroupBtns->height() != Height)
        pnlGroupBtns->setFixedHeight(Height);
}

// Counts lines as displayed, so a long paragraph that wraps onto three lines counts as three. A
// block that has no layout yet counts as one.
void TForm1::FitComposerHeight()
{
    if (!FUiReady || AppClosing)
        return;
    int Lines = 0;
    for (QTextBlock Block = edtMessage->document()->begin(); Block.isValid(); Block = Block.next())
        Lines += Block.layout() && Block.layout()->lineCount() > 0 ? Block.layout()->lineCount() : 1;
    Lines = std::clamp(Lines, 1, 6);
    // The sample contains tall letters and letters with descenders, so its box covers both.
    const int LineHeight = QFontMetrics(edtMessage->font()).boundingRect("Wgjpqy").height();
    const int Height = std::max(ScaleValue(64), Lines * LineHeight + ScaleValue(10) + ScaleValue(8) + ScaleValue(4) +
                                                    ScaleValue(6) + ScaleValue(12));
    if (pnlComposer->height() != Height)
        pnlComposer->setFixedHeight(Height);
}

// At most one branch runs per event. Most of them only react and let the event go on to the base
// class; a key press in the composer ends here with the answer of edtMessageKeyDown, where true
// swallows the key. The log and the composer are dereferenced for events of other watched widgets
// too, so both must exist before the first filter is installed.
bool TForm1::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    if (AWatched == FSearchEdit && (AEvent->type() == QEvent::FocusIn || AEvent->type() == QEvent::FocusOut))
        FSearchHost->SetFocusedLook(AEvent->type() == QEvent::FocusIn);
    else if (AWatched == pnlGroupBtns && AEvent->type() == QEvent::Resize)
        LayoutGroupButtons();
    else if (AWatched == memLog->viewport() && AEvent->type() == QEvent::MouseButtonDblClick)
        ShowLogWindow();
    else if (AWatched == edtMessage && AEvent->type() == QEvent::KeyPress)
        return edtMessageKeyDown(static_cast<QKeyEvent *>(AEvent));
    else if (AWatched == edtMessage && AEvent->type() == QEvent::FocusIn)
        edtMessageEnter();
    else if (AWatched == edtMessage && AEvent->type() == QEvent::FocusOut)
        edtMessageExit();
    else if ((AWatched == pnlRight || AWatched == edtMessage->viewport()) && ChatPaneDrop(AWatched, AEvent))
        return true;
    return QMainWindow::eventFilter(AWatched, AEvent);
}
