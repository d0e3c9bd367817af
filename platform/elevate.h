#pragma once
// A program started as root through pkexec (polkit asks the operator in the desktop session),
// waited for with a time limit. Blocks; worker threads only.

#include <QString>
#include <QStringList>

// The exit code of AProgram run with AParams, or -1 when pkexec is missing, the program could
// not start, was not allowed, ran longer than ATimeoutMs or crashed (AWhy then says which).
// ADeclined: the operator dismissed the authentication dialog. Its stdin and stdout are
// /dev/null; its stderr is this process's.
int RunElevated(const QString &AProgram, const QStringList &AParams, int ATimeoutMs, bool &ADeclined,
                QString *AWhy = nullptr);
