/*
 * Chooses keyboard letters for captions and marks each with an "&" in front of it. WithMnemonics
 * does the choosing on plain strings; AddMenuMnemonics and AddWindowMnemonics gather the captions
 * of a menu or window, pass them through it and set the changed ones, matching results to widgets
 * by list position. KeepMenuMnemonics installs an application-wide event filter that runs the menu
 * version whenever a menu is shown. Letters given on an earlier showing then count as taken, so
 * they stay put.
 */
#include "ui/UMenuMnemonics.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QPointer>

#include <vector>

namespace {

// The position of the caption's mnemonic letter, or -1.
qsizetype MnemonicAt(const QString &ACaption)
{
    // The bound leaves out a trailing "&", which has no letter after it. "Save && E&xit" skips the
    // pair at 5 and 6 and returns 10, the "x".
    for (qsizetype I = 0; I + 1 < ACaption.size(); ++I) {
        if (ACaption.at(I) != u'&')
            continue;
        if (ACaption.at(I + 1) == u'&') {
            ++I;  // "&&" shows one ampersand
            continue;
        }
        return I + 1;
    }
    return -1;
}

// Opening menus: the one place where every menu, also one built a moment ago, passes.
class TMenuMnemonicKeeper : public QObject
{
protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override
    {
        if (AEvent->type() == QEvent::Show)
            if (auto *Menu = qobject_cast<QMenu *>(AWatched))
                AddMenuMnemonics(Menu);
        // The base filter returns false, so the menu still receives its Show event.
        return QObject::eventFilter(AWatched, AEvent);
    }
};

}  // namespace

QStringList WithMnemonics(const QStringList &ACaptions)
{
    QStringList Result = ACaptions;
    QList<QChar> Taken;
    // Letters already marked are collected from the whole list first, so an early caption cannot
    // take one that a later caption brings along.
    for (const QString &Caption : ACaptions) {
        const qsizetype At = MnemonicAt(Caption);
        if (At >= 0)
            Taken << Caption.at(At).toLower();
    }
    for (QString &Caption : Result) {
        if (Caption.isEmpty() || MnemonicAt(Caption) >= 0)
            continue;
        // Word starts first, in order; then any other letter or digit.
        std::vector<qsizetype> Candidates;
        // With "Save" and "Save as", the first takes "s"; the second finds it taken, goes on to
        // its next word and becomes "Save &as".
        for (qsizetype I = 0; I < Caption.size(); ++I)
            if (Caption.at(I).isLetterOrNumber() && (I == 0 || !Caption.at(I - 1).isLetterOrNumber()))
                Candidates.push_back(I);
        for (qsizetype I = 0; I < Caption.size(); ++I)
            if (Caption.at(I).isLetterOrNumber())
                Candidates.push_back(I);
        for (const qsizetype I : Candidates) {
            const QChar Key = Caption.at(I).toLower();
            if (Key.unicode() > 0x7F || Taken.contains(Key))
                continue;  // a letter typed on any keyboard
            Taken << Key;
            // The insertion shifts the later positions in Candidates, so the loop must end here.
            Caption.insert(I, u'&');
            break;
        }
    }
    return Result;
}

void AddMenuMnemonics(QMenu *AMenu)
{
    if (!AMenu)
        return;
    QList<QAction *> Items;
    QStringList Captions;
    for (QAction *Action : AMenu->actions()) {
        if (Action->isSeparator() || Action->text().isEmpty() || Action->property(MenuHeadingProperty).toBool())
            continue;
        Items << Action;
        Captions << Action->text();
    }
    const QStringList Marked = WithMnemonics(Captions);
    // Items, Captions and Marked have the same length and order, so one index serves all three.
    for (qsizetype I = 0; I < Items.size(); ++I)
        if (Marked.at(I) != Captions.at(I))
            Items.at(I)->setText(Marked.at(I));
}

void AddWindowMnemonics(QWidget *AWindow)
{
    if (!AWindow)
        return;
    QList<QWidget *> Controls;
    QStringList Captions;
    for (QWidget *W : AWindow->findChildren<QWidget *>()) {
        QString Caption;
        if (auto *Button = qobject_cast<QAbstractButton *>(W))
            Caption = Button->text();
        else if (auto *Label = qobject_cast<QLabel *>(W); Label && Label->buddy())
            Caption = Label->text();
        if (Caption.isEmpty() || Caption == u"OK" || Caption == u"Cancel")
            continue;
        Controls << W;
        Captions << Caption;
    }
    const QStringList Marked = WithMnemonics(Captions);
    for (qsizetype I = 0; I < Controls.size(); ++I) {
        if (Marked.at(I) == Captions.at(I))
            continue;
        if (auto *Button = qobject_cast<QAbstractButton *>(Controls.at(I)))
            Button->setText(Marked.at(I));
        else if (auto *Label = qobject_cast<QLabel *>(Controls.at(I)))
            Label->setText(Marked.at(I));
    }
}

void KeepMenuMnemonics()
{
    // The pointer turns null when the application object deletes the keeper, so a call under a new
    // application object installs a fresh one.
    static QPointer<TMenuMnemonicKeeper> Keeper;  // goes with the application object
    if (Keeper || !qApp)
        return;
    Keeper = new TMenuMnemonicKeeper;
    Keeper->setParent(qApp);
    qApp->installEventFilter(Keeper);
}
