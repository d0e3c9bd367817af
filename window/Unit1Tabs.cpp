// The conversation tabs of the main window: one list of open tabs (FOpenConvs) for the
// conversations and the local tabs, the selected tab, what picking and closing a tab does, and
// the pulsing glow of tabs that wait for attention. The tab strip only draws them.

#include "window/Unit1.h"

#include "ui/ULocalTabs.h"
#include "ui/UModernUIControls.h"
#include "chat/UConvKeys.h"
#include "chat/USplitPanes.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <cmath>
#include <numbers>

namespace {
constexpr int GlowTickMs = 50;
constexpr double GlowStep = 0.22;
constexpr double TwoPi = 2 * std::numbers::pi;

// The glow of a waiting tab at the phase: 0.25 .. 0.85.
double GlowAt(double APhase)
{
    return (std::sin(APhase) + 1) / 2 * 0.6 + 0.25;
}

// The icon of a tab: its local view's, else the kind of conversation.
QString TabGlyph(const QString &AKey)
{
    if (IsLocalTabKey(AKey))
        return LocalTabGlyph(AKey);
    if (AKey == SpeechToTextKey)
        return QString(QChar(0xE720));  // microphone
    switch (OpenConvForKey(AKey).Kind) {
    case ckGroup: return QString(QChar(0xE902));      // group
    case ckBroadcast: return QString(QChar(0xE774));  // globe: Everyone and the network rooms
    default: return QString(QChar(0xE8BD));           // chat: a station, as the rail's Chats
    }
}
}  // namespace

void TForm1::BuildConvTabs()
{
    FTabStrip->OnTabClick = [this](QObject *, int AIndex) { TabStripTabClick(AIndex); };
    FTabStrip->OnTabClose = [this](QObject *, int AIndex) { TabStripTabClose(AIndex); };
    FGlowTimer = new QTimer(this);
    FGlowTimer->setObjectName("FGlowTimer");
    FGlowTimer->setInterval(GlowTickMs);
    connect(FGlowTimer, &QTimer::timeout, this, &TForm1::GlowTick);
    FGlowTimer->start();
}

int TForm1::OpenConvIndex(const QString &AKey) const
{
    for (int I = 0; I < FOpenConvs.size(); ++I)
        if (FOpenConvs.at(I).ConvKey == AKey)
            return I;
    return -1;
}

void TForm1::EnsureOpenConv(const QString &AKey, const QString &ATitle)
{
    const int Index = OpenConvIndex(AKey);
    if (Index < 0)
        FOpenConvs << TOpenConvInfo{AKey, ATitle};
    else
        FOpenConvs[Index].Title = ATitle;
}

void TForm1::RemoveOpenConv(const QString &AKey)
{
    const int Index = OpenConvIndex(AKey);
    if (Index >= 0)
        FOpenConvs.removeAt(Index);
    RebuildConvTabs();
}

void TForm1::RekeyOpenConv(const QString &AOldKey, const QString &ANewKey, const QString &ANewTitle)
{
    const int Index = OpenConvIndex(AOldKey);
    if (Index >= 0) {
        // A tab the new key already had would stand twice: the renamed one takes its place.
        const int Other = OpenConvIndex(ANewKey);
        FOpenConvs[Index] = TOpenConvInfo{ANewKey, ANewTitle};
        if (Other >= 0 && Other != Index)
            FOpenConvs.removeAt(Other);
    }
    RebuildConvTabs();
}

void TForm1::RebuildConvTabs()
{
    FSuppressTabChange = true;
    const QString View = ViewKey();
    FTabIndex = OpenConvIndex(View.isEmpty() ? FConvKey : View);
    if (FHdrSplit) {
        QStringList Keys;
        for (const TOpenConvInfo &Tab : std::as_const(FOpenConvs))
            Keys << Tab.ConvKey;
        FHdrSplit->setEnabled(SplitButtonEnabled(Keys, SplitVisible(), IsLocalTabKey));
    }
    SyncTabStrip();
    FSuppressTabChange = false;
    if (FTabIndex < 0 && !FFirstChatTabQueued && View.isEmpty() && FConvKey.isEmpty()) {
        FFirstChatTabQueued = true;  // after the caller's own steps, which may open a chat
        QTimer::singleShot(0, this, &TForm1::ShowFirstChatTab);
    }
}

void TForm1::ShowFirstChatTab()
{
    FFirstChatTabQueued = false;
    if (AppClosing || !ViewKey().isEmpty() || !FConvKey.isEmpty())
        return;
    for (const TOpenConvInfo &Tab : std::as_const(FOpenConvs)) {
        if (IsLocalTabKey(Tab.ConvKey) || ReadReceiptDueOnShowing(Tab.ConvKey))
            continue;
        // A message that brought the tab takes no keystrokes away from where the operator types.
        const QPointer<QWidget> Focused = QApplication::focusWidget();
        OpenConversation(Tab.ConvKey);
        if (Focused)
            Focused->setFocus();
        return;
    }
}

bool TForm1::ReadReceiptDueOnShowing(const QString &AKey)
{
    TConversationCore *Conv = FCore.Conversations();
    TChatDataStore *Store = FCore.Store();
    if (!Conv || !Store)
        return false;
    QList<TChatMessageRow> Rows;
    try {
        Store->GetHistoryRows(AKey, Rows);
    } catch (...) {
        return true;  // unknown: left for the operator to open
    }
    return Conv->ReadReceiptDue(AKey, Rows);
}

void TForm1::SyncTabStrip()
{
    if (!FUiReady || AppClosing || !FTabStrip)
        return;
    const TConversationCore *Conv = FCore.Conversations();
    QStringList Titles;
    QList<bool> Closable;
    QList<double> Glow;
    QStringList Glyphs;
    for (int I = 0; I < FOpenConvs.size(); ++I) {
        const TOpenConvInfo &Tab = FOpenConvs.at(I);
        const bool Late = Conv && Conv->HasLateArrow(Tab.ConvKey);
        QString Title = Tab.Title;
        const int Members = Conv && IsGroupKey(Tab.ConvKey) ? Conv->GroupMemberCount(GroupOfKey(Tab.ConvKey)) : -1;
        if (Members >= 0)
            Title = QString("%1 (%2)").arg(Title).arg(Members);
        if (Late)
            Title = QString::fromUtf8("\u2191 ") + Title;
        Titles << Title;
        // The tab in front never glows for being unread; a late mark shows even there.
        const bool Waiting = (I != FTabIndex && FUnreadConvKeys.value(Tab.ConvKey)) || Late;
        Glow << (Waiting ? GlowAt(FGlowPhase) : 0.0);
        Closable << (I > 0);
        Glyphs << TabGlyph(Tab.ConvKey);
    }
    FTabStrip->SetTabs(Titles, Closable, Glow, FTabIndex, Glyphs);
}

void TForm1::GlowTick()
{
    if (AppClosing)
        return;
    bool Waiting = false;
    for (auto It = FUnreadConvKeys.cbegin(); It != FUnreadConvKeys.cend() && !Waiting; ++It)
        Waiting = It.value();
    if (const TConversationCore *Conv = FCore.Conversations())
        for (int I = 0; I < FOpenConvs.size() && !Waiting; ++I)
            Waiting = Conv->HasLateArrow(FOpenConvs.at(I).ConvKey);
    if (Waiting) {
        FGlowPhase += GlowStep;
        if (FGlowPhase > TwoPi)
            FGlowPhase -= TwoPi;
    } else if (FGlowPhase != 0) {
        FGlowPhase = 0;
    } else {
        return;
    }
    SyncTabStrip();
}

void TForm1::tcConversationsChange()
{
    if (FSuppressTabChange || FTabIndex < 0 || FTabIndex >= FOpenConvs.size())
        return;
    const QString Key = FOpenConvs.at(FTabIndex).ConvKey;
    if (IsLocalTabKey(Key))
        ShowView(Key);
    else if (ShowView(QString()))  // the local view in front may refuse to be left
        OpenConversation(Key);
    RebuildConvTabs();  // the selection goes where the window really is
}

void TForm1::TabStripTabClick(int AIndex)
{
    CloseProfileCard();
    if (AIndex < 0 || AIndex >= FOpenConvs.size())
        return;
    if (AIndex != FTabIndex) {
        FTabIndex = AIndex;
        tcConversationsChange();
    }
    FocusComposer();
    RefreshModernUI();
}

void TForm1::TabStripTabClose(int AIndex)
{
    CloseProfileCard();
    CloseConvTab(AIndex);
    FocusComposer();
    RefreshModernUI();
}

void TForm1::CloseConvTab(int AIndex)
{
    if (AIndex <= 0 || AIndex >= FOpenConvs.size())
        return;  // the first tab stays
    const QString Key = FOpenConvs.at(AIndex).ConvKey;
    if (IsLocalTabKey(Key)) {
        CloseLocalTab(Key);  // asks the view first; its tab goes through OnRemoveTab
        return;
    }
    FOpenConvs.removeAt(AIndex);
    RebuildConvTabs();
    if (Key != FConvKey)
        return;
    // The open conversation's tab went: its left neighbour opens, or the first tab when that
    // neighbour is a local tab.
    int Next = AIndex - 1;
    if (IsLocalTabKey(FOpenConvs.at(Next).ConvKey))
        Next = 0;
    OpenConversation(FOpenConvs.at(Next).ConvKey);
}
