#pragma once
// TNetFilesForm, "Network files": the shared files this station may see, newest first, with
// their size, publisher, audience, publication time and state, and the buttons that fetch,
// stop, open, withdraw and take them off the list. Everything shown comes from copies of the
// catalogue, refreshed every 500 ms; everything done goes through the file share. Shown as the
// main window's local tab (EmbedIn) or as a window of its own. Main thread only.

#include "ui/UModernUI.h"
#include "share/UFileShare.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;

// "1 KB" below 1,048,576 bytes (at least 1), else megabytes with one decimal and " MB"; the
// decimal separator of the operator's locale.
QString FormatShareSize(qint64 ABytes);

class TNetFilesForm : public QDialog
{
public:
    // AShare is not owned and must outlive the form. Laid out at 96 pixels per inch and scaled
    // to the main window's density.
    TNetFilesForm(QWidget *AOwner, TFileShare *AShare, const QString &AMyGuid, TColor AAccent);

    // A borderless child filling AHost (null: the host that takes it later), without Close.
    void EmbedIn(QWidget *AHost);
    void FocusList();

    // The status column's text of an entry, as this station (AMyGuid) sees it.
    static QString StateText(const TShareEntry &AEntry, const QString &AMyGuid);

    void RefreshList();
    void FitColumns();
    void UpdateButtons();
    // The entry of the selected row; false when none is selected.
    bool SelectedEntry(TShareEntry &AEntry) const;

    void RefreshTimer();
    void lvFilesSelectItem();
    void lvFilesDblClick();
    void lvFilesResize();
    void DownloadClick();
    void StopClick();
    void OpenClick();
    void OpenFolderClick();
    void WithdrawClick();
    void RemoveClick();

    TFileShare *FShare = nullptr;
    QString FMyGuid;
    QStringList FIds;
    QList<TShareEntry> FEntries;
    bool FColumnsDirty = false;
    QProgressBar *FProgress = nullptr;
    QLabel *FLblProgress = nullptr;

    QLabel *lblHint = nullptr;
    QWidget *pnlFrame = nullptr;
    QTreeWidget *lvFiles = nullptr;
    QWidget *pnlButtons = nullptr;
    QPushButton *btnDownload = nullptr;
    QPushButton *btnStop = nullptr;
    QPushButton *btnOpen = nullptr;
    QPushButton *btnOpenFolder = nullptr;
    QPushButton *btnWithdraw = nullptr;
    QPushButton *btnRemove = nullptr;
    QPushButton *btnClose = nullptr;
    QTimer *tmrRefresh = nullptr;

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    // The right-anchored parts of the button panel, after every resize.
    void PlaceButtonPanel();
    void SelectFocusedRow();

    int FPPI = 96;
    bool FEmbedded = false;
};
