/*
 * Owns the single QApplication and shows message boxes without an owner window, which need
 * StartGuiApplication to have run first because Qt widgets require an application object.
 */
#include "app/UStartUi.h"

#include <QApplication>
#include <QMessageBox>

#include <memory>

namespace {
std::unique_ptr<QApplication> GApp;
}  // namespace

QApplication &StartGuiApplication(int &AArgc, char **AArgv)
{
    // Later calls ignore their arguments and return the same object. Qt keeps referring to the
    // argument count and array, so both must outlive the application.
    if (!GApp)
        GApp = std::make_unique<QApplication>(AArgc, AArgv);
    return *GApp;
}

void EndGuiApplication()
{
    // References handed out earlier are invalid from here on.
    GApp.reset();
}

void ShowStartBox(const QString &ACaption, const QString &AText, TStartBoxIcon AIcon)
{
    const QMessageBox::Icon Icon = AIcon == sbError     ? QMessageBox::Critical
                                   : AIcon == sbWarning ? QMessageBox::Warning
                                                        : QMessageBox::Information;
    QMessageBox Box(Icon, ACaption, AText, QMessageBox::Ok);
    Box.exec();
}

bool AskStartYesNo(const QString &ACaption, const QString &AText)
{
    QMessageBox Box(QMessageBox::Warning, ACaption, AText, QMessageBox::Yes | QMessageBox::No);
    Box.setDefaultButton(QMessageBox::No);
    return Box.exec() == QMessageBox::Yes;
}
