#pragma once
// What the program body shows before the main window exists: the one application object,
// message boxes without an owner window (the window style is UAppStyles' ApplyAppStyle).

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
