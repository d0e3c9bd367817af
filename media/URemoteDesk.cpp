/*
 * Captures a monitor as a BGRA picture, packs what changed into tile messages, and carries mouse
 * and keyboard events as byte records that are replayed on a display. Capture prefers a fast grab
 * that reports damaged rows and falls back to a slow full grab, drawing the pointer into the
 * picture either way. The tile differ keeps its own copy of what it last sent, so it works on any
 * BGRA buffer, independently of the capture's row lists. Multi-byte numbers in both message
 * formats are big-endian. Calls that bring no display share one per thread.
 */
#include "media/URemoteDesk.h"

#include "platform/logindlock.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

// ---- big-endian helpers ----

void WriteU32BE(uint8_t *ADest, quint32 AValue)
{
    qToBigEndian(AValue, ADest);
}

void WriteU16BE(uint8_t *ADest, quint16 AValue)
{
    qToBigEndian(AValue, ADest);
}

void WriteU32BE(QByteArray &ABuf, int AOffset, quint32 AValue)
{
    // Overwrites four bytes that must already exist: the buffer is not grown, so AOffset + 4 may
    // not pass its end.
    qToBigEndian(AValue, ABuf.data() + AOffset);
}

void AppendU32BE(QByteArray &ABuf, quint32 AValue)
{
    char Bytes[4];
    qToBigEndian(AValue, Bytes);
    ABuf.append(Bytes, 4);
}

quint32 ReadU32BE(const uint8_t *ASrc)
{
    return qFromBigEndian<quint32>(ASrc);
}

quint16 ReadU16BE(const uint8_t *ASrc)
{
    return qFromBigEndian<quint16>(ASrc);
}

quint32 ReadU32BE(const QByteArray &ABuf, int AOffset)
{
    // No bounds check here; the caller tests the length first, as DecodeInputs does.
    return qFromBigEndian<quint32>(ABuf.constData() + AOffset);
}

quint16 ReadU16BE(const QByteArray &ABuf, int AOffset)
{
    return qFromBigEndian<quint16>(ABuf.constData() + AOffset);
}

// ---- the display ----

namespace {
// ListMonitors and InjectInputs without a display of their own share one per thread, so that
// a stream of input events does not open a connection each.
TDeskDisplay *ThreadDisplay()
{
    thread_local std::unique_ptr<TDeskDisplay> Display;
    thread_local bool Tried = false;
    if (!Tried) {
        // Set before the open, so a failed attempt is remembered as well: that thread keeps
        // getting nullptr and does not try again on each event.
        Tried = true;
        Display = OpenDeskDisplay();
    }
    return Display.get();
}
}  // namespace

// ---- monitors ----

QList<TDeskRect> ListMonitors(TDeskDisplay &ADisplay)
{
    QList<TDeskRect> Result = ADisplay.Monitors();
    // Falls back to the whole screen, so the caller gets at least one rectangle.
    if (Result.isEmpty())
        Result.append(ADisplay.Screen());
    return Result;
}

QList<TDeskRect> ListMonitors()
{
    if (TDeskDisplay *Display = ThreadDisplay())
        return ListMonitors(*Display);
    return {TDeskRect{}};
}

// ---- grey ----

void GreyBgra(uint8_t *ABits, int ACount)
{
    if (!ABits || ACount <= 0)
        return;
    for (int I = 0; I < ACount; ++I, ABits += 4) {
        // The weights add up to 256, so the shift keeps white at 255; pure red gives 77 * 255 >> 8
        // = 76. The fourth byte is left as it was.
        const uint8_t G = uint8_t((77 * ABits[2] + 150 * ABits[1] + 29 * ABits[0]) >> 8);
        ABits[0] = ABits[1] = ABits[2] = G;
    }
}

// ---- capture ----

namespace {
constexpr quint64 KRetryAfterFailedOpen = 2000;
constexpr quint64 KRetryAfterBreak = 1000;
const QString KSourceFast = QStringLiteral("graphics card");
const QString KSourceSlow = QStringLiteral("GDI");
}  // namespace

TDeskCapture::TDeskCapture() : FDisplay(OpenDeskDisplay()) {}

TDeskCapture::TDeskCapture(std::unique_ptr<TDeskDisplay> ADisplay) : FDisplay(std::move(ADisplay))
{
}

TDeskCapture::~TDeskCapture()
{
    FDup.reset();  // before the display it belongs to
}

bool TDeskCapture::Capture(const TDeskRect &ARect, bool &AChanged)
{
    // Stays true unless the fast path proves otherwise, so failures and slow grabs, which compare
    // nothing, count as changed.
    AChanged = true;
    FChangedRows.clear();
    FComparedRows.clear();
    if (ARect.Width() < 1 || ARect.Height() < 1)
        return false;
    // A new size makes every buffer and the grab useless. Clearing the retry time lets the fast
    // grab be tried at once, even if it failed a moment ago at the old size.
    if (ARect.Width() != FW || ARect.Height() != FH || FBits.empty()) {
        FDup.reset();
        FDupRetryAt = 0;
        FHaveClean = false;
        FBitsKept = false;
        FHaveCursor = false;
        FW = ARect.Width();
        FH = ARect.Height();
        FBits.assign(size_t(FW) * size_t(FH) * 4, 0);
    }
    if (!FDisplay)
        return false;
    const size_t Bytes = FBits.size();

    if (FDup && FDupRect != ARect)
        FDup.reset();  // another monitor of the same size: a new grab at once
    // A null result and an exception are treated alike. After a failure at tick 10000 the slow
    // path serves each call until tick 12000, so the costly open is not repeated per picture.
    if (!FDup && FDisplay->TickMs() >= FDupRetryAt) {
        try {
            FDup = FDisplay->OpenFastGrab(ARect);
        } catch (const std::exception &) {
            FDup.reset();
        }
        if (FDup) {
            FDupRect = ARect;
            // A new grab starts without history: with both flags down, TakeFast takes the whole
            // picture instead of trusting damage relative to an older one.
            FClean.assign(Bytes, 0);
            FHaveClean = false;
            FBitsKept = false;
        } else {
            FDupRetryAt = FDisplay->TickMs() + KRetryAfterFailedOpen;
        }
    }

    if (FDup) {
        TDeskDamage Damage;
        if (const uint8_t *Pic = FDup->Refresh(Damage)) {
            // TakeFast must run before DrawPointer: it erases the old pointer using FDrawn, which
            // DrawPointer then replaces.
            const bool New = TakeFast(Pic, Damage);
            // Copied because DrawPointer overwrites FCursor; the comparison below needs the old
            // shape serial and position to notice a pointer that moved or changed over a still
            // picture.
            const TDeskCursor Was = FCursor;
            const bool HadCursor = FHaveCursor;
            DrawPointer(ARect);
            const bool Mouse = HadCursor != FHaveCursor ||
                               (FHaveCursor && (Was.Serial != FCursor.Serial || Was.X != FCursor.X ||
                                                Was.Y != FCursor.Y));
            AChanged = New || Mouse;
            FSource = KSourceFast;
            return true;
        }
        // Refresh gave no picture, so the grab is dropped and this same call goes on with the slow
        // path; a reopen waits 1000 ms.
        FDup.reset();
        FHaveClean = false;
        FDupRetryAt = FDisplay->TickMs() + KRetryAfterBreak;
    }

    FSource = KSourceSlow;
    // The slow grab writes straight into FBits, which is then no longer the clean picture plus a
    // pointer.
    FBitsKept = false;
    FChangedRows.push_back({0, FH});
    if (!FDisplay->GrabSlow(ARect, FBits.data())) {
        // A failed grab leaves a black picture rather than stale or half-written rows.
        std::fill(FBits.begin(), FBits.end(), 0);
        FHaveCursor = false;
        return false;
    }
    DrawPointer(ARect);
    return true;
}

// Brings the clean picture and the picture up to date from the fast grab's APic: the rows that
// may have changed are compared with the clean picture, and those that did are copied into
// both. Where the picture cannot be trusted to be the clean one plus the pointer, it is copied
// whole. Whether any row changed.
bool TDeskCapture::TakeFast(const uint8_t *APic, const TDeskDamage &ADamage)
{
    const size_t Row = size_t(FW) * 4;
    // Without a clean picture there is nothing to compare with, so the reported damage is ignored
    // and each row is taken.
    const bool All = ADamage.All || !FHaveClean;
    if (All)
        FComparedRows.push_back({0, FH});
    else
        FComparedRows = ADamage.Rows;
    for (const TDeskRows &Band : FComparedRows) {
        const int Last = std::min(Band.Last, FH);
        for (int Y = std::max(0, Band.First); Y < Last; ++Y) {
            const size_t At = Row * size_t(Y);
            // FClean is updated as rows are copied, so a row covered by two overlapping bands is
            // listed only once.
            if (FHaveClean && std::memcmp(APic + At, FClean.data() + At, Row) == 0)
                continue;
            std::memcpy(FClean.data() + At, APic + At, Row);
            // Adjacent rows grow the last band: changed rows 3, 4, 5 and 9 become {3, 6} and {9,
            // 10}, with Last exclusive.
            if (!FChangedRows.empty() && FChangedRows.back().Last == Y)
                FChangedRows.back().Last = Y + 1;
            else
                FChangedRows.push_back({Y, Y + 1});
        }
    }
    FHaveClean = true;

    if (!FBitsKept) {
        std::memcpy(FBits.data(), FClean.data(), FBits.size());
        FBitsKept = true;
    } else {
        // Where the pointer was, then the changed rows: the clean picture again.
        for (int Y = FDrawn.Top; Y < FDrawn.Bottom; ++Y) {
            const size_t At = Row * size_t(Y) + size_t(FDrawn.Left) * 4;
            std::memcpy(FBits.data() + At, FClean.data() + At, size_t(FDrawn.Width()) * 4);
        }
        for (const TDeskRows &Band : FChangedRows)
            std::memcpy(FBits.data() + Row * size_t(Band.First), FClean.data() + Row * size_t(Band.First),
                        Row * size_t(Band.Last - Band.First));
    }
    return !FChangedRows.empty();
}

void TDeskCapture::DrawPointer(const TDeskRect &ARect)
{
    // Cleared first, so that on an early return the next TakeFast has no old pointer to erase.
    FDrawn = TDeskRect{};
    FHaveCursor = FDisplay->Cursor(FCursor);
    if (!FHaveCursor || FCursor.W <= 0 || FCursor.H <= 0 ||
        FCursor.Argb.size() < size_t(FCursor.W) * size_t(FCursor.H))
        return;
    // The picture's corner is the pointer position less the monitor origin and the hot spot. With
    // X 1925, Left 1920 and XHot 8, X0 is -3: drawing starts at column 0 with source column 3.
    const int X0 = FCursor.X - ARect.Left - FCursor.XHot;
    const int Y0 = FCursor.Y - ARect.Top - FCursor.YHot;
    const TDeskRect On{std::max(0, X0), std::max(0, Y0), std::min(FW, X0 + FCursor.W),
                       std::min(FH, Y0 + FCursor.H)};
    if (On.Width() <= 0 || On.Height() <= 0)
        return;
    FDrawn = On;
    for (int Y = On.Top; Y < On.Bottom; ++Y) {
        const quint32 *Src = FCursor.Argb.data() + size_t(Y - Y0) * size_t(FCursor.W);
        uint8_t *Dst = FBits.data() + (size_t(Y) * size_t(FW)) * 4;
        for (int X = On.Left; X < On.Right; ++X) {
            const quint32 P = Src[X - X0];
            const quint32 A = P >> 24;
            if (A == 0)
                continue;
            uint8_t *D = Dst + size_t(X) * 4;
            // Premultiplied source over the picture.
            const quint32 Inv = 255 - A;
            D[0] = uint8_t(std::min<quint32>(255, (P & 0xFF) + (D[0] * Inv + 127) / 255));
            D[1] = uint8_t(std::min<quint32>(255, ((P >> 8) & 0xFF) + (D[1] * Inv + 127) / 255));
            D[2] = uint8_t(std::min<quint32>(255, ((P >> 16) & 0xFF) + (D[2] * Inv + 127) / 255));
        }
    }
}

// ---- tiles ----

namespace {
constexpr int KTile = 64;
}

void TTileDiffer::Reset()
{
    // With the remembered size at zero, the next Diff sends a full picture.
    FPrev.clear();
    FW = 0;
    FH = 0;
}

QByteArray TTileDiffer::Diff(const uint8_t *ABits, int AW, int AH, bool AFull)
{
    // Positions and sizes travel in 16-bit fields, hence the 65535 limit. An empty result means
    // either refused input or no change.
    if (!ABits || AW < 1 || AH < 1 || AW > 65535 || AH > 65535)
        return {};
    const size_t Bytes = size_t(AW) * size_t(AH) * 4;
    if (AW != FW || AH != FH || FPrev.size() != Bytes) {
        FW = AW;
        FH = AH;
        FPrev.assign(Bytes, 0);
        AFull = true;
    }
    const size_t Stride = size_t(AW) * 4;
    QByteArray Out(65536, Qt::Uninitialized);
    // Leaves room for width, height and tile count, written at the end once the count is known. A
    // full 100 x 70 picture gives 4 tiles, the last 36 x 6, and 12 + 4 * 8 + 21000 = 21044 bytes.
    qsizetype Pos = 12;
    quint32 Count = 0;
    for (int Y = 0; Y < AH; Y += KTile) {
        const int H = std::min(KTile, AH - Y);
        for (int X = 0; X < AW; X += KTile) {
            const int W = std::min(KTile, AW - X);
            const size_t First = size_t(Y) * Stride + size_t(X) * 4;
            bool Changed = AFull;
            // Compares all four bytes of a pixel although only three are sent. FPrev is updated
            // just for tiles that go out, so it mirrors what the receiver has.
            for (int R = 0; !Changed && R < H; ++R)
                Changed = std::memcmp(ABits + First + R * Stride, FPrev.data() + First + R * Stride,
                                      size_t(W) * 4) != 0;
            if (!Changed)
                continue;
            const qsizetype Need = Pos + 8 + qsizetype(W) * H * 3;
            if (Need > Out.size())
                Out.resize(std::max(Out.size() * 2, Need + 65536));
            // Taken after the resize, which may move the buffer.
            uint8_t *D = reinterpret_cast<uint8_t *>(Out.data()) + Pos;
            WriteU16BE(D, quint16(X));
            WriteU16BE(D + 2, quint16(Y));
            WriteU16BE(D + 4, quint16(W));
            WriteU16BE(D + 6, quint16(H));
            D += 8;
            for (int R = 0; R < H; ++R) {
                const uint8_t *S = ABits + First + R * Stride;
                std::memcpy(FPrev.data() + First + R * Stride, S, size_t(W) * 4);
                for (int C = 0; C < W; ++C, S += 4) {
                    *D++ = S[0];
                    *D++ = S[1];
                    *D++ = S[2];
                }
            }
            Pos = Need;
            ++Count;
        }
    }
    if (Count == 0)
        return {};
    WriteU32BE(Out, 0, quint32(AW));
    WriteU32BE(Out, 4, quint32(AH));
    WriteU32BE(Out, 8, Count);
    Out.truncate(Pos);
    return Out;
}

// ---- input records ----

QByteArray EncodeInputs(const QList<TRemoteInput> &AInputs)
{
    QByteArray Out(4 + AInputs.size() * KRemoteInputBytes, '\0');
    uint8_t *D = reinterpret_cast<uint8_t *>(Out.data());
    WriteU32BE(D, quint32(AInputs.size()));
    D += 4;
    for (const TRemoteInput &E : AInputs) {
        D[0] = E.Kind;
        D[1] = E.Button;
        D[2] = E.Down ? 1 : 0;
        D[3] = E.Extended ? 1 : 0;
        WriteU32BE(D + 4, quint32(E.X));
        WriteU32BE(D + 8, quint32(E.Y));
        // Sign-extended to 32 bits: -120 is written as FFFFFF88, and DecodeInputs gets it back
        // from the low 16 bits.
        WriteU32BE(D + 12, quint32(qint32(E.Wheel)));
        WriteU16BE(D + 16, E.VK);
        WriteU16BE(D + 18, E.Scan);
        D += KRemoteInputBytes;
    }
    return Out;
}

QList<TRemoteInput> DecodeInputs(const QByteArray &ABuf, int AStart)
{
    if (AStart < 0 || ABuf.size() - AStart < 4)
        return {};
    // Read as signed, so a huge count turns negative and is refused; the 64-bit arithmetic keeps
    // the length check from overflowing. Bytes after the last record are ignored.
    const qint64 N = qint32(ReadU32BE(ABuf, AStart));
    if (N < 0 || N > KMaxRemoteInputs || ABuf.size() < qint64(AStart) + 4 + N * KRemoteInputBytes)
        return {};
    QList<TRemoteInput> Result;
    Result.reserve(N);
    const uint8_t *S = reinterpret_cast<const uint8_t *>(ABuf.constData()) + AStart + 4;
    for (qint64 I = 0; I < N; ++I, S += KRemoteInputBytes) {
        TRemoteInput E;
        E.Kind = S[0];
        E.Button = S[1];
        E.Down = S[2] != 0;
        E.Extended = S[3] != 0;
        E.X = qint32(ReadU32BE(S + 4));
        E.Y = qint32(ReadU32BE(S + 8));
        E.Wheel = qint16(quint16(ReadU32BE(S + 12) & 0xFFFF));
        E.VK = ReadU16BE(S + 16);
        E.Scan = ReadU16BE(S + 18);
        Result.append(E);
    }
    return Result;
}

// ---- injection ----

void InjectInputs(TDeskDisplay &ADisplay, const QList<TRemoteInput> &AInputs,
                  const TDeskRect &AMonitor)
{
    if (AInputs.isEmpty())
        return;
    // Events other than keys move the pointer first, so a click or wheel step lands at its own
    // position; a Kind other than 1, 2 or 3 is just a move. AMonitor must be at least one pixel
    // wide and high for the clamp. With Left 1920 and Right 3840, an X of 5000 ends at 3839.
    for (const TRemoteInput &E : AInputs) {
        if (E.Kind == 3) {
            ADisplay.PressKey(E.VK, E.Scan, E.Extended, E.Down);
            continue;
        }
        // The root window has no negative coordinates, and neither does a monitor on it.
        const qint64 PX = std::clamp<qint64>(qint64(AMonitor.Left) + E.X, AMonitor.Left,
                                             qint64(AMonitor.Right) - 1);
        const qint64 PY = std::clamp<qint64>(qint64(AMonitor.Top) + E.Y, AMonitor.Top,
                                             qint64(AMonitor.Bottom) - 1);
        ADisplay.MovePointer(qint32(std::max<qint64>(0, PX)), qint32(std::max<qint64>(0, PY)));
        if (E.Kind == 1) {
            static const int KButtons[3] = {1, 3, 2};  // left, right, middle
            if (E.Button <= 2)
                ADisplay.PressButton(KButtons[E.Button], E.Down);
        } else if (E.Kind == 2) {
            // One click of button 4 (up) or 5 (down) per 120 units.
            const int Clicks = std::abs(int(E.Wheel)) / 120;
            const int Button = E.Wheel > 0 ? 4 : 5;
            for (int I = 0; I < Clicks; ++I) {
                ADisplay.PressButton(Button, true);
                ADisplay.PressButton(Button, false);
            }
        }
    }
    ADisplay.Flush();
}

void InjectInputs(const QList<TRemoteInput> &AInputs, const TDeskRect &AMonitor)
{
    if (AInputs.isEmpty())
        return;
    // Without a display the events are dropped silently.
    if (TDeskDisplay *Display = ThreadDisplay())
        InjectInputs(*Display, AInputs, AMonitor);
}

// ---- lock screen ----

bool IsSecureDesktop()
{
    return OwnSessionLocked();
}
