#pragma once
// A GPS receiver on a pseudo-terminal for the tests: socat joins two pseudo-terminals, the
// reader opens one end as its serial port and the test writes NMEA into the other.

#include <QByteArray>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

class TGpsPty
{
public:
    ~TGpsPty() { Stop(); }

    static bool Available() { return !QStandardPaths::findExecutable("socat").isEmpty(); }

    // Starts socat at ABaud; false with the reason when the pair did not appear.
    bool Start(QString &AWhy, int ABaud = 4800)
    {
        // A name of its own per pair: the serial port's lock file is named after it.
        const QString Tag = QUuid::createUuid().toString(QUuid::Id128).left(12);
        FPort = FDir.path() + "/gps-" + Tag;
        FFeed = FDir.path() + "/feed-" + Tag;
        const QString Opts = QString(",raw,echo=0,b%1,link=").arg(ABaud);
        FSocat.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        FSocat.start(QStandardPaths::findExecutable("socat"), {"pty" + Opts + FFeed, "pty" + Opts + FPort});
        if (!FSocat.waitForStarted(5000)) {
            AWhy = "socat did not start: " + FSocat.errorString();
            return false;
        }
        QElapsedTimer Timer;
        Timer.start();
        while (!(QFileInfo::exists(FPort) && QFileInfo::exists(FFeed))) {
            if (Timer.elapsed() > 5000 || FSocat.state() != QProcess::Running) {
                AWhy = "socat made no pseudo-terminal pair";
                return false;
            }
            QThread::msleep(5);
        }
        FFd = ::open(FFeed.toLocal8Bit().constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (FFd < 0) {
            AWhy = "the feed end could not be opened";
            return false;
        }
        return true;
    }

    QString Port() const { return FPort; }  // the receiver's end, for the reader

    bool Write(const QByteArray &AData)
    {
        qsizetype Done = 0;
        while (Done < AData.size()) {
            const ssize_t N = ::write(FFd, AData.constData() + Done, size_t(AData.size() - Done));
            if (N < 0 && errno == EINTR)
                continue;
            if (N <= 0)
                return false;
            Done += N;
        }
        return true;
    }

    // Writes as a receiver at ABaud would: ten bits a byte, in pieces of a tenth of a second.
    bool WritePaced(const QByteArray &AData, int ABaud = 4800)
    {
        const int Piece = std::max(1, ABaud / 100);
        for (qsizetype I = 0; I < AData.size(); I += Piece) {
            if (!Write(AData.mid(I, Piece)))
                return false;
            QThread::msleep(100);
        }
        return true;
    }

    // Ends socat: the reader's end hangs up.
    void Stop()
    {
        if (FFd >= 0) {
            ::close(FFd);
            FFd = -1;
        }
        if (FSocat.state() != QProcess::NotRunning) {
            FSocat.terminate();
            if (!FSocat.waitForFinished(3000)) {
                FSocat.kill();
                FSocat.waitForFinished(3000);
            }
        }
    }

private:
    QTemporaryDir FDir;
    QProcess FSocat;
    QString FPort;
    QString FFeed;
    int FFd = -1;
};
