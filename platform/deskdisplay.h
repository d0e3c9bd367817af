#pragma once
// The display as remote assistance's screen capture, monitor list and input injection see it:
// a small interface that platform/x11desk implements for the X server and tests replace.

#include <QList>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A monitor in root-window coordinates, physical pixels; Right and Bottom are exclusive.
struct TDeskRect {
    qint32 Left = 0, Top = 0, Right = 0, Bottom = 0;
    qint32 Width() const { return Right - Left; }
    qint32 Height() const { return Bottom - Top; }
    bool operator==(const TDeskRect &AOther) const
    {
        return Left == AOther.Left && Top == AOther.Top && Right == AOther.Right &&
               Bottom == AOther.Bottom;
    }
    bool operator!=(const TDeskRect &AOther) const { return !(*this == AOther); }
};

// The pointer's picture: premultiplied ARGB, W x H, rows top-down; X and Y are the pointer's
// position on the root window, XHot and YHot the hot spot inside the picture.
struct TDeskCursor {
    qint32 X = 0, Y = 0, XHot = 0, YHot = 0, W = 0, H = 0;
    quint64 Serial = 0;  // changes with the pointer's shape
    std::vector<quint32> Argb;
};

// A band of picture rows, First included, Last excluded.
struct TDeskRows {
    qint32 First = 0, Last = 0;
    bool operator==(const TDeskRows &AOther) const
    {
        return First == AOther.First && Last == AOther.Last;
    }
};

// What may differ from the picture before: every row, or the bands listed (sorted, apart; none
// when nothing was drawn).
struct TDeskDamage {
    bool All = true;
    std::vector<TDeskRows> Rows;
};

// The fast grab of one monitor (shared memory with the X server).
class TDeskFastGrab {
public:
    virtual ~TDeskFastGrab() = default;
    // The next picture of the monitor, width x height x 4 bytes in tight rows, valid until the
    // next call; nullptr when the grab broke (the caller drops it and falls back).
    virtual const uint8_t *Next() = 0;
    // The same picture brought up to date, with what may have changed since the previous call
    // of Refresh in ADamage. A grab that cannot tell grabs it whole and answers "every row", as
    // do the first call and any report the grab cannot trust.
    virtual const uint8_t *Refresh(TDeskDamage &ADamage)
    {
        ADamage.All = true;
        ADamage.Rows.clear();
        return Next();
    }
};

// One connection to the display: what capture, the monitor list and injection need of it.
class TDeskDisplay {
public:
    virtual ~TDeskDisplay() = default;
    // Monitors, primary first; empty when the display names none.
    virtual QList<TDeskRect> Monitors() = 0;
    // The whole screen (root window).
    virtual TDeskRect Screen() = 0;
    // Opens the fast grab for ARect; throws std::runtime_error with the reason when it cannot.
    virtual std::unique_ptr<TDeskFastGrab> OpenFastGrab(const TDeskRect &ARect) = 0;
    // The plain grab: ARect into ADest (width x height x 4, tight rows); false on failure.
    virtual bool GrabSlow(const TDeskRect &ARect, uint8_t *ADest) = 0;
    // The pointer's picture and position; false when it cannot be read or is hidden.
    virtual bool Cursor(TDeskCursor &ACursor) = 0;
    // Injection: absolute pointer position on the root window, buttons 1..5 (4 and 5 the
    // wheel), keys by virtual-key code.
    virtual void MovePointer(qint32 AX, qint32 AY) = 0;
    virtual void PressButton(int AButton, bool ADown) = 0;
    virtual void PressKey(quint16 AVK, quint16 AScan, bool AExtended, bool ADown) = 0;
    virtual void Flush() = 0;
    // Milliseconds of a monotonic clock (the retry times of the fast grab).
    virtual quint64 TickMs();
};

// How this program opens its display: set once at start by a program with a display
// (InstallX11Desk() of platform/x11desk.h). Without it, or when it gives nullptr, there is no
// display: ListMonitors gives one empty-screen rectangle, Capture fails, injection does nothing.
using TDeskDisplayFactory = std::function<std::unique_ptr<TDeskDisplay>()>;
void SetDeskDisplayFactory(TDeskDisplayFactory AFactory);
std::unique_ptr<TDeskDisplay> OpenDeskDisplay();

