/*
 * Builds the dialog for a finished download, and the rate and status texts of the swarm. The
 * constructor places everything in 96-ppi pixels, scales it, and only then cuts the two long texts
 * to fit and centres the window. The open buttons are enabled if the file is there at that moment,
 * and a click looks again before FPath goes to the desktop. Either open button ends the dialog
 * with mrOk, while Close rejects it.
 */
#include "share/UDownloadDoneDlg.h"

#include "ui/UModernUI.h"
#include "ui/UMsgDlg.h"
#include "platform/desktopopen.h"

#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

namespace {
// In 96-ppi pixels; the labels fill it as 16 + 428 + 16.
constexpr int DoneClientWidth = 460;
constexpr int DoneClientHeight = 206;
constexpr int DonePanelHeight = 49;

// A path that does not fit is cut in its middle, so both its start and its end stay readable.
void ElidePath(QLabel *ALabel, const QString &AText)
{
    // Measures with the label's present font and width, so both must be final by now. The tooltip
    // is set only when something was cut.
    ALabel->setText(QFontMetrics(ALabel->font()).elidedText(AText, Qt::ElideMiddle, ALabel->width()));
    if (ALabel->text() != AText)
        ALabel->setToolTip(AText);
}
}  // namespace

// 800 bytes a second is 0.78 and reads "1 KB/s"; 300 reads "0 KB/s".
QString FormatTransferRate(double ABytesPerSecond)
{
    // Below a kilobyte a second the rate still reads in whole kilobytes, never in bytes.
    return ABytesPerSecond >= 1024 ? RateText(ABytesPerSecond) : QString::asprintf("%.0f KB/s", ABytesPerSecond / 1024);
}

// ADownloads only decides whether the first part appears; the number shown there is ASources. One
// download from 3 sources at 800 bytes a second and 2 uploads at 900 give "Swarm down 1 KB/s from
// 3  |  up 1 KB/s to 2".
QString SwarmStatusText(int ADownloads, int ASources, int AUploads, double ADownRate, double AUpRate)
{
    QString Text;
    if (ADownloads > 0)
        Text = QString("Swarm down %1 from %2").arg(FormatTransferRate(ADownRate)).arg(ASources);
    if (AUploads > 0) {
        Text += Text.isEmpty() ? QStringLiteral("Swarm ") : QStringLiteral("  |  ");
        Text += QString("up %1 to %2").arg(FormatTransferRate(AUpRate)).arg(AUploads);
    }
    return Text;
}

TDownloadDoneForm::TDownloadDoneForm(QWidget *AOwner, const QString &AFileName, const QString &APath,
                                     const QString &AFromName)
    : QDialog(AOwner), FPath(APath)
{
    SetDialogFont(this);
    setWindowTitle("Download complete");
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) & ~Qt::WindowContextHelpButtonHint);

    lblTitle = PlainLabel("A shared file has arrived", this, QRect(16, 14, 428, 22));
    lblTitle->setFont(DialogFont(15, true));
    lblFile = PlainLabel(QString(), this, QRect(16, 44, 428, 18));
    lblFile->setFont(DialogFont(12, true));
    lblFrom = PlainLabel("Shared by " + AFromName + ", downloaded and checked.", this, QRect(16, 66, 428, 18));
    lblFolder = PlainLabel(QString(), this, QRect(16, 86, 428, 18));
    lblNotEncrypted = PlainLabel("Note: the file is stored unencrypted, like any other file on this computer. Once "
                                 "copied elsewhere it is outside Kelvor's protection.",
                                 this, QRect(16, 110, 428, 34));
    lblNotEncrypted->setWordWrap(true);
    lblNotEncrypted->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetPaletteColor(lblNotEncrypted, QPalette::WindowText, DialogMutedColor());

    pnlButtons = new QWidget(this);
    // Starts at 206 - 49 = 157, below the note that ends at 110 + 34 = 144. The buttons' positions
    // count from this panel, not from the dialog.
    pnlButtons->setGeometry(0, DoneClientHeight - DonePanelHeight, DoneClientWidth, DonePanelHeight);
    btnOpenFile = new QPushButton("Open &file", pnlButtons);
    btnOpenFile->setGeometry(16, 11, 100, 28);
    btnOpenFile->setDefault(true);
    connect(btnOpenFile, &QPushButton::clicked, this, [this] { OpenFileClick(); });
    btnOpenFolder = new QPushButton("Open f&older", pnlButtons);
    btnOpenFolder->setGeometry(122, 11, 110, 28);
    connect(btnOpenFolder, &QPushButton::clicked, this, [this] { OpenFolderClick(); });
    btnClose = new QPushButton("&Close", pnlButtons);
    btnClose->setGeometry(356, 11, 88, 28);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);  // Esc too
    const bool Exists = QFileInfo(APath).isFile();
    btnOpenFile->setEnabled(Exists);
    btnOpenFolder->setEnabled(Exists);

    setFixedSize(DoneClientWidth, DoneClientHeight);
    ScaleToMainFormPpi(this);
    // After scaling: the cut depends on the widths and fonts in use.
    ElidePath(lblFile, AFileName);
    ElidePath(lblFolder, "Saved in " + QFileInfo(APath).absolutePath());
    CenterOnOwnerWindow(this, AOwner);
}

void TDownloadDoneForm::OpenFileClick()
{
    // The file may have gone since the constructor enabled the button; then nothing is opened, but
    // the dialog still closes.
    if (QFileInfo(FPath).isFile())
        OpenWithDesktop(FPath);
    done(mrOk);
}

void TDownloadDoneForm::OpenFolderClick()
{
    if (QFileInfo(FPath).isFile())
        ShowInFileManager(FPath);
    done(mrOk);
}
