#pragma once
// TStyleEditForm, the "Custom Style Editor": the five settings of the custom colour scheme, that
// is the message font (face, size and text colour), the bubble colour, the bubble border colour
// and the list background. The main window shows it modally and, on Save, takes the values from
// the getters; the dialog itself stores nothing. Main thread only.

#include "ui/UModernUI.h"

#include <QDialog>
#include <QFont>
#include <QString>

#include <functional>

class QLabel;
class QPainter;
class QPushButton;
class TPaintBox;

class TStyleEditForm : public QDialog
{
public:
    // Laid out at 96 pixels per inch and scaled to the main window's density as the last step.
    TStyleEditForm(QWidget *AOwner, const QString &ACurFontName, int ACurFontSize, TColor ACurBubble,
                   TColor ACurBorder, TColor ACurText, TColor ACurBg);

    QString GetFontName() const;
    int GetFontSize() const;  // the chosen size clamped to 6..32
    TColor GetTextColor() const;
    TColor GetBubbleColor() const;
    TColor GetBorderColor() const;
    TColor GetBgColor() const;

    // "Choose Font...": the font, then the text colour (the system font dialog has none).
    void ChooseFontClick();
    // A "Choose..." button: the colour of its swatch.
    void ChooseColorClick(TPaintBox *ASwatch);
    void PreviewPaint(QPainter &APainter, int AW, int AH) const;
    void SwatchPaint(const TPaintBox *ASwatch, QPainter &APainter, int AW, int AH) const;

    // The choosers: true when the operator confirmed, with the choice in the argument. They
    // start as the system font and colour dialogs; tests answer them directly.
    std::function<bool(QFont &AFont)> FPickFont;
    std::function<bool(const QString &ATitle, TColor &AColor)> FPickColor;

    TPaintBox *FPbPreview = nullptr;
    TPaintBox *FPbBubble = nullptr;
    TPaintBox *FPbBorder = nullptr;
    TPaintBox *FPbBg = nullptr;
    QLabel *lblFont = nullptr;
    QPushButton *btnFont = nullptr;
    QPushButton *btnBubble = nullptr;
    QPushButton *btnBorder = nullptr;
    QPushButton *btnBg = nullptr;
    QPushButton *btnSave = nullptr;
    QPushButton *btnCancel = nullptr;

protected:
    void reject() override;  // Cancel, Esc and the title bar's close button

private:
    // One colour row at ATop: caption, swatch (keeping its colour in its "Tag") and button.
    void AddColorRow(const QString &ACaption, int ATop, TColor AColor, TPaintBox *&ASwatch, QPushButton *&AButton);

    QFont FChosenFont;  // face, size (points) and style
    TColor FChosenColor = clBlack;  // the text colour
};

// A swatch's colour, kept in its "Tag" property.
TColor SwatchColor(const QWidget *ASwatch);
