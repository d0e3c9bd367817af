// The texts Kelvor shows name the Linux facilities, not the Windows ones: every string literal of
// the program's sources and the text of the manuals are searched for Windows names. The few
// texts that keep one on purpose are listed below, each with its reason.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

namespace {

const QString SourceDir = QStringLiteral(KELVOR_SOURCE_DIR);

// Names of Windows facilities that Linux has its own for.
const QRegularExpression Forbidden(
    QStringLiteral("Windows|DPAPI|[Rr]egistry|COM port|Task Manager|Explorer|Program Files|%APPDATA%|\\bUAC\\b"));

struct TKept
{
    const char *File;  // file name only, so a move to another folder keeps the entry
    const char *Text;  // part of the literal (or manual line) that may keep the name
    const char *Why;
};

const TKept Kept[] = {
    // Window styles: Qt's own style is called "Windows"; both names are stored values, shown as
    // "Classic" and "Dark".
    {"UColorSchemes.cpp", "Windows10 Dark", "style name, stored"},
    {"UColorSchemes.cpp", "Windows", "Qt's \"Windows\" style, stored"},
    {"UAppStyles.cpp", "Windows10 Dark", "style name, stored"},
    {"UAppStyles.cpp", "Windows", "Qt's \"Windows\" style, stored"},
    {"Unit1.cpp", "Windows", "/safe saves Qt's \"Windows\" style by its name"},
    {"Unit1ChatLists.cpp", "Windows", "compares the active style's name"},
    // Windows Hello has no Linux counterpart: the lock mode (a stored ordinal) keeps its entry and
    // says that it is not available; the settings do not offer it, and its unlock button and
    // texts are never shown here.
    {"ULockScreen.cpp", "Windows Hello (not available on Linux)", "lock mode name, reports Hello as not available"},
    {"ULockOverlay.cpp", "Windows Hello is not available on Linux", "lock prompt in the Hello mode"},
    {"ULockOverlay.cpp", "Use Windows Hello", "button never shown: Hello is never available"},
    {"ULockOverlay.cpp", "or use Windows Hello", "prompt never shown: Hello is never available"},
    {"ULockOverlay.cpp", "Windows Hello did not verify you", "status never shown: Hello is never available"},
    {"Kelvor-Manual.html", "Windows Hello", "a stored lock mode, said to unlock with the login password"},
};

// The string literals of a C++ source: comments and character literals skipped, escapes kept as
// written. Raw strings are read to their delimiter.
QStringList Literals(const QString &ASource)
{
    QStringList Result;
    const qsizetype N = ASource.size();
    qsizetype I = 0;
    while (I < N) {
        const QChar C = ASource[I];
        if (ASource.mid(I, 2) == "//") {
            I = ASource.indexOf('\n', I);
            if (I < 0)
                break;
        } else if (ASource.mid(I, 2) == "/*") {
            const qsizetype End = ASource.indexOf("*/", I + 2);
            I = End < 0 ? N : End + 2;
        } else if (C == '\'' && I > 0 && ASource[I - 1].isDigit()) {
            ++I;  // a digit separator (1'000)
        } else if (C == '\'' || C == '"') {
            if (C == '"' && I > 0 && ASource[I - 1] == 'R') {
                const qsizetype Open = ASource.indexOf('(', I);
                const QString Close = ")" + ASource.mid(I + 1, Open - I - 1) + "\"";
                const qsizetype End = ASource.indexOf(Close, Open);
                Result << ASource.mid(Open + 1, End - Open - 1);
                I = End + Close.size();
                continue;
            }
            qsizetype J = I + 1;
            while (J < N && ASource[J] != C && ASource[J] != '\n')
                J += ASource[J] == '\\' ? 2 : 1;
            if (C == '"')
                Result << ASource.mid(I + 1, J - I - 1);
            I = J + 1;
        } else {
            ++I;
        }
    }
    return Result;
}

// The visible text of an HTML manual, line by line, without tags.
QStringList ManualLines(const QString &AHtml)
{
    QString Text = AHtml;
    Text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    return Text.split('\n');
}

QString ReadFile(const QString &APath)
{
    QFile File(APath);
    return File.open(QIODevice::ReadOnly) ? QString::fromUtf8(File.readAll()) : QString();
}

bool IsKept(const QString &AFile, const QString &AText, QList<bool> &AUsed)
{
    bool Found = false;
    for (int I = 0; I < int(std::size(Kept)); ++I)
        if (AFile == QLatin1String(Kept[I].File) && AText.contains(QLatin1String(Kept[I].Text))) {
            // The kept part must hold every Windows name of the text, not just one of them.
            QString Rest = AText;
            Rest.replace(QLatin1String(Kept[I].Text), QString());
            if (!Rest.contains(Forbidden)) {
                AUsed[I] = true;
                Found = true;
            }
        }
    return Found;
}

}  // namespace

TEST(UserTexts, TheLexerFindsLiteralsOnly)
{
    const QString Source = QStringLiteral(
        "// \"Windows in a comment\"\n"
        "/* \"Windows in a block\" */\n"
        "int N = 1'000'000; char Q = '\"'; const char *A = \"one \\\"two\\\"\";\n"
        "auto B = QStringLiteral(\"three\"); auto C = R\"x(raw \"four\")x\";\n");
    EXPECT_EQ(Literals(Source), QStringList({"one \\\"two\\\"", "three", "raw \"four\""}));
    EXPECT_EQ(ManualLines("<td>Windows <b>Hello</b></td>"), QStringList({"Windows Hello"}));
}

TEST(UserTexts, NoWindowsNamesInTheProgramsTextsOrManuals)
{
    QList<bool> Used(int(std::size(Kept)), false);
    QStringList Found;
    int Files = 0;
    for (const char *Folder : {"app", "assist", "chat", "df", "link", "map", "mapobjects", "net", "platform", "service", "share", "tasks", "tools", "ui", "window"}) {
        QDirIterator It(SourceDir + "/" + Folder, {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
        while (It.hasNext()) {
            const QString Path = It.next();
            ++Files;
            for (const QString &Literal : Literals(ReadFile(Path)))
                if (Literal.contains(Forbidden) && !IsKept(QFileInfo(Path).fileName(), Literal, Used))
                    Found << QDir(SourceDir).relativeFilePath(Path) + ": \"" + Literal + "\"";
        }
    }
    EXPECT_GT(Files, 100) << "the sources were not found under " << SourceDir.toStdString();
    const QStringList Manuals = QDir(SourceDir + "/docs/manual").entryList({"*.html"}, QDir::Files);
    EXPECT_FALSE(Manuals.isEmpty());
    for (const QString &Manual : Manuals)
        for (const QString &Line : ManualLines(ReadFile(SourceDir + "/docs/manual/" + Manual)))
            if (Line.contains(Forbidden) && !IsKept(Manual, Line, Used))
                Found << "docs/manual/" + Manual + ": " + Line.trimmed();
    EXPECT_TRUE(Found.isEmpty()) << "texts naming a Windows facility:\n" << Found.join('\n').toStdString();
    for (int I = 0; I < int(std::size(Kept)); ++I)
        EXPECT_TRUE(Used[I]) << "kept text no longer found, drop it from the list: " << Kept[I].File << ": " << Kept[I].Text;
}
