// The main window's station list (lstPeers) and group list (lstGroups): their items follow the
// conversations' lists, and the window draws every row (UPeerRows) through a delegate.

#include "window/Unit1.h"

#include "ui/UAppStyles.h"
#include "ui/UEmptyListHint.h"
#include "ui/UModernUIDraw.h"
#include "ui/UOwnerDrawDelegate.h"
#include "ui/UPeerRows.h"
#include "chat/UConversationCore.h"

#include <QEvent>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QResizeEvent>
#include <QStyleOptionFocusRect>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

// Calls AChanged, once the event is over, when the watched widget's width changed: the station
// rows are measured against the list's client width, which a scroll bar changes.
class TWidthWatch : public QObject
{
public:
    TWidthWatch(QObject *AParent, std::function<void()> AChanged) : QObject(AParent), FChanged(std::move(AChanged)) {}

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        if (AEvent->type() == QEvent::Resize && !FPending) {
            const auto *Resize = static_cast<QResizeEvent *>(AEvent);
            if (Resize->size().width() != Resize->oldSize().width()) {
                FPending = true;
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        FPending = false;
                        FChanged();
                    },
                    Qt::QueuedConnection);
            }
        }
        return QObject::eventFilter(AWatched, AEvent);
    }

private:
    std::function<void()> FChanged;
    bool FPending = false;
};

// The list's font with its size in pixels at APPI, so measuring and painting agree on any device.
QFont ListFont(const QWidget *AList, int APPI)
{
    QFont Font = AList->font();
    if (Font.pixelSize() <= 0)
        Font.setPixelSize(std::max(qRound(Font.pointSizeF() * APPI / 72.0), 1));
    return Font;
}

TPeerListLook PeerListLook(TForm1 &AForm)
{
    TPeerListLook Look;
    const TSchemeColors Colors = AForm.WindowColors();
    Look.Scheme = AForm.ColorScheme();
    Look.ListBg = Colors.ListBg;
    Look.Text = Colors.TextColor;
    Look.DimText = Colors.DimTextColor;
    Look.PPI = AForm.CurrentPPI();
    Look.Font = ListFont(AForm.PeerList(), Look.PPI);
    return Look;
}

// Row AIndex of the station list: the conversations' display entry of that index (in range).
TPeerRow PeerRowFor(TForm1 &AForm, const TConversationCore &AConv, int AIndex)
{
    TPeerRow Row;
    Row.Peer = AConv.DisplayPeers().at(AIndex);
    Row.Own = AConv.IsOwnGuid(Row.Peer.Guid);
    Row.Subtitle = AConv.PeerSubtitle(Row.Peer);
    Row.VersionMark = AConv.PeerVersionMark(Row.Peer);
    Row.Typing = !Row.Peer.Guid.isEmpty() && Row.Peer.Guid == AConv.TypingPeerGuid();
    Row.Blinking = AForm.FlickerOn() && AForm.UnreadCount(Row.Peer.Guid) > 0;
    Row.Selected = AForm.IsPeerChatOpen(Row.Peer.Guid);
    return Row;
}

bool InDisplayPeers(const TConversationCore *AConv, int AIndex)
{
    return AConv && AIndex >= 0 && AIndex < AConv->DisplayPeers().size();
}

QStringList ItemTexts(const QListWidget *AList)
{
    QStringList Texts;
    for (int I = 0; I < AList->count(); ++I)
        Texts << AList->item(I)->text();
    return Texts;
}

// The list's items become ATexts, unless they already are.
bool ReplaceItems(QListWidget *AList, const QStringList &ATexts)
{
    if (ItemTexts(AList) == ATexts)
        return false;
    AList->setUpdatesEnabled(false);
    AList->clear();
    AList->addItems(ATexts);
    AList->setUpdatesEnabled(true);
    return true;
}

}  // namespace

void TForm1::BuildPeerLists()
{
    lstPeers->setObjectName("lstPeers");
    lstPeers->setAccessibleName("Stations");
    lstPeers->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lstPeers->setItemDelegate(new TOwnerDrawDelegate(
        lstPeers,
        [this](QPainter &ACanvas, int AIndex, const QStyleOptionViewItem &AOption) {
            lstPeersDrawItem(ACanvas, AIndex, AOption);
        },
        [this](int AIndex) {
            int Height = 0;
            lstPeersMeasureItem(AIndex, Height);
            return Height;
        }));
    lstPeers->viewport()->installEventFilter(new TWidthWatch(lstPeers, [this] { UpdatePeerRowHeights(); }));

    lstGroups->setAccessibleName("Groups");
    lstGroups->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lstGroups->setUniformItemSizes(true);
    lstGroups->setItemDelegate(new TOwnerDrawDelegate(
        lstGroups,
        [this](QPainter &ACanvas, int AIndex, const QStyleOptionViewItem &AOption) {
            lstGroupsDrawItem(ACanvas, AIndex, AOption);
        },
        [this](int) { return ScaleValue(36); }));
    FGroupsHint = new TEmptyListHint(
        lstGroups, "No groups yet. New group makes one; a group you are invited to shows up here as well.");
    FGroupsHint->setObjectName("FGroupsHint");

    PeerListRebuilt(false);
    GroupListRebuilt();
    BuildChatList();
}

void TForm1::PeerListRebuilt(bool ANamesChanged)
{
    if (AppClosing)
        return;
    if (ANamesChanged) {  // tab titles and the open message list follow renamed stations
        RefreshPeerTabTitles();
        RebuildMessageList();
    }
    const TConversationCore *Conv = FCore.Conversations();
    QStringList Names;
    if (Conv)
        for (const TPeerInfo &Peer : Conv->DisplayPeers())
            Names << Peer.Name;
    const int Top = lstPeers->indexAt(QPoint(0, 0)).row();
    const bool Replaced = ReplaceItems(lstPeers, Names);
    UpdatePeerRowHeights();
    if (Replaced && Top > 0 && Top < lstPeers->count())
        lstPeers->scrollToItem(lstPeers->item(Top), QAbstractItemView::PositionAtTop);
    lstPeers->viewport()->update();
    RebuildChatList(false);
}

void TForm1::GroupListRebuilt()
{
    if (AppClosing)
        return;
    const TConversationCore *Conv = FCore.Conversations();
    const QString Selected = SelectedGroup();
    ReplaceItems(lstGroups, Conv ? Conv->Groups() : QStringList());
    // A selected group stays selected while it exists; else the selection follows the open
    // group chat. The group buttons follow the selection.
    const QStringList Names = ItemTexts(lstGroups);
    QString Keep = Names.contains(Selected) ? Selected : QString();
    if (Keep.isEmpty() && FConvKind == ckGroup && Names.contains(FConvGroupName))
        Keep = FConvGroupName;
    if (Keep.isEmpty()) {
        lstGroups->setCurrentRow(-1);
        lstGroups->clearSelection();
    } else {
        lstGroups->setCurrentRow(int(Names.indexOf(Keep)));
    }
    UpdateGroupButtons(Keep);
    lstGroups->viewport()->update();
    if (FUiReady)
        UpdateStatusBar();  // counts the groups
    SyncTabStrip();  // group tabs show their member counts
    RebuildChatList(false);
}

void TForm1::PeerTypingChanged()
{
    if (AppClosing)
        return;
    lstPeers->viewport()->update();
    RebuildChatList(false);
}

void TForm1::lstPeersDrawItem(QPainter &ACanvas, int AIndex, const QStyleOptionViewItem &AOption)
{
    if (AppClosing)
        return;
    const TConversationCore *Conv = FCore.Conversations();
    const TPeerListLook Look = PeerListLook(*this);
    if (!InDisplayPeers(Conv, AIndex)) {  // an item the next rebuild removes
        ACanvas.fillRect(AOption.rect, ToQColor(Look.ListBg));
        return;
    }
    DrawPeerRow(ACanvas, AOption.rect, PeerRowFor(*this, *Conv, AIndex), Look);
}

void TForm1::lstPeersMeasureItem(int AIndex, int &AHeight)
{
    AHeight = PeerRowHeight(AIndex);
}

int TForm1::PeerRowHeight(int AIndex)
{
    const TConversationCore *Conv = FCore.Conversations();
    if (!InDisplayPeers(Conv, AIndex))
        return ScaleValue(36);
    const int PPI = CurrentPPI();
    return ::PeerRowHeight(PeerRowFor(*this, *Conv, AIndex), PeerSmallFont(ListFont(lstPeers, PPI), PPI),
                           lstPeers->viewport()->width(), PPI);
}

void TForm1::UpdatePeerRowHeights()
{
    const TConversationCore *Conv = FCore.Conversations();
    if (AppClosing || !Conv)
        return;
    bool Changed = false;
    for (int Pass = 0; Pass < 2; ++Pass) {
        const int Width = lstPeers->viewport()->width();
        const int Count = std::min(lstPeers->count(), int(Conv->DisplayPeers().size()));
        for (int I = 0; I < Count; ++I) {
            int Height = 0;
            lstPeersMeasureItem(I, Height);
            QListWidgetItem *Item = lstPeers->item(I);
            if (Item->sizeHint().height() != Height) {
                Item->setSizeHint(QSize(1, Height));
                Changed = true;
            }
        }
        if (!Changed)
            break;
        lstPeers->doItemsLayout();  // the scroll bar comes or goes now, not at the next paint
        if (lstPeers->viewport()->width() == Width)
            break;
    }
    if (Changed)
        lstPeers->viewport()->update();
}

void TForm1::lstGroupsDrawItem(QPainter &ACanvas, int AIndex, const QStyleOptionViewItem &AOption)
{
    if (AppClosing || AIndex < 0 || AIndex >= lstGroups->count())
        return;
    TGroupRow Row;
    Row.Name = lstGroups->item(AIndex)->text();
    if (const TConversationCore *Conv = FCore.Conversations()) {
        Row.MemberCount = Conv->GroupMemberCount(Row.Name);
        Row.Role = Conv->GroupRole(Row.Name);
    }
    Row.Unread = UnreadCount("group:" + Row.Name);
    Row.Selected = AOption.state & QStyle::State_Selected;
    DrawGroupRow(ACanvas, AOption.rect, Row, CurrentPPI());
    // The plain style marks the focused row; the dark style shows focus by its colours.
    if ((AOption.state & QStyle::State_HasFocus) && ActiveStyleName() == QLatin1String("Windows")) {
        QStyleOptionFocusRect Focus;
        Focus.initFrom(lstGroups);
        Focus.rect = AOption.rect;
        Focus.backgroundColor = ToQColor(UiColors.Back);
        lstGroups->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &Focus, &ACanvas, lstGroups);
    }
}

void TForm1::DrawLateClock(QPainter &ACanvas, int AX, int AY, int ASide, TColor AColor)
{
    ::DrawLateClock(ACanvas, AX, AY, ASide, AColor, CurrentPPI());
}

int TForm1::UnreadCount(const QString &AKey) const
{
    if (const auto Count = FUnreadCounts.constFind(AKey); Count != FUnreadCounts.constEnd())
        return *Count;
    return FUnreadConvKeys.value(AKey) ? 1 : 0;
}

void TForm1::MarkUnread(const QString &AKey)
{
    FUnreadConvKeys.insert(AKey, true);
    FUnreadCounts[AKey] += 1;
    lstPeers->viewport()->update();
    lstGroups->viewport()->update();
    FChatList->viewport()->update();
}

void TForm1::ClearUnread(const QString &AKey)
{
    FUnreadConvKeys.remove(AKey);
    FUnreadCounts.remove(AKey);
    lstPeers->viewport()->update();
    lstGroups->viewport()->update();
    FChatList->viewport()->update();
}

bool TForm1::IsPeerChatOpen(const QString &AGuid) const
{
    return FConvKind == ckPeer && !AGuid.isEmpty() && FConvKey == AGuid;
}

void TForm1::RefreshPeerTabTitles()
{
    const TConversationCore *Conv = FCore.Conversations();
    if (!Conv)
        return;
    bool Changed = false;
    for (TOpenConvInfo &Tab : FOpenConvs) {
        const QString &Key = Tab.ConvKey;
        if (IsGroupKey(Key) || IsRoomKey(Key) || Key.startsWith(QLatin1String("local:")))
            continue;
        QString Name;
        if (!Conv->TryGetStationName(Key, Name))
            Name = TConversationCore::StationLabel(Key);
        if (Name == Tab.Title)
            continue;
        Tab.Title = Name;
        Changed = true;
        if (IsPeerChatOpen(Key) && lblConv)
            lblConv->setText("Chat with: " + Name);
    }
    if (Changed)
        RebuildConvTabs();
}
