#pragma once
// An Xvfb of the test's own: no TCP, its socket in the test's network namespace, on a display
// number picked at random from 200 to 999 and picked again while the number is taken. Xvfbs in
// parallel network namespaces share /tmp/.X11-unix and the lock files, so a number one of them
// holds is refused to the others (and -displayfd alone would pick the same first free one).

#include <QProcess>
#include <QString>

class TXvfbServer
{
public:
    TXvfbServer() = default;
    ~TXvfbServer();  // a server still running is stopped
    TXvfbServer(const TXvfbServer &) = delete;
    TXvfbServer &operator=(const TXvfbServer &) = delete;

    // Whether Xvfb is installed.
    static bool Installed();
    // Starts a server with one screen of AScreen ("1280x1024x24"); returns once it accepts
    // clients, false with the reason when no number worked.
    bool Start(const QString &AScreen, QString &AWhy);
    // The same with more arguments for the server ("-extension", "MIT-SHM").
    bool Start(const QString &AScreen, const QStringList &AExtra, QString &AWhy);
    // ":N" of the running server.
    QString Display() const { return FDisplay; }
    qint64 Pid() const { return FProcess.processId(); }
    // SIGTERM and wait; Kill: SIGKILL, the server is gone at once as when it crashes.
    void Stop();
    void Kill();

private:
    QProcess FProcess;
    QString FDisplay;
};
