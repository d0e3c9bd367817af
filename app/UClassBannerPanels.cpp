// The classification strips on a window.
#include "app/UClassBanner.h"

#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMainWindow>

namespace {

// The widget the strips sit in: a main window's central widget, else the form itself.
QWidget *BannerHost(QWidget *AForm)
{
    auto *Main = qobject_cast<QMainWindow *>(AForm);
    return Main && Main->centralWidget() ? Main->centralWidget() : AForm;
}

}  // namespace

void ShowBannerPanel(QWidget *AForm, QLabel *&APanel, Qt::Alignment AEdge, bool AShown,
                     const TBannerSettings &AS)
{
    if (!AShown) {
        if (APanel)
            APanel->hide();
        return;
    }
    if (!AForm)
        return;
    QWidget *Host = BannerHost(AForm);
    if (!APanel) {
        APanel = new QLabel(Host);
        APanel->setObjectName(AEdge & Qt::AlignTop ? QStringLiteral("BannerTop") : QStringLiteral("BannerBottom"));
        APanel->setAlignment(Qt::AlignCenter);
        APanel->setAutoFillBackground(true);
        APanel->setTextFormat(Qt::PlainText);
        ClearStyleElements(APanel);
    }
    const int PPI = FormCurrentPPI(AForm);
    APanel->setFixedHeight(UiScale(22, PPI));
    QFont Font(UiFontName());
    Font.setBold(true);
    Font.setPixelSize(UiScale(13, PPI));
    APanel->setFont(Font);
    QPalette Pal = APanel->palette();
    Pal.setColor(QPalette::Window, ToQColor(AS.Back));
    Pal.setColor(QPalette::WindowText, ToQColor(AS.Fore));
    APanel->setPalette(Pal);
    APanel->setText(AS.Text);

    // The outermost control at its edge: first (or last) in the host's box layout, whatever was
    // added there since; without a box layout, laid over the edge.
    if (auto *Box = qobject_cast<QBoxLayout *>(Host->layout())) {
        Box->removeWidget(APanel);
        if (AEdge & Qt::AlignTop)
            Box->insertWidget(0, APanel);
        else
            Box->addWidget(APanel);
    } else {
        const int H = APanel->height();
        APanel->setGeometry(0, AEdge & Qt::AlignTop ? 0 : Host->height() - H, Host->width(), H);
    }
    APanel->show();
    APanel->raise();
}

void ApplyBanner(QWidget *AForm, QLabel *&ATop, QLabel *&ABottom, const TBannerSettings &AS)
{
    const bool Show = AS.Enabled && !AS.Text.trimmed().isEmpty();
    ShowBannerPanel(AForm, ATop, Qt::AlignTop, Show && AS.Position != 1, AS);
    ShowBannerPanel(AForm, ABottom, Qt::AlignBottom, Show && AS.Position != 0, AS);
}
