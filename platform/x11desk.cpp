#include "platform/x11desk.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// Xlib reports request errors through one process-wide handler: a trap swaps in one that
// records the error for the duration of a few calls, then syncs and restores the old one.
std::mutex GTrapLock;
int GTrapError = 0;

int TrapHandler(Display *, XErrorEvent *AEvent)
{
    GTrapError = AEvent->error_code;
    return 0;
}

class TErrorTrap {
public:
    explicit TErrorTrap(Display *ADisplay) : FDisplay(ADisplay), FLock(GTrapLock)
    {
        XSync(FDisplay, False);
        GTrapError = 0;
        FOld = XSetErrorHandler(TrapHandler);
    }
    ~TErrorTrap()
    {
        if (!FChecked)
            XSync(FDisplay, False);
        XSetErrorHandler(FOld);
    }
    // Whether any request since the trap was set failed; the last call before the trap ends.
    bool Failed()
    {
        XSync(FDisplay, False);
        FChecked = true;
        return GTrapError != 0;
    }
    // The same without a round trip: right after a request with a reply, which comes after the
    // errors of the requests before it.
    bool FailedBeforeReply() const { return GTrapError != 0; }

private:
    Display *FDisplay;
    std::lock_guard<std::mutex> FLock;
    int (*FOld)(Display *, XErrorEvent *) = nullptr;
    bool FChecked = false;
};

// Pictures are taken as they come when the root window's pixels are 32-bit little-endian
// with red in the third byte: the BGRA layout of the pictures.
bool IsBgra(const XImage *AImage)
{
    return AImage && AImage->bits_per_pixel == 32 && AImage->byte_order == LSBFirst &&
           AImage->red_mask == 0xFF0000 && AImage->green_mask == 0xFF00 &&
           AImage->blue_mask == 0xFF;
}

// Rows AFirst to ALast (excluded) of AImage into ADest with tight rows.
void CopyRows(const XImage *AImage, int AW, int AFirst, int ALast, uint8_t *ADest)
{
    const size_t Row = size_t(AW) * 4, Line = size_t(AImage->bytes_per_line);
    if (Line == Row) {
        std::memcpy(ADest + Row * size_t(AFirst), AImage->data + Line * size_t(AFirst),
                    Row * size_t(ALast - AFirst));
        return;
    }
    for (int Y = AFirst; Y < ALast; ++Y)
        std::memcpy(ADest + Row * size_t(Y), AImage->data + Line * size_t(Y), Row);
}

// Damaged rectangles of the root window as bands of the monitor ARect's rows: sorted, bands
// closer than KJoinGap rows joined (one request for both costs less than two), and never more
// than KMaxBands (the closest joined first).
constexpr int KJoinGap = 16;
constexpr size_t KMaxBands = 16;

std::vector<TDeskRows> RowBands(const XRectangle *ARects, int ACount, const TDeskRect &ARect)
{
    std::vector<TDeskRows> Rows;
    for (int I = 0; I < ACount; ++I) {
        const XRectangle &R = ARects[I];
        if (R.x >= ARect.Right || R.x + int(R.width) <= ARect.Left || R.y >= ARect.Bottom ||
            R.y + int(R.height) <= ARect.Top || R.width == 0 || R.height == 0)
            continue;
        Rows.push_back({std::max<qint32>(R.y, ARect.Top) - ARect.Top,
                        std::min<qint32>(R.y + int(R.height), ARect.Bottom) - ARect.Top});
    }
    if (Rows.empty())
        return Rows;
    std::sort(Rows.begin(), Rows.end(),
              [](const TDeskRows &A, const TDeskRows &B) { return A.First < B.First; });
    auto Join = [&Rows](int AGap) {
        size_t Out = 0;
        for (size_t I = 1; I < Rows.size(); ++I) {
            if (Rows[I].First - Rows[Out].Last <= AGap)
                Rows[Out].Last = std::max(Rows[Out].Last, Rows[I].Last);
            else
                Rows[++Out] = Rows[I];
        }
        Rows.resize(Out + 1);
    };
    Join(KJoinGap);
    if (Rows.size() > KMaxBands) {
        std::vector<int> Gaps;
        for (size_t I = 1; I < Rows.size(); ++I)
            Gaps.push_back(Rows[I].First - Rows[I - 1].Last);
        const size_t Close = Rows.size() - KMaxBands;  // the count of gaps to close
        std::nth_element(Gaps.begin(), Gaps.begin() + long(Close - 1), Gaps.end());
        Join(Gaps[Close - 1]);
    }
    return Rows;
}

class TX11ShmGrab : public TDeskFastGrab {
public:
    TX11ShmGrab(Display *ADisplay, const TDeskRect &ARect) : FDisplay(ADisplay), FRect(ARect)
    {
        const int Screen = DefaultScreen(FDisplay);
        if (!XShmQueryExtension(FDisplay))
            throw std::runtime_error("the X server has no MIT-SHM");
        if (ARect.Left < 0 || ARect.Top < 0 || ARect.Right > DisplayWidth(FDisplay, Screen) ||
            ARect.Bottom > DisplayHeight(FDisplay, Screen))
            throw std::runtime_error("the rectangle is not on the screen");
        FShm.shmid = -1;
        FShm.shmaddr = nullptr;
        FImage = XShmCreateImage(FDisplay, DefaultVisual(FDisplay, Screen),
                                 unsigned(DefaultDepth(FDisplay, Screen)), ZPixmap, nullptr, &FShm,
                                 unsigned(ARect.Width()), unsigned(ARect.Height()));
        if (!FImage || !IsBgra(FImage)) {
            Release();
            throw std::runtime_error("the screen's pixels are not 32-bit BGRA");
        }
        FShm.shmid = shmget(IPC_PRIVATE, size_t(FImage->bytes_per_line) * size_t(FImage->height),
                            IPC_CREAT | 0600);
        if (FShm.shmid < 0) {
            Release();
            throw std::runtime_error("no shared memory segment");
        }
        FShm.shmaddr = FImage->data = static_cast<char *>(shmat(FShm.shmid, nullptr, 0));
        // Marked for removal at once: it goes with the last detach, even after a crash.
        shmctl(FShm.shmid, IPC_RMID, nullptr);
        if (FShm.shmaddr == reinterpret_cast<char *>(-1)) {
            FShm.shmaddr = FImage->data = nullptr;
            Release();
            throw std::runtime_error("the shared memory segment could not be mapped");
        }
        FShm.readOnly = False;
        {
            TErrorTrap Trap(FDisplay);
            FAttached = XShmAttach(FDisplay, &FShm) && !Trap.Failed();
        }
        if (!FAttached) {
            Release();
            throw std::runtime_error("the X server cannot reach the shared memory");
        }
        if (size_t(FImage->bytes_per_line) != size_t(ARect.Width()) * 4)
            FTight.resize(size_t(ARect.Width()) * size_t(ARect.Height()) * 4);
        OpenDamage();
    }
    ~TX11ShmGrab() override { Release(); }

    const uint8_t *Next() override
    {
        TErrorTrap Trap(FDisplay);
        if (!GrabRows(0, FRect.Height()) || Trap.Failed())
            return nullptr;
        return Picture();
    }

    // The server's damage reports say which rows to grab again: the region drawn on since the
    // last call, taken and emptied in one request before the grab, so that whatever is drawn
    // after it is in the next one's region. The first call, a server without the DAMAGE
    // extension and a damage request that failed grab every row.
    const uint8_t *Refresh(TDeskDamage &ADamage) override
    {
        ADamage.All = true;
        ADamage.Rows.clear();
        if (!FDamage && !FDamageRefused)
            OpenDamage();  // again after a damage request that failed
        TErrorTrap Trap(FDisplay);
        if (FDamage) {
            XDamageSubtract(FDisplay, FDamage, None, FRegion);
            int Count = 0;
            XRectangle *Rects = XFixesFetchRegion(FDisplay, FRegion, &Count);
            DrainDamageEvents();
            if (!Rects || Trap.FailedBeforeReply()) {
                DropDamage();
            } else if (FFresh) {
                ADamage.All = false;
                ADamage.Rows = RowBands(Rects, Count, FRect);
            }
            if (Rects)
                XFree(Rects);
        }
        if (ADamage.All) {
            if (!GrabRows(0, FRect.Height()))
                return nullptr;
            FFresh = FDamage != 0;
        } else {
            for (const TDeskRows &R : ADamage.Rows)
                if (!GrabRows(R.First, R.Last))
                    return nullptr;
        }
        if (Trap.Failed())
            return nullptr;
        return Picture();
    }

private:
    // Rows AFirst to ALast (excluded) of the monitor into the same rows of the segment: the
    // image's rows start at its data, so for a band they start that many rows further on.
    bool GrabRows(int AFirst, int ALast)
    {
        char *const Data = FImage->data;
        const int Height = FImage->height;
        FImage->data = Data + size_t(FImage->bytes_per_line) * size_t(AFirst);
        FImage->height = ALast - AFirst;
        const bool Ok = XShmGetImage(FDisplay, DefaultRootWindow(FDisplay), FImage, FRect.Left,
                                     FRect.Top + AFirst, AllPlanes);
        FImage->data = Data;
        FImage->height = Height;
        if (Ok && !FTight.empty())
            CopyRows(FImage, FRect.Width(), AFirst, ALast, FTight.data());
        return Ok;
    }

    const uint8_t *Picture() const
    {
        return FTight.empty() ? reinterpret_cast<const uint8_t *>(FImage->data) : FTight.data();
    }

    // A damage object on the root window (reported once when it turns non-empty; the region
    // itself is taken on each refresh) and the region that receives it. Without the extension,
    // or when the server refuses, there is none and every refresh grabs everything.
    void OpenDamage()
    {
        int Event = 0, Error = 0, Major = 0, Minor = 0;
        if (!XDamageQueryExtension(FDisplay, &Event, &Error) ||
            !XDamageQueryVersion(FDisplay, &Major, &Minor)) {
            FDamageRefused = true;
            return;
        }
        TErrorTrap Trap(FDisplay);
        FDamageEvent = Event + XDamageNotify;
        FDamage = XDamageCreate(FDisplay, DefaultRootWindow(FDisplay), XDamageReportNonEmpty);
        FRegion = XFixesCreateRegion(FDisplay, nullptr, 0);
        FFresh = false;
        if (Trap.Failed()) {
            DropDamage();
            FDamageRefused = true;
        }
    }

    void DropDamage()
    {
        if (FDamage)
            XDamageDestroy(FDisplay, FDamage);
        if (FRegion)
            XFixesDestroyRegion(FDisplay, FRegion);
        FDamage = 0;
        FRegion = 0;
        FFresh = false;
        DrainDamageEvents();
    }

    // The reports only wake a reader that waits; here they would pile up in the queue.
    void DrainDamageEvents()
    {
        XEvent Event;
        while (FDamageEvent && XCheckTypedEvent(FDisplay, FDamageEvent, &Event)) {
        }
    }

    void Release()
    {
        if (FDamage || FRegion) {
            TErrorTrap Trap(FDisplay);
            DropDamage();
        }
        if (FAttached) {
            TErrorTrap Trap(FDisplay);
            XShmDetach(FDisplay, &FShm);
            FAttached = false;
        }
        if (FImage) {
            FImage->data = nullptr;  // the segment's, not Xlib's to free
            XDestroyImage(FImage);
            FImage = nullptr;
        }
        if (FShm.shmaddr) {
            shmdt(FShm.shmaddr);
            FShm.shmaddr = nullptr;
        }
    }

    Display *FDisplay;
    TDeskRect FRect;
    XShmSegmentInfo FShm{};
    XImage *FImage = nullptr;
    bool FAttached = false;
    std::vector<uint8_t> FTight;
    Damage FDamage = 0;
    XserverRegion FRegion = 0;
    int FDamageEvent = 0;
    bool FFresh = false;  // a whole picture was grabbed since the damage object was made
    bool FDamageRefused = false;
};

class TX11Desk : public TDeskDisplay {
public:
    explicit TX11Desk(Display *ADisplay) : FDisplay(ADisplay)
    {
        int Event = 0, Error = 0, Major = 0, Minor = 0;
        FHaveFixes = XFixesQueryExtension(FDisplay, &Event, &Error);
        FHaveTest = XTestQueryExtension(FDisplay, &Event, &Error, &Major, &Minor);
        FHaveRandr = XRRQueryExtension(FDisplay, &Event, &Error);
    }
    ~TX11Desk() override { XCloseDisplay(FDisplay); }

    QList<TDeskRect> Monitors() override
    {
        QList<TDeskRect> Result;
        if (!FHaveRandr)
            return Result;
        int Count = 0;
        XRRMonitorInfo *Info = XRRGetMonitors(FDisplay, DefaultRootWindow(FDisplay), True, &Count);
        for (int I = 0; Info && I < Count; ++I) {
            const TDeskRect R{Info[I].x, Info[I].y, Info[I].x + Info[I].width,
                              Info[I].y + Info[I].height};
            if (R.Width() < 1 || R.Height() < 1)
                continue;
            if (Info[I].primary)
                Result.prepend(R);
            else
                Result.append(R);
        }
        if (Info)
            XRRFreeMonitors(Info);
        return Result;
    }

    TDeskRect Screen() override
    {
        const int S = DefaultScreen(FDisplay);
        return {0, 0, DisplayWidth(FDisplay, S), DisplayHeight(FDisplay, S)};
    }

    std::unique_ptr<TDeskFastGrab> OpenFastGrab(const TDeskRect &ARect) override
    {
        return std::make_unique<TX11ShmGrab>(FDisplay, ARect);
    }

    bool GrabSlow(const TDeskRect &ARect, uint8_t *ADest) override
    {
        TErrorTrap Trap(FDisplay);
        XImage *Image = XGetImage(FDisplay, DefaultRootWindow(FDisplay), ARect.Left, ARect.Top,
                                  unsigned(ARect.Width()), unsigned(ARect.Height()), AllPlanes,
                                  ZPixmap);
        const bool Ok = Image && !Trap.Failed() && IsBgra(Image);
        if (Ok)
            CopyRows(Image, ARect.Width(), 0, ARect.Height(), ADest);
        if (Image)
            XDestroyImage(Image);
        return Ok;
    }

    bool Cursor(TDeskCursor &ACursor) override
    {
        if (!FHaveFixes)
            return false;
        XFixesCursorImage *Image = XFixesGetCursorImage(FDisplay);
        if (!Image)
            return false;
        ACursor.X = Image->x;
        ACursor.Y = Image->y;
        ACursor.XHot = Image->xhot;
        ACursor.YHot = Image->yhot;
        ACursor.W = Image->width;
        ACursor.H = Image->height;
        ACursor.Serial = Image->cursor_serial;
        // One unsigned long per pixel (64 bits on amd64), ARGB in the low 32 bits.
        ACursor.Argb.resize(size_t(Image->width) * size_t(Image->height));
        for (size_t I = 0; I < ACursor.Argb.size(); ++I)
            ACursor.Argb[I] = quint32(Image->pixels[I] & 0xFFFFFFFFu);
        XFree(Image);
        return true;
    }

    void MovePointer(qint32 AX, qint32 AY) override
    {
        if (FHaveTest)
            XTestFakeMotionEvent(FDisplay, DefaultScreen(FDisplay), AX, AY, CurrentTime);
    }

    void PressButton(int AButton, bool ADown) override
    {
        if (FHaveTest)
            XTestFakeButtonEvent(FDisplay, unsigned(AButton), ADown ? True : False, CurrentTime);
    }

    void PressKey(quint16 AVK, quint16, bool AExtended, bool ADown) override
    {
        if (!FHaveTest)
            return;
        const KeySym Sym = VkToKeysym(AVK, AExtended);
        const KeyCode Code = Sym ? XKeysymToKeycode(FDisplay, Sym) : 0;
        if (Code)
            XTestFakeKeyEvent(FDisplay, Code, ADown ? True : False, CurrentTime);
    }

    void Flush() override { XSync(FDisplay, False); }

private:
    Display *FDisplay;
    bool FHaveFixes = false, FHaveTest = false, FHaveRandr = false;
};

}  // namespace

unsigned long VkToKeysym(quint16 AVK, bool AExtended)
{
    if (AVK >= 'A' && AVK <= 'Z')
        return XK_a + (AVK - 'A');
    if (AVK >= '0' && AVK <= '9')
        return XK_0 + (AVK - '0');
    if (AVK >= 0x60 && AVK <= 0x69)  // numeric keypad 0..9
        return XK_KP_0 + (AVK - 0x60);
    if (AVK >= 0x70 && AVK <= 0x87)  // F1..F24
        return XK_F1 + (AVK - 0x70);
    switch (AVK) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0C: return XK_Clear;
    case 0x0D: return AExtended ? XK_KP_Enter : XK_Return;
    case 0x10: return XK_Shift_L;
    case 0x11: return AExtended ? XK_Control_R : XK_Control_L;
    case 0x12: return AExtended ? XK_Alt_R : XK_Alt_L;
    case 0x13: return XK_Pause;
    case 0x14: return XK_Caps_Lock;
    case 0x1B: return XK_Escape;
    case 0x20: return XK_space;
    case 0x21: return XK_Prior;
    case 0x22: return XK_Next;
    case 0x23: return XK_End;
    case 0x24: return XK_Home;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x2C: return XK_Print;
    case 0x2D: return XK_Insert;
    case 0x2E: return XK_Delete;
    case 0x5B: return XK_Super_L;
    case 0x5C: return XK_Super_R;
    case 0x5D: return XK_Menu;
    case 0x6A: return XK_KP_Multiply;
    case 0x6B: return XK_KP_Add;
    case 0x6C: return XK_KP_Separator;
    case 0x6D: return XK_KP_Subtract;
    case 0x6E: return XK_KP_Decimal;
    case 0x6F: return XK_KP_Divide;
    case 0x90: return XK_Num_Lock;
    case 0x91: return XK_Scroll_Lock;
    case 0xA0: return XK_Shift_L;
    case 0xA1: return XK_Shift_R;
    case 0xA2: return XK_Control_L;
    case 0xA3: return XK_Control_R;
    case 0xA4: return XK_Alt_L;
    case 0xA5: return XK_Alt_R;
    case 0xBA: return XK_semicolon;
    case 0xBB: return XK_equal;
    case 0xBC: return XK_comma;
    case 0xBD: return XK_minus;
    case 0xBE: return XK_period;
    case 0xBF: return XK_slash;
    case 0xC0: return XK_grave;
    case 0xDB: return XK_bracketleft;
    case 0xDC: return XK_backslash;
    case 0xDD: return XK_bracketright;
    case 0xDE: return XK_apostrophe;
    case 0xE2: return XK_less;
    default: return 0;
    }
}

std::unique_ptr<TDeskDisplay> OpenX11Desk(const QString &ADisplay, QString &AWhy)
{
    const QByteArray Name = ADisplay.toLocal8Bit();
    Display *D = XOpenDisplay(Name.isEmpty() ? nullptr : Name.constData());
    if (!D) {
        AWhy = QString("the X display %1 could not be opened")
                   .arg(ADisplay.isEmpty() ? qEnvironmentVariable("DISPLAY") : ADisplay);
        return nullptr;
    }
    return std::make_unique<TX11Desk>(D);
}

void InstallX11Desk()
{
    SetDeskDisplayFactory([] {
        QString Why;
        return OpenX11Desk(QString(), Why);
    });
}
