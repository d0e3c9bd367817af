/*
 * Counts changes of the clipboard in an atomic that later callers on any thread can read, hooking
 * the counter to Qt's signal on the first call made from the GUI thread.
 */
#include "assist/UQuarnClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QThread>

#include <atomic>

namespace {

std::atomic<quint32> ClipboardChanges{0};
std::atomic<bool> ClipboardCounting{false};

}  // namespace

quint32 QuarnClipboardSequence()
{
    if (!ClipboardCounting.load()) {
        auto *App = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
        // The exchange lets the connection be made once, so one change is not counted twice.
        if (App && QThread::currentThread() == App->thread() && !ClipboardCounting.exchange(true))
            // Emitted on this thread, also when another program takes the clipboard.
            QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, App,
                             [] { ClipboardChanges.fetch_add(1); });
    }
    return ClipboardChanges.load();
}
