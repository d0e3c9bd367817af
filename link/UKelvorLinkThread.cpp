#include "link/UKelvorLinkThread.h"

#include "net/UJson.h"

// Serving comes next; for now the thread only ends when stopped.

TKelvorLinkThread::TKelvorLinkThread(QObject *AContext, TKelvorLinkEvents AEvents, const QString &ASocketPath,
                                     TKelvorLinkTimings ATimings, const QString &AWhyNoPath)
    : FContext(AContext), FEvents(std::move(AEvents)), FPath(ASocketPath), FWhyNoPath(AWhyNoPath),
      FTimings(std::move(ATimings))
{
    FThread = std::thread([this] { Execute(); });
}

TKelvorLinkThread::~TKelvorLinkThread()
{
    Stop();
    Wait();
}

void TKelvorLinkThread::Send(int AConnId, const QString &AJson, bool AApprove, bool ACloseAfter)
{
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FOutbox.push_back(TLinkOutItem{AConnId, AJson.toUtf8(), AApprove, ACloseAfter});
    }
    FWakeEvent.Set();
}

void TKelvorLinkThread::Stop()
{
    FStopping = true;
    FStopEvent.Set();
}

void TKelvorLinkThread::Wait()
{
    if (FThread.joinable())
        FThread.join();
}

void TKelvorLinkThread::Execute()
{
    LocalWaitReadable({FStopEvent.Fd()}, -1);
    FFinished = true;
}

QString KelvorLinkSocketPath(QString &AWhy)
{
    AWhy = "XDG_RUNTIME_DIR is not set";
    return QString();
}

QString CleanLinkText(const QString &AText)
{
    return AText;
}

QString JsonValueText(const TJsonValue &, const QString &)
{
    return QString();
}

TLinkPost ParseLinkPost(const TJsonValue &)
{
    return TLinkPost();
}

QString LinkPostProblem(const TLinkPost &, bool, int, int)
{
    return QString();
}
