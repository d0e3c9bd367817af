/*
 * Finds the HTML help files, shows them in a viewer window and hands outside links to the desktop.
 * ShowManual locates the file and calls ShowHtmlHelp, which reuses an open viewer of that file,
 * creates one, or falls back to the default browser. In the viewer, NavigationStarting routes each
 * clicked link: local files stay in the window, while http, https and mailto leave through
 * QueueShellOpen. Openings outside the viewer end in OpenUrl, where GOpener can stand in for the
 * desktop service. The window's place is read in the constructor and written on close.
 */
#include "app/UHtmlView.h"

#include "app/UCmdLine.h"
#include "ui/UModernUI.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "platform/USettingsStore.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <exception>

const QString ManualFileName = QStringLiteral("Kelvor-Manual.html");
const QString SwitchesFileName = QStringLiteral("Kelvor Command-line Switches.html");

// Where an installed program keeps its help files, relative to the program's folder
// (bin/../share/kelvor/manual); the build sets it from the install layout.
#ifndef KELVOR_INSTALLED_HELP
#define KELVOR_INSTALLED_HELP "../share/kelvor/manual"
#endif

namespace {
TUrlOpener GOpener;

// Each opening in this code passes through here, so setting GOpener redirects them all; an empty
// GOpener means the desktop's own handler.
bool OpenUrl(const QUrl &AUrl)
{
    return GOpener ? GOpener(AUrl) : QDesktopServices::openUrl(AUrl);
}

struct THelpDocInfo
{
    QString FileName;
    QString What;   // for the message when it is missing
    QString Title;  // the viewer's caption
};

// Every value other than hdSwitches gives the manual, so a new THelpDoc value needs its own branch
// here.
THelpDocInfo HelpDocInfo(THelpDoc ADoc)
{
    if (ADoc == hdSwitches)
        return {SwitchesFileName, "The list of command-line switches", "Kelvor Command-line Switches"};
    return {ManualFileName, "The manual", "Kelvor Manual"};
}
}  // namespace

// The browser control: it shows local files only, whatever asks it to (a link, the history,
// a picture in a page).
class THtmlBrowser : public QTextBrowser
{
public:
    using QTextBrowser::QTextBrowser;

    // An empty variant makes the browser treat the resource as not found, so a picture with an
    // http address stays blank and nothing is fetched.
    QVariant loadResource(int AType, const QUrl &AName) override
    {
        // A relative name is resolved against the page, which is a local file.
        if (!AName.isRelative() && !AName.isLocalFile())
            return {};
        return QTextBrowser::loadResource(AType, AName);
    }

protected:
    void doSetSource(const QUrl &AName, QTextDocument::ResourceType AType) override
    {
        if (AName.isLocalFile())
            QTextBrowser::doSetSource(AName, AType);
    }
};

// ---- Help files ----

QStringList ManualTopics()
{
    return {"stations", "discovery", "fallback", "networks", "trust",   "messages", "files",
            "groups",   "shared",    "tasks",    "map",      "mapfiles", "gps",     "objects",
            "library",  "df",        "link",     "assist",   "timesync", "remote",  "settings",
            "lock",     "wipe",      "ports",    "netcheck", "switches"};
}

QString ProgramFolder()
{
    // ProgramFile is empty until SetCommandLine has stored a path; Qt's own idea of the program
    // folder is used then.
    const QString File = ProgramFile();
    return File.isEmpty() ? QCoreApplication::applicationDirPath() : QFileInfo(File).absolutePath();
}

QString FindHelpFile(THelpDoc ADoc, QString &AWhy)
{
    const THelpDocInfo Info = HelpDocInfo(ADoc);
    const QString Folder = ProgramFolder();
    // Tried in order, first hit wins: beside the program, the installed layout, then a Docs folder
    // three levels up. With the default layout, /usr/bin gives /usr/share/kelvor/manual, and
    // /src/a/b/c gives /src/Docs.
    const QString Candidates[] = {Folder + "/" + Info.FileName,
                                  QDir::cleanPath(Folder + "/" KELVOR_INSTALLED_HELP "/" + Info.FileName),
                                  QDir::cleanPath(Folder + "/../../../Docs/" + Info.FileName)};
    for (const QString &Path : Candidates)
        if (QFileInfo(Path).isFile())
            return Path;
    AWhy = Info.What + " (" + Info.FileName + ") was not found in " + QDir::toNativeSeparators(Folder) +
           ". Reinstall Kelvor to put it back.";
    return {};
}

bool ShowManual(QWidget *AOwner, THelpDoc ADoc, const QString &ATopic)
{
    QString Why;
    const QString Path = FindHelpFile(ADoc, Why);
    if (Path.isEmpty()) {
        ShowError(Why);
        return false;
    }
    // The result is true even when ShowHtmlHelp had to use the default browser; false means only
    // that the file was not found.
    ShowHtmlHelp(AOwner, Path, ATopic, HelpDocInfo(ADoc).Title, UiColors.IsDark);
    return true;
}

// ---- Opening in the default browser ----

void SetUrlOpener(TUrlOpener AOpener)
{
    GOpener = std::move(AOpener);
}

void OpenInBrowser(const QString &AFileName, const QString &AAnchor)
{
    if (AAnchor.isEmpty() || AAnchor == "#")
        OpenUrl(QUrl::fromLocalFile(QFileInfo(AFileName).absoluteFilePath()));
    else  // a file opened by its type loses the anchor; the browser is given the URL
        OpenUrlInBrowser(FileUrl(AFileName, AAnchor), AFileName);
}

void OpenUrlInBrowser(const QString &AUrl, const QString &AFileName)
{
    // The second attempt opens the plain file without the anchor, so the reader at least gets the
    // document when the full URL is refused.
    if (OpenUrl(QUrl(AUrl)))
        return;
    if (!AFileName.isEmpty())
        OpenUrl(QUrl::fromLocalFile(QFileInfo(AFileName).absoluteFilePath()));
}

void ShellOpen(const QString &ATarget)
{
    OpenUrl(QUrl(ATarget));
}

void QueueShellOpen(const QString &ATarget)
{
    // Runs from the event loop after the calling handler has returned. ATarget is captured by
    // value because the caller's string may be gone by then. Without an application object nothing
    // is opened.
    if (QCoreApplication *App = QCoreApplication::instance())
        QMetaObject::invokeMethod(App, [ATarget] { ShellOpen(ATarget); }, Qt::QueuedConnection);
}

// ---- URLs ----

QString PercentEncode(const QString &AText, bool AKeepSlashColon)
{
    static const char Hex[] = "0123456789ABCDEF";
    QString Result;
    // Works on UTF-8 bytes, not characters: "é" is the bytes C3 A9 and becomes "%C3%A9". The
    // unsigned copy matters, since a negative char would index outside Hex.
    for (const char C : AText.toUtf8()) {
        const auto B = static_cast<unsigned char>(C);
        // A "#" or "%" in a file name is encoded as well (%23, %25); left as it is, it would be
        // read as the start of an anchor or of an escape.
        const bool Keep = (B >= 'A' && B <= 'Z') || (B >= 'a' && B <= 'z') || (B >= '0' && B <= '9') ||
                          B == '-' || B == '.' || B == '_' || B == '~' ||
                          (AKeepSlashColon && (B == '/' || B == ':'));
        if (Keep) {
            Result += QLatin1Char(char(B));
        } else {
            Result += QLatin1Char('%');
            Result += QLatin1Char(Hex[B >> 4]);
            Result += QLatin1Char(Hex[B & 15]);
        }
    }
    return Result;
}

QString FileUrl(const QString &AFileName, const QString &AAnchor)
{
    // Only a relative name is expanded: cleaning an absolute one would fold a leading "//".
    const QString Path = QDir::isRelativePath(AFileName) ? QFileInfo(AFileName).absoluteFilePath() : AFileName;
    QString Result = Path.startsWith("//") ? "file:" + PercentEncode(Path, true)
                                           : "file://" + PercentEncode(Path, true);
    const QString Anchor = AAnchor.startsWith('#') ? AAnchor.mid(1) : AAnchor;
    if (!Anchor.isEmpty())
        Result += "#" + PercentEncode(Anchor, false);
    return Result;
}

bool StartsWithText(const QString &AText, const QString &APrefix)
{
    return AText.startsWith(APrefix, Qt::CaseInsensitive);
}

bool IsLocalUrl(const QString &AUrl)
{
    // True for "about:" too, so a caller that wants a file must still test for one, as
    // NavigationStarting does.
    return StartsWithText(AUrl, "file:") || StartsWithText(AUrl, "about:");
}

bool IsExternalUrl(const QString &AUrl)
{
    return StartsWithText(AUrl, "http:") || StartsWithText(AUrl, "https:") || StartsWithText(AUrl, "mailto:");
}

// ---- The viewer ----

QString ProgramBaseName()
{
    const QString File = ProgramFile().isEmpty() ? QCoreApplication::applicationFilePath() : ProgramFile();
    const QString Name = QFileInfo(File).completeBaseName();
    return Name.isEmpty() ? QStringLiteral("Kelvor") : Name;
}

QString HtmlViewKey()
{
    const QString Name = ProgramBaseName();
    // A program file under another name gets a key of its own, so its window place does not mix
    // with the usual one. Letter case does not count: "kelvor" still uses KelvorKey.
    const QString Key = Name.compare("Kelvor", Qt::CaseInsensitive) == 0 ? KelvorKey
                                                                         : "\\Software\\Dravik IT\\" + Name;
    return Key + "\\HtmlView";
}

bool WebViewAvailable(QString &AReason)
{
    // Widgets need a QApplication; with a bare QCoreApplication the cast gives null and the caller
    // goes to the browser instead of creating a window.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        AReason = "The built-in viewer is not available: the program runs without windows.";
        return false;
    }
    AReason.clear();
    return true;
}

THtmlViewForm *ShowHtmlHelp(QWidget *AOwner, const QString &AFileName, const QString &AAnchor,
                            const QString &ATitle, bool ADark)
{
    try {
        // Paths are compared as the file system sees them: exactly, after resolving links.
        const auto Canonical = [](const QString &APath) {
            // canonicalFilePath is empty for a file that does not exist; the plain path is
            // compared in that case, so two missing files do not count as the same one.
            const QString Resolved = QFileInfo(APath).canonicalFilePath();
            return Resolved.isEmpty() ? APath : Resolved;
        };
        const QString Full = QFileInfo(AFileName).absoluteFilePath();
        const QString Wanted = Canonical(Full);
        for (QWidget *W : QApplication::topLevelWidgets()) {
            auto *Viewer = qobject_cast<THtmlViewForm *>(W);
            // A closing viewer is skipped because it is deleted soon after closeEvent; reusing it
            // would bring up a window that then disappears.
            if (!Viewer || Viewer->Closing() || Canonical(Viewer->FileName()) != Wanted)
                continue;
            Viewer->SetLook(ATitle, ADark);
            // A visible viewer asked for without an anchor is only brought to the front, so the
            // reader keeps the page and position. An anchor, or a hidden window, loads the page
            // anew.
            Viewer->ShowAt(AAnchor, !AAnchor.isEmpty() || Viewer->isHidden());
            return Viewer;
        }
        QString Why;
        if (!WebViewAvailable(Why)) {
            OpenInBrowser(Full, AAnchor);
            return nullptr;
        }
        auto *Viewer = new THtmlViewForm(AOwner, Full, ATitle, ADark);
        Viewer->ShowAt(AAnchor, true);
        return Viewer;
    } catch (...) {
        // Any failure while building or showing the viewer ends in the default browser, and null
        // tells the caller that there is no window.
        OpenInBrowser(AFileName, AAnchor);
        return nullptr;
    }
}

THtmlViewForm::THtmlViewForm(QWidget *AOwner, const QString &AFileName, const QString &ATitle, bool ADark)
    : QWidget(nullptr, Qt::Window), FFileName(AFileName), FDark(ADark)
{
    // Parentless, so it has a task-bar entry of its own; it goes when its owner goes.
    if (AOwner)
        connect(AOwner, &QObject::destroyed, this, [this] { delete this; });
    // The window frees itself on closing, so a pointer obtained from ShowHtmlHelp must not be kept
    // past that.
    setAttribute(Qt::WA_DeleteOnClose);
    AttachEscapeCloser(this);  // Esc closes it as Close does
    setWindowTitle(ATitle);
    setMinimumSize(S(420), S(300));

    FBar = new QWidget(this);
    FBar->setAutoFillBackground(true);
    // Before scaling, the 26-high buttons and the margins of 5 above and below add up to exactly
    // 36; change these numbers together.
    FBar->setFixedHeight(S(36));
    auto *Buttons = new QHBoxLayout(FBar);
    Buttons->setContentsMargins(S(4), S(5), S(2), S(5));
    Buttons->setSpacing(S(6));
    const auto MakeButton = [&](const QString &ACaption, int AWidth) {
        auto *B = new QPushButton(ACaption, FBar);
        B->setFixedSize(S(AWidth), S(26));
        B->setFocusPolicy(Qt::NoFocus);  // Tab stays in the page
        return B;
    };
    FBack = MakeButton("< Back", 96);
    FForward = MakeButton("Forward >", 96);
    FPrint = MakeButton("Print...", 96);
    FOpen = MakeButton("Open in browser", 130);
    FClose = MakeButton("Close", 96);
    for (QPushButton *B : {FBack, FForward, FPrint, FOpen})
        Buttons->addWidget(B);
    Buttons->addStretch(1);
    Buttons->addWidget(FClose);
    // Both start disabled because there is no history yet; the backwardAvailable and
    // forwardAvailable signals take over from here.
    FBack->setEnabled(false);
    FForward->setEnabled(false);

    FBrowser = new THtmlBrowser(this);
    FBrowser->setOpenLinks(false);  // every link goes through NavigationStarting
    FBrowser->setFrameShape(QFrame::NoFrame);
    FStatus = new QLabel(this);
    FStatus->setContentsMargins(S(6), S(2), S(6), S(2));
    FStatus->hide();

    auto *Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);
    Layout->addWidget(FBar);
    Layout->addWidget(FBrowser, 1);
    Layout->addWidget(FStatus);

    connect(FBrowser, &QTextBrowser::anchorClicked, this, [this](const QUrl &AUrl) { NavigationStarting(AUrl); });
    connect(FBrowser, &QTextBrowser::backwardAvailable, FBack, &QWidget::setEnabled);
    connect(FBrowser, &QTextBrowser::forwardAvailable, FForward, &QWidget::setEnabled);
    // The signal comes with an empty URL when the pointer leaves a link, which hides the status
    // line again. Relative links are shown resolved against the current page.
    connect(FBrowser, &QTextBrowser::highlighted, this, [this](const QUrl &AUrl) {
        const QString Where = AUrl.isEmpty() ? QString() : FBrowser->source().resolved(AUrl).toString();
        FStatus->setText(Where);
        FStatus->setVisible(!Where.isEmpty());
    });
    connect(FBack, &QPushButton::clicked, FBrowser, &QTextBrowser::backward);
    connect(FForward, &QPushButton::clicked, FBrowser, &QTextBrowser::forward);
    connect(FPrint, &QPushButton::clicked, this, [this] { PrintClick(); });
    connect(FOpen, &QPushButton::clicked, this, [this] { OpenClick(); });
    connect(FClose, &QPushButton::clicked, this, &QWidget::close);

    // These come last because they use FBar and FBrowser. No page is loaded yet, so
    // ApplyBrowserTheme does not reload; ShowAt reads the page afterwards with the colours already
    // set.
    ApplyColors();
    ApplyBrowserTheme();
    RestorePlace();
}

THtmlViewForm::~THtmlViewForm() = default;

QTextBrowser *THtmlViewForm::Browser() const
{
    return FBrowser;
}

int THtmlViewForm::S(int AN) const
{
    return UiScale(AN, FormCurrentPPI(this));
}

void THtmlViewForm::SetLook(const QString &ATitle, bool ADark)
{
    setWindowTitle(ATitle);
    // Repainting also reloads the page, so it is skipped when only the caption changes.
    if (ADark == FDark)
        return;
    FDark = ADark;
    ApplyColors();
    ApplyBrowserTheme();
}

void THtmlViewForm::ShowAt(const QString &AAnchor, bool ANavigate)
{
    // FAnchor keeps the last place asked for, which OpenClick falls back on; merely raising the
    // window leaves it alone.
    if (ANavigate)
        FAnchor = AAnchor;
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    if (ANavigate)
        FBrowser->setSource(QUrl(FileUrl(FFileName, FAnchor)));
}

void THtmlViewForm::ApplyColors()
{
    // Both palettes are changed as copies and set at the end, so colour roles not named here keep
    // their values.
    QPalette Window = palette();
    QPalette Bar = FBar->palette();
    if (FDark) {
        Window.setColor(QPalette::Window, QColor(32, 32, 32));
        Bar.setColor(QPalette::Window, QColor(48, 48, 48));
        for (QPalette *P : {&Window, &Bar})
            P->setColor(QPalette::WindowText, QColor(230, 230, 230));
    } else {
        const QColor Face = ToQColor(clBtnFace);
        Window.setColor(QPalette::Window, Face);
        Bar.setColor(QPalette::Window, Face);
        for (QPalette *P : {&Window, &Bar})
            P->setColor(QPalette::WindowText, ToQColor(clWindowText));
    }
    setPalette(Window);
    FBar->setPalette(Bar);
}

// The page's own colours: dark text on white, or light text on a dark page. Links take their
// colour when the page is read, so a page shown is read again, at the place being read.
void THtmlViewForm::ApplyBrowserTheme()
{
    QPalette Page = FBrowser->palette();
    const QColor Base = FDark ? QColor(32, 32, 32) : QColor(255, 255, 255);
    const QColor Text = FDark ? QColor(230, 230, 230) : QColor(0, 0, 0);
    const QColor Link = FDark ? QColor(120, 180, 255) : QColor(0, 80, 180);
    Page.setColor(QPalette::Base, Base);
    Page.setColor(QPalette::Text, Text);
    Page.setColor(QPalette::Link, Link);
    FBrowser->setPalette(Page);
    // name() gives the "#rrggbb" form, so the dark sheet reads "a { color: #78b4ff; }". It must be
    // set before the reload below, as Qt applies a default style sheet only to HTML read after it.
    FBrowser->document()->setDefaultStyleSheet(QString("a { color: %1; }").arg(Link.name()));
    if (!FBrowser->source().isEmpty()) {
        const int Place = FBrowser->verticalScrollBar()->value();
        FBrowser->reload();
        FBrowser->verticalScrollBar()->setValue(Place);
    }
}

void THtmlViewForm::NavigationStarting(const QUrl &AUrl)
{
    // A bare "#top" becomes the current page's URL with that anchor, so jumps within a page count
    // as local files too.
    const QUrl Target = FBrowser->source().resolved(AUrl);
    const QString Text = Target.toString(QUrl::FullyEncoded);
    if (IsLocalUrl(Text)) {
        // An "about:" link passes the outer test but is no file, so a click on it does nothing.
        // Schemes that match neither branch are ignored as well.
        if (Target.isLocalFile())
            FBrowser->setSource(Target);
    } else if (IsExternalUrl(Text)) {
        QueueShellOpen(Text);
    }
}

void THtmlViewForm::Print(QPrinter &APrinter)
{
    // Prints the page now shown, without asking; the dialog belongs to PrintClick.
    FBrowser->document()->print(&APrinter);
}

void THtmlViewForm::PrintClick()
{
    QPrinter Printer(QPrinter::HighResolution);
    QPrintDialog Dialog(&Printer, this);
    if (Dialog.exec() == QDialog::Accepted)
        Print(Printer);
}

void THtmlViewForm::OpenClick()
{
    // After following links the page shown may differ from FFileName, so the current source is
    // opened, anchor included. FFileName is passed along as the fallback if that URL cannot be
    // opened.
    const QString Location = FBrowser->source().toString(QUrl::FullyEncoded);
    if (StartsWithText(Location, "file:"))
        OpenUrlInBrowser(Location, FFileName);
    else
        OpenInBrowser(FFileName, FAnchor);
}

void THtmlViewForm::closeEvent(QCloseEvent *AEvent)
{
    // The place is saved while the window still has its final state and size. FClosing then keeps
    // ShowHtmlHelp from picking this viewer during the time until it is deleted.
    SavePlace();
    FClosing = true;
    AEvent->accept();  // WA_DeleteOnClose frees the viewer
}

void THtmlViewForm::RestorePlace()
{
    // The designed size, within the monitor's work area with room for the window frame.
    const QRect Work = screen() ? screen()->availableGeometry() : QRect(0, 0, S(1000), S(760));
    // Unscaled, a work area of 1024 x 768 leaves 1008 x 720, so the designed 1000 x 760 shrinks to
    // 1000 x 720; on 1920 x 1080 it stays as designed.
    const QSize Most = Work.size() - QSize(S(16), S(48));
    resize(QSize(S(1000), S(760)).boundedTo(Most));
    move(Work.center() - rect().center());
    TRegKey Key;
    QString Why;
    // On a first start there is no key to read, and the centred designed size set above stands.
    if (!Key.OpenUser(HtmlViewKey(), false, Why))
        return;
    int Left = 0, Top = 0, Width = 0, Height = 0;
    // All four values must be present and the size at least 200 x 150, or the stored place is
    // ignored as a whole.
    if (Key.ReadInteger("Left", Left) && Key.ReadInteger("Top", Top) && Key.ReadInteger("Width", Width) &&
        Key.ReadInteger("Height", Height) && Width >= 200 && Height >= 150) {
        const QRect Place(Left, Top, Width, Height);
        for (const QScreen *Screen : QGuiApplication::screens()) {
            if (Screen->geometry().intersects(Place)) {  // only on a monitor that is still there
                const QRect There = Screen->availableGeometry();
                resize(QSize(Width, Height).boundedTo(There.size() - QSize(S(16), S(48))));
                // Pulls the window back inside the work area: with 0 to 1919 across, a width of
                // 1000 and an unscaled margin of 16, a stored Left of 1800 becomes 904. The qMax
                // keeps the upper bound from falling below the lower one, which qBound requires.
                move(qBound(There.left(), Left, qMax(There.left(), There.right() + 1 - width() - S(16))),
                     qBound(There.top(), Top, qMax(There.top(), There.bottom() + 1 - height() - S(48))));
                break;
            }
        }
    }
    bool Maximized = false;
    // Done after the normal size and position are set, so that leaving the maximized state has a
    // sensible place to return to.
    if (Key.ReadBool("Maximized", Maximized) && Maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}

void THtmlViewForm::SavePlace()
{
    TRegKey Key;
    QString Why;
    if (!Key.OpenUser(HtmlViewKey(), true, Why))
        return;
    Key.WriteBool("Maximized", isMaximized());
    // A maximized, minimized or full-screen window keeps the place stored earlier; its present
    // size would otherwise replace the normal one.
    if (!(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen))) {
        // x and y include the window frame while width and height do not, which matches the move
        // and resize calls in RestorePlace.
        Key.WriteInteger("Left", x());
        Key.WriteInteger("Top", y());
        Key.WriteInteger("Width", width());
        Key.WriteInteger("Height", height());
    }
    Key.Flush(Why);
}
