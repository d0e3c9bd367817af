#pragma once
// The sealed message stream of a remote-assistance session: frames of a 32-bit big-endian length
// and a sealed blob under the session key, the message types of both directions as data with
// their encoders and decoders, and the checked answer line that hands over the key.
//
// Each frame's nonce names its direction and its place in that direction's order: 4 bytes of
// direction (1 watched -> viewer, 2 viewer -> watched) and a 64-bit big-endian counter from 1.
// The reader expects exactly the next counter of the other side, so a replayed, reordered or
// reflected frame ends the session.

#include <QByteArray>
#include <QList>
#include <QRect>
#include <QString>

#include <functional>
#include <mutex>

class TPeerConnection;

constexpr quint32 QuarnFrameMax = 67108864;   // 64 MiB of sealed body
constexpr int QuarnFrameOverhead = 33;        // length field + sealed blob's own 29 bytes
constexpr int QuarnKeySize = 32;
constexpr int QuarnMaxMonitors = 32;
constexpr int QuarnMaxInputs = 10000;
constexpr int QuarnInputRecordSize = 20;
constexpr int QuarnClipboardMaxChars = 262144;
constexpr int QuarnSoundPacketSize = 320;

enum TQuarnDirection : quint32 {
    qdToViewer = 1,   // the watched station's frames
    qdToWatched = 2,  // the viewer's frames
};

// Watched station -> viewer.
enum TQuarnToViewer : quint8 {
    qvTiles = 1,
    qvVideo = 2,
    qvState = 3,
    qvMonitors = 4,
    qvClipboard = 5,
    qvSound = 6,
    // The session ends here, and why (one byte, TQuarnEndWhy). Sent last, before the watched
    // station closes the connection; a viewer that does not know it ignores it.
    qvEnded = 7,
};

enum TQuarnEndWhy : quint8 {
    qeEndPressed = 1,  // the operator there pressed END
    qeClosing = 2,     // Kelvor closes there
};

// Viewer -> watched station.
enum TQuarnToWatched : quint8 {
    qwInputs = 1,
    qwMonitor = 2,
    qwRefresh = 3,
    qwClipboard = 4,
    qwCtrlAltDel = 5,
    qwCanDecodeH264 = 6,
    qwWantSound = 7,
    qwWantGrey = 8,
};

struct TQuarnMessage
{
    quint8 Type = 0;
    QByteArray Payload;
};

// The frame's nonce: direction, then the counter, both big-endian.
QByteArray QuarnNonce(TQuarnDirection ADirection, quint64 ACounter);

// The frame bytes of one message: length, then the sealed blob of type + payload.
QByteArray SealMessage(quint8 AType, const QByteArray &APayload, const QByteArray &AKey,
                       TQuarnDirection ADirection, quint64 ACounter);

// Opens one sealed body that must be frame AExpected of ADirection. Raises EConnectionError
// (cekProtocol) with "a message did not decrypt" or "a message was out of order or replayed".
TQuarnMessage OpenMessage(const QByteArray &ABody, const QByteArray &AKey, TQuarnDirection ADirection,
                          quint64 AExpected);

// Reads one frame from the connection and opens it as frame AExpected of ADirection; advances
// AExpected. A length of 0 or above 64 MiB raises "garbled message"; the body is read as it
// arrives, so a frame's buffer grows only with bytes that came. Read errors pass through.
TQuarnMessage ReadMessage(TPeerConnection &AConnection, const QByteArray &AKey, TQuarnDirection ADirection,
                          quint64 &AExpected);

// One side's writing half: the counter is taken and the frame sealed while the lock is held,
// so frames leave in counter order whichever thread writes them.
class TQuarnWriter
{
public:
    TQuarnWriter(const QByteArray &AKey, TQuarnDirection ADirection) : FKey(AKey), FDirection(ADirection) {}

    // Seals and writes one message; capped through the send-rate cap unless AUncapped.
    void Send(TPeerConnection &AConnection, quint8 AType, const QByteArray &APayload, bool AUncapped = false);
    // The next frame's bytes without writing (the serving side hands them to its writer thread,
    // which must write them in the order they were sealed).
    QByteArray Seal(quint8 AType, const QByteArray &APayload);
    quint64 Sent() const;

private:
    mutable std::mutex FLock;
    QByteArray FKey;
    TQuarnDirection FDirection;
    quint64 FNext = 1;
};

// ---- Messages as data. Decoders give false for a payload too short or out of range for its
// type (the message is then ignored).

struct TQuarnState
{
    bool Control = false;
    bool SecureDesktop = false;
    bool Agent = false;
};
QByteArray EncodeState(const TQuarnState &AState);
bool DecodeState(const QByteArray &APayload, TQuarnState &AState);

struct TQuarnMonitors
{
    QList<QRect> Monitors;  // desktop coordinates, primary first
    int Current = 0;
};
QByteArray EncodeMonitors(const TQuarnMonitors &AMonitors);
bool DecodeMonitors(const QByteArray &APayload, TQuarnMonitors &AMonitors);

struct TQuarnVideo
{
    quint32 Width = 0;
    quint32 Height = 0;
    bool KeyFrame = false;
    QByteArray AccessUnit;  // Annex-B
};
QByteArray EncodeVideo(const TQuarnVideo &AVideo);
bool DecodeVideo(const QByteArray &APayload, TQuarnVideo &AVideo);

// Inputs: the 20-byte records as they stand, count first; at most QuarnMaxInputs.
QByteArray EncodeInputRecords(const QList<QByteArray> &ARecords);
bool DecodeInputRecords(const QByteArray &APayload, QList<QByteArray> &ARecords);

QByteArray EncodeMonitorIndex(int AIndex);
bool DecodeMonitorIndex(const QByteArray &APayload, int &AIndex);

// One-byte switches (can decode H.264, want sound, want grey): absent counts as off.
QByteArray EncodeFlag(bool AOn);
bool DecodeFlag(const QByteArray &APayload);

// Clipboard text: UTF-8; false for a text over QuarnClipboardMaxChars characters.
QByteArray EncodeClipboard(const QString &AText);
bool DecodeClipboard(const QByteArray &APayload, QString &AText);

// ---- The answer to a request.

// "RCOK" TAB base64 key TAB stamp TAB signature: fields 3 and 4 are those of the AUTH line that
// AAuthLine (the engine's AuthLine) gives for the viewer and the header "RCOK" TAB base64 key.
QString QuarnOkLine(const QString &AViewerGuid, const QByteArray &AWrappedKey,
                    const std::function<QString(const QString &AToGuid, const QString &AHeader)> &AAuthLine);
QString QuarnNoLine(const QString &AReason);

// What the viewer makes of the answer line (empty: none in time).
struct TQuarnAnswerResult
{
    bool Ok = false;
    QByteArray Key;  // the session key, when Ok
    QString Status;  // the status text when not Ok
};
// ACheckAuth: the engine's CheckAuth (AUTH line, header, sender GUID, why); AOpenKey: opens the
// wrapped key with this station's temporary keys (empty when it cannot).
TQuarnAnswerResult CheckQuarnAnswer(
    const QString &ALine, const QString &AWatchedGuid, const QString &AName,
    const std::function<bool(const QString &AAuth, const QString &AHeader, const QString &AFromGuid, QString &AWhy)>
        &ACheckAuth,
    const std::function<QByteArray(const QByteArray &AWrapped)> &AOpenKey);
