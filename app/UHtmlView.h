#pragma once
// The manual viewer: the program's HTML help files (the manual and the list of command-line
// switches) in a reader window of their own, a QTextBrowser under a bar of buttons. The viewer
// reads local files only: a link to a web page or a mail address goes to the desktop's default
// browser or mail program, any other link does nothing. Each file has at most one viewer; the
// viewers remember their place on the screen in the settings key "HtmlView". Main thread only.

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QPrinter;
class QPushButton;
class QTextBrowser;
class THtmlBrowser;

// ---- Help files ----

enum THelpDoc : int { hdManual, hdSwitches };

extern const QString ManualFileName;    // "Kelvor-Manual.html"
extern const QString SwitchesFileName;  // "Kelvor Command-line Switches.html"

// The anchors of the manual's topics, for ShowManual: "stations", "discovery", "fallback",
// "networks", "trust", "messages", "files", "groups", "shared", "tasks", "map", "mapfiles",
// "gps", "objects", "library", "settings", "lock", "wipe", "ports", "switches".
QStringList ManualTopics();

// The folder of the program file (the one the program body set, else the running program's).
QString ProgramFolder();
// The help file: beside the program first, then in "Docs" three folders above the program's
// folder. Empty when it is in neither place; AWhy then holds the operator's message.
QString FindHelpFile(THelpDoc ADoc, QString &AWhy);
// Shows the manual, at a topic's anchor when one is given, or the list of command-line
// switches, in the viewer and the palette's light or dark colours. When the file is missing the
// error box says so and the result is false. For the Help menu of the main window.
bool ShowManual(QWidget *AOwner, THelpDoc ADoc = hdManual, const QString &ATopic = QString());

// ---- The viewer ----

// Where URLs leave the program (web links, mail addresses, "Open in browser"): by default the
// desktop's handler through QDesktopServices. Tests replace it; an empty opener restores the
// default. True when the URL was handed over.
using TUrlOpener = std::function<bool(const QUrl &AUrl)>;
void SetUrlOpener(TUrlOpener AOpener);

// Shows a file in its viewer (an existing one comes to the front; with an anchor it also goes
// there), or in the default browser when no viewer can be made. The viewer, or null when the
// file went to the browser.
class THtmlViewForm;
THtmlViewForm *ShowHtmlHelp(QWidget *AOwner, const QString &AFileName, const QString &AAnchor,
                            const QString &ATitle, bool ADark);
// Whether a viewer can be made now (a widget application exists); AReason says why not.
bool WebViewAvailable(QString &AReason);

// The file, at the anchor when one is given, in the default browser; without an anchor the
// file goes to the program its type is associated with.
void OpenInBrowser(const QString &AFileName, const QString &AAnchor);
// The URL to the default browser; when that fails the file (when given) to its associated
// program, without the anchor.
void OpenUrlInBrowser(const QString &AUrl, const QString &AFileName);
void ShellOpen(const QString &ATarget);       // the URL to the opener now; errors ignored
void QueueShellOpen(const QString &ATarget);  // the same once the current event has ended

// "file://" and the full path, percent-encoded with "/" and ":" kept, then "#" and the anchor
// (a leading "#" dropped), percent-encoded; a path beginning "//" gives "file:" and the path.
QString FileUrl(const QString &AFileName, const QString &AAnchor);
// The UTF-8 bytes: letters, digits and "-._~" stay (with AKeepSlashColon also "/" and ":"),
// every other byte becomes "%" and two upper-case hexadecimal digits.
QString PercentEncode(const QString &AText, bool AKeepSlashColon);
bool StartsWithText(const QString &AText, const QString &APrefix);  // letter case ignored
bool IsLocalUrl(const QString &AUrl);     // "file:" or "about:"
bool IsExternalUrl(const QString &AUrl);  // "http:", "https:" or "mailto:"

// The program file's name without folder and extension, "Kelvor" when there is none.
QString ProgramBaseName();
// The settings key of the viewers' place: the sub-key "HtmlView" of "\Software\Dravik IT\"
// plus ProgramBaseName; for the program's usual name that is the settings key of Kelvor (the
// name compared without regard to letter case, as the key names always were).
QString HtmlViewKey();

class THtmlViewForm : public QWidget
{
    Q_OBJECT

public:
    // A top-level window of its own (own task-bar entry), freed with AOwner when AOwner goes
    // first; placed where the last viewer was closed.
    THtmlViewForm(QWidget *AOwner, const QString &AFileName, const QString &ATitle, bool ADark);
    ~THtmlViewForm() override;

    QString FileName() const { return FFileName; }
    QString Anchor() const { return FAnchor; }
    bool Dark() const { return FDark; }
    bool Closing() const { return FClosing; }  // closed, waiting to be freed

    // Caption and colours.
    void SetLook(const QString &ATitle, bool ADark);
    // Shows the viewer in front (a minimised one restored); with ANavigate it goes to the file
    // at AAnchor.
    void ShowAt(const QString &AAnchor, bool ANavigate);

    // Where a link leads, resolved against the page it is on: local files are shown here, web
    // and mail links go to the opener, every other scheme is blocked.
    void NavigationStarting(const QUrl &AUrl);
    // The page shown, on the printer given ("Print..." asks for one first).
    void Print(QPrinter &APrinter);
    // "Open in browser": the page and place being read, else the file at its last anchor.
    void OpenClick();

    QTextBrowser *Browser() const;
    QPushButton *BackButton() const { return FBack; }
    QPushButton *ForwardButton() const { return FForward; }
    QPushButton *PrintButton() const { return FPrint; }
    QPushButton *OpenButton() const { return FOpen; }
    QPushButton *CloseButton() const { return FClose; }

protected:
    void closeEvent(QCloseEvent *AEvent) override;  // saves the place; the viewer is freed

private:
    int S(int AN) const;  // a length at 96 pixels per inch, at the form's density
    void ApplyColors();
    void ApplyBrowserTheme();
    void PrintClick();
    void RestorePlace();
    void SavePlace();

    QString FFileName;
    QString FAnchor;
    bool FDark = false;
    bool FClosing = false;
    QWidget *FBar = nullptr;
    QPushButton *FBack = nullptr;
    QPushButton *FForward = nullptr;
    QPushButton *FPrint = nullptr;
    QPushButton *FOpen = nullptr;
    QPushButton *FClose = nullptr;
    THtmlBrowser *FBrowser = nullptr;
    QLabel *FStatus = nullptr;  // where the link under the mouse leads
};
