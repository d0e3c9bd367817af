// TSettingsForm: construction, the page menu and help panel, showing and reading the record,
// Defaults and the dirty snapshot. The pages are built in USettingsForm<Group>.cpp.

#include "app/USettingsForm.h"
#include "app/USettingsFormPages.h"

#include "app/ULockScreen.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QButtonGroup>
#include <QScrollArea>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QThread>

#include <utility>

namespace {

// The page menu's items: a bar and bold accent text for the selected item.
class TPageItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The base class paint is not called, so the style's own highlight and focus frame do not
    // appear. Everything visible in a row comes from here, and whatever a row should show besides
    // text must be drawn here too.
    void paint(QPainter *APainter, const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override
    {
        const int PPI = FormCurrentPPI(AOption.widget);
        const QRect R = AOption.rect;
        // Font and pen are changed below. The view hands the same painter to the next row, so save
        // and restore must stay paired on every path.
        APainter->save();
        APainter->fillRect(R, ToQColor(DialogBackColor()));
        const bool Selected = AOption.state & QStyle::State_Selected;
        QFont Font = AOption.font;
        Font.setBold(Selected);
        if (Selected) {
            // With unscaled numbers, a row 30 high gets a bar 3 wide and 30 - 2 * 4 = 22 high. The
            // text starts at 14 whether or not the row is selected, so it does not shift sideways
            // when the selection moves.
            const int Inset = UiScale(4, PPI);
            APainter->fillRect(QRect(R.left(), R.top() + Inset, UiScale(3, PPI), R.height() - 2 * Inset),
                               ToQColor(DialogAccentColor()));
        }
        APainter->setFont(Font);
        APainter->setPen(ToQColor(Selected ? DialogAccentColor() : DialogTextColor()));
        const QRect TextBox = R.adjusted(UiScale(14, PPI), 0, -UiScale(4, PPI), 0);
        // Measured with the font after bold was set: bold text is wider, and metrics of the plain
        // font would cut the selected item too late.
        const QString Text = QFontMetrics(Font).elidedText(AIndex.data().toString(), Qt::ElideRight, TextBox.width());
        APainter->drawText(TextBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, Text);
        APainter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override
    {
        // The width stays what the style computes; only the height is fixed. It is the same for
        // each row, which the list relies on because it is set to uniform item sizes.
        QSize Size = QStyledItemDelegate::sizeHint(AOption, AIndex);
        Size.setHeight(UiScale(30, FormCurrentPPI(AOption.widget)));
        return Size;
    }
};

// Sets background and text for plain panels, input boxes and buttons alike, since each kind reads
// a different palette role. setColor without a colour group covers the disabled state as well, so
// a disabled control gets the same colours. Roles not named here, such as the selection colours,
// keep their values.
void SetWidgetColors(QWidget *AWidget, TColor ABack, TColor AText)
{
    QPalette Pal = AWidget->palette();
    for (const QPalette::ColorRole Role : {QPalette::Window, QPalette::Base, QPalette::Button})
        Pal.setColor(Role, ToQColor(ABack));
    for (const QPalette::ColorRole Role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        Pal.setColor(Role, ToQColor(AText));
    AWidget->setPalette(Pal);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

TSettingsForm::TSettingsForm(QWidget *AOwner, const TAppSettings &ASettings) : QWidget(AOwner)
{
    FNoPreset = true;  // building checks the fast network: no preset, no question
    setWindowTitle(QStringLiteral("Settings"));
    resize(700, 520);
    SetDialogFont(this);
    auto *Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
    pgcSettings = new QTabWidget(this);
    pgcSettings->setObjectName(QStringLiteral("pgcSettings"));
    Layout->addWidget(pgcSettings, 1);

    pnlButtons = new QWidget(this);
    pnlButtons->setFixedHeight(46);
    pnlButtons->setAutoFillBackground(true);
    auto *Buttons = new QHBoxLayout(pnlButtons);
    Buttons->setContentsMargins(10, 8, 16, 8);
    btnDefaults = new QPushButton(QStringLiteral("&Defaults"), pnlButtons);
    btnOK = new QPushButton(QStringLiteral("&OK"), pnlButtons);
    btnCancel = new QPushButton(QStringLiteral("&Cancel"), pnlButtons);
    Buttons->addWidget(btnDefaults);
    Buttons->addStretch(1);
    Buttons->addWidget(btnOK);
    Buttons->addSpacing(6);
    Buttons->addWidget(btnCancel);
    Layout->addWidget(pnlButtons);
    // The window does not save or apply anything on these clicks itself. OK and Cancel call the
    // owner's callbacks, which are looked up at the moment of the click, so they may be assigned
    // after construction; an unset one makes the button do nothing.
    connect(btnDefaults, &QPushButton::clicked, this, [this] { DefaultsClick(); });
    connect(btnOK, &QPushButton::clicked, this, [this] {
        if (OnApplyRequest)
            OnApplyRequest();
    });
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        if (OnUndoRequest)
            OnUndoRequest();
    });

    // The pages must exist before any step below: the palette, the GPS and map lists and
    // ShowSettings all reach into controls created here. ShowSettings comes after the lists are
    // loaded, and RefreshTexts after that, because the texts are derived from the values shown.
    BuildPages();
    pgcSettings->setCurrentWidget(tsGeneral);
    ApplyPagePalette();
    UpdateGpsControls();
    LoadMapChoices();
    LoadGpsChoices();
    ShowSettings(ASettings);
    RefreshTexts();
    // Cleared last, so that filling the controls with the first record still counts as building
    // and not as a choice by the operator.
    FNoPreset = false;
}

bool TSettingsForm::eventFilter(QObject *AWatched, QEvent *AEvent)
{
    // Makes a widget that carries a LinkKind property act as a click target for that kind. Only a
    // left release on an enabled widget counts, and it is consumed by returning true; all other
    // events go on to the base class.
    if (AEvent->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(AEvent)->button() == Qt::LeftButton) {
        const QVariant Kind = AWatched->property("LinkKind");
        if (Kind.isValid() && qobject_cast<QWidget *>(AWatched)->isEnabled()) {
            LinkLabelClick(Kind.toInt());
            return true;
        }
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

TSettingsForm::~TSettingsForm()
{
    // A QThread object must not be deleted while it runs, so closing the window blocks here until
    // a running speed test has ended. The wait also has to come before the queued calls are
    // removed: once the thread has finished it can post no more, and the removal catches all that
    // it left.
    if (FTestThread) {
        FTestThread->wait();
        // Its completion call is queued to this window: it must never run on a freed one.
        QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
        delete FTestThread;
        FTestThread = nullptr;
    }
}

void TSettingsForm::BuildPages()
{
    BuildGeneralPage();
    BuildNetworkPage();
    BuildSmallPages();
    BuildGpsAndMapPages();
    BuildSecurityPages();
}

// ---------------------------------------------------------------------------------------------
// Palette, embedding and the page menu

void TSettingsForm::ApplyPagePalette()
{
    // Runs in two passes. The first gives panels, pages and the direct children of pages the plain
    // colours; the second walks all descendants and sets labels and input controls individually.
    // The order matters, since a label that is a direct child of a page gets the plain text colour
    // first and its muted or accent colour afterwards.
    const TColor Back = DialogBackColor(), Text = DialogTextColor();
    QList<QWidget *> Panels{this, pnlButtons};
    // The menu and the help panel are created only on embedding. The constructor's call comes
    // before that and finds null here; BuildPageMenu calls again once they exist.
    for (QWidget *Side : {static_cast<QWidget *>(lbPages), pnlPageHelp})
        if (Side)
            Panels << Side;
    for (int I = 0; I < pgcSettings->count(); ++I) {
        Panels << pgcSettings->widget(I);
        Panels << pgcSettings->widget(I)->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    }
    for (QWidget *Panel : Panels) {
        ClearStyleElements(Panel);
        Panel->setAutoFillBackground(true);
        SetWidgetColors(Panel, Back, Text);
    }
    for (QWidget *Child : findChildren<QWidget *>()) {
        if (auto *Label = qobject_cast<QLabel *>(Child)) {
            if (Label == pnlBannerPreview)
                continue;
            // A label without the property reads as 0 and gets the normal text colour. 1 means
            // muted, 2 means accent colour and bold.
            const int Tag = Label->property(TagProperty).toInt();
            const TColor Color = Tag == 1 ? DialogMutedColor() : Tag == 2 ? DialogAccentColor() : Text;
            QPalette Pal = Label->palette();
            Pal.setColor(QPalette::WindowText, ToQColor(Color));
            Label->setPalette(Pal);
            if (Tag == 2) {
                QFont Font = Label->font();
                Font.setBold(true);
                Label->setFont(Font);
            }
        } else if (qobject_cast<QLineEdit *>(Child) || qobject_cast<QAbstractSpinBox *>(Child) ||
                   qobject_cast<QCheckBox *>(Child) || qobject_cast<QRadioButton *>(Child) ||
                   (qobject_cast<QComboBox *>(Child) && Child != cbBannerBack && Child != cbBannerFore)) {
            SetWidgetColors(Child, Back, Text);
        }
    }
}

void TSettingsForm::EmbedIn(QWidget *AHost)
{
    // Turns the window into a page inside AHost, with a menu on the left and help on the right. It
    // may be called again for another host: the parts under FEmbedded are built once, while the
    // menu is refilled and the clean snapshot retaken each time. With a null host the window keeps
    // its present parent.
    setMinimumSize(0, 0);
    setWindowFlags(Qt::Widget);
    // A default or auto-default button answers the Enter key in a dialog. Inside a host, Enter in
    // an input box should not apply or undo the settings.
    btnOK->setDefault(false);
    btnOK->setAutoDefault(false);
    btnOK->setText(QStringLiteral("&Apply"));
    btnCancel->setAutoDefault(false);
    btnCancel->setText(QStringLiteral("&Undo changes"));
    const int PPI = FormCurrentPPI(this);
    btnCancel->setFixedWidth(UiScale(120, PPI));
    btnOK->setFixedWidth(UiScale(100, PPI));

    if (!FEmbedded) {
        FEmbedded = true;
        // 474 is the designed window height of 520 less the button strip of 46. The height becomes
        // the real minimum of the page control; the width is not enforced and serves only
        // UpdateHelpPanel in deciding whether the help still fits.
        FPageMinW = UiScale(700, PPI);
        FPageMinH = UiScale(474, PPI);
        // The cast relies on the constructor having installed a QVBoxLayout. The page control
        // leaves that layout first, because the scroll area becomes its parent below.
        auto *Outer = static_cast<QVBoxLayout *>(layout());
        Outer->removeWidget(pgcSettings);
        auto *Middle = new QHBoxLayout;
        Middle->setContentsMargins(0, 0, 0, 0);
        Middle->setSpacing(0);
        sbPages = new QScrollArea(this);
        sbPages->setFrameShape(QFrame::NoFrame);
        sbPages->setWidgetResizable(true);
        SetWidgetColors(sbPages, DialogBackColor(), DialogTextColor());
        sbPages->viewport()->setAutoFillBackground(true);
        SetWidgetColors(sbPages->viewport(), DialogBackColor(), DialogTextColor());
        // The page control keeps its designed height as its smallest and scrolls below that;
        // sideways its pages wrap and reflow to the width they get, never scroll.
        sbPages->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        pgcSettings->setMinimumSize(0, FPageMinH);
        sbPages->setWidget(pgcSettings);
        // Has to run before the widgets are added to the row, because the first call creates
        // lbPages and pnlPageHelp.
        BuildPageMenu();
        Middle->addWidget(lbPages);
        Middle->addWidget(sbPages, 1);
        Middle->addWidget(pnlPageHelp);
        // Index 0 puts the row above the button strip, where the page control was; stretch 1 gives
        // it all the spare height.
        Outer->insertLayout(0, Middle, 1);
    }
    // Also runs when the window was embedded before, so the menu matches the present tabs and the
    // start page is chosen again.
    BuildPageMenu();

    if (AHost) {
        setParent(AHost);
        auto *HostLayout = AHost->layout();
        if (!HostLayout) {
            HostLayout = new QVBoxLayout(AHost);
            HostLayout->setContentsMargins(0, 0, 0, 0);
        }
        HostLayout->addWidget(this);
    }
    // Changing the window flags or the parent hides a widget in Qt, so it must be shown again
    // explicitly.
    show();
    UpdateHelpPanel();
    // What the controls hold at this point becomes the state that IsDirty compares with, so edits
    // made before embedding no longer count as changes.
    MarkClean();
}

void TSettingsForm::BuildPageMenu()
{
    // Creates the menu and help panel on the first call and only refills the menu on later ones. A
    // menu row equals the tab index of its page, and both the row handler and ShowPage depend on
    // that; sorting or filtering the list would open the wrong pages.
    const int PPI = FormCurrentPPI(this);
    if (!lbPages) {
        lbPages = new QListWidget(this);
        lbPages->setObjectName(QStringLiteral("lbPages"));
        lbPages->setFixedWidth(UiScale(170, PPI));
        lbPages->setFrameShape(QFrame::NoFrame);
        lbPages->setItemDelegate(new TPageItemDelegate(lbPages));
        lbPages->setUniformItemSizes(true);
        SetWidgetColors(lbPages, DialogBackColor(), DialogTextColor());
        connect(lbPages, &QListWidget::currentRowChanged, this, [this](int ARow) {
            if (ARow >= 0 && ARow < pgcSettings->count())
                ShowPage(pgcSettings->widget(ARow));
        });

        pnlPageHelp = new QWidget(this);
        pnlPageHelp->setObjectName(QStringLiteral("pnlPageHelp"));
        pnlPageHelp->setFixedWidth(UiScale(260, PPI));
        pnlPageHelp->setAutoFillBackground(true);
        SetWidgetColors(pnlPageHelp, DialogBackColor(), DialogTextColor());
        auto *HelpLayout = new QVBoxLayout(pnlPageHelp);
        HelpLayout->setContentsMargins(UiScale(12, PPI), UiScale(22, PPI), UiScale(16, PPI), UiScale(6, PPI));
        lblPageHelpTitle = NewLabel(pnlPageHelp, QString(), 2);
        lblPageHelp = NewLabel(pnlPageHelp, QString(), 1);
        lblPageHelp->setWordWrap(true);
        HelpLayout->addWidget(lblPageHelpTitle);
        HelpLayout->addSpacing(UiScale(12, PPI));
        HelpLayout->addWidget(lblPageHelp);
        HelpLayout->addStretch(1);
        // Colours the labels just created; the call made during construction came too early for
        // them.
        ApplyPagePalette();
    }
    // The menu takes over from the tabs. Hiding the bar leaves the tab texts in place, and they
    // still supply the menu items and help titles.
    pgcSettings->tabBar()->hide();
    {
        // Clearing and refilling can change the current row. Signals are held so that this does
        // not switch pages, and the inner block releases them before ShowPage runs.
        const QSignalBlocker Block(lbPages);
        lbPages->clear();
        for (int I = 0; I < pgcSettings->count(); ++I)
            lbPages->addItem(pgcSettings->tabText(I));
    }
    ShowPage(FStartOnQuarn ? tsQuarn : tsGeneral);
}

void TSettingsForm::ShowPage(QWidget *APage)
{
    // The one place that keeps page, menu row and help text in step, whether the change comes from
    // the menu or from code. A widget that is not a page is ignored. Before embedding there is no
    // menu, and only the page changes.
    const int Index = pgcSettings->indexOf(APage);
    if (Index < 0)
        return;
    pgcSettings->setCurrentIndex(Index);
    if (lbPages) {
        if (lbPages->currentRow() != Index) {
            // Without the blocker, setting the row would fire currentRowChanged and enter ShowPage
            // a second time.
            const QSignalBlocker Block(lbPages);
            lbPages->setCurrentRow(Index);
        }
        lbPages->viewport()->update();
        lblPageHelpTitle->setText(pgcSettings->tabText(Index));
        lblPageHelp->setText(PageHelpText(APage));
    }
}

QString TSettingsForm::PageHelpText(QWidget *APage) const
{
    // Looked up by page pointer; a page without an entry gets an empty help text. The strings are
    // read as Latin-1, so characters outside that set would come out garbled.
    const std::pair<QWidget *, const char *> Texts[] = {
        {tsGeneral, "How files are sent and received, where received files are saved, the size of the text in the chat, "
                    "desktop notifications, and how messages a station missed while offline are offered to it again."},
        {tsNetwork, "The kind of connection this station is on. On a fast network nothing is limited; on a radio, 4G/5G or "
                    "satellite link Kelvor keeps its own traffic below the share of the link speed set here. Measure tests "
                    "the link to the stations online."},
        {tsDiscovery, "How often this station announces itself so that others find it. More often means stations are "
                      "noticed sooner but costs more traffic, which counts on a slow link."},
        {tsLate, "A message that arrives this many seconds or more after it was sent is marked as late (a clock mark, and "
                 "an arrow on its tab), because it lands higher up in the chat than where you are reading."},
        {tsFiles, "Files shared on the network: the largest file this station may offer, and how many hours a downloaded "
                  "file is passed on to other stations."},
        {tsTime, "The time zone this computer is expected to run. When the check is on, Kelvor warns in the log when the "
                 "computer runs a different zone."},
        {tsGps, "The GPS receiver on a serial port. Connect and Disconnect act at once; whether it connects when Kelvor starts "
                "is kept when you apply."},
        {tsMaps, "The map file the Map tab shows (MBTiles, GeoTIFF or GeoPackage, also in UTM or RD New), and a GeoPackage "
                 "with layers drawn over it. An open map changes when you apply."},
        {tsGdpr, "How long messages, received files, log entries and tasks are kept before they are removed (0 = keep), and "
                 "how the message database is protected."},
        {tsSecurity, "The networks this station is in: one passphrase per network. Only stations with the same passphrase "
                     "see each other. Changing a passphrase sets the networks up again when you apply."},
        {tsClass, "The classification banner across the main window (also over the map and the lock screen), and whether "
                  "this station may send Alarm and FLASH messages. An administrator's policy can fix the banner."},
        {tsLock, "The lock screen: how it unlocks (a PIN of Kelvor's own or the login password of this user), after how "
                 "many idle minutes it locks, and whether it locks when Kelvor is minimised. A PIN must be typed the same twice."},
        {tsSpelling, "Underlines spelling mistakes in the message box, in Dutch and English together. Needs both hunspell "
                     "dictionaries (nl_NL and en_US)."},
        {tsQuarn, "How this computer answers when another station asks to watch your screen or to take control: always "
                  "refuse, ask each time, or always allow. Set for each user of this computer."},
    };
    for (const auto &[Page, Text] : Texts)
        if (Page == APage)
            return QString::fromLatin1(Text) + "\r\n\r\n" + "Changes take effect with Apply. Undo changes " +
                   "puts back what is saved.";
    return QString();
}

void TSettingsForm::UpdateHelpPanel()
{
    if (!pnlPageHelp || !lbPages)
        return;
    const int PPI = FormCurrentPPI(this);
    // The help shows only if menu, designed page width and help fit side by side: unscaled 170 +
    // 700 + 260 = 1130. At 1129 it is hidden and the pages get its room. The test uses the whole
    // window's width, which does not depend on whether the panel is visible, so it cannot flicker
    // between the two.
    pnlPageHelp->setVisible(width() >= lbPages->width() + FPageMinW + UiScale(260, PPI));
}

void TSettingsForm::resizeEvent(QResizeEvent *AEvent)
{
    QWidget::resizeEvent(AEvent);
    UpdateHelpPanel();
}

void TSettingsForm::ShowQuarnPage()
{
    ShowPage(tsQuarn);
}

void TSettingsForm::FocusMenu()
{
    if (!lbPages || !lbPages->isVisible() || !lbPages->isEnabled())
        return;
    // Focus already on a control inside this window is left there, so an operator who is typing is
    // not thrown back to the menu.
    QWidget *Focus = QApplication::focusWidget();
    if (Focus && isAncestorOf(Focus))
        return;
    lbPages->setFocus();
}

// ---------------------------------------------------------------------------------------------
// Showing and reading the settings

void TSettingsForm::ShowSettings(const TAppSettings &ASettings)
{
    // Counterpart of Settings(): a field added to the record and edited here needs a line in both.
    // State that no control can show, such as the PIN hash and the unreadable marks, is kept in
    // members so that Settings() can hand it back.
    const TAppSettings &S = ASettings;
    const std::pair<QSpinBox *, int> Numbers[] = {
        {edtChunk, S.ChunkKB}, {edtStream, S.StreamThresholdMB}, {edtProgress, S.ProgressThresholdMB},
        {edtFont, S.MessageFontSize}, {edtResend, S.ResendMaxAgeMin}, {edtAutoResend, S.AutoResendOfflineMin},
        {edtInterval, S.BroadcastIntervalSec}, {edtLate, S.LateThresholdSec}, {edtShareMax, S.ShareMaxMB},
        {edtSeed, S.ShareSeedHours}, {edtRetMsg, S.RetainMsgDays}, {edtRetFiles, S.RetainFilesDays},
        {edtRetLog, S.RetainLogDays}, {edtRetTasks, S.RetainTasksDays}, {edtLockIdle, S.LockIdleMin},
    };
    // A spin box pulls a value outside its range to the nearest limit, so Settings() can return a
    // different number than was passed in.
    for (const auto &[Box, Value] : Numbers)
        Box->setValue(Value);
    chkSkip->setChecked(S.SkipCompressedTypes);
    chkNotify->setChecked(S.ShowNotifications);
    chkZoneCheck->setChecked(S.ZoneCheck);
    chkKeepPinned->setChecked(S.KeepPinned);
    chkLockMin->setChecked(S.LockOnMinimize);
    edtDownload->setText(S.DownloadDir);

    // The kind goes first because choosing one can fill in a preset speed and share; the record's
    // own values follow and win.
    SelectLinkKind(S.LinkKind);
    ShowLinkSpeed(S.LinkKBs, S.LinkInMB);
    edtUsePct->setValue(S.LinkUsePercent);

    SelectZoneInBox(S.ZoneKey);

    for (int I = 0; I < NetSlotCount; ++I) {
        FNetNameEdits[I]->setText(S.NetName[I]);
        FNetPassEdits[I]->setText(S.NetPass[I]);
    }
    // Taken over after the boxes are filled, so the record's marks stand whatever the filling set
    // off. NetPassChange then works with both texts and marks in place.
    FNetPassUnreadable = S.NetPassUnreadable;
    NetPassChange();

    // The box is limited to the entries up to lmWindows, so Hello is shown as the Windows entry
    // and remembered in the flag. Mode 3 gives index 2 with the flag set, and Settings() turns
    // that back into 3.
    FLockModeHello = S.LockMode == lmHello;
    cbLockMode->setCurrentIndex(qBound(0, S.LockMode, int(lmWindows)));
    FLockPinHash = S.LockPinHash;
    FLockPinUnreadable = S.LockPinUnreadable;
    // The PIN boxes start empty even when a PIN is stored. Empty means "no new PIN", and
    // Settings() then returns the stored hash.
    edtLockPin->clear();
    edtLockPin2->clear();
    LockChange();

    FSpellWanted = S.SpellCheck;
    UpdateSpellState();

    // Button ids must be the ordinals 0 to 2, since button() returns null for an unknown id. A
    // value outside that range is brought to the nearest one.
    FQuarnViewButtons->button(qBound(0, S.QuarnView, 2))->setChecked(true);
    FQuarnControlButtons->button(qBound(0, S.QuarnControl, 2))->setChecked(true);
}

TAppSettings TSettingsForm::Settings()
{
    TAppSettings S;
    S.ChunkKB = edtChunk->value();
    S.StreamThresholdMB = edtStream->value();
    S.ProgressThresholdMB = edtProgress->value();
    S.SkipCompressedTypes = chkSkip->isChecked();
    S.DownloadDir = edtDownload->text();
    S.MessageFontSize = edtFont->value();
    S.ResendMaxAgeMin = edtResend->value();
    S.AutoResendOfflineMin = edtAutoResend->value();
    S.LinkKind = CurrentLinkKind();
    // Derived from the kind and not a choice of its own: true for each kind other than the fast
    // network, so for 4G/5G and satellite as well.
    S.LinkIsRadio = S.LinkKind != 0;
    S.LinkKBs = LinkKBsFromBox();
    S.LinkInMB = FUnitIsMB;
    S.LinkUsePercent = edtUsePct->value();
    S.BroadcastIntervalSec = edtInterval->value();
    S.ShareMaxMB = edtShareMax->value();
    S.ShareSeedHours = edtSeed->value();
    S.ZoneCheck = chkZoneCheck->isChecked();
    S.ZoneKey = FZones.SelectedZoneKey();
    S.RetainMsgDays = edtRetMsg->value();
    S.KeepPinned = chkKeepPinned->isChecked();
    S.RetainFilesDays = edtRetFiles->value();
    S.RetainLogDays = edtRetLog->value();
    S.RetainTasksDays = edtRetTasks->value();
    for (int I = 0; I < NetSlotCount; ++I) {
        // Spaces around a passphrase are dropped: " abc " is returned as "abc". Spaces inside it
        // are kept.
        S.NetPass[I] = FNetPassEdits[I]->text().trimmed();
        S.NetName[I] = FNetNameEdits[I]->text().trimmed();
    }
    S.NetPassUnreadable = FNetPassUnreadable;
    S.LockMode = qMax(0, cbLockMode->currentIndex());
    // Hello comes back only while the Windows entry is still selected; choosing off or PIN
    // overrides the remembered flag.
    if (S.LockMode == lmWindows && FLockModeHello)
        S.LockMode = lmHello;
    S.LockIdleMin = edtLockIdle->value();
    S.LockOnMinimize = chkLockMin->isChecked();
    S.LateThresholdSec = edtLate->value();
    const QString Pin = edtLockPin->text();
    // A new hash is made only when both boxes hold the same, non-empty PIN, and that also ends the
    // unreadable state. In other cases the stored hash and its mark pass through unchanged;
    // CheckBeforeApply is where an unusable entry gets reported.
    if (!Pin.isEmpty() && Pin == edtLockPin2->text()) {
        S.LockPinHash = HashLockPin(Pin);
        S.LockPinUnreadable = false;
    } else {
        S.LockPinHash = FLockPinHash;
        S.LockPinUnreadable = FLockPinUnreadable;
    }
    // While the box is disabled its tick says nothing about the operator's wish, so the stored
    // wish is returned and saving does not lose it.
    S.SpellCheck = chkSpell->isEnabled() ? chkSpell->isChecked() : FSpellWanted;
    // checkedId() is -1 when no button is checked; that becomes 0, which is refuse.
    S.QuarnView = qMax(0, FQuarnViewButtons->checkedId());
    S.QuarnControl = qMax(0, FQuarnControlButtons->checkedId());
    S.ShowNotifications = chkNotify->isChecked();
    return S;
}

void TSettingsForm::LoadFrom(const TAppSettings &ASettings)
{
    // Replaces everything on the pages with the given record and reloads what lives outside it:
    // banner, map and GPS choices. The snapshot is taken last, because a control filled after it
    // would make the window look changed.
    ShowSettings(ASettings);
    LoadBannerPage();
    LoadMapChoices();
    LoadGpsChoices();
    UpdateGpsControls();
    RefreshTexts();
    MarkClean();
}

void TSettingsForm::RefreshTexts()
{
    // Recomputes the texts that depend on other controls. Called after a bulk fill, so they are
    // right even where a value did not change and its control sent no signal.
    ChunkChange();
    LinkChange();
    IntervalChange();
    UpdateZoneState();
}

bool TSettingsForm::CheckBeforeApply()
{
    // Not a pure test: on success it also stores the map choices, so call it only when an apply
    // really follows. An unusable PIN returns before that, with the lock page open and nothing
    // stored.
    if (!PinUsable()) {
        ShowPage(tsLock);
        LockChange();
        if (edtLockPin->isEnabled() && edtLockPin->isVisible())
            edtLockPin->setFocus();
        return false;
    }
    SaveMapChoices();
    return true;
}

void TSettingsForm::DefaultsClick()
{
    // Only fills the controls; the result counts as an edit until it is applied. The numbers
    // repeat the initial values of TAppSettings and must be changed together with them. Download
    // folder, network names and passphrases, lock settings and the answers on the tsQuarn page
    // stay as they are.
    const std::pair<QSpinBox *, int> Numbers[] = {
        {edtChunk, 1024}, {edtStream, 16}, {edtProgress, 2}, {edtFont, 10}, {edtResend, 120}, {edtAutoResend, 5},
        {edtInterval, 4}, {edtLate, 5}, {edtShareMax, 64}, {edtSeed, 4}, {edtRetMsg, 0}, {edtRetFiles, 0},
        {edtRetLog, 0}, {edtRetTasks, 0},
    };
    for (const auto &[Box, Value] : Numbers)
        Box->setValue(Value);
    chkSkip->setChecked(true);
    chkNotify->setChecked(true);
    // Kind before speed and share, as in ShowSettings, so that 300 KB/s and 80 % are what remains.
    SelectLinkKind(0);
    ShowLinkSpeed(300, false);
    edtUsePct->setValue(80);
    chkZoneCheck->setChecked(true);
    SelectZoneInBox(QStringLiteral("UTC"));
    chkKeepPinned->setChecked(true);
    // A disabled box is left alone, and the remembered wish continues to stand for it.
    if (chkSpell->isEnabled())
        chkSpell->setChecked(true);
    RefreshTexts();
}

// ---------------------------------------------------------------------------------------------
// Dirty tracking

QHash<const QObject *, QString> TSettingsForm::TakeSnapshot() const
{
    // Maps each input control to its value as text, across all pages and at any depth. Other kinds
    // of children are skipped, so a new kind of input control needs a branch here before its edits
    // count as changes.
    QHash<const QObject *, QString> Snap;
    for (QObject *Child : findChildren<QObject *>()) {
        // Moving through the page menu is not a change to the settings.
        if (lbPages && (Child == lbPages || lbPages->isAncestorOf(qobject_cast<QWidget *>(Child))))
            continue;
        // For a spin box the text is used, not value(), so digits typed but not yet committed
        // already count.
        QString Value;
        if (auto *Spin = qobject_cast<QSpinBox *>(Child))
            Value = Spin->text();
        else if (auto *Edit = qobject_cast<QLineEdit *>(Child)) {
            // The text boxes inside spin and combo boxes are counted through their owners.
            if (qobject_cast<QAbstractSpinBox *>(Edit->parent()) || qobject_cast<QComboBox *>(Edit->parent()))
                continue;
            Value = Edit->text();
        } else if (auto *Check = qobject_cast<QCheckBox *>(Child))
            Value = Check->isChecked() ? "1" : "0";
        else if (auto *Radio = qobject_cast<QRadioButton *>(Child))
            Value = Radio->isChecked() ? "1" : "0";
        else if (auto *Combo = qobject_cast<QComboBox *>(Child))
            Value = Combo == cbBannerBack || Combo == cbBannerFore ? QString::number(SelectedColor(Combo))
                                                                   : Combo->currentText();
        else
            continue;
        Snap.insert(Child, Value);
    }
    return Snap;
}

void TSettingsForm::MarkClean()
{
    FCleanSnap = TakeSnapshot();
}

bool TSettingsForm::IsDirty() const
{
    // Compares values, not events: typing a number and then restoring the old one is clean again.
    // The keys are the controls themselves, so an input control created after MarkClean also makes
    // the window dirty until the next snapshot.
    return TakeSnapshot() != FCleanSnap;
}
