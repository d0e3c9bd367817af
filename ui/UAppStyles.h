#pragma once
// Window styles and the colour-scheme menus of the main window: switching the application's
// style while the program runs, the "Application Style" and "Color" submenus, and colouring the
// lists and the log panel for a scheme. The scheme data lives in UColorSchemes. Main thread only.

#include "ui/UColorSchemes.h"

#include <QPalette>
#include <QString>
#include <QStringList>

#include <functional>

class QMenu;
class QWidget;

// "Windows10 Dark" is Fusion with a dark palette, "Windows" Qt's Windows style; another name
// that Qt has is used as it is, and a name Qt does not have leaves the current style.
void ApplyAppStyle(const QString &AName);

// Applies a window style by name (ApplyAppStyle) when Qt has it; false leaves the
// style in force. Leaving "Windows10 Dark" gives the new style its own palette back.
bool TrySetStyle(const QString &AName);
// The style in force: the name last applied through TrySetStyle, else the one Qt's style stands
// for ("Windows10 Dark" for Fusion, "Windows" for Qt's Windows style).
QString ActiveStyleName();

// The scheme's look for every standard widget of the process, from the UI palette (UiColors):
// the application palette (menus, tabs, tables, sliders, pop-ups) and one style sheet (push
// buttons, the box and circle of check boxes and radio buttons). The window applies it after every change of colour scheme;
// from then on a change of window style keeps it. Widgets with colours of their own keep them.
void ApplySchemeLook();
bool SchemeLookInForce();
// Ends the scheme look: no style sheet, the window style's own palette, and a later change of
// style no longer brings the scheme back. For a process that outlives its main windows (the
// test programs, which open one after another).
void EndSchemeLook();
// The application palette and the style sheet ApplySchemeLook sets for a UI palette; AImages
// are the files of the marks it draws: the check mark in ticked boxes, a spin box's arrows.
QPalette SchemeAppPalette(const TUiPalette &AColors);
// The edge of edit, combo and spin boxes and of the box and circle of check boxes and radio
// buttons: 3:1 at least against every surface of the scheme and the dialog background.
TColor SchemeEdgeColor(const TUiPalette &AColors);
struct TSchemeMarks {
    QString Check;
    QString Up, Down;          // a spin box's arrows in the text colour
    QString UpDim, DownDim;    // the same where they cannot act (at the end of the range, disabled)
};
QString SchemeStyleSheet(const TUiPalette &AColors, const TSchemeMarks &AImages);

// Fills AMenu with one radio item a style of AppStyleNames() (the item's data is its index, the
// active style carries the check mark, no accelerator letter is added) and returns the names.
QStringList BuildStyleMenu(QMenu *AMenu, const std::function<void(int AIndex)> &AOnClick);
// The check mark on the item of that index (the others lose theirs).
void CheckStyleItem(QMenu *AMenu, int AIndex);
// A chosen style: applied, checked and handed to ASave (the owner stores it). False when it
// could not be applied; AError then holds the text for the error box and nothing changed.
bool ChooseStyle(QMenu *AMenu, const QStringList &ANames, int AIndex,
                 const std::function<void(const QString &AName)> &ASave, QString &AError);

// Fills AMenu ("Color") with the seven scheme items in menu order (radio items, object names
// "miColorBW" ...), a separator and "Custom Style Editor..." (miStyleEditor).
void BuildColorMenu(QMenu *AMenu, const std::function<void(TColorScheme)> &AOnScheme,
                    const std::function<void()> &AOnStyleEditor);
void CheckSchemeItem(QMenu *AMenu, TColorScheme AScheme);

// A station or group list in a scheme: style elements cleared, background and text colour set.
// Null is allowed.
void ColorSchemeList(QWidget *AList, TColor ABack, TColor AText);
// The log panel's text stays grey in every scheme. Null is allowed.
void ColorLogPanel(QWidget *ALog);
