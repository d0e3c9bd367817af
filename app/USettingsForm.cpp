#include "app/USettingsForm.h"

#include "app/ULockScreen.h"
#include "app/UModernUIDraw.h"
#include "app/UMsgDlg.h"
#include "app/USettingsStore.h"
#include "net/UChatCore.h"

#include <QApplication>
#include <QButtonGroup>
#include <QMouseEvent>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

const char *const TagProperty = "KelvorTag";  // 2 section heading, 1 secondary text, 0 caption

QLabel *NewLabel(QWidget *AParent, const QString &AText, int ATag = 0)
{
    auto *Label = new QLabel(AText, AParent);
    Label->setProperty(TagProperty, ATag);
    Label->setTextFormat(Qt::PlainText);
    return Label;
}

QSpinBox *NewSpin(QWidget *AParent, int AMin, int AMax, int AValue)
{
    auto *Spin = new QSpinBox(AParent);
    Spin->setRange(AMin, AMax);
    Spin->setValue(AValue);
    Spin->setGroupSeparatorShown(false);
    Spin->setMinimumWidth(80);
    return Spin;
}

// The number typed in a box, or AFallback when the text is not a number.
int BoxNumber(const QSpinBox *ABox, int AFallback)
{
    bool Ok = false;
    const int N = ABox->cleanText().toInt(&Ok);
    return Ok ? N : AFallback;
}

// The rows of one page: caption, input, unit, in a grid on the page's panel.
class TPageRows
{
public:
    explicit TPageRows(QWidget *APanel) : FPanel(APanel), FGrid(new QGridLayout(APanel))
    {
        FGrid->setContentsMargins(16, 16, 16, 16);
        FGrid->setHorizontalSpacing(10);
        FGrid->setColumnStretch(3, 1);
    }
    QWidget *Panel() const { return FPanel; }
    void Section(const QString &AText)
    {
        if (FRow > 0)
            FGrid->setRowMinimumHeight(FRow++, 8);
        FGrid->addWidget(NewLabel(FPanel, AText, 2), FRow++, 0, 1, 4);
    }
    void Row(const QString &ACaption, QWidget *AInput, const QString &AUnit = QString(), QWidget *AExtra = nullptr)
    {
        FGrid->addWidget(NewLabel(FPanel, ACaption), FRow, 0);
        FGrid->addWidget(AInput, FRow, 1);
        if (!AUnit.isEmpty())
            FGrid->addWidget(NewLabel(FPanel, AUnit, 1), FRow, 2, 1, 2);
        else if (AExtra)
            FGrid->addWidget(AExtra, FRow, 2, 1, 2, Qt::AlignLeft);
        ++FRow;
    }
    void Whole(QWidget *AWidget) { FGrid->addWidget(AWidget, FRow++, 0, 1, 4); }
    QLabel *Note(const QString &AText = QString())
    {
        QLabel *Label = NewLabel(FPanel, AText, 1);
        Label->setWordWrap(true);
        Whole(Label);
        return Label;
    }
    void HowThisWorks(const QString &AText)
    {
        Section(QStringLiteral("How this works"));
        Note(AText);
        Finish();
    }
    void Finish() { FGrid->setRowStretch(FRow, 1); }

private:
    QWidget *FPanel;
    QGridLayout *FGrid;
    int FRow = 0;
};

// A page of the page control with one panel filling it.
QWidget *NewPage(QTabWidget *APages, const QString &ACaption, const QString &AName, QWidget *&APanel)
{
    auto *Page = new QWidget;
    Page->setObjectName(AName);
    auto *Layout = new QVBoxLayout(Page);
    Layout->setContentsMargins(0, 0, 0, 0);
    APanel = new QWidget(Page);
    APanel->setAutoFillBackground(true);
    Layout->addWidget(APanel);
    APages->addTab(Page, ACaption);
    return Page;
}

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

const QString BganNote = QStringLiteral(
    "Over BGAN, file sharing (Share on the network) is switched off: it is far too slow, and every station fetching "
    "a file would pull it across the satellite. Running downloads stop after OK. Files can still be sent in a chat.");

struct TNamedColor
{
    const char *Name;
    TColor Color;
};
const TNamedColor StandardColors[] = {
    {"Black", clBlack}, {"Maroon", RgbColor(128, 0, 0)}, {"Green", RgbColor(0, 128, 0)},
    {"Olive", RgbColor(128, 128, 0)}, {"Navy", RgbColor(0, 0, 128)}, {"Purple", RgbColor(128, 0, 128)},
    {"Teal", RgbColor(0, 128, 128)}, {"Gray", RgbColor(128, 128, 128)}, {"Silver", clSilver},
    {"Red", clRed}, {"Lime", RgbColor(0, 255, 0)}, {"Yellow", RgbColor(255, 255, 0)},
    {"Blue", RgbColor(0, 0, 255)}, {"Fuchsia", RgbColor(255, 0, 255)}, {"Aqua", RgbColor(0, 255, 255)},
    {"White", clWhite}, {"Money Green", RgbColor(192, 220, 192)}, {"Sky Blue", RgbColor(166, 202, 240)},
    {"Cream", RgbColor(255, 251, 240)}, {"Medium Gray", RgbColor(160, 160, 164)},
};
constexpr int CustomColorData = -1;  // the "Custom..." entry, which asks for a colour

QIcon ColorSwatch(TColor AColor)
{
    QPixmap Swatch(14, 14);
    Swatch.fill(ToQColor(AColor));
    return QIcon(Swatch);
}

// The page menu's items: a bar and bold accent text for the selected item.
class TPageItemDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *APainter, const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override
    {
        const int PPI = FormCurrentPPI(AOption.widget);
        const QRect R = AOption.rect;
        APainter->save();
        APainter->fillRect(R, ToQColor(DialogBackColor()));
        const bool Selected = AOption.state & QStyle::State_Selected;
        QFont Font = AOption.font;
        Font.setBold(Selected);
        if (Selected) {
            const int Inset = UiScale(4, PPI);
            APainter->fillRect(QRect(R.left(), R.top() + Inset, UiScale(3, PPI), R.height() - 2 * Inset),
                               ToQColor(DialogAccentColor()));
        }
        APainter->setFont(Font);
        APainter->setPen(ToQColor(Selected ? DialogAccentColor() : DialogTextColor()));
        const QRect TextBox = R.adjusted(UiScale(14, PPI), 0, -UiScale(4, PPI), 0);
        const QString Text = QFontMetrics(Font).elidedText(AIndex.data().toString(), Qt::ElideRight, TextBox.width());
        APainter->drawText(TextBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, Text);
        APainter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override
    {
        QSize Size = QStyledItemDelegate::sizeHint(AOption, AIndex);
        Size.setHeight(UiScale(30, FormCurrentPPI(AOption.widget)));
        return Size;
    }
};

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
    connect(btnDefaults, &QPushButton::clicked, this, [this] { DefaultsClick(); });
    connect(btnOK, &QPushButton::clicked, this, [this] {
        if (OnApplyRequest)
            OnApplyRequest();
    });
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        if (OnUndoRequest)
            OnUndoRequest();
    });

    BuildPages();
    pgcSettings->setCurrentWidget(tsGeneral);
    ApplyPagePalette();
    UpdateGpsControls();
    LoadMapChoices();
    LoadGpsChoices();
    ShowSettings(ASettings);
    RefreshTexts();
    FNoPreset = false;
}

bool TSettingsForm::eventFilter(QObject *AWatched, QEvent *AEvent)
{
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

void TSettingsForm::BuildGeneralPage()
{
    QWidget *Panel = nullptr;
    tsGeneral = NewPage(pgcSettings, QStringLiteral("General"), QStringLiteral("tsGeneral"), Panel);
    TPageRows Rows(Panel);
    Rows.Section(QStringLiteral("File transfer"));
    edtChunk = NewSpin(Panel, 64, 8192, 1024);
    Rows.Row(QStringLiteral("Send large files in chunks of"), edtChunk, QStringLiteral("KB"));
    lblChunkNote = Rows.Note();
    edtStream = NewSpin(Panel, 1, 2048, 16);
    Rows.Row(QStringLiteral("Stream files larger than"), edtStream, QStringLiteral("MB"));
    edtProgress = NewSpin(Panel, 1, 2048, 2);
    Rows.Row(QStringLiteral("Show a progress bar for files over"), edtProgress, QStringLiteral("MB"));
    chkSkip = new QCheckBox(QStringLiteral("Skip compression for formats that are already compressed (MP4, JPEG, ZIP, PDF)"), Panel);
    Rows.Whole(chkSkip);

    Rows.Section(QStringLiteral("Received files"));
    edtDownload = new QLineEdit(Panel);
    edtDownload->setReadOnly(true);
    btnBrowseDownload = new QPushButton(QStringLiteral("Browse..."), Panel);
    Rows.Row(QStringLiteral("Save to"), edtDownload, QString(), btnBrowseDownload);
    connect(btnBrowseDownload, &QPushButton::clicked, this, [this] {
        const QString Dir = QFileDialog::getExistingDirectory(this, QStringLiteral("Where should received files be saved?"),
                                                              edtDownload->text());
        if (!Dir.isEmpty())
            edtDownload->setText(Dir);
    });

    Rows.Section(QStringLiteral("Appearance (Default fontsize)"));
    edtFont = NewSpin(Panel, 7, 20, 10);
    Rows.Row(QStringLiteral("Message text size"), edtFont, QStringLiteral("points"));

    Rows.Section(QStringLiteral("Missed messages (by clients that suddenly went offline)"));
    edtResend = NewSpin(Panel, 1, 10080, 120);
    Rows.Row(QStringLiteral("Offer to resend missed messages up to"), edtResend, QStringLiteral("minutes old"));
    edtAutoResend = NewSpin(Panel, 0, 1440, 5);
    Rows.Row(QStringLiteral("Resend without asking if offline for less than"), edtAutoResend,
             QStringLiteral("minutes (0 = always ask)"));
    chkNotify = new QCheckBox(QStringLiteral("Show Windows notifications for new messages"), Panel);
    Rows.Whole(chkNotify);
    Rows.HowThisWorks(QStringLiteral(
        "Chunks and thresholds apply to chat files this station sends. Missed messages are offered again to a station "
        "that comes back online, up to the age set here."));
    connect(edtChunk, &QSpinBox::textChanged, this, [this] { ChunkChange(); });
}

void TSettingsForm::BuildNetworkPage()
{
    QWidget *Panel = nullptr;
    tsNetwork = NewPage(pgcSettings, QStringLiteral("Network"), QStringLiteral("tsNetwork"), Panel);
    TPageRows Rows(Panel);
    Rows.Section(QStringLiteral("What is this station connected by?"));
    struct TKindRow
    {
        QRadioButton *&Button;
        QLabel *&Caption;
        const char *Text;
    };
    const TKindRow Kinds[] = {{rbFast, lblFast, "Fast network (LAN, no limit)"},
                              {rbRadio, lblRadio, "Slow radio link"},
                              {rbCell, lblCell, "4G/5G cellular"},
                              {rbSat, lblSat, "BGAN satellite"}};
    auto *KindGroup = new QButtonGroup(this);
    for (int K = 0; K < 4; ++K) {
        // The caption is a label of its own (eventFilter): clicking it picks the kind the way
        // LinkLabelClick says, which differs from a click on the button for the fast network.
        auto *Row = new QWidget(Panel);
        auto *RowLayout = new QHBoxLayout(Row);
        RowLayout->setContentsMargins(16, 0, 0, 0);
        Kinds[K].Button = new QRadioButton(Row);
        Kinds[K].Caption = NewLabel(Row, QString::fromLatin1(Kinds[K].Text));
        Kinds[K].Caption->installEventFilter(this);
        RowLayout->addWidget(Kinds[K].Button);
        RowLayout->addWidget(Kinds[K].Caption);
        RowLayout->addStretch(1);
        KindGroup->addButton(Kinds[K].Button, K);
        Rows.Whole(Row);
        connect(Kinds[K].Button, &QRadioButton::toggled, this, [this, K](bool AOn) {
            if (!AOn)
                return;
            if (!FNoPreset) {
                ApplyLinkPreset(K);
                OfferShareLimit(K);
            }
            LinkChange();
        });
        Kinds[K].Caption->setCursor(Qt::PointingHandCursor);
        Kinds[K].Caption->setProperty("LinkKind", K);
    }
    rbFast->setChecked(true);

    Rows.Section(QStringLiteral("Link speed"));
    edtLinkSpeed = NewSpin(Panel, 9, 100000, 300);
    cbSpeedUnit = new QComboBox(Panel);
    cbSpeedUnit->addItems({QStringLiteral("KB/s"), QStringLiteral("MB/s")});
    Rows.Row(QStringLiteral("Speed the link really delivers when sending"), edtLinkSpeed, QString(), cbSpeedUnit);
    edtUsePct = NewSpin(Panel, 5, 100, 80);
    Rows.Row(QStringLiteral("Kelvor may use at most"), edtUsePct, QStringLiteral("% of that"));
    lblLimitResult = Rows.Note();
    lblLimitResult->setProperty(TagProperty, 0);
    auto *TestRow = new QWidget(Panel);
    auto *TestLayout = new QHBoxLayout(TestRow);
    TestLayout->setContentsMargins(0, 6, 0, 0);
    btnSpeedTest = new QPushButton(QStringLiteral("Measure and set"), TestRow);
    lblSpeedTest = NewLabel(TestRow, QStringLiteral("Measures the link to another station (one must be online)."), 1);
    lblSpeedTest->setWordWrap(true);
    TestLayout->addWidget(btnSpeedTest);
    TestLayout->addWidget(lblSpeedTest, 1);
    Rows.Whole(TestRow);
    Rows.HowThisWorks(QStringLiteral(
        "This station limits only what it sends itself, so set the same on every station of a link. A slow radio link "
        "starts at 300 KB/s, 4G/5G at 3 MB/s and BGAN at 50 KB/s, each with a 50 % share. 1 MB/s is about 8 Mbit/s. "
        "Over BGAN file sharing is off."));

    connect(edtLinkSpeed, &QSpinBox::textChanged, this, [this] { LinkChange(); });
    connect(edtUsePct, &QSpinBox::textChanged, this, [this] { LinkChange(); });
    connect(cbSpeedUnit, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
        if (AIndex >= 0 && (AIndex == 1) != FUnitIsMB)
            ShowLinkSpeed(LinkKBsFromBox(), AIndex == 1);
    });
    connect(btnSpeedTest, &QPushButton::clicked, this, [this] { SpeedTestClick(); });
}

void TSettingsForm::BuildSmallPages()
{
    QWidget *Panel = nullptr;
    tsDiscovery = NewPage(pgcSettings, QStringLiteral("Discovery"), QStringLiteral("tsDiscovery"), Panel);
    {
        TPageRows Rows(Panel);
        Rows.Section(QStringLiteral("Presence announcements"));
        edtInterval = NewSpin(Panel, 2, 600, 4);
        Rows.Row(QStringLiteral("Announce this station every"), edtInterval, QStringLiteral("seconds"));
        lblIntervalCost = Rows.Note();
        Rows.HowThisWorks(QStringLiteral(
            "Each announcement is about half a kilobyte, sent to the network and to every address on the station list. "
            "Stations already found stay in touch through a check every 5 seconds. The default is 4 seconds; on a slow "
            "radio link with a long station list 15 to 30 seconds is better. A change takes effect at once."));
        connect(edtInterval, &QSpinBox::textChanged, this, [this] { IntervalChange(); });
    }

    tsLate = NewPage(pgcSettings, QStringLiteral("Late messages"), QStringLiteral("tsLate"), Panel);
    {
        TPageRows Rows(Panel);
        Rows.Section(QStringLiteral("Late messages"));
        edtLate = NewSpin(Panel, 2, 60, 5);
        Rows.Row(QStringLiteral("A message is late when it was held up for"), edtLate, QStringLiteral("seconds or more"));
        Rows.HowThisWorks(QStringLiteral(
            "A late message is placed at the time it was sent and shows a small clock for 10 seconds; when it landed out "
            "of view its tab flashes with an arrow up for 10 seconds. Clock differences between stations are measured and "
            "left out. The default is 5 seconds."));
    }

    tsFiles = NewPage(pgcSettings, QStringLiteral("Shared Files"), QStringLiteral("tsFiles"), Panel);
    {
        TPageRows Rows(Panel);
        Rows.Section(QStringLiteral("Shared files"));
        edtShareMax = NewSpin(Panel, 1, 1024, 64);
        Rows.Row(QStringLiteral("Largest file this station may offer"), edtShareMax, QStringLiteral("MB"));
        edtSeed = NewSpin(Panel, 0, 168, 4);
        Rows.Row(QStringLiteral("Keep passing downloaded files on for"), edtSeed, QStringLiteral("hours (0 = never)"));
        Rows.HowThisWorks(QStringLiteral(
            "The limit applies to what this station offers, not to what it may download. Files this station offers "
            "itself are always passed on. Slow links offer up to 16 MB, fast ones 64 MB."));
    }

    tsTime = NewPage(pgcSettings, QStringLiteral("Timezone"), QStringLiteral("tsTime"), Panel);
    {
        TPageRows Rows(Panel);
        Rows.Section(QStringLiteral("Time zone"));
        chkZoneCheck = new QCheckBox(QStringLiteral("Warn when this computer is not on the expected time zone"), Panel);
        Rows.Whole(chkZoneCheck);
        cbZone = new QComboBox(Panel);
        cbZone->setMaxVisibleItems(20);
        cbZone->setMinimumWidth(360);
        Rows.Row(QStringLiteral("Expected time zone"), cbZone);
        lblZoneNow = Rows.Note();
        Rows.HowThisWorks(QStringLiteral(
            "Kelvor compares the zone this computer runs with the expected one at start and after Apply, and warns in the "
            "log when they differ. The admin station can hand its zone to the others."));
        FZones.FillZoneList();
        cbZone->addItems(FZones.Items());
        connect(cbZone, &QComboBox::currentIndexChanged, this, [this](int AIndex) {
            FZones.SetSelectedIndex(AIndex);
            UpdateZoneState();
        });
        connect(chkZoneCheck, &QCheckBox::toggled, this, [this] { UpdateZoneState(); });
    }
}

void TSettingsForm::BuildGpsAndMapPages()
{
    QWidget *Panel = nullptr;
    tsGps = NewPage(pgcSettings, QStringLiteral("GPS / Maps"), QStringLiteral("tsGps"), Panel);
    {
        TPageRows Rows(Panel);
        Rows.Section(QStringLiteral("GPS receiver"));
        // The port is typed (a serial device such as /dev/ttyUSB0) and kept; the receiver
        // itself is connected by the GPS service.
        cbGpsPort = new QComboBox(Panel);
        cbGpsPort->setEditable(true);
        cbGpsPort->setMinimumWidth(160);
        btnGpsRefresh = new QPushButton(QStringLiteral("Refresh"), Panel);
        Rows.Row(QStringLiteral("COM port"), cbGpsPort, QString(), btnGpsRefresh);
        cbGpsBaud = new QComboBox(Panel);
        cbGpsBaud->setEditable(true);
        for (const int Baud : {4800, 9600, 19200, 38400, 57600, 115200})
            cbGpsBaud->addItem(QString::number(Baud));
        Rows.Row(QStringLiteral("Baud rate"), cbGpsBaud);
        chkGpsAuto = new QCheckBox(QStringLiteral("Connect to the GPS when Kelvor starts"), Panel);
        Rows.Whole(chkGpsAuto);
        btnGpsConnect = new QPushButton(QStringLiteral("Connect"), Panel);
        lblGpsStatus = NewLabel(Panel, QStringLiteral("Not connected"));
        Rows.Row(QString(), btnGpsConnect, QString(), lblGpsStatus);
        Rows.Note(QStringLiteral("The GPS receiver is not part of this version yet: the choices here are kept and used once it is."));
        Rows.HowThisWorks(QStringLiteral(
            "NMEA receivers on serial or USB-serial ports are supported; most send at 4800 baud."));
    }

    tsMaps = NewPage(pgcSettings, QStringLiteral("Maps"), QStringLiteral("tsMaps"), Panel);
    {
        TPageRows Rows(Panel);
        auto FileRow = [&](const QString &ASection, QLineEdit *&AEdit, const QString &AHint, const QString &AClear) {
            Rows.Section(ASection);
            AEdit = new QLineEdit(Panel);
            AEdit->setReadOnly(true);
            AEdit->setPlaceholderText(AHint);
            AEdit->setMinimumWidth(300);
            auto *Buttons = new QWidget(Panel);
            auto *Layout = new QHBoxLayout(Buttons);
            Layout->setContentsMargins(0, 0, 0, 0);
            auto *Browse = new QPushButton(QStringLiteral("Browse..."), Buttons);
            auto *Clear = new QPushButton(AClear, Buttons);
            Layout->addWidget(Browse);
            Layout->addWidget(Clear);
            Rows.Row(QStringLiteral("File"), AEdit, QString(), Buttons);
            connect(Clear, &QPushButton::clicked, AEdit, &QLineEdit::clear);
            return Browse;
        };
        QPushButton *BrowseMap = FileRow(QStringLiteral("Map file"), edtMapFile,
                                         QStringLiteral("(default: the map file next to Kelvor)"), QStringLiteral("Use default"));
        QPushButton *BrowseOverlay = FileRow(QStringLiteral("Overlay layers"), edtOverlayFile, QStringLiteral("(none)"),
                                             QStringLiteral("None"));
        Rows.HowThisWorks(QStringLiteral(
            "MBTiles, GeoTIFF and GeoPackage maps in Web Mercator, UTM (WGS84 or ETRS89), RD New or WGS84. Without a "
            "chosen file the map looks for its default file next to the program."));
        connect(BrowseMap, &QPushButton::clicked, this, [this] {
            const QString Current = edtMapFile->text().trimmed();
            const QString File = QFileDialog::getOpenFileName(
                this, QStringLiteral("Select a map file"), Current.isEmpty() ? QString() : QFileInfo(Current).absolutePath(),
                QStringLiteral("Map files (*.mbtiles *.tif *.tiff *.gpkg);;MBTiles map (*.mbtiles);;GeoTIFF map (*.tif *.tiff);;"
                               "GeoPackage (*.gpkg);;All files (*)"));
            if (!File.isEmpty())
                edtMapFile->setText(File);
        });
        connect(BrowseOverlay, &QPushButton::clicked, this, [this] {
            QString Current = edtOverlayFile->text().trimmed();
            if (Current.isEmpty())
                Current = edtMapFile->text().trimmed();
            const QString File = QFileDialog::getOpenFileName(
                this, QStringLiteral("Select a GeoPackage with layers to draw over the map"),
                Current.isEmpty() ? QString() : QFileInfo(Current).absolutePath(),
                QStringLiteral("GeoPackage (*.gpkg);;All files (*)"));
            if (!File.isEmpty())
                edtOverlayFile->setText(File);
        });
    }

    tsGdpr = NewPage(pgcSettings, QStringLiteral("GDPR"), QStringLiteral("tsGdpr"), Panel);
    {
        TPageRows Rows(Panel);
        Rows.Section(QStringLiteral("Retention (0 = keep)"));
        edtRetMsg = NewSpin(Panel, 0, 3650, 0);
        Rows.Row(QStringLiteral("Delete chat messages older than"), edtRetMsg, QStringLiteral("days"));
        chkKeepPinned = new QCheckBox(QStringLiteral("Keep pinned messages however old"), Panel);
        Rows.Whole(chkKeepPinned);
        edtRetFiles = NewSpin(Panel, 0, 3650, 0);
        Rows.Row(QStringLiteral("Delete received and downloaded files older than"), edtRetFiles, QStringLiteral("days"));
        edtRetLog = NewSpin(Panel, 0, 3650, 0);
        Rows.Row(QStringLiteral("Delete log entries older than"), edtRetLog, QStringLiteral("days"));
        edtRetTasks = NewSpin(Panel, 0, 3650, 0);
        Rows.Row(QStringLiteral("Delete tasks older than"), edtRetTasks, QStringLiteral("days"));
        Rows.Section(QStringLiteral("Protection"));
        lblDbState = Rows.Note();
        Rows.HowThisWorks(QStringLiteral(
            "Old data is deleted at start, once a day and after these settings change, and the database is compacted "
            "afterwards. Other stations keep their own copies."));
    }
}

void TSettingsForm::BuildSecurityPages()
{
    QWidget *Panel = nullptr;
    tsSecurity = NewPage(pgcSettings, QStringLiteral("Network passphrase"), QStringLiteral("tsSecurity"), Panel);
    {
        TPageRows Rows(Panel);
        Rows.Section(QStringLiteral("Network passphrases"));
        auto *Grid = new QWidget(Panel);
        auto *GridLayout = new QGridLayout(Grid);
        GridLayout->setContentsMargins(0, 0, 0, 0);
        GridLayout->addWidget(NewLabel(Grid, QStringLiteral("Name"), 1), 0, 0);
        GridLayout->addWidget(NewLabel(Grid, QStringLiteral("Passphrase"), 1), 0, 1);
        for (int I = 0; I < NetSlotCount; ++I) {
            FNetNameEdits[I] = new QLineEdit(Grid);
            FNetNameEdits[I]->setObjectName(QString("edtNetName%1").arg(I + 1));
            FNetPassEdits[I] = new QLineEdit(Grid);
            FNetPassEdits[I]->setObjectName(I == 0 ? QStringLiteral("edtNetPass") : QString("edtNetPass%1").arg(I + 1));
            FNetPassEdits[I]->setEchoMode(QLineEdit::Password);
            FNetPassEdits[I]->setMinimumWidth(260);
            GridLayout->addWidget(FNetNameEdits[I], I + 1, 0);
            GridLayout->addWidget(FNetPassEdits[I], I + 1, 1);
            connect(FNetNameEdits[I], &QLineEdit::textChanged, this, [this] { NetPassChange(); });
            connect(FNetPassEdits[I], &QLineEdit::textChanged, this, [this] { NetPassChange(); });
        }
        chkNetPassShow = new QCheckBox(QStringLiteral("Show"), Grid);
        GridLayout->addWidget(chkNetPassShow, 1, 2);
        Rows.Whole(Grid);
        lblNetPassState = Rows.Note();
        Rows.HowThisWorks(QStringLiteral(
            "Announcements are sealed with AES-256-GCM under the passphrase. Up to four networks, each with its own tab next "
            "to Everyone. Passphrases are kept sealed to this user account."));
        connect(chkNetPassShow, &QCheckBox::toggled, this, [this] { NetPassChange(); });
    }

    BuildClassPage();

    tsLock = NewPage(pgcSettings, QStringLiteral("Lock screen"), QStringLiteral("tsLock"), Panel);
    {
        TPageRows Rows(Panel);
        Rows.Section(QStringLiteral("Lock screen"));
        cbLockMode = new QComboBox(Panel);
        for (const TLockMode Mode : {lmOff, lmPin, lmWindows, lmHello})
            cbLockMode->addItem(LockModeName(Mode));
        Rows.Row(QStringLiteral("Unlock with"), cbLockMode);
        edtLockIdle = NewSpin(Panel, 0, 240, 5);
        Rows.Row(QStringLiteral("Lock after this long idle"), edtLockIdle, QStringLiteral("minutes (0 = only by hand)"));
        chkLockMin = new QCheckBox(QStringLiteral("Lock when Kelvor is minimised"), Panel);
        Rows.Whole(chkLockMin);
        edtLockPin = new QLineEdit(Panel);
        edtLockPin->setEchoMode(QLineEdit::Password);
        Rows.Row(QStringLiteral("New PIN / password"), edtLockPin);
        edtLockPin2 = new QLineEdit(Panel);
        edtLockPin2->setEchoMode(QLineEdit::Password);
        Rows.Row(QStringLiteral("Repeat it"), edtLockPin2);
        lblLockState = Rows.Note();
        Rows.HowThisWorks(QStringLiteral(
            "Ctrl+L or \"/lock\" locks by hand. Each wrong attempt doubles the wait before the next one. The emergency wipe "
            "still works while the screen is locked."));
        connect(cbLockMode, &QComboBox::currentIndexChanged, this, [this] { LockChange(); });
        connect(edtLockPin, &QLineEdit::textChanged, this, [this] { LockChange(); });
        connect(edtLockPin2, &QLineEdit::textChanged, this, [this] { LockChange(); });
    }

    tsSpelling = NewPage(pgcSettings, QStringLiteral("Spell check"), QStringLiteral("tsSpelling"), Panel);
    {
        TPageRows Rows(Panel);
        Rows.Section(QStringLiteral("Spell check"));
        chkSpell = new QCheckBox(QStringLiteral("Underline spelling mistakes in the message box (Dutch and English)"), Panel);
        Rows.Whole(chkSpell);
        lblSpellState = Rows.Note();
        Rows.HowThisWorks(QStringLiteral(
            "Dutch and English are checked together. Words with digits, capitals, mentions, addresses, file names and "
            "station and group names are not checked."));
        connect(chkSpell, &QCheckBox::toggled, this, [this](bool AOn) {
            if (chkSpell->isEnabled())
                FSpellWanted = AOn;
        });
    }

    tsQuarn = NewPage(pgcSettings, QStringLiteral("Remote Assistance"), QStringLiteral("tsQuarn"), Panel);
    {
        TPageRows Rows(Panel);
        Rows.Section(QStringLiteral("Remote help (Quarn-Out)"));
        auto RadioGroup = [&](const QString &ACaption, QGroupBox *&AGroup, QButtonGroup *&AButtons) {
            AGroup = new QGroupBox(ACaption, Panel);
            AButtons = new QButtonGroup(AGroup);
            auto *Layout = new QVBoxLayout(AGroup);
            const QString Items[] = {QStringLiteral("Always refuse"), QStringLiteral("Ask me each time"),
                                     QStringLiteral("Always allow")};
            for (int I = 0; I < 3; ++I) {
                auto *Button = new QRadioButton(Items[I], AGroup);
                AButtons->addButton(Button, I);
                Layout->addWidget(Button);
            }
            Rows.Whole(AGroup);
        };
        RadioGroup(QStringLiteral(" When a station asks to watch this screen "), rgQuarnView, FQuarnViewButtons);
        RadioGroup(QStringLiteral(" When a station asks to take control "), rgQuarnControl, FQuarnControlButtons);
        Rows.HowThisWorks(QStringLiteral(
            "A red bar always shows who watches or operates this screen, and every remote-assistance connection is logged. "
            "The setting is kept for each user of this computer."));
    }
}

// ---------------------------------------------------------------------------------------------
// Classification page

void TSettingsForm::FillColorBox(QComboBox *ABox)
{
    ABox->clear();
    for (const TNamedColor &Named : StandardColors)
        ABox->addItem(ColorSwatch(Named.Color), QString::fromLatin1(Named.Name), Named.Color);
    ABox->addItem(QStringLiteral("Custom..."), CustomColorData);
}

void TSettingsForm::SelectColor(QComboBox *ABox, TColor AColor)
{
    const TColor Color = ColorToRGB(AColor);
    for (int I = 0; I < ABox->count(); ++I)
        if (ABox->itemData(I).toInt() == Color && Color != CustomColorData) {
            ABox->setCurrentIndex(I);
            return;
        }
    // A colour of its own: an entry just before "Custom...", named by its value.
    const QString Name = QString("$%1").arg(uint(Color) & 0xFFFFFF, 6, 16, QChar('0')).toUpper();
    const int At = ABox->count() - 1;
    ABox->insertItem(At, ColorSwatch(Color), Name, Color);
    ABox->setCurrentIndex(At);
}

TColor TSettingsForm::SelectedColor(const QComboBox *ABox)
{
    const QVariant Data = ABox->currentData();
    return Data.isValid() && Data.toInt() != CustomColorData ? Data.toInt() : clBlack;
}

void TSettingsForm::BuildClassPage()
{
    tsClass = NewPage(pgcSettings, QStringLiteral("Classification"), QStringLiteral("tsClass"), pnlClass);
    TPageRows Rows(pnlClass);
    Rows.Section(QStringLiteral("Classification banner"));
    chkBanner = new QCheckBox(QStringLiteral("Show a classification banner"), pnlClass);
    Rows.Whole(chkBanner);
    edtBanner = new QLineEdit(pnlClass);
    edtBanner->setMinimumWidth(320);
    Rows.Row(QStringLiteral("Text"), edtBanner);
    cbBannerBack = new QComboBox(pnlClass);
    cbBannerFore = new QComboBox(pnlClass);
    for (QComboBox *Box : {cbBannerBack, cbBannerFore}) {
        FillColorBox(Box);
        Box->setMinimumWidth(180);
        // "Custom..." asks for the colour; cancelling keeps the previous one.
        connect(Box, &QComboBox::activated, this, [this, Box](int AIndex) {
            if (Box->itemData(AIndex).toInt() != CustomColorData)
                return;
            const QColor Chosen = QColorDialog::getColor(Qt::white, this);
            const QSignalBlocker Block(Box);
            SelectColor(Box, Chosen.isValid() ? RgbColor(Chosen.red(), Chosen.green(), Chosen.blue())
                                              : Box->property("LastColor").toInt());
            UpdateBannerPreview();
        });
        connect(Box, &QComboBox::currentIndexChanged, this, [this, Box] {
            if (Box->currentData().toInt() != CustomColorData)
                Box->setProperty("LastColor", SelectedColor(Box));
            UpdateBannerPreview();
        });
    }
    Rows.Row(QStringLiteral("Background colour"), cbBannerBack);
    Rows.Row(QStringLiteral("Text colour"), cbBannerFore);
    cbBannerPos = new QComboBox(pnlClass);
    cbBannerPos->addItems({QStringLiteral("Top"), QStringLiteral("Bottom"), QStringLiteral("Top and bottom")});
    Rows.Row(QStringLiteral("Position"), cbBannerPos);
    pnlBannerPreview = new QLabel(pnlClass);
    pnlBannerPreview->setObjectName(QStringLiteral("pnlBannerPreview"));
    pnlBannerPreview->setAlignment(Qt::AlignCenter);
    pnlBannerPreview->setAutoFillBackground(true);
    pnlBannerPreview->setTextFormat(Qt::PlainText);
    pnlBannerPreview->setFixedHeight(22);
    pnlBannerPreview->setMinimumWidth(560);
    QFont Bold = pnlBannerPreview->font();
    Bold.setBold(true);
    pnlBannerPreview->setFont(Bold);
    ClearStyleElements(pnlBannerPreview);
    Rows.Whole(pnlBannerPreview);
    lblBannerLock = NewLabel(pnlClass, QStringLiteral("Set by your administrator"), 2);
    Rows.Whole(lblBannerLock);
    Rows.Note(QStringLiteral(
        "Fill in your organisation's own official marking. It is shown across the main window, also over the map and the "
        "lock screen."));
    Rows.Section(QStringLiteral("Alarm and FLASH messages"));
    chkAlarmSend = new QCheckBox(QStringLiteral("Allow sending Alarm and FLASH messages"), pnlClass);
    Rows.Whole(chkAlarmSend);
    Rows.Finish();
    connect(chkBanner, &QCheckBox::toggled, this, [this] { UpdateBannerPreview(); });
    connect(edtBanner, &QLineEdit::textChanged, this, [this] { UpdateBannerPreview(); });
    LoadBannerPage();
}

void TSettingsForm::LoadBannerPage()
{
    const TBannerSettings S = LoadBannerSettings();
    FBannerLocked = S.Locked;
    chkBanner->setChecked(S.Enabled);
    edtBanner->setText(S.Text);
    SelectColor(cbBannerBack, S.Back);
    SelectColor(cbBannerFore, S.Fore);
    cbBannerPos->setCurrentIndex(qBound(0, S.Position, 2));
    lblBannerLock->setVisible(FBannerLocked);
    for (QWidget *Control : std::initializer_list<QWidget *>{chkBanner, edtBanner, cbBannerBack, cbBannerFore, cbBannerPos})
        Control->setEnabled(!FBannerLocked);
    chkAlarmSend->setChecked(ReadAlarmSendAllowed());
    UpdateBannerPreview();
}

void TSettingsForm::UpdateBannerPreview()
{
    if (!pnlBannerPreview)
        return;
    QPalette Pal = pnlBannerPreview->palette();
    Pal.setColor(QPalette::Window, ToQColor(SelectedColor(cbBannerBack)));
    Pal.setColor(QPalette::WindowText, ToQColor(SelectedColor(cbBannerFore)));
    pnlBannerPreview->setPalette(Pal);
    pnlBannerPreview->setText(edtBanner->text());
    pnlBannerPreview->setVisible(chkBanner->isChecked());
}

void TSettingsForm::SaveExtraChoices()
{
    WriteAlarmSendAllowed(chkAlarmSend->isChecked());
    if (FBannerLocked)
        return;  // a policy fixes the banner: nothing of it is the operator's to save
    TBannerSettings S;
    S.Enabled = chkBanner->isChecked();
    S.Text = edtBanner->text().trimmed();
    S.Back = SelectedColor(cbBannerBack);
    S.Fore = SelectedColor(cbBannerFore);
    S.Position = qMax(0, cbBannerPos->currentIndex());
    S.Locked = false;
    SaveBannerSettings(S);
}

// ---------------------------------------------------------------------------------------------
// Palette, embedding and the page menu

void TSettingsForm::ApplyPagePalette()
{
    const TColor Back = DialogBackColor(), Text = DialogTextColor();
    QList<QWidget *> Panels{this, pnlButtons};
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
    setMinimumSize(0, 0);
    setWindowFlags(Qt::Widget);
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
        FPageMinW = UiScale(700, PPI);
        FPageMinH = UiScale(474, PPI);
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
        // The page control keeps its designed size as its smallest; the scroll area grows it
        // beyond that with the window.
        pgcSettings->setMinimumSize(FPageMinW, FPageMinH);
        sbPages->setWidget(pgcSettings);
        BuildPageMenu();
        Middle->addWidget(lbPages);
        Middle->addWidget(sbPages, 1);
        Middle->addWidget(pnlPageHelp);
        Outer->insertLayout(0, Middle, 1);
    }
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
    show();
    UpdateHelpPanel();
    MarkClean();
}

void TSettingsForm::BuildPageMenu()
{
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
        ApplyPagePalette();
    }
    pgcSettings->tabBar()->hide();
    {
        const QSignalBlocker Block(lbPages);
        lbPages->clear();
        for (int I = 0; I < pgcSettings->count(); ++I)
            lbPages->addItem(pgcSettings->tabText(I));
    }
    ShowPage(FStartOnQuarn ? tsQuarn : tsGeneral);
}

void TSettingsForm::ShowPage(QWidget *APage)
{
    const int Index = pgcSettings->indexOf(APage);
    if (Index < 0)
        return;
    pgcSettings->setCurrentIndex(Index);
    if (lbPages) {
        if (lbPages->currentRow() != Index) {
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
    const std::pair<QWidget *, const char *> Texts[] = {
        {tsGeneral, "How files are sent and received, where received files are saved, the size of the text in the chat, "
                    "Windows notifications, and how messages a station missed while offline are offered to it again."},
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
        {tsGps, "The GPS receiver on a COM port. Connect and Disconnect act at once; whether it connects when Kelvor starts "
                "is kept when you apply."},
        {tsMaps, "The map file the Map tab shows (MBTiles, GeoTIFF or GeoPackage, also in UTM or RD New), and a GeoPackage "
                 "with layers drawn over it. An open map changes when you apply."},
        {tsGdpr, "How long messages, received files, log entries and tasks are kept before they are removed (0 = keep), and "
                 "how the message database is protected."},
        {tsSecurity, "The networks this station is in: one passphrase per network. Only stations with the same passphrase "
                     "see each other. Changing a passphrase sets the networks up again when you apply."},
        {tsClass, "The classification banner across the main window (also over the map and the lock screen), and whether "
                  "this station may send Alarm and FLASH messages. An administrator's policy can fix the banner."},
        {tsLock, "The lock screen: how it unlocks (a PIN, the Windows password or Windows Hello), after how many idle "
                 "minutes it locks, and whether it locks when Kelvor is minimised. A PIN must be typed the same twice."},
        {tsSpelling, "Underlines spelling mistakes in the message box, in Dutch and English together. Needs both Windows "
                     "dictionaries."},
        {tsQuarn, "How this computer answers when another station asks to watch your screen or to take control: always "
                  "refuse, ask each time, or always allow. Set for each Windows user."},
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
    QWidget *Focus = QApplication::focusWidget();
    if (Focus && isAncestorOf(Focus))
        return;
    lbPages->setFocus();
}

// ---------------------------------------------------------------------------------------------
// Showing and reading the settings

void TSettingsForm::ShowSettings(const TAppSettings &ASettings)
{
    const TAppSettings &S = ASettings;
    const std::pair<QSpinBox *, int> Numbers[] = {
        {edtChunk, S.ChunkKB}, {edtStream, S.StreamThresholdMB}, {edtProgress, S.ProgressThresholdMB},
        {edtFont, S.MessageFontSize}, {edtResend, S.ResendMaxAgeMin}, {edtAutoResend, S.AutoResendOfflineMin},
        {edtInterval, S.BroadcastIntervalSec}, {edtLate, S.LateThresholdSec}, {edtShareMax, S.ShareMaxMB},
        {edtSeed, S.ShareSeedHours}, {edtRetMsg, S.RetainMsgDays}, {edtRetFiles, S.RetainFilesDays},
        {edtRetLog, S.RetainLogDays}, {edtRetTasks, S.RetainTasksDays}, {edtLockIdle, S.LockIdleMin},
    };
    for (const auto &[Box, Value] : Numbers)
        Box->setValue(Value);
    chkSkip->setChecked(S.SkipCompressedTypes);
    chkNotify->setChecked(S.ShowNotifications);
    chkZoneCheck->setChecked(S.ZoneCheck);
    chkKeepPinned->setChecked(S.KeepPinned);
    chkLockMin->setChecked(S.LockOnMinimize);
    edtDownload->setText(S.DownloadDir);

    SelectLinkKind(S.LinkKind);
    ShowLinkSpeed(S.LinkKBs, S.LinkInMB);
    edtUsePct->setValue(S.LinkUsePercent);

    SelectZoneInBox(S.ZoneKey);

    for (int I = 0; I < NetSlotCount; ++I) {
        FNetNameEdits[I]->setText(S.NetName[I]);
        FNetPassEdits[I]->setText(S.NetPass[I]);
    }
    FNetPassUnreadable = S.NetPassUnreadable;
    NetPassChange();

    cbLockMode->setCurrentIndex(qBound(0, S.LockMode, 3));
    FLockPinHash = S.LockPinHash;
    FLockPinUnreadable = S.LockPinUnreadable;
    edtLockPin->clear();
    edtLockPin2->clear();
    LockChange();

    FSpellWanted = S.SpellCheck;
    UpdateSpellState();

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
        S.NetPass[I] = FNetPassEdits[I]->text().trimmed();
        S.NetName[I] = FNetNameEdits[I]->text().trimmed();
    }
    S.NetPassUnreadable = FNetPassUnreadable;
    S.LockMode = qMax(0, cbLockMode->currentIndex());
    S.LockIdleMin = edtLockIdle->value();
    S.LockOnMinimize = chkLockMin->isChecked();
    S.LateThresholdSec = edtLate->value();
    const QString Pin = edtLockPin->text();
    if (!Pin.isEmpty() && Pin == edtLockPin2->text()) {
        S.LockPinHash = HashLockPin(Pin);
        S.LockPinUnreadable = false;
    } else {
        S.LockPinHash = FLockPinHash;
        S.LockPinUnreadable = FLockPinUnreadable;
    }
    S.SpellCheck = chkSpell->isEnabled() ? chkSpell->isChecked() : FSpellWanted;
    S.QuarnView = qMax(0, FQuarnViewButtons->checkedId());
    S.QuarnControl = qMax(0, FQuarnControlButtons->checkedId());
    S.ShowNotifications = chkNotify->isChecked();
    return S;
}

void TSettingsForm::LoadFrom(const TAppSettings &ASettings)
{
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
    ChunkChange();
    LinkChange();
    IntervalChange();
    UpdateZoneState();
}

bool TSettingsForm::CheckBeforeApply()
{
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
    const std::pair<QSpinBox *, int> Numbers[] = {
        {edtChunk, 1024}, {edtStream, 16}, {edtProgress, 2}, {edtFont, 10}, {edtResend, 120}, {edtAutoResend, 5},
        {edtInterval, 4}, {edtLate, 5}, {edtShareMax, 64}, {edtSeed, 4}, {edtRetMsg, 0}, {edtRetFiles, 0},
        {edtRetLog, 0}, {edtRetTasks, 0},
    };
    for (const auto &[Box, Value] : Numbers)
        Box->setValue(Value);
    chkSkip->setChecked(true);
    chkNotify->setChecked(true);
    SelectLinkKind(0);
    ShowLinkSpeed(300, false);
    edtUsePct->setValue(80);
    chkZoneCheck->setChecked(true);
    SelectZoneInBox(QStringLiteral("UTC"));
    chkKeepPinned->setChecked(true);
    if (chkSpell->isEnabled())
        chkSpell->setChecked(true);
    RefreshTexts();
}

// ---------------------------------------------------------------------------------------------
// Texts of the pages

void TSettingsForm::ChunkChange()
{
    const int Chunk = BoxNumber(edtChunk, 1024);
    if (Chunk <= 128)
        lblChunkNote->setText(QStringLiteral("Small chunks: a cancelled transfer stops almost at once and memory use is tiny, "
                                             "but there is more per-chunk overhead on a fast link."));
    else if (Chunk < 4096)
        lblChunkNote->setText(QStringLiteral("Affects only what this station sends. Larger means less overhead; smaller "
                                             "means less memory and a faster response to Cancel."));
    else
        lblChunkNote->setText(QStringLiteral("Large chunks: least overhead, but each station holds this much in memory "
                                             "while sending, and cancelling waits for the chunk in flight."));
}

void TSettingsForm::IntervalChange()
{
    const int Interval = qBound(2, BoxNumber(edtInterval, 4), 600);
    const double Rate = (FStationCount + 1) * 500.0 / Interval / 1024.0;
    lblIntervalCost->setText(QString("With %1 address(es) on the station list this is about %2 of announcements, all the "
                                     "time. A new station is noticed within about %3 seconds.")
                                 .arg(FStationCount)
                                 .arg(QLocale().toString(Rate, 'f', 1) + " KB/s")
                                 .arg(Interval * 2));
}

void TSettingsForm::SetStationCount(int ACount)
{
    FStationCount = qMax(0, ACount);
    IntervalChange();
}

void TSettingsForm::SetDatabaseState(const QString &AState)
{
    if (AState.startsWith(QLatin1String("AES-256")) && AState.contains(QLatin1String("TPM")))
        lblDbState->setText(QStringLiteral(
            "The message database is encrypted (AES-256). Its key is sealed by this computer's TPM chip and locked to this "
            "Windows account (DPAPI): a copied database, the disk in another computer, or another account cannot read it."));
    else if (AState.startsWith(QLatin1String("AES-256")))
        lblDbState->setText(QStringLiteral(
            "The message database is encrypted (AES-256). Its key is locked to this Windows account with DPAPI, so a copied "
            "database file, or the disk in another computer, cannot be read. (This computer has no usable TPM chip.)"));
    else
        lblDbState->setText("The message database is NOT encrypted: " + AState + ". See the log for why.");
}

void TSettingsForm::SelectZoneInBox(const QString &AKey)
{
    const int Zone = FZones.SelectZone(AKey);  // an unknown key becomes a last entry
    const QSignalBlocker Block(cbZone);
    if (cbZone->count() != FZones.Items().size()) {
        cbZone->clear();
        cbZone->addItems(FZones.Items());
    }
    cbZone->setCurrentIndex(Zone);
    UpdateZoneState();
}

void TSettingsForm::UpdateZoneState()
{
    lblZoneNow->setText(FZones.ZoneStateText(chkZoneCheck->isChecked()));
}

void TSettingsForm::NetPassChange()
{
    for (QLineEdit *Edit : FNetPassEdits)
        Edit->setEchoMode(chkNetPassShow->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
    QString Message;
    int Count = 0;
    for (int J = 0; J < NetSlotCount; ++J) {
        const QString Pass = FNetPassEdits[J]->text().trimmed();
        if (Pass.isEmpty())
            continue;
        ++Count;
        if (Message.isEmpty() && Pass.size() < 12)
            Message = QString("The passphrase of network %1 is too short to be safe: use at least 12 characters, a few "
                              "words is easiest.")
                          .arg(J + 1);
        for (int K = 0; K < J && Message.isEmpty(); ++K)
            if (FNetPassEdits[K]->text().trimmed() == Pass)
                Message = QString("Networks %1 and %2 have the same passphrase - they are one network.").arg(K + 1).arg(J + 1);
    }
    if (Message.isEmpty()) {
        if (Count == 0)
            Message = QStringLiteral("No passphrase: announcements go out unencrypted, and any station running Kelvor can join.");
        else if (Count == 1)
            Message = QStringLiteral("Announcements are encrypted; only stations with this passphrase can join.");
        else
            Message = QString("This station is in %1 networks. Each sees this station, but not the members of the others.")
                          .arg(Count);
    }
    lblNetPassState->setText(Message);
}

void TSettingsForm::LockChange()
{
    const int Mode = qMax(0, cbLockMode->currentIndex());
    edtLockPin->setEnabled(Mode == lmPin);
    edtLockPin2->setEnabled(Mode == lmPin);
    edtLockIdle->setEnabled(Mode != lmOff);
    chkLockMin->setEnabled(Mode != lmOff);
    const QString Pin = edtLockPin->text();
    QString State;
    switch (Mode) {
    case lmOff:
        State = QStringLiteral("The lock screen is off.");
        break;
    case lmPin:
        if (!Pin.isEmpty() && Pin != edtLockPin2->text())
            State = QStringLiteral("The two entries are not the same yet.");
        else if (!Pin.isEmpty() && Pin.size() < 4)
            State = QString("Use at least %1 characters.").arg(4);
        else if (!Pin.isEmpty())
            State = QStringLiteral("The new PIN is used after Apply.");
        else if (!FLockPinHash.isEmpty())
            State = QStringLiteral("A PIN is set. Enter a new one only to change it.");
        else
            State = QStringLiteral("Choose a PIN or password.");
        break;
    case lmWindows: {
        QString User = qEnvironmentVariable("USERNAME");
        if (User.isEmpty())
            User = qEnvironmentVariable("USER");
        State = "Unlocks with the password of the Windows account " + User + ".";
        break;
    }
    default:
        State = QStringLiteral("Unlocks with Windows Hello, or with the Windows password where Hello is not set up.");
    }
    lblLockState->setText(State);
}

bool TSettingsForm::PinUsable() const
{
    if (qMax(0, cbLockMode->currentIndex()) != lmPin)
        return true;
    const QString Pin = edtLockPin->text();
    if (Pin.isEmpty())
        return !FLockPinHash.isEmpty();
    return Pin == edtLockPin2->text() && Pin.size() >= 4;
}

void TSettingsForm::UpdateSpellState()
{
    // No spell checker is part of this version yet: the box stays off and the wish is kept.
    const bool Available = false;
    chkSpell->setEnabled(Available);
    {
        const QSignalBlocker Block(chkSpell);
        chkSpell->setChecked(Available && FSpellWanted);
    }
    lblSpellState->setText(QStringLiteral(
        "Not available: spell checking is not part of this version yet. Your choice is kept and used once it is."));
}

// ---------------------------------------------------------------------------------------------
// GPS and maps

void TSettingsForm::SetGps(TGpsService *AGps)
{
    FGps = AGps;
    UpdateGpsControls();
}

void TSettingsForm::UpdateGpsControls()
{
    // Without a GPS service only the stored choices can be edited.
    btnGpsRefresh->setEnabled(false);
    btnGpsConnect->setEnabled(false);
    btnGpsConnect->setText(QStringLiteral("Connect"));
    lblGpsStatus->setText(QStringLiteral("Not available."));
    QPalette Pal = lblGpsStatus->palette();
    Pal.setColor(QPalette::WindowText, ToQColor(DialogMutedColor()));
    lblGpsStatus->setPalette(Pal);
}

void TSettingsForm::LoadGpsChoices()
{
    TRegKey Key;
    QString Why, Port;
    int Baud = 4800;
    bool Auto = true;
    if (Key.OpenUser(KelvorKey, false, Why)) {
        Key.ReadString(QStringLiteral("GpsPort"), Port);
        Key.ReadInteger(QStringLiteral("GpsBaud"), Baud);
        if (!Key.ReadBool(QStringLiteral("GpsAutoConnect"), Auto))
            Auto = Port.isEmpty();  // a receiver not set up yet connects once it is
    }
    cbGpsPort->setEditText(Port);
    if (Baud <= 0)
        Baud = 4800;
    int At = cbGpsBaud->findText(QString::number(Baud));
    if (At < 0) {
        cbGpsBaud->addItem(QString::number(Baud));
        At = cbGpsBaud->count() - 1;
    }
    cbGpsBaud->setCurrentIndex(At);
    chkGpsAuto->setChecked(Auto);
}

void TSettingsForm::SaveGpsChoices()
{
    TRegKey Key;
    QString Why;
    if (!Key.OpenUser(KelvorKey, true, Why))
        return;
    bool Ok = false;
    int Baud = cbGpsBaud->currentText().trimmed().toInt(&Ok);
    if (!Ok || Baud == 0)
        Baud = 4800;
    const QString Port = cbGpsPort->currentText().trimmed();
    if (!Port.isEmpty()) {
        Key.WriteString(QStringLiteral("GpsPort"), Port);
        Key.WriteInteger(QStringLiteral("GpsBaud"), Baud);
    }
    Key.WriteBool(QStringLiteral("GpsAutoConnect"), chkGpsAuto->isChecked());
    Key.Flush(Why);
}

void TSettingsForm::LoadMapChoices()
{
    edtMapFile->clear();
    edtOverlayFile->clear();
    TRegKey Key;
    QString Why, Text;
    if (!Key.OpenUser(KelvorKey, false, Why))
        return;
    if (Key.ReadString(QStringLiteral("MapFile"), Text))
        edtMapFile->setText(Text);
    if (Key.ReadString(QStringLiteral("MapOverlayFile"), Text))
        edtOverlayFile->setText(Text);
}

void TSettingsForm::SaveMapChoices()
{
    TRegKey Key;
    QString Why;
    if (!Key.OpenUser(KelvorKey, true, Why))
        return;
    Key.WriteString(QStringLiteral("MapFile"), edtMapFile->text().trimmed());
    Key.WriteString(QStringLiteral("MapOverlayFile"), edtOverlayFile->text().trimmed());
    Key.Flush(Why);
}

// ---------------------------------------------------------------------------------------------
// Dirty tracking

QString TSettingsForm::TakeSnapshot() const
{
    QString Snap;
    int Index = 0;
    for (QObject *Child : findChildren<QObject *>()) {
        if (lbPages && (Child == lbPages || lbPages->isAncestorOf(qobject_cast<QWidget *>(Child))))
            continue;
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
        // Counted among the tracked controls only, so frame widgets added later shift nothing.
        Snap += QString::number(++Index) + "=" + Value + "\n";
    }
    return Snap;
}

void TSettingsForm::MarkClean()
{
    FCleanSnap = TakeSnapshot();
}

bool TSettingsForm::IsDirty() const
{
    return TakeSnapshot() != FCleanSnap;
}

// ---------------------------------------------------------------------------------------------
// Network page

void TSettingsForm::SelectLinkKind(int AKind)
{
    const bool Old = FNoPreset;
    FNoPreset = true;
    QRadioButton *const Buttons[] = {rbFast, rbRadio, rbCell, rbSat};
    Buttons[AKind >= 0 && AKind <= 3 ? AKind : 0]->setChecked(true);
    FNoPreset = Old;
}

int TSettingsForm::CurrentLinkKind() const
{
    if (rbRadio->isChecked())
        return 1;
    if (rbCell->isChecked())
        return 2;
    if (rbSat->isChecked())
        return 3;
    return 0;
}

void TSettingsForm::ShowLinkSpeed(int AKBs, bool AInMB)
{
    FUnitIsMB = AInMB;
    {
        const QSignalBlocker BlockUnit(cbSpeedUnit);
        cbSpeedUnit->setCurrentIndex(AInMB ? 1 : 0);
        const QSignalBlocker BlockSpeed(edtLinkSpeed);
        edtLinkSpeed->setRange(1, AInMB ? 1024 : 1048576);
        edtLinkSpeed->setValue(AInMB ? qMax(1, (AKBs + 512) / 1024) : AKBs);
    }
    LinkChange();
}

int TSettingsForm::LinkKBsFromBox() const
{
    const int N = BoxNumber(edtLinkSpeed, edtLinkSpeed->value());
    return FUnitIsMB ? qBound(1, N, 1024) * 1024 : qBound(1, N, 1048576);
}

void TSettingsForm::ApplyLinkPreset(int AKind)
{
    struct TPreset
    {
        int KBs;
        bool InMB;
    };
    const TPreset Presets[] = {{0, false}, {300, false}, {3072, true}, {50, false}};
    if (AKind < 1 || AKind > 3)
        return;
    ShowLinkSpeed(Presets[AKind].KBs, Presets[AKind].InMB);
    edtUsePct->setValue(50);
    LinkChange();
}

void TSettingsForm::LinkLabelClick(int AKind)
{
    SelectLinkKind(AKind);
    if (AKind == 0) {
        LinkChange();
    } else {
        ApplyLinkPreset(AKind);
    }
    OfferShareLimit(AKind);
}

void TSettingsForm::LinkChange()
{
    if (!lblLimitResult || !edtUsePct)
        return;
    const bool Fast = CurrentLinkKind() == 0;
    for (QWidget *Control : std::initializer_list<QWidget *>{edtLinkSpeed, edtUsePct, cbSpeedUnit})
        Control->setEnabled(!Fast);
    if (Fast) {
        lblLimitResult->setText(QStringLiteral("No limit: Kelvor sends as fast as the network allows."));
        return;
    }
    const int Link = LinkKBsFromBox();
    const int Share = qBound(5, BoxNumber(edtUsePct, 80), 100);
    const int Cap = qMax(1, int(qint64(Link) * Share / 100));
    lblLimitResult->setText("Kelvor will send at most " + FormatSpeedKBs(Cap) + " (" + FormatBitRate(Cap) + "), leaving " +
                            FormatSpeedKBs(Link - Cap) + " for everything else on the link.");
}

void TSettingsForm::OfferShareLimit(int AKind)
{
    const bool Slow = AKind == 1 || AKind == 3;
    const int Target = Slow ? 16 : 64;
    const int Current = edtShareMax->value();
    const bool Ask = Slow ? Current > 16 : Current == 16;
    const int Rate = qMax(1, int(qint64(LinkKBsFromBox()) * qBound(5, edtUsePct->value(), 100) / 100));
    const auto Takes = [Rate](int AMB) { return FormatDuration(qint64(AMB) * 1048576, qint64(Rate) * 1024); };
    if (Ask) {
        const QString Durations = QString("At the %1 Kelvor may use, %2 MB takes %3; %4 MB takes %5.")
                                      .arg(FormatSpeedKBs(Rate))
                                      .arg(Target)
                                      .arg(Takes(Target))
                                      .arg(Current)
                                      .arg(Takes(Current));
        QString Text;
        if (AKind == 3)
            Text = BganNote + "\r\n\r\n" +
                   QString("Lower the size from which Kelvor asks before sending a file in a chat to %1 MB?").arg(Target) +
                   "\r\n\r\n" + Durations + " You can set your own value on the Files tab.";
        else if (!Slow)
            Text = QString("On %1 larger files are no problem.\r\n\r\nRaise the largest file back to %2 MB? You can set your "
                           "own value on the Files tab.")
                       .arg(LinkKindName(AKind))
                       .arg(Target);
        else
            Text = QString("Over %1 a large file holds up the link for a long time - for every station that fetches it."
                           "\r\n\r\nLower the largest file to %2 MB?\r\n\r\n")
                       .arg(LinkKindName(AKind))
                       .arg(Target) +
                   Durations +
                   "\r\n\r\nThis is the limit for files shared on the network, and Kelvor asks before a larger file is sent "
                   "in a chat. You can set your own value on the Files tab.";
        if (AskYesNo(Text, amkQuestion))
            edtShareMax->setValue(Target);
    } else if (AKind == 3) {
        ShowInfo(BganNote);
    }
}

QList<TPeerInfo> TSettingsForm::SpeedTestCandidates(const QList<TPeerInfo> &APeers)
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

bool TSettingsForm::SpeedTestRunning() const
{
    return FTestThread && !FTestThread->isFinished();
}

void TSettingsForm::SetSpeedTestBusy(bool ABusy)
{
    btnSpeedTest->setEnabled(!ABusy);
    btnOK->setEnabled(!ABusy);
    btnCancel->setEnabled(!ABusy);
}

void TSettingsForm::SpeedTestClick()
{
    if (!FEngine)
        return;
    if (FTestThread) {
        if (!FTestThread->isFinished())
            return;
        FTestThread->wait();
        delete FTestThread;
        FTestThread = nullptr;
    }
    QList<TPeerInfo> Peers;
    FEngine->GetPeers(Peers);
    const QList<TPeerInfo> Candidates = SpeedTestCandidates(Peers);
    if (Candidates.isEmpty()) {
        lblSpeedTest->setText(QStringLiteral("No other station is online - nothing to measure against."));
        return;
    }
    SetSpeedTestBusy(true);
    lblSpeedTest->setText(QString("Measuring... (about %1 seconds)").arg(Candidates.size() * 5));
    TChatEngine *Engine = FEngine;
    // The thread has its own copy of the list and hands its result back queued to this window,
    // which drops it when the window goes first (the destructor waits for the thread).
    FTestThread = QThread::create([this, Engine, Candidates] {
        QString LastWhy, BestName;
        int BestKBs = 0;
        for (const TPeerInfo &Peer : Candidates) {
            int KBs = 0;
            QString Why;
            if (!Engine->MeasureSpeedTo(Peer.Guid, KBs, Why)) {
                LastWhy = Peer.Name + ": " + Why;
            } else if (KBs > BestKBs) {
                BestKBs = KBs;
                BestName = Peer.Name;
            }
        }
        QMetaObject::invokeMethod(
            this, [this, BestKBs, BestName, LastWhy] { SpeedTestDone(BestKBs > 0, BestKBs, BestName, LastWhy); },
            Qt::QueuedConnection);
    });
    FTestThread->start();
}

void TSettingsForm::SpeedTestDone(bool AOk, int AKBs, const QString &AName, const QString &AWhy)
{
    SetSpeedTestBusy(false);
    if (!AOk) {
        lblSpeedTest->setText("Could not measure - " + AWhy);
        return;
    }
    ShowLinkSpeed(AKBs, AKBs > 10239);
    edtUsePct->setValue(40);
    const int OldKind = CurrentLinkKind();
    if (AKBs < 5120) {
        if (OldKind == 0)
            SelectLinkKind(1);
        lblSpeedTest->setText(QString("Measured %1 to %2: a slow link; Kelvor may use %3%.")
                                  .arg(FormatSpeedKBs(AKBs), AName)
                                  .arg(40));
    } else {
        SelectLinkKind(0);
        lblSpeedTest->setText(
            QString("Measured %1 to %2: a fast network, no limit needed.").arg(FormatSpeedKBs(AKBs), AName));
    }
    LinkChange();
    if (CurrentLinkKind() != OldKind)
        OfferShareLimit(CurrentLinkKind());
}
