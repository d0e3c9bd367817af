#pragma once
// What the program body shows before the main window exists: the one application object,
// message boxes without an owner window, and the window style.

#include <QString>

class QApplication;

// Made on the first call (the boxes of the console actions need it before the normal start
// does) and kept until EndGuiApplication, which the program body calls after the main window
// has gone and before the process ends.
QApplication &StartGuiApplication(int &AArgc, char **AArgv);
void EndGuiApplication();

enum TStartBoxIcon : int { sbInformation, sbWarning, sbError };
void ShowStartBox(const QString &ACaption, const QString &AText, TStartBoxIcon AIcon);
// Yes and No, No the default; true only for Yes.
bool AskStartYesNo(const QString &ACaption, const QString &AText);

// "Windows10 Dark" is Fusion with a dark palette, "Windows" Qt's Windows style; another name
// that Qt has is used as it is, and a name Qt does not have leaves the current style.
void ApplyAppStyle(const QString &AName);
