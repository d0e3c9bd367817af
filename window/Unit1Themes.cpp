// The main window's window styles and colour schemes: the scheme at start, switching schemes
// and styles from the View menu, the custom style editor, and the refresh after a move to a
// monitor of another density.

#include "window/Unit1.h"

#include "app/UActivityStrip.h"
#include "ui/UAppStyles.h"
#include "app/UCmdLine.h"
#include "app/USettingsForm.h"
#include "app/UStoredState.h"
#include "ui/UModernUIDraw.h"
#include "ui/UMsgDlg.h"
#include "chat/UStyleEditDlg.h"

#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>

TCustomStyle TForm1::CustomStyle() const
{
    return FCustomStyle;
}

void TForm1::StartColorScheme()
{
    LoadColorScheme();
    BuildSchemeMenus();
    ApplyColorScheme(::StartColorScheme(FColorScheme, SafeMode()));
}

void TForm1::BuildSchemeMenus()
{
    miColor = miView->addMenu("Color");
    BuildColorMenu(miColor, [this](TColorScheme AScheme) { ApplyColorScheme(AScheme); },
                   [this] { miStyleEditorClick(); });
    miAppStyle = miView->addMenu("Application Style");
    BuildStyleMenu();
}

void TForm1::LoadColorScheme()
{
    TCustomStyle Custom;
    ::LoadColorScheme(FColorScheme, Custom);
    SetCustomStyle(Custom);
}

void TForm1::SetCustomStyle(const TCustomStyle &AStyle)
{
    FCustomStyle = AStyle;
}

TSchemeColors TForm1::WindowColors() const
{
    return FColors;
}

void TForm1::ApplyColorScheme(TColorScheme AScheme)
{
    FColorScheme = AScheme;
    const TSchemeColors Colors = SchemeColors(AScheme, FCustomStyle);
    FColors = Colors;
    FMessageView.Colors = TMessageColors{Colors.ListBg,
                                         Colors.BubbleColorMine,
                                         Colors.BubbleColorTheirs,
                                         Colors.BubbleBorderColorMine,
                                         Colors.BubbleBorderColorTheirs,
                                         Colors.TextColor,
                                         Colors.DimTextColor};
    // The custom scheme brings the message list's font and text size; the others use the UI font.
    FMessageView.FontFace = AScheme == csCustom ? FCustomStyle.FontName : QString();
    if (AScheme == csCustom)
        FMessageFontSize = FCustomStyle.FontSize;
    FMessageView.PPI = CurrentPPI();
    CheckSchemeItem(miColor, AScheme);
    ColorSchemeList(lstPeers, FColors.ListBg, FColors.TextColor);
    ColorSchemeList(lstGroups, FColors.ListBg, FColors.TextColor);
    ColorLogPanel(memLog);
    if (lstMessages) {
        ColorSchemeList(lstMessages, FColors.ListBg, FColors.TextColor);
        // The composer's brush is rebuilt by ApplyUiTheme below, from the new palette.
        if (pbActivity)
            pbActivity->update();
        QPalette Composer = edtMessage->palette();
        Composer.setColor(QPalette::Text, ToQColor(FColors.TextColor));
        edtMessage->setPalette(Composer);
    }
    SetDialogPalette(FColors.ListBg, FColors.TextColor, SchemeDialogMuted(Colors), SchemeIsDark(AScheme));
    ApplyUiTheme();
    MapColorSchemeChanged();  // map and GPS
    SaveColorScheme(AScheme);
    RebuildMessageList();
    ObjLibraryApplyTheme();  // map objects
    FTools->StationsApplyTheme();  // remote stations
    if (TSettingsForm *Settings = SettingsForm())
        Settings->ApplyPagePalette();
}

void TForm1::SaveColorScheme(TColorScheme AScheme)
{
    ::SaveColorScheme(AScheme, SafeMode());
}

void TForm1::SaveCustomStyle()
{
    ::SaveCustomStyle(CustomStyle());
}

void TForm1::BuildStyleMenu()
{
    FStyleNames = ::BuildStyleMenu(miAppStyle, [this](int AIndex) { StyleMenuClick(AIndex); });
}

void TForm1::StyleMenuClick(int AIndex)
{
    QString Error;
    const auto Save = [this](const QString &AName) { SaveAppStyle(AName, SafeMode()); };
    if (ChooseStyle(miAppStyle, FStyleNames, AIndex, Save, Error))
        return;  // the message list lays itself out again when it exists
    if (!Error.isEmpty())
        ShowError(Error);
}

void TForm1::miStyleEditorClick()
{
    const TCustomStyle &Now = FCustomStyle;
    TStyleEditForm Editor(this, Now.FontName, Now.FontSize, Now.BubbleColor, Now.BorderColor, Now.TextColor,
                          Now.BgColor);
    if (Editor.exec() != mrOk)
        return;
    TCustomStyle Style;
    Style.FontName = Editor.GetFontName();
    Style.FontSize = Editor.GetFontSize();
    Style.BubbleColor = Editor.GetBubbleColor();
    Style.BorderColor = Editor.GetBorderColor();
    Style.TextColor = Editor.GetTextColor();
    Style.BgColor = Editor.GetBgColor();
    SetCustomStyle(Style);
    SaveCustomStyle();
    ApplyColorScheme(csCustom);
}

void TForm1::FormAfterMonitorDpiChanged()
{
    if (AppClosing || !FUiReady)
        return;
    FitComposerHeight();
    RebuildEditBackground();
    FMessageView.PPI = CurrentPPI();
    FMessageView.DropThumbnails();  // made for the old density
    lstMessages->Relayout();
    lstSplit->Relayout();
    RefreshModernUI();
}
