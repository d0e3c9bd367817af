#pragma once
// The owner-drawn controls of the Object Library tab: a combo box whose rows and edit part the
// tab paints, and the property grid with its painted header row. Private to the tab's files.

#include <QComboBox>
#include <QHeaderView>
#include <QTableWidget>

#include <functional>

class QPainter;

// Rows and the closed box drawn by OnDrawItem (row -1: nothing chosen); rows ARowHeight high.
class TObjCombo : public QComboBox
{
public:
    using TDraw = std::function<void(QPainter &P, int ARow, const QRect &ARect, bool ASelected, bool AEditPart)>;
    explicit TObjCombo(QWidget *AParent);
    void SetRowHeight(int AHeight);
    int RowHeight() const { return FRowHeight; }
    TDraw OnDrawItem;

protected:
    void paintEvent(QPaintEvent *AEvent) override;

private:
    int FRowHeight = 18;
};

// The header row of the property grid, painted by the tab.
class TObjGridHeader : public QHeaderView
{
public:
    using TDraw = std::function<void(QPainter &P, const QRect &ARect, int ASection)>;
    explicit TObjGridHeader(QWidget *AParent) : QHeaderView(Qt::Horizontal, AParent) {}
    TDraw OnDrawSection;

protected:
    void paintSection(QPainter *APainter, const QRect &ARect, int ALogicalIndex) const override;
};

// The property grid: cells painted by the tab, an open cell editor that can be ended from
// outside.
class TObjGrid : public QTableWidget
{
public:
    explicit TObjGrid(QWidget *AParent);
    void EndEditing();
    QString Cell(int ARow, int ACol) const;
    void SetCell(int ARow, int ACol, const QString &AText);
    TObjGridHeader *Header() const { return FHeader; }

private:
    TObjGridHeader *FHeader;
};
