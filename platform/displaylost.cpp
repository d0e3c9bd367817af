#include "platform/displaylost.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace {
std::function<void()> LostClose;
QtMessageHandler EarlierHandler = nullptr;
std::atomic<bool> Lost{false};

// Qt's own words when its xcb connection has broken (qxcbconnection.cpp).
const char BrokenLine[] = "The X11 connection broke";

void WatchMessages(QtMsgType AType, const QMessageLogContext &AContext, const QString &AText)
{
    if (EarlierHandler)
        EarlierHandler(AType, AContext, AText);
    else
        fprintf(stderr, "%s\n", qUtf8Printable(AText));
    if (AType == QtWarningMsg && AText.startsWith(QLatin1String(BrokenLine)) && QCoreApplication::instance()
        && QThread::currentThread() == QCoreApplication::instance()->thread())
        DisplayLostNow("X11 connection");
}
}  // namespace

void CloseOnDisplayLost(std::function<void()> AOrderlyClose)
{
    LostClose = std::move(AOrderlyClose);
    static bool Installed = false;
    if (!Installed) {
        Installed = true;
        EarlierHandler = qInstallMessageHandler(WatchMessages);
    }
}

bool DisplayLost()
{
    return Lost.load();
}

void DisplayLostNow(const char *AWhat)
{
    if (Lost.exchange(true)) {
        // Noticed again while the close runs (a nested event loop met the broken connection):
        // the close cannot be finished from here.
        fprintf(stderr, "Kelvor: the display went away again during the close (%s).\n", AWhat);
        fflush(nullptr);
        _exit(1);
    }
    if (!LostClose) {
        fflush(nullptr);
        _exit(1);
    }
    fprintf(stderr, "Kelvor: the display went away (%s); closing.\n", AWhat);
    LostClose();
    fflush(nullptr);
    _exit(0);
}
