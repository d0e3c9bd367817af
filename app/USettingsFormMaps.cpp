// TSettingsForm: the GPS / Maps, Maps and GDPR pages, the stored GPS and map choices and the
// database protection text.

#include "app/USettingsForm.h"
#include "app/USettingsFormPages.h"

#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "platform/USettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "map/UGpsSerial.h"
#include "map/UGpsService.h"
#include "map/UDefaultMap.h"

// ---- GPS page with the GPS service: the port and speed lists, the connect button acting at
// once, and the status refreshed twice a second.
namespace {

// The port list from the serial ports; the preferred port (else the current text) stays chosen.
void FillGpsPorts(QComboBox *ABox, const QString &APreferred)
{
    // The current text is read before clear(), because clearing an editable box also empties its
    // text. With an empty APreferred, what the user typed or picked therefore survives a refresh.
    const QString Preferred = APreferred.isEmpty() ? ABox->currentText().trimmed() : APreferred;
    ABox->clear();
    ABox->addItems(ListComPorts());
    // A preferred port that is not among the ports found, for instance because the receiver is
    // unplugged, is appended so that it can still be shown and kept.
    if (!Preferred.isEmpty() && ABox->findText(Preferred) < 0)
        ABox->addItem(Preferred);
    if (!Preferred.isEmpty())
        ABox->setCurrentIndex(ABox->findText(Preferred));
    // With no preference the first port found is merely displayed. That is not a choice by the
    // user, which is why the form tracks choices separately in FGpsPortChosen.
    if (ABox->currentIndex() < 0 && ABox->count() > 0)
        ABox->setCurrentIndex(0);
}

// Rebuilds the speed list and selects ABaud. A speed outside the six standard ones is appended:
// 14400 is not found, becomes item 6 and is selected. Zero counts as no speed and selects the
// first item, 4800.
void FillGpsBauds(QComboBox *ABox, quint32 ABaud)
{
    ABox->clear();
    for (const int Baud : {4800, 9600, 19200, 38400, 57600, 115200})
        ABox->addItem(QString::number(Baud));
    int At = ABox->findText(QString::number(ABaud));
    if (At < 0 && ABaud != 0) {
        ABox->addItem(QString::number(ABaud));
        At = ABox->count() - 1;
    }
    ABox->setCurrentIndex(At < 0 ? 0 : At);
}

// The box is editable, so its text can be anything. Text that is no unsigned number, and zero,
// give 4800: "9600 " is trimmed and gives 9600, while "abc" and "" both fall back.
quint32 SelectedBaud(const QComboBox *ABox)
{
    bool Ok = false;
    const uint Baud = ABox->currentText().trimmed().toUInt(&Ok);
    return Ok && Baud != 0 ? Baud : 4800;
}

}  // namespace

void TSettingsForm::GpsRefreshClick(TSettingsForm *AForm)
{
    // The empty preference makes FillGpsPorts keep the text now in the box. That text is added as
    // an item even if no such port exists, so the count below is zero only when no port was found
    // and the box was empty as well.
    AForm->FillGpsPortList(QString());
    if (AForm->cbGpsPort->count() == 0)
        ShowInfo(QStringLiteral("No serial ports were found.\n\nPlug the GPS receiver in first, and give the system a "
                                "moment to set it up if this is the first time on this machine - then press Refresh again."));
}

void TSettingsForm::GpsConnectClick(TSettingsForm *AForm)
{
    TGpsService *Gps = AForm->FGps;
    if (!Gps)
        return;
    // One button serves both directions, and the service's own state decides which one applies,
    // not the button's caption. Only the connect branch stores preferences.
    if (Gps->Connected()) {
        Gps->Disconnect();
    } else {
        const QString Port = AForm->cbGpsPort->currentText().trimmed();
        if (Port.isEmpty()) {
            ShowInfo(QStringLiteral("Choose a serial port first - press Refresh if the list is empty."));
            AForm->UpdateGpsControls();
            return;
        }
        // Must be read before Connect, which is handed the new port name. It tells a first setup
        // from a reconnect: only on a first setup is the start-up checkbox passed on at once,
        // otherwise a change to it waits for SaveGpsChoices.
        const bool HadPort = !Gps->PortName().isEmpty();
        AForm->FGpsPortChosen = true;  // connecting to it is a choice
        Gps->Connect(Port, SelectedBaud(AForm->cbGpsBaud));
        if (!HadPort)
            Gps->SetAutoConnect(AForm->chkGpsAuto->isChecked());
        Gps->SavePrefs();
    }
    // Brings the caption and the enabled state up to date now instead of at the next timer tick.
    AForm->UpdateGpsControls();
}
// ---- end GPS page with the GPS service

void TSettingsForm::BuildGpsAndMapPages()
{
    // NewPage sets Panel anew for each of the three pages. Each block has its own TPageRows,
    // because its constructor puts a fresh grid on the panel and starts counting rows at zero.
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
        Rows.Row(QStringLiteral("Serial port"), cbGpsPort, QString(), btnGpsRefresh);
        cbGpsBaud = new QComboBox(Panel);
        cbGpsBaud->setEditable(true);
        // The standard speeds are filled in here too, because LoadGpsChoices only selects from or
        // adds to this list when there is no GPS service. With a service, FillGpsBauds rebuilds
        // it.
        for (const int Baud : {4800, 9600, 19200, 38400, 57600, 115200})
            cbGpsBaud->addItem(QString::number(Baud));
        Rows.Row(QStringLiteral("Baud rate"), cbGpsBaud);
        chkGpsAuto = new TWrapCheckBox(QStringLiteral("Connect to the GPS when Kelvor starts"), Panel);
        Rows.Whole(chkGpsAuto);
        btnGpsConnect = new QPushButton(QStringLiteral("Connect"), Panel);
        lblGpsStatus = NewLabel(Panel, QStringLiteral("Not connected"));
        Rows.Row(QString(), btnGpsConnect, QString(), lblGpsStatus);
        Rows.Note(QStringLiteral("Connect and Disconnect act at once; whether it connects when Kelvor starts is kept when you apply."));
        // Picking the entry that is already shown changes no text, so activated is needed beside
        // editTextChanged to notice that the user confirmed the displayed port.
        connect(cbGpsPort, &QComboBox::activated, this, [this] { FGpsPortChosen = true; });
        // This signal also fires when code changes the text. FGpsPortFilling is set during such
        // changes, so that a port shown by the program is not mistaken for one the user chose.
        connect(cbGpsPort, &QComboBox::editTextChanged, this, [this] {
            if (!FGpsPortFilling)
                FGpsPortChosen = true;
        });
        connect(btnGpsRefresh, &QPushButton::clicked, this, [this] { GpsRefreshClick(this); });
        connect(btnGpsConnect, &QPushButton::clicked, this, [this] { GpsConnectClick(this); });
        Rows.HowThisWorks(QStringLiteral(
            "NMEA receivers on serial or USB-serial ports are supported; most send at 4800 baud."));
    }

    tsMaps = NewPage(pgcSettings, QStringLiteral("Maps"), QStringLiteral("tsMaps"), Panel);
    {
        TPageRows Rows(Panel);
        // Builds one section with a file box and its two buttons. AEdit is a reference to the
        // form's member pointer and is set here, so the member is valid once the call returns. The
        // Browse button is returned because each caller attaches its own file dialog.
        auto FileRow = [&](const QString &ASection, QLineEdit *&AEdit, const QString &AHint, const QString &AClear) {
            Rows.Section(ASection);
            AEdit = new QLineEdit(Panel);
            // Read-only, so a path enters only through the dialog or the stored choices, and the
            // second button is the way to empty the box. An empty box shows the hint and stands
            // for the default or for no overlay.
            AEdit->setReadOnly(true);
            AEdit->setPlaceholderText(AHint);
            // Wide enough for the whole hint plus 16 pixels, and never below 160. A hint measuring
            // 200 pixels gives a minimum of 216, one of 40 gives 160.
            AEdit->setMinimumWidth(std::max(160, AEdit->fontMetrics().horizontalAdvance(AHint) + 16));
            auto *Buttons = new QWidget(Panel);
            auto *Layout = new QHBoxLayout(Buttons);
            Layout->setContentsMargins(0, 0, 0, 0);
            auto *Browse = new QPushButton(QStringLiteral("Browse..."), Buttons);
            auto *Clear = new QPushButton(AClear, Buttons);
            Layout->addWidget(Browse);
            Layout->addWidget(Clear);
            Rows.Wide(QStringLiteral("File"), AEdit, Buttons);
            connect(Clear, &QPushButton::clicked, AEdit, &QLineEdit::clear);
            return Browse;
        };
        QPushButton *BrowseMap = FileRow(QStringLiteral("Map file"), edtMapFile,
                                         QStringLiteral("(default: kelvor.mbtiles, see below)"), QStringLiteral("Use default"));
        QPushButton *BrowseOverlay = FileRow(QStringLiteral("Overlay layers"), edtOverlayFile, QStringLiteral("(none)"),
                                             QStringLiteral("None"));
        Rows.HowThisWorks(QStringLiteral(
            "MBTiles, GeoTIFF and GeoPackage maps in Web Mercator, UTM (WGS84 or ETRS89), RD New or WGS84. Without a "
            "chosen file the map opens ") + DefaultMapPlaces() + QStringLiteral("."));
        // The dialog opens in the folder of the current map if there is one. Cancelling returns an
        // empty name, which must not overwrite the box, since empty means the default map.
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
            // Without an overlay yet, the map's folder is the starting point. Current is only used
            // for that folder and does not change either box.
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
        // The four retention boxes start at 0, so until other values are set the page shows that
        // nothing is deleted.
        edtRetMsg = NewSpin(Panel, 0, 3650, 0);
        Rows.Row(QStringLiteral("Delete chat messages older than"), edtRetMsg, QStringLiteral("days"));
        chkKeepPinned = new TWrapCheckBox(QStringLiteral("Keep pinned messages however old"), Panel);
        Rows.Whole(chkKeepPinned);
        edtRetFiles = NewSpin(Panel, 0, 3650, 0);
        Rows.Row(QStringLiteral("Delete received and downloaded files older than"), edtRetFiles, QStringLiteral("days"));
        edtRetLog = NewSpin(Panel, 0, 3650, 0);
        Rows.Row(QStringLiteral("Delete log entries older than"), edtRetLog, QStringLiteral("days"));
        edtRetTasks = NewSpin(Panel, 0, 3650, 0);
        Rows.Row(QStringLiteral("Delete tasks older than"), edtRetTasks, QStringLiteral("days"));
        Rows.Section(QStringLiteral("Protection"));
        // Left empty here and filled by SetDatabaseState, which therefore needs this page to be
        // built first.
        lblDbState = Rows.Note();
        Rows.HowThisWorks(QStringLiteral(
            "Old data is deleted at start, once a day and after these settings change, and the database is compacted "
            "afterwards. Other stations keep their own copies."));
    }
}

void TSettingsForm::SetDatabaseState(const QString &AState)
{
    // "no TPM chip available" names the chip too: only a key the chip sealed counts as sealed.
    const bool Sealed = AState.contains(QLatin1String("TPM")) && !AState.contains(QLatin1String("no TPM"));
    // The start of AState decides between encrypted and not, and Sealed then picks the wording. A
    // state such as "AES-256, no TPM chip available" contains both "TPM" and "no TPM", so Sealed
    // is false and the second text is shown. Any state that does not begin with AES-256 is
    // reported as not encrypted and quoted in the sentence.
    if (AState.startsWith(QLatin1String("AES-256")) && Sealed)
        lblDbState->setText(QStringLiteral(
            "The message database is encrypted (AES-256). Its key is sealed by this computer's TPM chip and locked to this "
            "user account: a copied database, the disk in another computer, or another account cannot read it."));
    else if (AState.startsWith(QLatin1String("AES-256")))
        lblDbState->setText(QStringLiteral(
            "The message database is encrypted (AES-256). Its key is locked to this user account on this computer, so a copied "
            "database file, or the disk in another computer, cannot be read. (This computer has no usable TPM chip.)"));
    else
        lblDbState->setText("The message database is NOT encrypted: " + AState + ". See the log for why.");
}

// ---------------------------------------------------------------------------------------------
// GPS and maps

void TSettingsForm::SetGps(TGpsService *AGps)
{
    // Null is allowed and means there is no service: the boxes keep their contents and
    // UpdateGpsControls disables the buttons. The form only keeps the pointer here and uses it on
    // every timer tick, so it must stay valid until SetGps replaces it.
    FGps = AGps;
    // The timer is looked up by its object name, so a second call, as LoadGpsChoices makes, reuses
    // it instead of adding another one that would refresh the page twice as often.
    auto *Timer = findChild<QTimer *>(QStringLiteral("FGpsTimer"));
    if (FGps) {
        // A port the service already has counts as chosen. Without one the list may still display
        // the first port found, and this flag keeps SaveGpsChoices from storing it.
        FGpsPortChosen = !FGps->PortName().isEmpty();
        FillGpsPortList(FGps->PortName());
        FillGpsBauds(cbGpsBaud, FGps->Baud());
        // Also ticked when no port is set up yet, so that a receiver connected for the first time
        // will connect at later starts unless the user unticks it.
        chkGpsAuto->setChecked(FGps->AutoConnect() || FGps->PortName().isEmpty());
        if (!Timer) {
            Timer = new QTimer(this);
            Timer->setObjectName(QStringLiteral("FGpsTimer"));
            Timer->setInterval(500);
            connect(Timer, &QTimer::timeout, this, [this] { UpdateGpsControls(); });
        }
        Timer->start();
    } else if (Timer) {
        Timer->stop();
    }
    UpdateGpsControls();
}

void TSettingsForm::FillGpsPortList(const QString &APreferred)
{
    // Marks the signals of the refill as not coming from the user. The flag is cleared at the end
    // and not restored, so calls must not be nested inside another filling.
    FGpsPortFilling = true;
    FillGpsPorts(cbGpsPort, APreferred);
    FGpsPortFilling = false;
}

void TSettingsForm::UpdateGpsControls()
{
    if (FGps) {
        const bool Connected = FGps->Connected();
        // Port and speed are locked while connected, because a change would not affect the open
        // connection. SaveGpsChoices likewise leaves them alone then.
        for (QWidget *W : std::initializer_list<QWidget *>{cbGpsPort, cbGpsBaud, btnGpsRefresh})
            W->setEnabled(!Connected);
        // Needed because the branch without a service disables this button, and a service may be
        // set later.
        btnGpsConnect->setEnabled(true);
        btnGpsConnect->setText(Connected ? QStringLiteral("Disconnect") : QStringLiteral("Connect"));
        // This runs twice a second, so the label is only touched when its text really changed.
        if (lblGpsStatus->text() != FGps->StatusText())
            lblGpsStatus->setText(FGps->StatusText());
        // GpsColorWindowText is a marker and not a colour to draw: it selects the dialog's own
        // text colour. Other values are converted as they are.
        QPalette Pal = lblGpsStatus->palette();
        Pal.setColor(QPalette::WindowText, FGps->StatusColor() == GpsColorWindowText ? ToQColor(DialogTextColor())
                                                                                      : ToQColor(TColor(FGps->StatusColor())));
        lblGpsStatus->setPalette(Pal);
        return;
    }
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
    if (FGps) {  // the service holds the choices in force
        SetGps(FGps);
        return;
    }
    TRegKey Key;
    // These defaults stay in force when the key cannot be opened: no port, 4800 baud and
    // connecting at start.
    QString Why, Port;
    int Baud = 4800;
    bool Auto = true;
    if (Key.OpenUser(KelvorKey, false, Why)) {
        Key.ReadString(QStringLiteral("GpsPort"), Port);
        Key.ReadInteger(QStringLiteral("GpsBaud"), Baud);
        // Only a missing or unreadable value is derived from the port. With a stored port and no
        // such value the box is unticked, with neither it is ticked.
        if (!Key.ReadBool(QStringLiteral("GpsAutoConnect"), Auto))
            Auto = Port.isEmpty();  // a receiver not set up yet connects once it is
    }
    FGpsPortFilling = true;
    // Only the edit text is set and the port list is left alone. The filling flag keeps this from
    // counting as a choice, and the next assignment to FGpsPortChosen then follows from whether a
    // port was stored.
    cbGpsPort->setEditText(Port);
    FGpsPortFilling = false;
    FGpsPortChosen = !Port.isEmpty();
    if (Baud <= 0)
        Baud = 4800;
    int At = cbGpsBaud->findText(QString::number(Baud));
    // A stored speed that is not in the list is appended, so that loading and saving again does
    // not change it.
    if (At < 0) {
        cbGpsBaud->addItem(QString::number(Baud));
        At = cbGpsBaud->count() - 1;
    }
    cbGpsBaud->setCurrentIndex(At);
    chkGpsAuto->setChecked(Auto);
}

void TSettingsForm::SaveGpsChoices()
{
    if (FGps) {
        // The start-up choice is passed on in every case, unlike port and speed, which depend on
        // the conditions below.
        FGps->SetAutoConnect(chkGpsAuto->isChecked());
        const QString Port = cbGpsPort->currentText().trimmed();
        // Three things must hold before the service gets a new port: it is not connected, the user
        // chose the port, and the text is not empty. Otherwise a port that is merely displayed
        // would become the stored one. The speed goes with the port and is not saved alone.
        if (!FGps->Connected() && FGpsPortChosen && !Port.isEmpty()) {
            FGps->SetPortName(Port);
            FGps->SetBaud(SelectedBaud(cbGpsBaud));
        }
        FGps->SavePrefs();
        return;
    }
    TRegKey Key;
    QString Why;
    if (!Key.OpenUser(KelvorKey, true, Why))
        return;
    bool Ok = false;
    int Baud = cbGpsBaud->currentText().trimmed().toInt(&Ok);
    // The same fallback as in SelectedBaud for zero or text that is no number.
    if (!Ok || Baud == 0)
        Baud = 4800;
    const QString Port = cbGpsPort->currentText().trimmed();
    // As with the service, an unchosen or empty port leaves the stored port and speed untouched.
    if (FGpsPortChosen && !Port.isEmpty()) {
        Key.WriteString(QStringLiteral("GpsPort"), Port);
        Key.WriteInteger(QStringLiteral("GpsBaud"), Baud);
    }
    Key.WriteBool(QStringLiteral("GpsAutoConnect"), chkGpsAuto->isChecked());
    Key.Flush(Why);
}

void TSettingsForm::LoadMapChoices()
{
    // Both boxes are emptied first, so a missing key or value shows as the default and not as what
    // the box held before.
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
    // Empty text is written too. That is how "Use default" and "None" replace an earlier path: the
    // next load reads an empty string and the box stays empty.
    Key.WriteString(QStringLiteral("MapFile"), edtMapFile->text().trimmed());
    Key.WriteString(QStringLiteral("MapOverlayFile"), edtOverlayFile->text().trimmed());
    Key.Flush(Why);
}
