#pragma once
// A short hint over an empty list: what the list holds and how to fill it, wrapped at the list's
// width in the muted placeholder colour of the list's palette. It shows while the list's model has
// no rows (and the condition, when one is given, holds) and goes with the first row. Clicks pass
// through to the list. Main thread only.

#include <QString>
#include <QWidget>

#include <functional>

class QAbstractItemView;

class TEmptyListHint : public QWidget
{
public:
    TEmptyListHint(QAbstractItemView *AView, const QString &AText);

    const QString &Text() const { return FText; }
    // Shown only while ACondition also holds (for example: no chat is open); call Refresh when
    // what it reads changes.
    void SetCondition(std::function<bool()> ACondition);
    // Shows or hides the hint as the list and the condition stand now.
    void Refresh();

protected:
    bool eventFilter(QObject *AWatched, QEvent *AEvent) override;
    void paintEvent(QPaintEvent *AEvent) override;

private:
    QAbstractItemView *FView;
    QString FText;
    std::function<bool()> FCondition;
};
