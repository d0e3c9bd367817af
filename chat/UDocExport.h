#pragma once
// The export of a conversation to a Word document: the smallest valid WordprocessingML package
// (a zip of three parts, each compressed with Deflate), written with libzip, and the lines a
// conversation's stored rows give. No word processor is needed; the document is NOT encrypted.

#include "net/UChatTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

// The text of "word/document.xml": the title as a bold 16-point paragraph, then one paragraph
// per line, then an empty section. Title and lines are written as character data: "&", "<",
// ">" and the double quote become entities, in that order; every character that XML 1.0
// forbids (control characters other than TAB, CR and LF, a surrogate without its partner,
// U+FFFE and U+FFFF) is dropped, since one of them would make the whole document unreadable.
// Everything else, the apostrophe and line breaks included, stays as it is.
QString BuildDocumentXml(const QString &ATitle, const QStringList &ALines);

// Writes the package to AFileName, replacing an existing file. Raises std::runtime_error with
// the reason on any error; a file that was begun may remain.
void ExportDocx(const QString &AFileName, const QString &ATitle, const QStringList &ALines);

// One line per row in the rows' order, rows marked deleted left out: "[time] name: body", or
// "[time] name sent file: file name" for a file (its name, never its path).
QStringList ExportLines(const QList<TChatMessageRow> &ARows);

// ExportDocx of the rows' lines; false with the error's text when anything raised.
bool ExportRowsToDocx(const QString &AFileName, const QString &ATitle, const QList<TChatMessageRow> &ARows,
                      QString &AError);
