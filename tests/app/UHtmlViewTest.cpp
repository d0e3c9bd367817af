// The manual viewer, offscreen: the help files found beside the program or in Docs, the shipped
// manual opened at its topics, its chapters reached from its contents and its pictures there,
// link routing (local pages navigate, web and mail links go to the browser opener, other schemes
// do nothing), the remembered window place, printing, and the switch page against the program's
// own switch overview.

#include "app/UHtmlView.h"

#include "app/UCmdLine.h"
#include "app/UConsole.h"
#include "assist/UQuarnOut.h"
#include "assist/UQuarnStream.h"
#include "df/UDfLayer.h"
#include "ui/UMsgDlg.h"
#include "platform/USettingsStore.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/WaitFor.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {
const QString ShippedHelp = QStringLiteral(KELVOR_HELP_DIR);

bool WriteText(const QString &APath, const QByteArray &AText)
{
    QFile F(APath);
    return F.open(QIODevice::WriteOnly) && F.write(AText) == AText.size();
}

// Every anchor name the document holds.
QSet<QString> AnchorNames(const QTextDocument &ADoc)
{
    QSet<QString> Names;
    for (QTextBlock B = ADoc.begin(); B.isValid(); B = B.next())
        for (auto It = B.begin(); !It.atEnd(); ++It)
            for (const QString &Name : It.fragment().charFormat().anchorNames())
                Names.insert(Name);
    return Names;
}

// Frees what was closed (a closed viewer goes with deleteLater).
void FreeClosed()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A real mouse click on the first place the page shows ALinkText.
void ClickLink(QTextBrowser *ABrowser, const QString &ALinkText)
{
    QTextCursor C = ABrowser->document()->find(ALinkText);
    ASSERT_FALSE(C.isNull()) << ALinkText.toStdString();
    C.setPosition(C.selectionStart() + 1);
    const QPoint At = ABrowser->cursorRect(C).center();
    QTest::mouseClick(ABrowser->viewport(), Qt::LeftButton, Qt::NoModifier, At);
}

class UHtmlView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FProgram.isValid());
        FOldProgram = ProgramFile();
        FOldParams = CommandLineParams();
        // The program "installed" in a folder of its own, three levels below a Docs folder.
        FProgramDir = FProgram.path() + "/opt/kelvor/bin";
        ASSERT_TRUE(QDir().mkpath(FProgramDir));
        SetCommandLine(FProgramDir + "/kelvor", {});
        SetUrlOpener([this](const QUrl &AUrl) {
            FOpened << AUrl.toString(QUrl::FullyEncoded);
            return true;
        });
    }

    void TearDown() override
    {
        for (QWidget *W : QApplication::topLevelWidgets())
            if (auto *V = qobject_cast<THtmlViewForm *>(W))
                delete V;
        SetUrlOpener(nullptr);
        SetCommandLine(FOldProgram, FOldParams);
    }

    void InstallHelp(const QString &AFolder)
    {
        ASSERT_TRUE(QDir().mkpath(AFolder));
        for (const QString &Name : {ManualFileName, SwitchesFileName}) {
            QFile::remove(AFolder + "/" + Name);
            ASSERT_TRUE(QFile::copy(ShippedHelp + "/" + Name, AFolder + "/" + Name)) << Name.toStdString();
        }
    }

    static THtmlViewForm *ViewerOf(const QString &AFileName)
    {
        for (QWidget *W : QApplication::topLevelWidgets())
            if (auto *V = qobject_cast<THtmlViewForm *>(W); V && QFileInfo(V->FileName()) == QFileInfo(AFileName))
                return V;
        return nullptr;
    }

    QTemporaryDir FProgram;
    QString FProgramDir;
    QStringList FOpened;
    QString FOldProgram;
    QStringList FOldParams;
};
}  // namespace

TEST(UHtmlViewUrls, FileUrlsArePercentEncodedAndSchemesSorted)
{
    const struct {
        QString File, Anchor, Want;
    } Urls[] = {
        {"/opt/Kelvor/Docs/Kelvor-Manual.html", "#switches", "file:///opt/Kelvor/Docs/Kelvor-Manual.html#switches"},
        {"/opt/Kelvor/Docs/a b.html", "", "file:///opt/Kelvor/Docs/a%20b.html"},
        {"//server/share/a b.html", "", "file://server/share/a%20b.html"},
        // The path keeps "/" and ":"; the anchor does not. Other letters go byte by byte as UTF-8.
        {"/srv/x:y/m\u00fcller.html", "a/b:c", "file:///srv/x:y/m%C3%BCller.html#a%2Fb%3Ac"},
        {"/srv/h.html", "#\u00e9t\u00e9 ~x", "file:///srv/h.html#%C3%A9t%C3%A9%20~x"},
    };
    for (const auto &U : Urls)
        EXPECT_EQ(FileUrl(U.File, U.Anchor), U.Want) << U.File.toStdString();
    EXPECT_EQ(FileUrl("rel.html", ""), "file://" + PercentEncode(QDir::currentPath(), true) + "/rel.html");

    const struct {
        const char *Url;
        bool Local, External;
    } Schemes[] = {
        {"file:///a.html", true, false}, {"FILE:///a.html", true, false}, {"about:blank", true, false},
        {"http://x", false, true},       {"HTTPS://x", false, true},      {"mailto:a@b", false, true},
        {"ftp://x", false, false},       {"javascript:x", false, false},  {"", false, false},
    };
    for (const auto &S : Schemes) {
        EXPECT_EQ(IsLocalUrl(S.Url), S.Local) << S.Url;
        EXPECT_EQ(IsExternalUrl(S.Url), S.External) << S.Url;
    }
}

TEST_F(UHtmlView, HelpFilesAreFoundBesideTheProgramThenInstalledThenInDocs)
{
    QString Why;
    EXPECT_TRUE(FindHelpFile(hdManual, Why).isEmpty());
    EXPECT_EQ(Why, "The manual (Kelvor-Manual.html) was not found in " + FProgramDir +
                       ". Reinstall Kelvor to put it back.");
    EXPECT_TRUE(FindHelpFile(hdSwitches, Why).isEmpty());
    EXPECT_EQ(Why, "The list of command-line switches (Kelvor Command-line Switches.html) was not found in " +
                       FProgramDir + ". Reinstall Kelvor to put it back.");

    // A missing manual: the error box says so, and no viewer opens.
    QString Shown;
    QTimer::singleShot(0, [&Shown] {
        if (auto *Box = dynamic_cast<TAppMsgForm *>(QApplication::activeModalWidget())) {
            Shown = Box->Text();
            Box->done(mrOk);
        }
    });
    EXPECT_FALSE(ShowManual(nullptr, hdManual, "lock"));
    EXPECT_EQ(Shown, "The manual (Kelvor-Manual.html) was not found in " + FProgramDir +
                         ". Reinstall Kelvor to put it back.");

    const QString Docs = FProgram.path() + "/Docs";
    InstallHelp(Docs);
    EXPECT_EQ(FindHelpFile(hdManual, Why), Docs + "/" + ManualFileName);
    const QString Installed = FProgram.path() + "/opt/kelvor/share/kelvor/manual";  // as installed
    InstallHelp(Installed);
    EXPECT_EQ(FindHelpFile(hdManual, Why), Installed + "/" + ManualFileName);
    InstallHelp(FProgramDir);  // beside the program wins
    EXPECT_EQ(FindHelpFile(hdSwitches, Why), FProgramDir + "/" + SwitchesFileName);
}

TEST_F(UHtmlView, ManualOpensAtATopicInOneViewerPerFile)
{
    InstallHelp(FProgramDir);
    const QString Manual = FProgramDir + "/" + ManualFileName;
    ASSERT_TRUE(ShowManual(nullptr, hdManual, "wipe"));
    QPointer<THtmlViewForm> Viewer = ViewerOf(Manual);
    ASSERT_TRUE(Viewer);
    EXPECT_TRUE(Viewer->isVisible());
    EXPECT_EQ(Viewer->windowTitle(), "Kelvor Manual");
    EXPECT_EQ(Viewer->Anchor(), "wipe");
    QTextBrowser *Browser = Viewer->Browser();
    EXPECT_EQ(Browser->source().toLocalFile(), Manual);
    EXPECT_EQ(Browser->source().fragment(), "wipe");
    ASSERT_TRUE(WaitFor([&] { return Browser->verticalScrollBar()->value() > 0; }));
    const int AtWipe = Browser->verticalScrollBar()->value();

    // Every topic the window may ask for is an anchor of the shipped manual.
    const QSet<QString> Anchors = AnchorNames(*Browser->document());
    for (const QString &Topic : ManualTopics())
        EXPECT_TRUE(Anchors.contains(Topic)) << Topic.toStdString();

    // The same file again: the same viewer; an anchor moves it, none leaves the page as it is.
    ASSERT_TRUE(ShowManual(nullptr, hdManual, "stations"));
    EXPECT_EQ(ViewerOf(Manual), Viewer.data());
    EXPECT_TRUE(WaitFor([&] { return Browser->verticalScrollBar()->value() < AtWipe; }));
    const int AtStations = Browser->verticalScrollBar()->value();
    EXPECT_TRUE(Viewer->BackButton()->isEnabled());
    ASSERT_TRUE(ShowManual(nullptr, hdManual));
    EXPECT_EQ(Browser->verticalScrollBar()->value(), AtStations);
    EXPECT_EQ(Viewer->Anchor(), "stations");

    // The switch list is a file of its own, so a viewer of its own.
    ASSERT_TRUE(ShowManual(nullptr, hdSwitches));
    THtmlViewForm *Switches = ViewerOf(FProgramDir + "/" + SwitchesFileName);
    ASSERT_NE(Switches, nullptr);
    EXPECT_NE(Switches, Viewer.data());
    EXPECT_EQ(Switches->windowTitle(), "Kelvor Command-line Switches");
    // Esc closes a viewer as its Close button does, from the page as from the window.
    QPointer<THtmlViewForm> SwitchesLeft = Switches;
    QTest::keyClick(Switches->Browser(), Qt::Key_Escape);
    FreeClosed();
    EXPECT_TRUE(SwitchesLeft.isNull());

    // Dark colours on request, at the same place; closing frees the viewer.
    ASSERT_TRUE(ShowManual(nullptr, hdManual, "lock"));
    EXPECT_TRUE(WaitFor([&] { return Browser->verticalScrollBar()->value() > AtStations; }));
    const int AtLock = Browser->verticalScrollBar()->value();
    Viewer->SetLook("Kelvor Manual", true);
    EXPECT_EQ(Browser->palette().color(QPalette::Base), QColor(32, 32, 32));
    Pump(50);
    EXPECT_EQ(Browser->verticalScrollBar()->value(), AtLock);
    Viewer->CloseButton()->click();
    FreeClosed();
    EXPECT_TRUE(Viewer.isNull());
    EXPECT_TRUE(FOpened.isEmpty());
}

TEST_F(UHtmlView, WebLinksGoToTheBrowserAndLocalLinksNavigate)
{
    const QString Page = FProgram.path() + "/page.html";
    const QString Other = FProgram.path() + "/other page.html";
    ASSERT_TRUE(WriteText(Page, "<html><body><p><a href=\"https://example.org/news?a=1\">webword</a></p>"
                                "<p><a href=\"ftp://example.org/f\">ftpword</a></p>"
                                "<p><a href=\"mailto:ops@example.org\">mailword</a></p>"
                                "<p><a href=\"other%20page.html#part\">localword</a></p></body></html>"));
    QByteArray Long = "<html><body><p>top</p>";
    for (int I = 0; I < 200; ++I)
        Long += "<p>filler line</p>";
    Long += "<p><a name=\"part\"></a>the part</p></body></html>";
    ASSERT_TRUE(WriteText(Other, Long));

    THtmlViewForm *Viewer = ShowHtmlHelp(nullptr, Page, "", "Test", false);
    ASSERT_NE(Viewer, nullptr);
    QTextBrowser *Browser = Viewer->Browser();
    const QUrl Start = Browser->source();
    ASSERT_EQ(Start.toLocalFile(), Page);

    ClickLink(Browser, "webword");
    ASSERT_TRUE(WaitFor([&] { return !FOpened.isEmpty(); }));
    EXPECT_EQ(FOpened, QStringList{"https://example.org/news?a=1"});
    EXPECT_EQ(Browser->source(), Start);  // the viewer stays on its page

    ClickLink(Browser, "ftpword");  // neither shown nor handed on
    Pump(100);
    EXPECT_EQ(FOpened.size(), 1);
    EXPECT_EQ(Browser->source(), Start);

    ClickLink(Browser, "mailword");
    ASSERT_TRUE(WaitFor([&] { return FOpened.size() == 2; }));
    EXPECT_EQ(FOpened.last(), "mailto:ops@example.org");

    ClickLink(Browser, "localword");
    EXPECT_EQ(Browser->source().toLocalFile(), Other);
    EXPECT_EQ(Browser->source().fragment(), "part");
    EXPECT_TRUE(WaitFor([&] { return Browser->verticalScrollBar()->value() > 0; }));
    EXPECT_TRUE(Viewer->BackButton()->isEnabled());
    EXPECT_FALSE(Viewer->ForwardButton()->isEnabled());

    // "Open in browser" hands on the page and place being read.
    Viewer->OpenButton()->click();
    ASSERT_EQ(FOpened.size(), 3);
    EXPECT_EQ(FOpened.last(), FileUrl(Other, "part"));

    Viewer->BackButton()->click();
    EXPECT_EQ(Browser->source(), Start);
    EXPECT_TRUE(Viewer->ForwardButton()->isEnabled());
}

TEST_F(UHtmlView, ViewerRemembersItsPlace)
{
    const QString Page = FProgram.path() + "/page.html";
    ASSERT_TRUE(WriteText(Page, "<html><body><p>text</p></body></html>"));
    EXPECT_EQ(HtmlViewKey(), KelvorKey + "\\HtmlView");  // the program "kelvor" keeps Kelvor's key

    THtmlViewForm *Viewer = ShowHtmlHelp(nullptr, Page, "", "Test", false);
    ASSERT_NE(Viewer, nullptr);
    const QSize Default = Viewer->size();
    Viewer->setGeometry(40, 50, 640, 480);
    const QRect Place = Viewer->geometry();
    const QPoint Pos = Viewer->pos();
    Viewer->close();
    FreeClosed();

    Viewer = ShowHtmlHelp(nullptr, Page, "", "Test", false);
    ASSERT_NE(Viewer, nullptr);
    EXPECT_EQ(Viewer->size(), Place.size());
    EXPECT_EQ(Viewer->pos(), Pos);
    Viewer->close();
    FreeClosed();

    // A size too small, or a place on no monitor, gives the default size.
    const struct {
        int Left, Top, Width, Height;
    } Bad[] = {{40, 50, 199, 480}, {40, 50, 640, 149}, {30000, 30000, 640, 480}};
    for (const auto &B : Bad) {
        {
            TRegKey Key;
            QString Why;
            ASSERT_TRUE(Key.OpenUser(HtmlViewKey(), true, Why)) << Why.toStdString();
            Key.WriteInteger("Left", B.Left);
            Key.WriteInteger("Top", B.Top);
            Key.WriteInteger("Width", B.Width);
            Key.WriteInteger("Height", B.Height);
            ASSERT_TRUE(Key.Flush(Why));
        }
        Viewer = ShowHtmlHelp(nullptr, Page, "", "Test", false);
        ASSERT_NE(Viewer, nullptr);
        EXPECT_EQ(Viewer->size(), Default) << B.Left << " " << B.Width << "x" << B.Height;
        delete Viewer;
    }
}

TEST_F(UHtmlView, PrintsThePageShown)
{
    InstallHelp(FProgramDir);
    ASSERT_TRUE(ShowManual(nullptr, hdSwitches));
    THtmlViewForm *Viewer = ViewerOf(FProgramDir + "/" + SwitchesFileName);
    ASSERT_NE(Viewer, nullptr);
    const QString Pdf = FProgram.path() + "/switches.pdf";
    QPrinter Printer;
    Printer.setOutputFormat(QPrinter::PdfFormat);
    Printer.setOutputFileName(Pdf);
    Viewer->Print(Printer);
    QFile F(Pdf);
    ASSERT_TRUE(F.open(QIODevice::ReadOnly));
    EXPECT_TRUE(F.read(5) == "%PDF-");
    EXPECT_GT(F.size(), 1000);
}

// Every switch of the program's own overview (/?) is on the switch page.
TEST_F(UHtmlView, SwitchPageListsEverySwitchOfTheProgram)
{
    InstallHelp(FProgramDir);
    const int Before = ConsoleText().size();
    PrintSwitchOverview();
    const QString Overview = ConsoleText().mid(Before);
    QSet<QString> Switches;
    static const QRegularExpression SwitchWord(R"((?:^|\s)(/[A-Za-z?]+:?|dpi=system)(?=\s|$))",
                                               QRegularExpression::MultilineOption);
    for (auto It = SwitchWord.globalMatch(Overview); It.hasNext();)
        Switches.insert(It.next().captured(1));
    for (const char *Known : {"/?", "/reset", "/y", "/reserveports", "/safe", "dpi=system", "/port", "/timesync"})
        ASSERT_TRUE(Switches.contains(Known)) << Known;  // the overview is read right

    ASSERT_TRUE(ShowManual(nullptr, hdSwitches));
    THtmlViewForm *Viewer = ViewerOf(FProgramDir + "/" + SwitchesFileName);
    ASSERT_NE(Viewer, nullptr);
    const QString PageText = Viewer->Browser()->document()->toPlainText();
    for (const QString &Switch : Switches)
        EXPECT_TRUE(PageText.contains(Switch)) << Switch.toStdString();
}

// Every chapter of the shipped manual is linked from its contents and opens at its heading
// through the viewer's own navigation; every contents link leads to a chapter; every topic the
// window may ask for is a chapter; and every picture a shipped page names is there and loads.
TEST_F(UHtmlView, EveryChapterIsInTheContentsAndEveryPictureIsShipped)
{
    THtmlViewForm *Viewer = ShowHtmlHelp(nullptr, ShippedHelp + "/" + ManualFileName, "", "Kelvor Manual", false);
    ASSERT_NE(Viewer, nullptr);
    QTextBrowser *Browser = Viewer->Browser();
    const QTextDocument &Doc = *Browser->document();

    // The chapters: the anchors of the level-2 headings. The contents: the "#" links before
    // the first chapter.
    QStringList Chapters, Contents;
    for (QTextBlock B = Doc.begin(); B.isValid(); B = B.next()) {
        const bool Heading = B.blockFormat().headingLevel() == 2;
        for (auto It = B.begin(); !It.atEnd(); ++It) {
            const QTextCharFormat F = It.fragment().charFormat();
            if (Heading)
                Chapters += F.anchorNames();
            else if (Chapters.isEmpty() && F.isAnchor() && F.anchorHref().startsWith('#') &&
                     !Contents.contains(F.anchorHref().mid(1)))
                Contents << F.anchorHref().mid(1);
        }
    }
    Chapters.removeDuplicates();
    ASSERT_GE(Chapters.size(), 2);
    EXPECT_EQ(Contents, Chapters);  // each chapter once, in the order of the page
    for (const QString &Topic : ManualTopics())
        EXPECT_TRUE(Chapters.contains(Topic)) << Topic.toStdString();
    for (const QString &Chapter : Chapters)
        EXPECT_TRUE(ManualTopics().contains(Chapter)) << Chapter.toStdString();

    // Each contents link, followed as a click follows it, puts its heading at the top.
    const QUrl Page = Browser->source();
    for (const QString &Chapter : Contents) {
        Viewer->NavigationStarting(QUrl("#" + Chapter));
        EXPECT_EQ(Browser->source().fragment(), Chapter);
        EXPECT_EQ(Browser->source().toLocalFile(), Page.toLocalFile());
        QTextBlock Heading;
        for (QTextBlock B = Doc.begin(); B.isValid() && !Heading.isValid(); B = B.next())
            for (auto It = B.begin(); !It.atEnd(); ++It)
                if (B.blockFormat().headingLevel() == 2 && It.fragment().charFormat().anchorNames().contains(Chapter))
                    Heading = B;
        ASSERT_TRUE(Heading.isValid()) << Chapter.toStdString();
        const int Top = int(Doc.documentLayout()->blockBoundingRect(Heading).top());
        QScrollBar *Bar = Browser->verticalScrollBar();
        // At the heading, give or take the rounding of its place (at the end: as far as it goes).
        EXPECT_TRUE(WaitFor([&] { return std::abs(Bar->value() - std::min(Top, Bar->maximum())) <= 2; }))
            << Chapter.toStdString() << ": " << Bar->value() << " for " << Top;
    }

    // The pictures of both shipped pages.
    int Pictures = 0;
    for (const QString &Name : {ManualFileName, SwitchesFileName}) {
        const QString File = ShippedHelp + "/" + Name;
        Viewer->NavigationStarting(QUrl::fromLocalFile(File));
        ASSERT_EQ(Browser->source().toLocalFile(), File);
        for (QTextBlock B = Doc.begin(); B.isValid(); B = B.next())
            for (auto It = B.begin(); !It.atEnd(); ++It) {
                if (!It.fragment().charFormat().isImageFormat())
                    continue;
                ++Pictures;
                const QString Src = It.fragment().charFormat().toImageFormat().name();
                const QUrl Url = Browser->source().resolved(QUrl(Src));
                EXPECT_TRUE(QFileInfo(Url.toLocalFile()).isFile()) << Name.toStdString() << ": " << Src.toStdString();
                const QVariant Loaded = Browser->loadResource(QTextDocument::ImageResource, Url);
                QImage Image = Loaded.value<QImage>();
                if (Image.isNull())
                    Image.loadFromData(Loaded.toByteArray());
                EXPECT_FALSE(Image.isNull()) << Src.toStdString();
            }
    }
    EXPECT_GT(Pictures, 0);
}

// The viewer opens within the work area of its monitor; a stored place larger than the monitor,
// or partly off it, is brought inside it.
TEST_F(UHtmlView, ViewerStaysInsideTheWorkArea)
{
    const QString Page = FProgram.path() + "/page.html";
    ASSERT_TRUE(WriteText(Page, "<html><body><p>text</p></body></html>"));
    const QRect Work = QGuiApplication::primaryScreen()->availableGeometry();
    const auto Inside = [&Work](const QWidget *AViewer) {
        // with room for the window frame
        return Work.contains(AViewer->geometry()) && AViewer->width() <= Work.width() - 16 &&
               AViewer->height() <= Work.height() - 48;
    };
    THtmlViewForm *Viewer = ShowHtmlHelp(nullptr, Page, "", "Test", false);
    ASSERT_NE(Viewer, nullptr);
    EXPECT_TRUE(Inside(Viewer)) << Viewer->x() << "," << Viewer->y() << " " << Viewer->width() << "x" << Viewer->height();
    delete Viewer;

    {
        TRegKey Key;
        QString Why;
        ASSERT_TRUE(Key.OpenUser(HtmlViewKey(), true, Why)) << Why.toStdString();
        Key.WriteInteger("Left", Work.left() + 100);
        Key.WriteInteger("Top", Work.top() + 100);
        Key.WriteInteger("Width", Work.width() + 400);
        Key.WriteInteger("Height", Work.height() + 300);
        ASSERT_TRUE(Key.Flush(Why));
    }
    Viewer = ShowHtmlHelp(nullptr, Page, "", "Test", false);
    ASSERT_NE(Viewer, nullptr);
    EXPECT_TRUE(Inside(Viewer)) << Viewer->x() << "," << Viewer->y() << " " << Viewer->width() << "x" << Viewer->height();
    delete Viewer;
}

// The manual's DF chapter quotes the North line as the panel writes it, for the reasons a
// missing north has.
TEST(UHtmlViewManual, TheDfChapterQuotesTheNorthLineAsThePanelWritesIt)
{
    QFile Manual(QStringLiteral(KELVOR_HELP_DIR "/Kelvor-Manual.html"));
    ASSERT_TRUE(Manual.open(QIODevice::ReadOnly));
    const QString Html = QString::fromUtf8(Manual.readAll()).simplified();
    QStringList Lines;
    for (const char *Why : {"no GPS position", "standing still - GPS gives no direction",
                            "turning - waiting for a steady course"}) {
        TDfHeading Heading;
        Heading.Text = QStringLiteral("No north: ") + Why;
        Lines << DfNorthLine(Heading);
    }
    int Quoted = 0;
    static const QRegularExpression Quote(QStringLiteral("\"((?:No north|North):[^\"]*)\""));
    for (auto It = Quote.globalMatch(Html); It.hasNext();) {
        const QString Text = It.next().captured(1);
        EXPECT_TRUE(Lines.contains(Text)) << Text.toStdString();
        ++Quoted;
    }
    EXPECT_GE(Quoted, 3);
}

// The remote-assistance chapter's table of the viewer's status lines holds every refusal a
// watched station sends, as the viewer shows it ("..." in a row stands for any text).
TEST(UHtmlViewManual, TheAssistChapterListsEveryRefusalTheViewerShows)
{
    QFile Manual(QStringLiteral(KELVOR_HELP_DIR "/Kelvor-Manual.html"));
    ASSERT_TRUE(Manual.open(QIODevice::ReadOnly));
    const QString Html = QString::fromUtf8(Manual.readAll()).simplified();
    const qsizetype Chapter = Html.indexOf(QStringLiteral("id=\"assist\""));
    ASSERT_GE(Chapter, 0);
    const QString Text = Html.mid(Chapter, Html.indexOf(QStringLiteral("<h2"), Chapter) - Chapter);
    QList<QRegularExpression> Rows;
    static const QRegularExpression Cell(QStringLiteral("<tr><td>([^<]*)</td>"));
    for (auto It = Cell.globalMatch(Text); It.hasNext();) {
        QString Pattern = QRegularExpression::escape(It.next().captured(1));
        Pattern.replace(QStringLiteral("\\.\\.\\."), QStringLiteral(".*"));
        Rows << QRegularExpression(QRegularExpression::anchoredPattern(Pattern));
    }
    ASSERT_GE(Rows.size(), 5);
    for (const QString &Why : {QuarnWhySlow, QuarnWhyUnknown, QuarnWhyBusy, QuarnWhyDenied, QuarnWhyNoKey, QuarnWhyLocked}) {
        const QString Status = CheckQuarnAnswer(QuarnNoLine(Why), "{B0B}", "Bravo", {}, {}).Status;
        EXPECT_TRUE(std::any_of(Rows.begin(), Rows.end(),
                                [&](const QRegularExpression &ARow) { return ARow.match(Status).hasMatch(); }))
            << "not in the manual's table: " << Status.toStdString();
    }
}
