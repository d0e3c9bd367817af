// The main window's classification banner.
#include "window/Unit1.h"

#include "app/UClassBanner.h"

void TForm1::ApplyClassBanner()
{
    ApplyBanner(this, FBannerTop, FBannerBottom, LoadBannerSettings());
}
