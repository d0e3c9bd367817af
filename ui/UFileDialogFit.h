#pragma once
// The program's file dialogs (Qt's own, on Linux) open with every column of their detail list
// whole: the name column takes what the others leave, the size, type and date columns are as
// wide as their contents, and the dialog is at least wide enough for them, within the work area
// of its monitor. Installed once for the application; main thread only.

class QFileDialog;

void FitFileDialogs();
// What FitFileDialogs does to one dialog as it is shown.
void FitFileDialogColumns(QFileDialog *ADialog);
