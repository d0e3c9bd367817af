#pragma once
// The Object Library tab (TObjLibraryForm): the library's types with their symbols, a search
// field and a category filter, the editor of one type with dirty tracking, and a bottom strip
// with the library's exchange actions and the missions. Beside it the two small dialogs of the
// map-object windows: the "Send to" audience dialog (AskAudience) and the passphrase and name
// prompt (AskPassphrase), and the text helpers they share.
//
// The tab is built in code and embedded as the main window's local tab "local:objlib". Texts of
// other stations (type names, categories, property values, station names) are plain text
// everywhere here. Main thread only.

#include "mapobjects/UMapObjRecords.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPainter;
class QPushButton;
class QTableWidget;
class TMapObjectCenter;
class TPaintBox;
class TObjCombo;
class TObjGrid;

// ---- Text helpers

// "1 item", "0 items", "12 items".
QString CountText(int ACount, const QString &ASingular, const QString &APlural);
// Trimmed, with a first letter a to z made upper case.
QString CapitalizeFirst(const QString &AText);
// A file name from a free text: control characters and \ / : * ? " < > | become "_", trailing
// full stops go; "mission" when nothing is left.
QString SafeFileName(const QString &AText);
// Properties without the rows whose name and value are both blank; names trimmed.
TObjFields CleanFields(const TObjFields &AFields);
// Two types alike as the editor compares them (name, category, symbol, affiliation, properties).
bool SameLibItem(const TLibItem &A, const TLibItem &B);

// ---- Audience dialog

struct TObjAudienceOption
{
    QString Caption;
    QString Audience;
    QStringList Guids;
};

struct TObjAudienceStation
{
    QString Guid;
    QString Name;
};

class TAudienceDlg : public QDialog
{
public:
    TAudienceDlg(QWidget *AOwner, const QString &ATitle, const QList<TObjAudienceOption> &AOptions,
                 const QList<TObjAudienceStation> &AStations);
    // The GUIDs and audience text of the choice; false with a reason when none results.
    bool Chosen(QStringList &AGuids, QString &AAudience, QString &AWhy) const;
    // Enables the station list exactly when the hand-picked row is selected.
    void ListClick();

    QList<TObjAudienceOption> FOptions;
    QList<TObjAudienceStation> FStations;
    QLabel *FLblTitle = nullptr;
    QListWidget *FLst = nullptr;
    QLabel *FLblPick = nullptr;
    QListWidget *FClb = nullptr;  // check list
    QPushButton *FBtnOk = nullptr;
    QPushButton *FBtnCancel = nullptr;
};

// Asks until a choice gives at least one GUID (a refusal is shown and the dialog comes back);
// false with empty outputs when cancelled.
bool AskAudience(QWidget *AOwner, const QString &ATitle, const QList<TObjAudienceOption> &AOptions,
                 const QList<TObjAudienceStation> &AStations, QStringList &AGuids, QString &AAudience);

// One or two fields (an empty repeat label: one), masked in password mode; in text mode the
// field starts with AText and the answer is trimmed. A passphrase is taken as typed. True with
// AText set on a valid entry; false, AText unchanged, when cancelled.
bool AskPassphrase(QWidget *AOwner, const QString &ATitle, const QString &APrompt, const QString &ALabel,
                   const QString &ARepeatLabel, bool APassword, int AMinLength, QString &AText);

// ---- The Object Library tab

class TObjLibraryForm : public QWidget
{
public:
    TObjLibraryForm(QWidget *AOwner, TMapObjectCenter *ACenter);
    ~TObjLibraryForm() override;

    // A borderless child filling AHost (null: the flags only; the local tabs give the host).
    void EmbedIn(QWidget *AHost);
    void Reload();
    void FocusList();
    void ApplyTheme();
    bool IsDirty();
    // False when the operator keeps editing or the save failed.
    bool ConfirmLeave();
    void DiscardEdits();
    bool InDialog() const { return FBusy > 0; }
    std::function<void(QObject *ASender)> OnSendLibrary;

    // ---- Behaviour (public for the window and the tests)
    bool CanEdit() const;
    void FillList(const QString &AKeepId);
    void LoadCategories();
    void LoadItem(const QString &AId);
    void ClearItem();
    void ShowItem(const TLibItem &AItem);
    void ShowSidc();
    TLibItem EditedItem() const;
    bool SaveCurrent();
    void UpdateButtons();
    void ListClick(int ARow);
    void NewClick();
    void DuplicateClick();
    void RemoveClick();
    void AddFieldClick();
    void RemoveFieldClick();

    // ---- Library and mission actions
    void LoadMissions();
    bool SelectedMission(TMission &AMission) const;
    // Runs a file dialog modally with FBusy raised; true with the chosen file.
    bool RunFileDialog(QFileDialog &ADialog, QString &AFileName);
    void SendClick();
    void ImportClick(int ATag);
    void ExportClick(int ATag);
    void MissionChange();
    void MissionNewClick();
    void MissionRenameClick();
    void MissionDeleteClick();
    void MissionExportClick();
    void MissionImportClick();

    // ---- Layout and painting
    void LayoutPass();
    int Px(int A96) const;
    void HeaderPaint(QPainter &P, int AW, int AH);
    void PreviewPaint(QPainter &P, int AW, int AH);
    // The version pill's rectangle in the header (the header's painting and the tests).
    QRect PillRect();

    TMapObjectCenter *FCenter = nullptr;
    bool FReady = false;
    bool FInLayout = false;
    bool FReloading = false;
    bool FLoading = false;
    qint64 FVersion = 0;
    QString FStatus;
    int FStatusColor = 0;  // TColor
    QList<TLibItem> FItems;
    QList<TMilSymbolDef> FSyms;
    QList<TMission> FMissions;
    TLibItem FCur;
    bool FHasCur = false;
    int FBusy = 0;

    QWidget *FTop = nullptr;
    TPaintBox *FHeader = nullptr;
    QWidget *FLeft = nullptr;
    QLineEdit *FEdSearch = nullptr;
    TObjCombo *FCmbFilter = nullptr;
    QCheckBox *FChkRemoved = nullptr;
    QLabel *FLblRemoved = nullptr;
    QLabel *FLblCount = nullptr;
    QListWidget *FList = nullptr;
    QWidget *FRight = nullptr;
    QWidget *FSepV = nullptr;
    QPushButton *FBtnNew = nullptr;
    QPushButton *FBtnDup = nullptr;
    QPushButton *FBtnRemove = nullptr;
    QPushButton *FBtnRevert = nullptr;
    QPushButton *FBtnSave = nullptr;
    QLabel *FLblName = nullptr;
    QLineEdit *FEdName = nullptr;
    QLabel *FLblCat = nullptr;
    QComboBox *FCmbCat = nullptr;
    QLabel *FLblSym = nullptr;
    TObjCombo *FCmbSym = nullptr;
    QLabel *FLblAff = nullptr;
    TObjCombo *FCmbAff = nullptr;
    QLabel *FLblSidc = nullptr;
    QLineEdit *FEdSidc = nullptr;
    QLabel *FLblNote = nullptr;
    TPaintBox *FPreview = nullptr;
    QLabel *FLblProps = nullptr;
    QPushButton *FBtnAddField = nullptr;
    QPushButton *FBtnDelField = nullptr;
    TObjGrid *FGrid = nullptr;

    QWidget *FBottom = nullptr;
    QWidget *FSepH = nullptr;
    QLabel *FLblLibRow = nullptr;
    QPushButton *FBtnSend = nullptr;
    QPushButton *FBtnImport = nullptr;
    QPushButton *FBtnExport = nullptr;
    QMenu *FPopImport = nullptr;
    QMenu *FPopExport = nullptr;
    QLabel *FLblMisRow = nullptr;
    TObjCombo *FCmbMission = nullptr;
    QPushButton *FBtnMisNew = nullptr;
    QPushButton *FBtnMisRename = nullptr;
    QPushButton *FBtnMisDelete = nullptr;
    QPushButton *FBtnMisExport = nullptr;
    QPushButton *FBtnMisImport = nullptr;

    // Tests answer the Import and Export menus here (the chosen item's tag, -1 for none); null:
    // the real menus.
    std::function<int(QMenu *AMenu, const QPoint &AAt)> FMenuHook;

protected:
    void resizeEvent(QResizeEvent *AEvent) override;
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;

private:
    void BuildTop();
    void BuildBottom();
    void BuildLeft();
    void BuildRight();
    void InstallPainters();
    void ShowPopup(QMenu *AMenu, QPushButton *AButton, bool AImport);
    void ImportLibrary(int ATag);
    void ExportLibrary(int ATag);
    void LayoutLeft();
    void LayoutRight();
    void LayoutBottom();
    bool MissionRowWraps() const;
    int MissionComboNeed() const;  // the width that shows every mission's caption whole
    void SelectRowOf(const QString &AId);
    void DrawListRow(QPainter &P, int ARow, const QRect &ARect, bool ASelected);
    void DrawSymRow(QPainter &P, int ARow, const QRect &ARect, bool ASelected, bool AEditPart);
    void DrawTextRow(QPainter &P, const QString &AText, const QRect &ARect, bool ASelected, int ABack);
    void SetEditorBack(QWidget *AControl, bool AEditable);
};
