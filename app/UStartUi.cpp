#include "app/UStartUi.h"

#include <QApplication>
#include <QMessageBox>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <memory>

namespace {
std::unique_ptr<QApplication> GApp;
}  // namespace

QApplication &StartGuiApplication(int &AArgc, char **AArgv)
{
    if (!GApp)
        GApp = std::make_unique<QApplication>(AArgc, AArgv);
    return *GApp;
}

void EndGuiApplication()
{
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

void ApplyAppStyle(const QString &AName)
{
    if (AName == "Windows10 Dark") {
        QStyle *Fusion = QStyleFactory::create("Fusion");
        if (!Fusion)
            return;
        QApplication::setStyle(Fusion);
        QPalette Dark;
        const QColor Window(0x2b, 0x2b, 0x2b), Base(0x1e, 0x1e, 0x1e), Text(0xf0, 0xf0, 0xf0);
        const QColor Accent(0x00, 0x78, 0xd7), Muted(0x80, 0x80, 0x80);
        Dark.setColor(QPalette::Window, Window);
        Dark.setColor(QPalette::WindowText, Text);
        Dark.setColor(QPalette::Base, Base);
        Dark.setColor(QPalette::AlternateBase, Window);
        Dark.setColor(QPalette::ToolTipBase, Window);
        Dark.setColor(QPalette::ToolTipText, Text);
        Dark.setColor(QPalette::Text, Text);
        Dark.setColor(QPalette::Button, Window);
        Dark.setColor(QPalette::ButtonText, Text);
        Dark.setColor(QPalette::Highlight, Accent);
        Dark.setColor(QPalette::HighlightedText, Qt::white);
        Dark.setColor(QPalette::Link, Accent);
        Dark.setColor(QPalette::PlaceholderText, Muted);
        for (QPalette::ColorRole Role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            Dark.setColor(QPalette::Disabled, Role, Muted);
        QApplication::setPalette(Dark);
        return;
    }
    if (QStyle *Style = QStyleFactory::create(AName))
        QApplication::setStyle(Style);
}
