#pragma once
// Notices: the program's own small pop-ups that tell the operator that something arrived
// without taking the keyboard focus. They stack in the bottom-right corner of the work area of
// the main window's monitor (at most four, the newest at the bottom), fade in, stay 8 seconds
// (15 for an alert) while the pointer is not on them, and fade out; a click runs the notice's
// open action. Also the width rule of the main window's status panels. Main thread only.

#include "ui/UModernUI.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

class QScreen;
class QTimer;

struct TNoticeColors
{
    TColor Back = clBlack;     // window background
    TColor Badge = clBlack;    // fill of the logo tile
    TColor Text = clWhite;     // title and message
    TColor DimText = clWhite;  // program name and close cross
    TColor Accent = clWhite;   // frame and outline of the logo tile
    TColor Logo = clWhite;     // the letter in the logo tile
};

// How notices keep time. A tick every TickInterval ms counts TickMs off the display time, so a
// test that shortens TickInterval runs the notice's whole life on a faster clock; Tick() can
// also be called directly.
struct TNoticeTiming
{
    int TickInterval = 30;   // ms between ticks of the animation timer
    int TickMs = 30;         // display time one tick counts off
    int ShowMs = 8000;       // display time of a notice
    int AlertShowMs = 15000; // display time of an alert
    // Where the mouse pointer is on the screen; false when that is not known. Default: QCursor.
    std::function<bool(QPoint &APos)> PointerPos;
};
TNoticeTiming &NoticeTiming();

constexpr int NoticeFadeStep = 35;    // alpha change per tick while fading
constexpr int NoticeMaxAlpha = 245;   // alpha of a notice that is fully shown
constexpr int NoticeMaxOpen = 4;      // open notices, the new one included

// One of the painted parts of a notice (logo tile or label): clicks go to OnClick.
class TNoticePart;

class TNoticePopupForm : public QWidget
{
public:
    // Laid out at 96 pixels per inch, then scaled to the main window's density; invisible
    // (alpha 0) until ShowNoticePopup shows it.
    TNoticePopupForm();
    ~TNoticePopupForm() override;  // leaves the stack; the others close the gap

    bool Alert() const { return FAlert; }
    const TNoticeColors &Colors() const { return FColors; }
    int LeftMs() const { return FLeftMs; }
    int Fading() const { return FFading; }  // 1 fading in, 0 showing, -1 fading out
    int AlphaBlendValue() const { return FAlphaBlendValue; }
    bool TimerActive() const;
    bool Released() const { return FReleased; }
    QString Title() const;
    QString Text() const;
    // The title as it is drawn: cut with an ellipsis when longer than its label.
    QString ShownTitle() const;
    // The message's lines as they are drawn: wrapped to the label's width, as many as fit its
    // height whole (two).
    QStringList ShownTextLines() const;
    int FrameWidth() const;  // 3 pixels for an alert, 2 otherwise (at 96 pixels per inch)

    QWidget *pbLogo() const;
    QWidget *lblApp() const;
    QWidget *lblClose() const;
    QWidget *lblTitle() const;
    QWidget *lblText() const;

    // One tick of the animation and display timer.
    void Tick();
    // A click on the notice (form, logo, program name, title or text): released at once, then
    // the open action runs.
    void NoticeClick();
    // The close cross: the notice fades out at once.
    void lblCloseClick();

    // Paints the logo tile on APainter in a box of AW x AH pixels.
    void PaintLogo(QPainter &APainter, int AW, int AH) const;

protected:
    void paintEvent(QPaintEvent *AEvent) override;  // background and frame
    void mouseReleaseEvent(QMouseEvent *AEvent) override;

private:
    friend TNoticePopupForm *ShowNoticePopup(const QString &, const QString &, bool,
                                             const TNoticeColors &, const QRect &,
                                             std::function<void()>);
    void SetAlphaBlendValue(int AValue);
    // Stops the timer, leaves the stack and deletes the form once control is back in the
    // event loop.
    void Release();

    TNoticePart *FLogo = nullptr;
    TNoticePart *FApp = nullptr;
    TNoticePart *FClose = nullptr;
    TNoticePart *FTitle = nullptr;
    TNoticePart *FText = nullptr;
    TNoticeColors FColors;
    bool FAlert = false;
    std::function<void()> FOnOpen;  // may be empty
    QTimer *FTimer = nullptr;
    int FLeftMs = 0;
    int FFading = 0;
    int FAlphaBlendValue = 0;
    bool FReleased = false;
};

// Opens one notice in the work area of AMonitor (the primary screen's when null), or in
// AWorkArea. When NoticeMaxOpen notices are open, the oldest go at once, without fading.
// AOnOpen (may be empty) runs when the notice is clicked. Returns the new notice.
TNoticePopupForm *ShowNoticePopup(const QString &ATitle, const QString &AText, bool AAlert,
                                  const TNoticeColors &AColors, QScreen *AMonitor,
                                  std::function<void()> AOnOpen);
TNoticePopupForm *ShowNoticePopup(const QString &ATitle, const QString &AText, bool AAlert,
                                  const TNoticeColors &AColors, const QRect &AWorkArea,
                                  std::function<void()> AOnOpen);
// Places the open notices from the newest (bottom right of the work area) upwards, with a
// margin of 10 pixels (at 96 pixels per inch) to the edges and between notices.
void LayoutNotices();
// Deletes every notice, open or released; for the main window's closing.
void CloseAllNotices();
// The open notices, oldest first, and the work area they are stacked in.
QList<TNoticePopupForm *> OpenNotices();
QRect NoticeWorkArea();

// What a notice of the main window asks of it.
struct TNoticeHost
{
    QWidget *MainWindow = nullptr;                           // the notices' monitor
    std::function<bool()> Closing;                           // the program is closing
    std::function<void()> RestoreMainWindow;
    std::function<bool()> IsLocked;                          // the lock screen is up
    std::function<void(const QString &AObjId)> ShowObjectOnMap;
};

// The main window's notice: takes over AObjId (the map object the notice opens) and clears
// it, so an object id belongs to exactly one notice; shows nothing while the program closes
// (null then). A click brings the main window back and, unless it is locked, shows the object.
TNoticePopupForm *ShowMainWindowNotice(const TNoticeHost &AHost, QString &AObjId,
                                       const QString &ATitle, const QString &AText,
                                       bool AAlert, const TNoticeColors &AColors);

// Notice colours of a colour scheme: its list background, own-message bubble, text, dimmed
// text and active-caption colour; the chat scheme draws its logo letter in green.
TNoticeColors NoticeSchemeColors(TColor AListBack, TColor AOwnBubble, TColor AText,
                                 TColor ADimText, TColor AActiveLabel, bool AChatScheme);

// Widths of the main window's status panels 4 and 5: panel 5 gets its text width plus 20,
// panel 4 the rest of the bar after APanelsBefore (panels 0 to 3 and the size grip), never
// less than ASwarmPanelW nor 120. Lengths given at 96 pixels per inch are scaled to APPI;
// widths are in pixels.
struct TStatusTailWidths
{
    int Panel4 = 0;
    int Panel5 = 0;
};
TStatusTailWidths StatusTailWidths(int AClientWidth, int APanelsBefore, int APanel5TextWidth,
                                   int ASwarmPanelW, int APPI);
