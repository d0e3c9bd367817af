// H.264 video of remote assistance: the encoder (hardware through VAAPI first, libx264 as the
// fallback), the decoder (libavcodec's native h264), the Annex-B helpers and the BGRA <-> NV12
// conversions. Pictures are 32-bit BGRA, top-down.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

// Every failure of the encoder and the decoder.
class EQuarnMF : public std::runtime_error {
public:
    explicit EQuarnMF(const QString &AMessage);
    QString Message() const { return QString::fromUtf8(what()); }
};

// Whether H.264 can be used here: libavcodec offers an H.264 encoder and the h264 decoder.
// Checked once per process; later calls give the remembered answer.
bool MediaFoundationAvailable();

// Each dimension rounded up to a multiple of 16, and at least 64.
int PaddedSize(int AValue);
int ClampFps(int AFps);    // 1..120
int ClampKbps(int AKbps);  // 100..200000

// One NAL unit in an Annex-B buffer.
struct TNal {
    int Start = 0;  // first byte after the start code
    int Len = 0;    // bytes up to the next start code or the end
    int Kind = 0;   // NAL unit type: 1..5 slices, 5 IDR, 7 SPS, 8 PPS, 9 delimiter
};

// The next start code at or after AFrom: its position and length (3 or 4), or -1 and 0.
void FindStartCode(const QByteArray &ABuf, int AFrom, int &APos, int &ALen);
QList<TNal> SplitNals(const QByteArray &ABuf);
bool HasPictureNal(const QByteArray &ABuf);
// 00 00 00 01 SPS 00 00 00 01 PPS from the first of each, or empty when either is missing.
QByteArray ExtractHeaders(const QByteArray &ABuf);
// An access unit with an SPS refreshes AHeaders; one with an IDR slice but no SPS gets
// AHeaders put in front of it (after a leading access unit delimiter).
void PatchParameterSets(QByteArray &AUnit, QByteArray &AHeaders);

// The worker count of the conversions: logical processors, at most 8.
int ConversionWorkers();
// Rows of one band of BgraToNV12: the smallest even number not below AH / AWorkers.
int NV12BandRows(int AH, int AWorkers);
// Rows of one band of NV12ToBgra: AH / AWorkers rounded up.
int BgraBandRows(int AH, int AWorkers);

// AW x AH BGRA into an NV12 picture of ADstW x ADstH (edge rows and columns repeated).
// AWorkers < 1 takes ConversionWorkers().
void BgraToNV12(const uint8_t *ASrc, int ASrcStride, int AW, int AH, uint8_t *ADst, int ADstW,
                int ADstH, int AWorkers = 0);
// The top-left AW x AH pixels of an NV12 picture into BGRA (fourth byte 0).
void NV12ToBgra(const uint8_t *AY, const uint8_t *AUV, int AStride, int AW, int AH,
                uint8_t *ADest, int ADestStride, int AWorkers = 0);
// The same conversion from separate U and V planes (4:2:0), as libavcodec decodes.
void I420ToBgra(const uint8_t *AY, int AYStride, const uint8_t *AU, const uint8_t *AV,
                int AUVStride, int AW, int AH, uint8_t *ADest, int ADestStride,
                int AWorkers = 0);

// One encoder behind TEncoderCore: takes NV12 pictures of the padded size and gives the
// Annex-B bytes it produced for that call (possibly none).
class TEncoderBackend {
public:
    virtual ~TEncoderBackend() = default;
    virtual QByteArray Encode(const uint8_t *ANv12, int64_t APts, bool AKey) = 0;
};

struct TEncoderParams {
    int PadW = 0, PadH = 0, Fps = 30, Kbps = 2000;
};

// Opens the hardware encoder: a backend and its name, or nullptr with the reason in AWhy
// (ANoDevice: there is no hardware at all, as opposed to hardware that refused).
using THardwareEncoderFactory = std::function<std::unique_ptr<TEncoderBackend>(
    const TEncoderParams &, QString &AName, QString &AWhy, bool &ANoDevice)>;
// The machine's VAAPI encoder on the first render node that opens.
THardwareEncoderFactory VaapiEncoderFactory();

class TEncoderCore {
public:
    // AHardware empty: the machine's VAAPI; tests inject their own.
    TEncoderCore(int AWidth, int AHeight, int AFps, int ABitrateKbps,
                 THardwareEncoderFactory AHardware = {}, bool ASoftwareOnly = false);
    ~TEncoderCore();
    QByteArray Encode(const uint8_t *ABgra, int AStride, bool AForceKey);
    bool IsHardware() const { return FBackend && FHardware; }
    QString EncoderName() const;
    int PadW() const { return FPadW; }
    int PadH() const { return FPadH; }
    int Fps() const { return FFps; }
    int Kbps() const { return FKbps; }

    // The software encoder's libx264 preset (also what the benchmark compares against).
    static const char *SoftwarePreset;

private:
    bool TryHardware();
    bool TrySoftware();
    QByteArray EncodeFrame(const uint8_t *ABgra, int AStride);
    void TearDown();

    int FW, FH, FPadW, FPadH;
    int FFps, FKbps;
    THardwareEncoderFactory FHardwareFactory;
    bool FSoftwareOnly;
    std::unique_ptr<TEncoderBackend> FBackend;
    bool FHardware = false;
    QString FName, FHwNote, FLastError;
    QByteArray FNv12;  // the reused input picture
    int64_t FFrame = 0;
    int FSent = 0;
    bool FKeyPending = true;
    int FMisses = 0;
    bool FEverOutput = false;
    QByteArray FHeaders;
};

class TH264Encoder {
public:
    TH264Encoder(int AWidth, int AHeight, int AFps, int ABitrateKbps,
                 THardwareEncoderFactory AHardware = {}, bool ASoftwareOnly = false);
    ~TH264Encoder();
    QByteArray Encode(const uint8_t *ABgra, int AStride, bool AForceKey);
    bool IsHardware() const;
    QString EncoderName() const;

private:
    std::unique_ptr<TEncoderCore> FCore;
};

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class TDecoderCore {
public:
    // Largest picture a decoder is made for, and libavcodec's bound on what a stream may ask.
    static constexpr int MaxSide = 16384;
    static constexpr int64_t MaxPixels = 67108864;

    TDecoderCore(int AWidth, int AHeight, int64_t AMaxPixels = MaxPixels);
    ~TDecoderCore();
    bool Decode(const QByteArray &AData, uint8_t *ADest, int ADestStride);
    int FrameW() const { return FFrameW; }
    int FrameH() const { return FFrameH; }

private:
    bool Drain(uint8_t *ADest, int ADestStride);
    bool CopyOut(const AVFrame *AFrame, uint8_t *ADest, int ADestStride);

    int FW, FH;
    AVCodecContext *FCtx = nullptr;
    AVFrame *FFrameBuf = nullptr;
    AVPacket *FPacket = nullptr;
    int FFrameW = 0, FFrameH = 0;
    int FStride = 0;
    int64_t FFrame = 0;
};

class TH264Decoder {
public:
    TH264Decoder(int AWidth, int AHeight, int64_t AMaxPixels = TDecoderCore::MaxPixels);
    ~TH264Decoder();
    // True when a picture was written into ADest (creation size, BGRA) during this call.
    bool Decode(const QByteArray &AData, uint8_t *ADest, int ADestStride);

private:
    std::unique_ptr<TDecoderCore> FCore;
};
