#pragma once
// The Settings window's page kit, shared by the files of TSettingsForm (USettingsForm*.cpp):
// labels tagged for the page palette, spin boxes, the caption/input/unit rows of a page and the
// pages of the page control. Window code only; main thread.

#include "ui/UWrapCheck.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QString>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

inline const char *const TagProperty = "KelvorTag";  // 2 section heading, 1 secondary text, 0 caption

inline QLabel *NewLabel(QWidget *AParent, const QString &AText, int ATag = 0)
{
    auto *Label = new QLabel(AText, AParent);
    Label->setProperty(TagProperty, ATag);
    Label->setTextFormat(Qt::PlainText);
    return Label;
}

inline QSpinBox *NewSpin(QWidget *AParent, int AMin, int AMax, int AValue)
{
    auto *Spin = new QSpinBox(AParent);
    Spin->setRange(AMin, AMax);
    Spin->setValue(AValue);
    Spin->setGroupSeparatorShown(false);
    Spin->setMinimumWidth(80);
    return Spin;
}

// The number typed in a box, or AFallback when the text is not a number.
inline int BoxNumber(const QSpinBox *ABox, int AFallback)
{
    bool Ok = false;
    const int N = ABox->cleanText().toInt(&Ok);
    return Ok ? N : AFallback;
}

// A caption or unit that keeps its text on one line where the page has room and wraps where
// it has not.
class TPageCaption : public QLabel
{
public:
    using QLabel::QLabel;
    QSize sizeHint() const override
    {
        const QSize Hint = QLabel::sizeHint();
        return {std::max(Hint.width(), fontMetrics().horizontalAdvance(text()) + 2 * margin() + 2), Hint.height()};
    }
};

inline QLabel *NewCaption(QWidget *AParent, const QString &AText, int ATag = 0)
{
    auto *Label = new TPageCaption(AText, AParent);
    Label->setProperty(TagProperty, ATag);
    Label->setTextFormat(Qt::PlainText);
    Label->setWordWrap(true);
    return Label;
}

// The rows of one page: caption, input, unit, in a grid on the page's panel.
class TPageRows
{
public:
    explicit TPageRows(QWidget *APanel) : FPanel(APanel), FGrid(new QGridLayout(APanel))
    {
        FGrid->setContentsMargins(16, 16, 16, 16);
        FGrid->setHorizontalSpacing(10);
        FGrid->setColumnStretch(3, 1);
    }
    QWidget *Panel() const { return FPanel; }
    void Section(const QString &AText)
    {
        if (FRow > 0)
            FGrid->setRowMinimumHeight(FRow++, 8);
        QLabel *Heading = NewCaption(FPanel, AText, 2);
        FGrid->addWidget(Heading, FRow++, 0, 1, 4);
    }
    // Captions and units wrap on a narrow page.
    void Row(const QString &ACaption, QWidget *AInput, const QString &AUnit = QString(), QWidget *AExtra = nullptr)
    {
        QLabel *Caption = NewCaption(FPanel, ACaption);
        FGrid->addWidget(Caption, FRow, 0);
        FGrid->addWidget(AInput, FRow, 1);
        if (!AUnit.isEmpty()) {
            QLabel *Unit = NewCaption(FPanel, AUnit, 1);
            FGrid->addWidget(Unit, FRow, 2, 1, 2);
        }
        else if (AExtra)
            FGrid->addWidget(AExtra, FRow, 2, 1, 2, Qt::AlignLeft);
        ++FRow;
    }
    // A caption with an input that takes the rest of the row, AExtra (null allowed) after it.
    void Wide(const QString &ACaption, QWidget *AInput, QWidget *AExtra)
    {
        QLabel *Caption = NewCaption(FPanel, ACaption);
        FGrid->addWidget(Caption, FRow, 0);
        auto *Line = new QHBoxLayout;
        Line->setContentsMargins(0, 0, 0, 0);
        Line->addWidget(AInput, 1);
        if (AExtra)
            Line->addWidget(AExtra);
        FGrid->addLayout(Line, FRow++, 1, 1, 3);
    }
    void Whole(QWidget *AWidget) { FGrid->addWidget(AWidget, FRow++, 0, 1, 4); }
    QLabel *Note(const QString &AText = QString())
    {
        QLabel *Label = NewLabel(FPanel, AText, 1);
        Label->setWordWrap(true);
        Whole(Label);
        return Label;
    }
    void HowThisWorks(const QString &AText)
    {
        Section(QStringLiteral("How this works"));
        Note(AText);
        Finish();
    }
    void Finish() { FGrid->setRowStretch(FRow, 1); }

private:
    QWidget *FPanel;
    QGridLayout *FGrid;
    int FRow = 0;
};

// A page of the page control with one panel filling it.
inline QWidget *NewPage(QTabWidget *APages, const QString &ACaption, const QString &AName, QWidget *&APanel)
{
    auto *Page = new QWidget;
    Page->setObjectName(AName);
    auto *Layout = new QVBoxLayout(Page);
    Layout->setContentsMargins(0, 0, 0, 0);
    APanel = new QWidget(Page);
    APanel->setAutoFillBackground(true);
    Layout->addWidget(APanel);
    APages->addTab(Page, ACaption);
    return Page;
}
