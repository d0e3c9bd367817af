// The Help menu of the main window: the manual and the list of command-line switches in the
// manual viewer, About and Technical information.

#include "window/Unit1.h"

#include "app/UAboutDlg.h"
#include "app/UHtmlView.h"
#include "app/UStoredState.h"
#include "app/UTechInfoDlg.h"

#include <QAction>
#include <QMenu>

void TForm1::BuildHelpMenu()
{
    miHelpManual = miHelp->addAction("Help", this, &TForm1::miHelpManualClick);
    miHelpManual->setShortcut(Qt::Key_F1);
    miHelpSwitches = miHelp->addAction("Command-line switches", this, &TForm1::miHelpSwitchesClick);
    // "Network check..." joins here, above the separator.
    miHelp->addSeparator();
    miAboutApp = miHelp->addAction("About this application...", this, &TForm1::miAboutAppClick);
    miAboutTech = miHelp->addAction("Technical information...", this, &TForm1::miAboutTechClick);
    miAboutTech->setShortcut(Qt::Key_F2);
}

void TForm1::miHelpManualClick()
{
    ShowManual(this, hdManual);
}

void TForm1::miHelpSwitchesClick()
{
    ShowManual(this, hdSwitches);
}

void TForm1::miAboutAppClick()
{
    TAboutForm Form(this, VersionText());
    Form.exec();
}

void TForm1::miAboutTechClick()
{
    TTechInfoForm Form(this, VersionText());
    Form.exec();
}
