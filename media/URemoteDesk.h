// The watched computer's screen and input as remote assistance sees them: the monitor list,
// the lock-screen test, the grab of one monitor into a BGRA picture with the pointer drawn in,
// the grey conversion, the tile differ, the input record with its wire form and its injection.
// No X11 here: the display comes through TDeskDisplay (platform/deskdisplay.h; platform/x11desk
// gives the X server's), so that this builds without windows and the logic is tested against a
// stand-in display.
// Every object belongs to one thread at a time; nothing here locks.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include "platform/deskdisplay.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// ---- big-endian helpers: every multi-byte number of the subsystem's messages ----
// The caller makes sure the bytes are there.
void WriteU32BE(QByteArray &ABuf, int AOffset, quint32 AValue);
void WriteU32BE(uint8_t *ADest, quint32 AValue);
void WriteU16BE(uint8_t *ADest, quint16 AValue);
void AppendU32BE(QByteArray &ABuf, quint32 AValue);
// Signed view: cast to qint32 where the value is signed.
quint32 ReadU32BE(const QByteArray &ABuf, int AOffset);
quint32 ReadU32BE(const uint8_t *ASrc);
quint16 ReadU16BE(const QByteArray &ABuf, int AOffset);
quint16 ReadU16BE(const uint8_t *ASrc);

// Monitors, primary first; one screen-sized rectangle when the display names none. Never empty.
QList<TDeskRect> ListMonitors();
QList<TDeskRect> ListMonitors(TDeskDisplay &ADisplay);

// True when the user's graphical session is locked (logind's LockedHint); false when there is
// no system bus or no such session.
bool IsSecureDesktop();

// Turns ACount BGRA pixels grey in place; the fourth byte stays.
void GreyBgra(uint8_t *ABits, int ACount);

// Grabs one monitor into a BGRA picture (rows top-down, stride width x 4) with the pointer
// drawn in: the fast grab first, the plain grab as fallback. Beside the picture it keeps a
// clean one (no pointer) to compare with; where the fast grab tells which rows may have
// changed, only those are compared and copied, and the picture is mended where the pointer was.
class TDeskCapture {
public:
    TDeskCapture();  // on OpenDeskDisplay()
    explicit TDeskCapture(std::unique_ptr<TDeskDisplay> ADisplay);
    ~TDeskCapture();
    TDeskCapture(const TDeskCapture &) = delete;
    TDeskCapture &operator=(const TDeskCapture &) = delete;

    // Grabs ARect into Bits (Width x Height = ARect's size); true when Bits holds a usable
    // picture. AChanged is false only when neither the picture nor the pointer changed since
    // the last call.
    bool Capture(const TDeskRect &ARect, bool &AChanged);
    QString Source() const { return FSource; }  // "graphics card" or "GDI"
    int Width() const { return FW; }
    int Height() const { return FH; }
    uint8_t *Bits() { return FBits.empty() ? nullptr : FBits.data(); }
    // To be called after writing into Bits() (grey): the next picture is made whole again.
    void BitsWritten() { FBitsKept = false; }
    // Rows of the last picture that differ from the one before (every row when it was grabbed
    // whole without a kept picture, or by the plain grab), and the rows compared to find them.
    const std::vector<TDeskRows> &ChangedRows() const { return FChangedRows; }
    const std::vector<TDeskRows> &ComparedRows() const { return FComparedRows; }

private:
    bool TakeFast(const uint8_t *APic, const TDeskDamage &ADamage);
    void DrawPointer(const TDeskRect &ARect);

    std::unique_ptr<TDeskDisplay> FDisplay;
    int FW = 0, FH = 0;
    std::vector<uint8_t> FBits;
    std::unique_ptr<TDeskFastGrab> FDup;
    TDeskRect FDupRect;
    quint64 FDupRetryAt = 0;
    std::vector<uint8_t> FClean;
    bool FHaveClean = false;
    bool FBitsKept = false;  // FBits is FClean with the pointer drawn over FDrawn alone
    TDeskRect FDrawn;        // where the pointer was drawn into FBits; empty when nowhere
    std::vector<TDeskRows> FChangedRows, FComparedRows;
    QString FSource;
    TDeskCursor FCursor;  // the pointer as last drawn
    bool FHaveCursor = false;
};

// Turns successive pictures into the tile payload of the tiles that changed.
class TTileDiffer {
public:
    void Reset();
    // The payload of the changed tiles, or of all when AFull or the size changed; empty when
    // nothing changed.
    QByteArray Diff(const uint8_t *ABits, int AW, int AH, bool AFull);

private:
    std::vector<uint8_t> FPrev;
    int FW = 0, FH = 0;
};

// One input event.
struct TRemoteInput {
    quint8 Kind = 0;    // 0 pointer move, 1 mouse button, 2 wheel, 3 key
    qint32 X = 0;       // picture pixels from the watched monitor's top-left (kinds 0..2)
    qint32 Y = 0;
    quint8 Button = 0;  // 0 left, 1 right, 2 middle (kind 1)
    bool Down = false;  // pressed (kinds 1 and 3)
    qint16 Wheel = 0;   // wheel delta, 120 per notch (kind 2)
    quint16 VK = 0;     // virtual-key code (kind 3)
    quint16 Scan = 0;   // scan code, or 0 (kind 3)
    bool Extended = false;
};

constexpr int KRemoteInputBytes = 20;
constexpr int KMaxRemoteInputs = 10000;

// The wire form: a u32be count, then 20 bytes per event.
QByteArray EncodeInputs(const QList<TRemoteInput> &AInputs);
// Reads the wire form at AStart; empty on any fault (short, count above 10,000, truncated).
QList<TRemoteInput> DecodeInputs(const QByteArray &ABuf, int AStart);

// Sends each event to the display, positions relative to AMonitor and clamped into it.
void InjectInputs(const QList<TRemoteInput> &AInputs, const TDeskRect &AMonitor);
void InjectInputs(TDeskDisplay &ADisplay, const QList<TRemoteInput> &AInputs,
                  const TDeskRect &AMonitor);
