#pragma once
// The main window's side of the Settings tab, apart from the window itself: Apply with the
// Settings window (its lock page check, its record and its own choices, then the record taken
// and applied), and the question before unapplied changes are left behind. Main thread only.

#include "app/USettingsApply.h"

#include <QString>

#include <functional>

class QWidget;
class TChatEngine;
class TSettingsForm;

// "Apply the changes?\r\n\r\nSome settings were changed but not applied yet.\r\nYes applies them,
// No undoes them, Cancel stays on Settings."
extern const QString ApplySettingsQuestion;

// Apply: false when the window's lock page blocks it (nothing is taken or saved then). Else the
// window's record and its GPS, Alarm and banner choices are stored, the record is taken into
// ASettings (TakeAppliedSettings) and the window shows it again, clean; true.
bool ApplySettingsFromForm(TSettingsForm &AForm, TAppSettings &ASettings, TChatEngine *AEngine,
                           const TSettingsApplySteps &ASteps);

// The question with Yes, No and Cancel, centred on AOwner: mrYes, mrNo or mrCancel (also when
// the box is closed).
int AskApplySettingsChanges(QWidget *AOwner);

// The leave check of the Settings tab: true without a window or without unapplied changes.
// Otherwise AAsk decides: Yes gives AApply's result (false when the lock page blocks Apply),
// No shows ASettings in the window again and gives true, Cancel gives false.
bool ConfirmLeaveSettingsForm(TSettingsForm *AForm, const TAppSettings &ASettings,
                              const std::function<int()> &AAsk, const std::function<bool()> &AApply);
