#pragma once
// A check box whose text wraps onto more lines when its row is narrower than the text, as a
// word-wrapping label does; on a wide row it looks and acts as a plain check box. Main thread.

#include <QCheckBox>

class TWrapCheckBox : public QCheckBox
{
public:
    explicit TWrapCheckBox(const QString &AText, QWidget *AParent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int AWidth) const override;
    QSize sizeHint() const override;         // the whole text on one line
    QSize minimumSizeHint() const override;  // the indicator and the longest word

protected:
    void paintEvent(QPaintEvent *AEvent) override;
    bool hitButton(const QPoint &APos) const override { return rect().contains(APos); }

private:
    int TextLeft() const;  // where the text starts: after the indicator and its spacing
};
