// TSettingsForm: the GPS / Maps, Maps and GDPR pages, the stored GPS and map choices and the
// database protection text.

#include "app/USettingsForm.h"
#include "app/USettingsFormPages.h"

#include "app/UModernUIDraw.h"
#include "app/UMsgDlg.h"
#include "app/USettingsStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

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
        Rows.Row(QStringLiteral("Serial port"), cbGpsPort, QString(), btnGpsRefresh);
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

void TSettingsForm::SetDatabaseState(const QString &AState)
{
    // "no TPM chip available" names the chip too: only a key the chip sealed counts as sealed.
    const bool Sealed = AState.contains(QLatin1String("TPM")) && !AState.contains(QLatin1String("no TPM"));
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
