// The settings in their local tab of the main window.

#include "app/Unit1.h"

void TForm1::miSettingsClick()
{
    // The settings tab is opened here once the settings window exists.
}
