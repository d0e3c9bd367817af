/*
 * Runs the nft program to read the firewall ruleset as JSON, or to delete one rule with raised
 * rights. Both paths first locate the program through NftProgram and stop with a reason when there
 * is none. Reading polls the child process under a time and a size limit and leaves AJson empty on
 * failure; deleting hands the command to RunElevated and turns its exit code into a result.
 */
#include "platform/nftruleset.h"

#include "platform/elevate.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

QString NftProgram()
{
    const QString Own = qEnvironmentVariable("KELVOR_NFT");
    if (!Own.isEmpty())
        return Own;
    // nft lives in sbin, which an ordinary user's PATH often lacks.
    return QStandardPaths::findExecutable("nft", {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
}

bool ReadNftRuleset(QByteArray &AJson, QString &AWhy)
{
    AJson.clear();
    const QString Nft = NftProgram();
    if (Nft.isEmpty()) {
        AWhy = QStringLiteral("nft is not installed");
        return false;
    }
    QProcess Proc;
    Proc.setProcessChannelMode(QProcess::SeparateChannels);
    Proc.start(Nft, {"-j", "list", "ruleset"}, QIODevice::ReadOnly);
    if (!Proc.waitForStarted(5000)) {
        AWhy = "nft could not be started: " + Proc.errorString();
        return false;
    }
    QByteArray Err;
    bool TooLarge = false;
    QElapsedTimer Clock;
    Clock.start();
    // Read as it comes, so that an endless output is cut off at the limit.
    while (Proc.state() != QProcess::NotRunning && Clock.elapsed() < 15000) {
        // Returns early when output comes or the process ends. The 200 ms cap makes the clock and
        // the size get checked again even while nft is silent.
        Proc.waitForReadyRead(200);
        AJson += Proc.readAllStandardOutput();
        // Error text is only needed for the message below, so at most 4096 bytes are kept from
        // each pass.
        Err += Proc.readAllStandardError().left(4096);
        if (AJson.size() > NftRulesetLimit) {
            TooLarge = true;
            break;
        }
    }
    // Still running means that the limit or the clock ended the loop. The process is killed and
    // given up to 2 seconds to end, and the partial JSON is dropped so that no caller parses half
    // a ruleset.
    if (Proc.state() != QProcess::NotRunning) {
        Proc.kill();
        Proc.waitForFinished(2000);
        AJson.clear();
        AWhy = TooLarge ? QStringLiteral("the firewall rules are larger than Kelvor reads")
                        : QStringLiteral("nft did not finish within 15 seconds");
        return false;
    }
    // Output that came between the last read and the end of the process is still buffered. The
    // size is checked once more because this rest, or a last pass just before the exit, can exceed
    // the limit.
    AJson += Proc.readAllStandardOutput();
    Err += Proc.readAllStandardError().left(4096);
    if (AJson.size() > NftRulesetLimit) {
        AJson.clear();
        AWhy = QStringLiteral("the firewall rules are larger than Kelvor reads");
        return false;
    }
    if (Proc.exitStatus() != QProcess::NormalExit || Proc.exitCode() != 0) {
        AJson.clear();
        const QString Text = QString::fromLocal8Bit(Err).trimmed();
        if (Text.contains("Operation not permitted") || Text.contains("Permission denied"))
            AWhy = QStringLiteral("reading the firewall rules needs administrator rights");
        else
            AWhy = "nft failed: " + (Text.isEmpty() ? QString("exit code %1").arg(Proc.exitCode())
                                                    : Text.section('\n', 0, 0));
        return false;
    }
    return true;
}

bool DeleteNftRuleElevated(const QString &AFamily, const QString &ATable, const QString &AChain, qint64 AHandle,
                           bool &ADeclined, QString &AWhy)
{
    ADeclined = false;
    const QString Nft = NftProgram();
    if (Nft.isEmpty()) {
        AWhy = QStringLiteral("nft is not installed");
        return false;
    }
    // pkexec wants the full path of the program it runs.
    const QString Program = QFileInfo(Nft).absoluteFilePath();
    const int Code = RunElevated(Program,
                                 {"delete", "rule", AFamily, ATable, AChain, "handle", QString::number(AHandle)},
                                 30000, ADeclined, &AWhy);
    if (Code == 0)
        return true;
    // A positive code is nft's or its launcher's exit code and replaces the text in AWhy; with a
    // negative one the text from RunElevated stays.
    if (Code > 0)
        AWhy = QString("nft exit code %1").arg(Code);
    return false;
}
