/*
 * Watches the application for file dialogs being shown and adjusts the columns and width of each
 * one.
 */
#include "ui/UFileDialogFit.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QScreen>
#include <QTreeView>

namespace {

class TFileDialogWatch : public QObject
{
public:
    using QObject::QObject;

protected:
    // As an application-wide filter this sees the events of all objects, so the cheap type test
    // comes first. Returning false lets the event go on to its receiver.
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        if (AEvent->type() == QEvent::Show)
            if (auto *Dialog = qobject_cast<QFileDialog *>(AWatched))
                FitFileDialogColumns(Dialog);
        return false;
    }
};

}  // namespace

void FitFileDialogs()
{
    static TFileDialogWatch *Watch = nullptr;
    // A repeated call would install a second filter; a call before the application object exists
    // does nothing and can be made again later.
    if (Watch || !qApp)
        return;
    Watch = new TFileDialogWatch(qApp);
    qApp->installEventFilter(Watch);
}

void FitFileDialogColumns(QFileDialog *ADialog)
{
    // "treeView" is the object name of the detail list in Qt's own dialog; a dialog without it is
    // left alone.
    auto *List = ADialog ? ADialog->findChild<QTreeView *>(QStringLiteral("treeView")) : nullptr;
    if (!List || !List->header() || List->header()->count() < 1)
        return;
    QHeaderView *Header = List->header();
    Header->setStretchLastSection(false);
    Header->setSectionResizeMode(0, QHeaderView::Stretch);
    int Others = 0;
    for (int I = 1; I < Header->count(); ++I) {
        Header->setSectionResizeMode(I, QHeaderView::ResizeToContents);
        Others += Header->isSectionHidden(I) ? 0 : Header->sectionSizeHint(I);
    }
    // Room for the other columns, a name column of 320 and what lies beside the list.
    const int Need = ADialog->width() - List->viewport()->width() + Others + 320;
    int Most = Need;
    if (const QScreen *Screen = ADialog->screen())
        Most = Screen->availableGeometry().width() - 16;
    // With a dialog 640 wide, a viewport of 400 and other columns of 300, Need is 240 + 300 + 320
    // = 860. A work area 800 wide limits that to 784.
    if (ADialog->width() < Need)
        ADialog->resize(std::min(Need, Most), ADialog->height());
}
