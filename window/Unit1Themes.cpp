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

// Turns a colour scheme into what the window shows. At start the stored scheme and custom style
// are loaded, the menus are built, and ApplyColorScheme resolves the scheme into the window's
// colour fields and hands them to the lists, composer, dialogs, map and stations. A choice in the
// colour menu or an accepted style edit ends in the same ApplyColorScheme. CustomStyle and
// SetCustomStyle convert between the FCustom fields and the one TCustomStyle record that loading,
// saving and SchemeColors work with.
TCustomStyle TForm1::CustomStyle() const
{
    TCustomStyle Custom;
    Custom.FontName = FCustomFontName;
    Custom.FontSize = FCustomFontSize;
    Custom.BubbleColor = FCustomBubbleColor;
    Custom.BorderColor = FCustomBorderColor;
    Custom.TextColor = FCustomTextColor;
    Custom.BgColor = FCustomBgColor;
    return Custom;
}

void TForm1::StartColorScheme()
{
    // Loading comes first because the last step reads FColorScheme, and the menus come before that
    // step because ApplyColorScheme ticks the scheme's item in miColor.
    LoadColorScheme();
    BuildSchemeMenus();
    // The leading :: is needed here: without it the name would find this method, which takes no
    // arguments.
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
    FCustomFontName = AStyle.FontName;
    FCustomFontSize = AStyle.FontSize;
    FCustomBubbleColor = AStyle.BubbleColor;
    FCustomBorderColor = AStyle.BorderColor;
    FCustomTextColor = AStyle.TextColor;
    FCustomBgColor = AStyle.BgColor;
}

TSchemeColors TForm1::WindowColors() const
{
    return TSchemeColors{FListBg, FBubbleColorMine, FBubbleColorTheirs, FBubbleBorderColorMine,
                         FBubbleBorderColorTheirs, FTextColor, FDimTextColor};
}

void TForm1::ApplyColorScheme(TColorScheme AScheme)
{
    FColorScheme = AScheme;
    // For csCustom the colours derive from the FCustom fields, so SetCustomStyle has to run before
    // this call.
    const TSchemeColors Colors = SchemeColors(AScheme, CustomStyle());
    FListBg = Colors.ListBg;
    FBubbleColorMine = Colors.BubbleColorMine;
    FBubbleColorTheirs = Colors.BubbleColorTheirs;
    FBubbleBorderColorMine = Colors.BubbleBorderColorMine;
    FBubbleBorderColorTheirs = Colors.BubbleBorderColorTheirs;
    FTextColor = Colors.TextColor;
    FDimTextColor = Colors.DimTextColor;
    FMessageView.Colors = TMessageColors{FListBg, FBubbleColorMine, FBubbleColorTheirs, FBubbleBorderColorMine,
                                         FBubbleBorderColorTheirs, FTextColor, FDimTextColor};
    // The custom scheme brings the message list's font and text size; the others use the UI font.
    FMessageView.FontFace = AScheme == csCustom ? FCustomFontName : QString();
    if (AScheme == csCustom)
        FMessageFontSize = FCustomFontSize;
    FMessageView.PPI = CurrentPPI();
    CheckSchemeItem(miColor, AScheme);
    ColorSchemeList(lstPeers, FListBg, FTextColor);
    ColorSchemeList(lstGroups, FListBg, FTextColor);
    ColorLogPanel(memLog);
    // edtMessage is used under this check without one of its own, so the composer must exist by
    // the time lstMessages is set.
    if (lstMessages) {
        ColorSchemeList(lstMessages, FListBg, FTextColor);
        // The composer's brush is rebuilt by ApplyUiTheme below, from the new palette.
        if (pbActivity)
            pbActivity->update();
        // Works on a copy of the palette and changes the text role only, so the composer's other
        // roles keep their colours.
        QPalette Composer = edtMessage->palette();
        Composer.setColor(QPalette::Text, ToQColor(FTextColor));
        edtMessage->setPalette(Composer);
    }
    SetDialogPalette(FListBg, FTextColor, SchemeDialogMuted(Colors), SchemeIsDark(AScheme));
    ApplyUiTheme();
    MapColorSchemeChanged();  // map and GPS
    // Runs on each application, the one at start included; safe mode is passed along with the
    // scheme.
    SaveColorScheme(AScheme);
    // Needs the colours, font and PPI already set in FMessageView above.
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
    // The names are kept because a menu click delivers only an index, which ChooseStyle receives
    // together with this list.
    FStyleNames = ::BuildStyleMenu(miAppStyle, [this](int AIndex) { StyleMenuClick(AIndex); });
}

void TForm1::StyleMenuClick(int AIndex)
{
    QString Error;
    const auto Save = [this](const QString &AName) { SaveAppStyle(AName, SafeMode()); };
    if (ChooseStyle(miAppStyle, FStyleNames, AIndex, Save, Error))
        return;  // the message list lays itself out again when it exists
    // False with an empty Error ends quietly; only a text in Error brings up a message.
    if (!Error.isEmpty())
        ShowError(Error);
}

void TForm1::miStyleEditorClick()
{
    TStyleEditForm Editor(this, FCustomFontName, FCustomFontSize, FCustomBubbleColor, FCustomBorderColor,
                          FCustomTextColor, FCustomBgColor);
    // Cancelling leaves the fields, the stored style and the current scheme untouched.
    if (Editor.exec() != mrOk)
        return;
    TCustomStyle Style;
    Style.FontName = Editor.GetFontName();
    Style.FontSize = Editor.GetFontSize();
    Style.BubbleColor = Editor.GetBubbleColor();
    Style.BorderColor = Editor.GetBorderColor();
    Style.TextColor = Editor.GetTextColor();
    Style.BgColor = Editor.GetBgColor();
    // The fields are set first, since both the saving and the applying below read the style back
    // from them.
    SetCustomStyle(Style);
    SaveCustomStyle();
    ApplyColorScheme(csCustom);
}

void TForm1::FormAfterMonitorDpiChanged()
{
    // The lists are used below without null checks, so nothing may run before the UI is ready or
    // once closing has begun.
    if (AppClosing || !FUiReady)
        return;
    FitComposerHeight();
    RebuildEditBackground();
    // The new density must be in place before the lists lay themselves out again.
    FMessageView.PPI = CurrentPPI();
    FMessageView.DropThumbnails();  // made for the old density
    lstMessages->Relayout();
    lstSplit->Relayout();
    RefreshModernUI();
}
