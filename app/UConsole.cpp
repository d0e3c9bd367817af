/*
 * Sends each line to its stream at once and also gathers it in Buffer, so ConsoleFlush can show
 * the whole text in a box later. ConsoleAttach has to run before the flush, since HasConsole is
 * false until then and a terminal user would get the box as well.
 */
#include "app/UConsole.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {
bool Attached = false;
bool HasConsole = false;
QString Buffer;
TConsoleBoxEvent ConsoleBox;

void Write(FILE *AStream, const QString &AText)
{
    Buffer += AText + '\n';
    const QByteArray Line = (AText + '\n').toUtf8();
    std::fwrite(Line.constData(), 1, size_t(Line.size()), AStream);
    std::fflush(AStream);
}
}  // namespace

void ConsoleAttach()
{
    if (Attached)
        return;
    Attached = true;
    // A desktop launcher leaves standard output on /dev/null or the journal's socket: no one
    // reads it there.
    struct stat St{};
    // With output redirected to a file or piped, the text goes there and no box opens.
    HasConsole = isatty(STDOUT_FILENO) ||
                 (fstat(STDOUT_FILENO, &St) == 0 && (S_ISFIFO(St.st_mode) || S_ISREG(St.st_mode)));
}

bool ConsoleAttached()
{
    return HasConsole;
}

void ConsoleWriteLine(const QString &AText)
{
    Write(stdout, AText);
}

void ConsoleWriteError(const QString &AText)
{
    Write(stderr, AText);
}

void ConsoleFlush(bool AFailure)
{
    const QString Text = Buffer.trimmed();
    if (HasConsole || Text.isEmpty() || !ConsoleBox)
        return;
    ConsoleBox(Text, AFailure);
}

QString ConsoleText()
{
    return Buffer;
}

void SetConsoleBox(TConsoleBoxEvent AShow)
{
    ConsoleBox = std::move(AShow);
}
