#pragma once
// TDownloadDoneForm, "Download complete": one finished shared-file download, with buttons that
// open the file or show it in its folder; and the texts of the swarm indicators of the main
// window (transfer rates and the status-bar line). Main thread only.

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

// "1.0 MB/s" from 1,048,576 bytes per second on, else whole kilobytes ("2 KB/s"); the decimal
// separator of the operator's locale.
QString FormatTransferRate(double ABytesPerSecond);
// The swarm line of the status bar: "Swarm down <rate> from <sources>" while something is
// fetched, "up <rate> to <uploads>" while something is served (joined by "  |  ", or after
// "Swarm " alone); empty with neither.
QString SwarmStatusText(int ADownloads, int ASources, int AUploads, double ADownRate, double AUpRate);

class TDownloadDoneForm : public QDialog
{
public:
    // Laid out at 96 pixels per inch, scaled to the main window's density and centred on AOwner.
    TDownloadDoneForm(QWidget *AOwner, const QString &AFileName, const QString &APath, const QString &AFromName);

    void OpenFileClick();
    void OpenFolderClick();

    QString FPath;  // the downloaded file
    QLabel *lblTitle = nullptr;
    QLabel *lblFile = nullptr;
    QLabel *lblFrom = nullptr;
    QLabel *lblFolder = nullptr;
    QLabel *lblNotEncrypted = nullptr;
    QWidget *pnlButtons = nullptr;
    QPushButton *btnOpenFile = nullptr;
    QPushButton *btnOpenFolder = nullptr;
    QPushButton *btnClose = nullptr;
};
