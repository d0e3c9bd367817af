#pragma once
// Keyboard letters for menus: every item of every menu gets an underlined letter (a mnemonic),
// also the items that window parts add later or rename while the program runs. Captions keep
// their words; only the "&" in front of one letter is added. Main thread only.

#include <QString>
#include <QStringList>

class QMenu;
class QWidget;

// ACaptions with a mnemonic given to each caption that has none: the first letter of one of its
// words not yet taken in the list (the first word first), else any other letter or digit of it
// not yet taken; a caption with no free letter stays as it is. Mnemonics already there are kept
// and count as taken; "&&" is a plain ampersand, not a mnemonic.
QStringList WithMnemonics(const QStringList &ACaptions);

// An item with this property true is a heading, read and never chosen: it gets no mnemonic.
inline constexpr char MenuHeadingProperty[] = "menuHeading";

// Gives the items of AMenu that have none a mnemonic (WithMnemonics over its items in order;
// separators, headings and items without a caption are left alone).
void AddMenuMnemonics(QMenu *AMenu);

// Gives the controls of a window that are reached by a letter one each: its buttons and check
// boxes, and its labels that name a control (a buddy), in the order they were made
// (WithMnemonics over them). "OK" and "Cancel" are left alone: Return and Esc answer them.
void AddWindowMnemonics(QWidget *AWindow);

// From now on every menu of the program gets its mnemonics each time it opens. Once is enough;
// later calls do nothing.
void KeepMenuMnemonics();
