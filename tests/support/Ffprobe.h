// What ffprobe reads in a stream of bytes: one line of the stream's entries, comma-separated.
#pragma once

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

// AEntries as "codec_name,profile,width,height"; an empty text when ffprobe is not installed,
// "ffprobe failed" when it did not finish.
inline QString ProbeStream(const QByteArray &ABytes, const QString &AEntries, const QString &ASuffix = ".h264")
{
    const QString Ffprobe = QStandardPaths::findExecutable("ffprobe");
    if (Ffprobe.isEmpty())
        return QString();
    QTemporaryDir Dir;
    QFile F(Dir.filePath("stream" + ASuffix));
    if (!F.open(QIODevice::WriteOnly) || F.write(ABytes) != ABytes.size())
        return "ffprobe failed";
    F.close();
    QProcess Probe;
    Probe.start(Ffprobe, {"-v", "error", "-show_entries", "stream=" + AEntries, "-of", "csv=p=0", F.fileName()});
    if (!Probe.waitForFinished(15000))
        return "ffprobe failed";
    return QString::fromLatin1(Probe.readAllStandardOutput()).trimmed();
}
