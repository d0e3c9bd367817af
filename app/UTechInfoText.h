#pragma once
// The texts of the Technical information window, built without the window so that they test
// headless: the plain-text technical description of the whole system and the list of changes
// it ends with. Every line of both ends with CR LF.
//
// The list of changes is the file CHANGES of this folder, compiled into the program as the
// resource ":/CHANGES" (UTF-8; lines end with LF or CR LF): a preamble that is not shown, then
// one section per version, each a heading line (a released version begins with its number, the
// changes not released yet with "Not released yet") and the heading's underline, then entry
// lines beginning "- " and other lines.

#include <QByteArray>
#include <QString>

// The whole description for the running program's version text (VersionText).
QString TechSpecText(const QString &AVersion);

// The list of changes compiled into the program, prepared for display.
QString ChangesText();
// The same for the given bytes of a change list; null: the build holds no list.
QString ChangesTextOf(const QByteArray *AChanges);
