/*
 * Brings edited settings into force and settles what becomes of unapplied edits when the operator
 * leaves the tab. The leave check gets its question and its apply step as callbacks, so it shows
 * no box and saves nothing by itself. After an apply or a No the form is loaded again from
 * ASettings, which makes that record the one source of what the form shows.
 */
#include "app/USettingsTab.h"

#include "ui/UMsgDlg.h"
#include "app/USettingsForm.h"

#include <QMessageBox>

const QString ApplySettingsQuestion = "Apply the changes?\r\n\r\nSome settings were changed but not applied yet.\r\n"
                                      "Yes applies them, No undoes them, Cancel stays on Settings.";

bool ApplySettingsFromForm(TSettingsForm &AForm, TAppSettings &ASettings, TChatEngine *AEngine,
                           const TSettingsApplySteps &ASteps)
{
    if (!AForm.CheckBeforeApply())
        return false;
    // Taken as a copy before the choices are saved and the form is reloaded, so the later steps
    // work on one fixed record.
    const TAppSettings New = AForm.Settings();
    AForm.SaveGpsChoices();
    AForm.SaveExtraChoices();
    TakeAppliedSettings(ASettings, New, AEngine, ASteps);
    AForm.LoadFrom(ASettings);  // what is now in force, clean again
    return true;
}

int AskApplySettingsChanges(QWidget *AOwner)
{
    QMessageBox Box(QMessageBox::Question, "Confirm", QString(ApplySettingsQuestion).replace("\r\n", "\n"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, AOwner);
    Box.setDefaultButton(QMessageBox::Yes);
    // Escape and closing the box count as Cancel, which reaches the default branch below.
    Box.setEscapeButton(QMessageBox::Cancel);
    switch (Box.exec()) {
    case QMessageBox::Yes:
        return mrYes;
    case QMessageBox::No:
        return mrNo;
    default:
        return mrCancel;
    }
}

bool ConfirmLeaveSettingsForm(TSettingsForm *AForm, const TAppSettings &ASettings,
                              const std::function<int()> &AAsk, const std::function<bool()> &AApply)
{
    // AAsk is not called for a missing or unchanged form, so leaving then raises no question.
    if (!AForm || !AForm->IsDirty())
        return true;
    switch (AAsk()) {
    case mrYes:
        return AApply();
    case mrNo:
        AForm->LoadFrom(ASettings);
        return true;
    default:
        return false;
    }
}
