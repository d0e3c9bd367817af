/*
 * Turns BGRA pictures into H.264 Annex-B units and back through libavcodec. TEncoderCore converts
 * each picture to padded NV12, hands it to a TEncoderBackend and completes key frames with the
 * remembered parameter sets; when a hardware backend throws or stays without output, it encodes
 * the same picture again in software. TDecoderCore feeds one unit at a time to the decoder and
 * converts what comes out straight into the caller's buffer, clipped to the size it was made for.
 * Both directions share the colour conversions, which split large pictures into bands through
 * RunBands. Failures travel as EQuarnMF.
 */
#include "media/QuarnMF.h"

#include <QDir>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

EQuarnMF::EQuarnMF(const QString &AMessage) : std::runtime_error(AMessage.toStdString()) {}

namespace {

// "%s failed (0x%.8x)" for a negative libavcodec result.
void CheckAv(int AResult, const char *AName)
{
    if (AResult < 0)
        throw EQuarnMF(QString::asprintf("%s failed (0x%.8x)", AName, unsigned(AResult)));
}

QString AvErrorText(int AResult)
{
    char Buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(AResult, Buf, sizeof Buf);
    return QString::fromUtf8(Buf);
}

// Runs AFn over [0, ARows) in bands of ABand rows on the global thread pool and this thread;
// returns when all bands are done. Every runner takes the next band not yet taken, so this
// thread finishes the work alone when the pool is busy (no deadlock when called from a pool
// thread); a pool task that starts late finds nothing left and touches only the shared state.
struct TBandRun {
    // Next counts bands handed out and may run past Count; Done counts bands finished, and it
    // alone tells when the work is over.
    std::atomic<int> Next{0}, Done{0};
    int Count = 0, Rows = 0, Band = 0;
    // Points at the caller's function. It stays valid for as long as it is used, because RunBands
    // waits for every band, and a runner that gets no band does not touch it.
    const std::function<void(int, int)> *Fn = nullptr;
    std::mutex Lock;
    std::condition_variable AllDone;
    void Work()
    {
        for (int I; (I = Next.fetch_add(1)) < Count;) {
            (*Fn)(I * Band, std::min(Rows, (I + 1) * Band));
            if (Done.fetch_add(1) + 1 == Count) {
                // Taking the lock before notifying closes the gap between the waiter's test of
                // Done and its going to sleep; without it the only wake-up could fall in between
                // and be lost.
                std::lock_guard<std::mutex> G(Lock);
                AllDone.notify_all();
            }
        }
    }
};

void RunBands(int ARows, int ABand, const std::function<void(int, int)> &AFn)
{
    auto Run = std::make_shared<TBandRun>();
    // Rounds up, and Work cuts the last band short: 1080 rows in bands of 136 make 8 bands, the
    // last of 128 rows.
    Run->Count = (ARows + ABand - 1) / ABand;
    Run->Rows = ARows;
    Run->Band = ABand;
    Run->Fn = &AFn;
    // Starts at 1 because the calling thread is a runner too. Each task holds its own reference to
    // Run, which may outlive this call.
    for (int I = 1; I < Run->Count; ++I)
        QThreadPool::globalInstance()->start([Run] { Run->Work(); });
    Run->Work();
    std::unique_lock<std::mutex> L(Run->Lock);
    Run->AllDone.wait(L, [&] { return Run->Done.load() == Run->Count; });
}

// Pictures of fewer pixels than this (640 x 480) are converted on the calling thread alone.
constexpr int64_t ParallelFromPixels = 307200;

// Conversion tables of the NV12 -> BGRA direction.
struct TYuvTables {
    int32_t Luma[256], RFromV[256], GFromU[256], GFromV[256], BFromU[256];
    uint8_t Clamp[2048];
    TYuvTables()
    {
        for (int V = 0; V < 256; ++V) {
            // 257504 is 1024 * 256 - 298 * 16 + 128: the offset of the Clamp table, the black
            // level of 16 and the rounding in one constant. Luma 16 gives 262272 >> 8 = 1024,
            // which Clamp maps to 0; luma 235 gives 1279, mapped to 255.
            Luma[V] = 298 * V + 257504;
            RFromV[V] = 409 * (V - 128);
            GFromU[V] = -100 * (V - 128);
            GFromV[V] = -208 * (V - 128);
            BFromU[V] = 516 * (V - 128);
        }
        // With the offset of 1024 the index for any luma and chroma lies between 747 and 1558, so
        // YuvRow needs no range check of its own.
        for (int J = 0; J < 2048; ++J)
            Clamp[J] = uint8_t(std::clamp(J - 1024, 0, 255));
    }
};
const TYuvTables &Tables()
{
    static const TYuvTables T;
    return T;
}

// One row of 4:2:0 to BGRA: AU and AV step by AStep bytes per chroma pair.
inline void YuvRow(const uint8_t *AY, const uint8_t *AU, const uint8_t *AV, int AStep, int AW,
                   uint8_t *ADst, const TYuvTables &T)
{
    // One chroma pair serves two pixels. With an odd width the last pair colours a single pixel,
    // and nothing is written past the row.
    for (int X = 0; X < AW; X += 2) {
        const int C = (X / 2) * AStep;
        const int U = AU[C], V = AV[C];
        const int Bu = T.BFromU[U], Guv = T.GFromU[U] + T.GFromV[V], Rv = T.RFromV[V];
        const int L0 = T.Luma[AY[X]];
        uint8_t *P = ADst + 4 * X;
        P[0] = T.Clamp[(L0 + Bu) >> 8];
        P[1] = T.Clamp[(L0 + Guv) >> 8];
        P[2] = T.Clamp[(L0 + Rv) >> 8];
        // The fourth byte is 0, so a reader that takes it for alpha would see a fully transparent
        // pixel.
        P[3] = 0;
        if (X + 1 < AW) {
            const int L1 = T.Luma[AY[X + 1]];
            P[4] = T.Clamp[(L1 + Bu) >> 8];
            P[5] = T.Clamp[(L1 + Guv) >> 8];
            P[6] = T.Clamp[(L1 + Rv) >> 8];
            P[7] = 0;
        }
    }
}

// ---- encoders through libavcodec -------------------------------------------------------------

// Wraps one NV12 picture we own as a frame without copying (the encoders copy or upload it
// before avcodec_send_frame returns).
void NoFree(void *, uint8_t *) {}

// One open libavcodec encoder with the frames and packet it reuses. FDevice is set for VAAPI only,
// and Encode takes it as the sign that pictures must be uploaded first.
class TAvEncoder : public TEncoderBackend {
public:
    ~TAvEncoder() override
    {
        // These calls accept null, so an encoder whose opening failed half way is released here as
        // well.
        av_packet_free(&FPkt);
        av_frame_free(&FSw);
        av_frame_free(&FHw);
        avcodec_free_context(&FCtx);
        av_buffer_unref(&FDevice);
    }

    // Expects tightly packed NV12 of the padded size. Returns the bytes of all packets that are
    // ready, possibly none.
    QByteArray Encode(const uint8_t *ANv12, int64_t APts, bool AKey) override
    {
        const int PadW = FCtx->width, PadH = FCtx->height;
        // Also drops what an earlier call left behind when it ended in an exception.
        av_frame_unref(FSw);
        FSw->format = AV_PIX_FMT_NV12;
        FSw->width = PadW;
        FSw->height = PadH;
        const int Size = PadW * PadH * 3 / 2;
        FSw->buf[0] = av_buffer_create(const_cast<uint8_t *>(ANv12), Size, NoFree, nullptr,
                                       AV_BUFFER_FLAG_READONLY);
        if (!FSw->buf[0])
            throw EQuarnMF("av_buffer_create failed (0xffffffff)");
        FSw->data[0] = const_cast<uint8_t *>(ANv12);
        // The interleaved chroma follows the luma directly, at 1920 x 1088 from byte 2088960. Its
        // rows are as many bytes wide as luma rows, hence the shared linesize.
        FSw->data[1] = const_cast<uint8_t *>(ANv12) + PadW * PadH;
        FSw->linesize[0] = FSw->linesize[1] = PadW;
        AVFrame *In = FSw;
        if (FDevice) {
            av_frame_unref(FHw);
            CheckAv(av_hwframe_get_buffer(FCtx->hw_frames_ctx, FHw, 0), "av_hwframe_get_buffer");
            CheckAv(av_hwframe_transfer_data(FHw, FSw, 0), "av_hwframe_transfer_data");
            In = FHw;
        }
        In->pts = APts;
        In->pict_type = AKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        QByteArray Out;
        int R = avcodec_send_frame(FCtx, In);
        // EAGAIN means the encoder wants its output fetched before it takes more. The packets go
        // into Out, ahead of those fetched below, and the picture is offered once more.
        if (R == AVERROR(EAGAIN)) {
            Receive(Out);
            R = avcodec_send_frame(FCtx, In);
        }
        // Released before R is checked, so that a refused picture does not leave the frame
        // pointing at the caller's memory.
        av_frame_unref(FSw);
        if (FDevice)
            av_frame_unref(FHw);
        CheckAv(R, "avcodec_send_frame");
        Receive(Out);
        return Out;
    }

    // libx264: Main profile, Baseline when Main is refused.
    static std::unique_ptr<TEncoderBackend> OpenX264(const TEncoderParams &AP)
    {
        const AVCodec *Codec = avcodec_find_encoder_by_name("libx264");
        if (!Codec)
            throw EQuarnMF("libx264 is not available");
        int Last = 0;
        for (const char *Profile : {"main", "baseline"}) {
            // Each profile gets a new object; the one that failed to open is freed with its
            // context when the loop goes on.
            auto E = std::make_unique<TAvEncoder>();
            E->FCtx = avcodec_alloc_context3(Codec);
            E->Setup(AP, AV_PIX_FMT_NV12);
            E->FCtx->thread_count = ConversionWorkers();
            AVDictionary *Opts = nullptr;
            av_dict_set(&Opts, "preset", TEncoderCore::SoftwarePreset, 0);
            // Turns off lookahead and frame delay in x264, so a picture's data comes out of the
            // call that submitted it.
            av_dict_set(&Opts, "tune", "zerolatency", 0);
            av_dict_set(&Opts, "profile", Profile, 0);
            av_dict_set(&Opts, "forced-idr", "1", 0);
            av_dict_set(&Opts, "x264-params", "scenecut=0", 0);  // key frames where forced, every 600
            Last = avcodec_open2(E->FCtx, Codec, &Opts);
            // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed on
            // success and failure alike.
            av_dict_free(&Opts);
            if (Last >= 0) {
                E->Finish();
                return E;
            }
        }
        throw EQuarnMF("cannot open libx264: " + AvErrorText(Last));
    }

    // h264_vaapi on a render node; async_depth 1, so a picture comes out in the call that
    // submitted it.
    static std::unique_ptr<TEncoderBackend> OpenVaapi(const TEncoderParams &AP, const QString &ANode)
    {
        const AVCodec *Codec = avcodec_find_encoder_by_name("h264_vaapi");
        if (!Codec)
            throw EQuarnMF("h264_vaapi is not available");
        auto E = std::make_unique<TAvEncoder>();
        int R = av_hwdevice_ctx_create(&E->FDevice, AV_HWDEVICE_TYPE_VAAPI,
                                       ANode.toUtf8().constData(), nullptr, 0);
        if (R < 0)
            throw EQuarnMF("cannot open " + ANode + ": " + AvErrorText(R));
        int Last = 0;
        for (int Profile : {FF_PROFILE_H264_MAIN, FF_PROFILE_H264_CONSTRAINED_BASELINE}) {
            // The device is opened once and kept, while each profile starts from a fresh context.
            avcodec_free_context(&E->FCtx);
            E->FCtx = avcodec_alloc_context3(Codec);
            E->Setup(AP, AV_PIX_FMT_VAAPI);
            E->FCtx->profile = Profile;
            AVBufferRef *Frames = av_hwframe_ctx_alloc(E->FDevice);
            if (!Frames)
                throw EQuarnMF("av_hwframe_ctx_alloc failed (0xffffffff)");
            auto *Fc = reinterpret_cast<AVHWFramesContext *>(Frames->data);
            // The pictures of the pool live in graphics memory as VAAPI surfaces; NV12 is the
            // layout in which Encode uploads into them.
            Fc->format = AV_PIX_FMT_VAAPI;
            Fc->sw_format = AV_PIX_FMT_NV12;
            Fc->width = AP.PadW;
            Fc->height = AP.PadH;
            Fc->initial_pool_size = 8;
            R = av_hwframe_ctx_init(Frames);
            if (R < 0) {
                av_buffer_unref(&Frames);
                throw EQuarnMF("cannot make VAAPI pictures: " + AvErrorText(R));
            }
            // The context takes over the reference and releases it when it is freed, so there is
            // no unref here.
            E->FCtx->hw_frames_ctx = Frames;
            AVDictionary *Opts = nullptr;
            av_dict_set(&Opts, "async_depth", "1", 0);
            Last = avcodec_open2(E->FCtx, Codec, &Opts);
            av_dict_free(&Opts);
            if (Last >= 0) {
                E->Finish();
                return E;
            }
        }
        throw EQuarnMF("cannot open h264_vaapi: " + AvErrorText(Last));
    }

private:
    // Holds the settings both encoders share. Must run before avcodec_open2, which reads them.
    void Setup(const TEncoderParams &AP, AVPixelFormat AFormat)
    {
        if (!FCtx)
            throw EQuarnMF("avcodec_alloc_context3 failed (0xffffffff)");
        FCtx->width = AP.PadW;
        FCtx->height = AP.PadH;
        FCtx->pix_fmt = AFormat;
        // One tick is one picture, which is why TEncoderCore can pass a plain frame counter as the
        // time stamp.
        FCtx->time_base = AVRational{1, AP.Fps};
        FCtx->framerate = AVRational{AP.Fps, 1};
        FCtx->sample_aspect_ratio = AVRational{1, 1};
        FCtx->bit_rate = int64_t(AP.Kbps) * 1000;
        // x264 ignores a maximum rate without a buffer: one second of it.
        FCtx->rc_max_rate = FCtx->bit_rate;
        FCtx->rc_buffer_size = int(std::min<int64_t>(FCtx->bit_rate, INT32_MAX));
        FCtx->gop_size = 600;
        // Without B-frames no picture waits for a later one, and packets leave in the order the
        // pictures came.
        FCtx->max_b_frames = 0;
        FCtx->flags |= AV_CODEC_FLAG_CLOSED_GOP;  // a forced key frame is an IDR
        // Tells the decoder what BgraToNV12 produces: luma from 16 to 235 with BT.601 weights.
        FCtx->color_range = AVCOL_RANGE_MPEG;
        FCtx->colorspace = AVCOL_SPC_SMPTE170M;
    }

    // Makes the frames and the packet once the codec is open; Encode relies on all three.
    void Finish()
    {
        FSw = av_frame_alloc();
        FHw = av_frame_alloc();
        FPkt = av_packet_alloc();
        if (!FSw || !FHw || !FPkt)
            throw EQuarnMF("av_frame_alloc failed (0xffffffff)");
    }

    void Receive(QByteArray &AOut)
    {
        // Appends until the encoder has no more. The bound ends the loop even if it kept
        // delivering.
        for (int I = 0; I < 16; ++I) {
            const int R = avcodec_receive_packet(FCtx, FPkt);
            if (R == AVERROR(EAGAIN) || R == AVERROR_EOF)
                return;
            CheckAv(R, "avcodec_receive_packet");
            AOut.append(reinterpret_cast<const char *>(FPkt->data), FPkt->size);
            av_packet_unref(FPkt);
        }
    }

    AVCodecContext *FCtx = nullptr;
    AVBufferRef *FDevice = nullptr;
    AVFrame *FSw = nullptr, *FHw = nullptr;
    AVPacket *FPkt = nullptr;
};

const char *NoHardwareNote = "no hardware H.264 encoder on this PC (graphics driver or virtual machine)";

}  // namespace

// ---- availability, sizes, Annex-B ------------------------------------------------------------

bool MediaFoundationAvailable()
{
    static std::once_flag Once;
    static bool Available = false;
    // The answer is worked out once for the process and rests on libavcodec alone: some H.264
    // encoder and the decoder named h264. The log level set here holds for the whole process.
    std::call_once(Once, [] {
        // Damaged streams from other stations would fill stderr otherwise.
        av_log_set_level(AV_LOG_FATAL);
        Available = avcodec_find_encoder(AV_CODEC_ID_H264) && avcodec_find_decoder_by_name("h264");
    });
    return Available;
}

// Rounds up to whole 16 x 16 macroblocks, at least 64: 1080 becomes 1088, 1920 stays, 10 becomes
// 64.
int PaddedSize(int AValue) { return std::max(64, (AValue + 15) / 16 * 16); }
int ClampFps(int AFps) { return std::clamp(AFps, 1, 120); }
int ClampKbps(int AKbps) { return std::clamp(AKbps, 100, 200000); }

// Finds the next 00 00 01 or 00 00 00 01 at or after AFrom. APos is -1 when there is none.
void FindStartCode(const QByteArray &ABuf, int AFrom, int &APos, int &ALen)
{
    const auto *B = reinterpret_cast<const uint8_t *>(ABuf.constData());
    const int N = int(ABuf.size());
    AFrom = std::max(0, AFrom);
    int I = AFrom;
    while (I + 2 < N) {
        if (B[I + 2] > 1) {
            I += 3;  // no 00 00 01 can start at I, I + 1 or I + 2
            continue;
        }
        if (B[I] == 0 && B[I + 1] == 0 && B[I + 2] == 1) {
            // A zero before the code belongs to it, giving the four-byte form, but only if it lies
            // at or after AFrom; an earlier byte is not part of the search.
            if (I > AFrom && B[I - 1] == 0) {
                APos = I - 1;
                ALen = 4;
            } else {
                APos = I;
                ALen = 3;
            }
            return;
        }
        ++I;
    }
    APos = -1;
    ALen = 0;
}

// Cuts at the start codes; bytes before the first are ignored. In 00 00 01 67 AA 00 00 00 01 68
// the units are Start 3, Len 2, Kind 7 and Start 9, Len 1, Kind 8. The results are offsets into
// ABuf, so they no longer fit once bytes are inserted before them.
QList<TNal> SplitNals(const QByteArray &ABuf)
{
    QList<TNal> Nals;
    int Pos, Len;
    FindStartCode(ABuf, 0, Pos, Len);
    while (Pos >= 0) {
        const int Start = Pos + Len;
        int Next, NextLen;
        FindStartCode(ABuf, Start, Next, NextLen);
        const int End = Next >= 0 ? Next : int(ABuf.size());
        // Two start codes in a row enclose nothing; skipping that also keeps the read of
        // ABuf[Start] inside the buffer.
        if (End > Start)
            Nals.append(TNal{Start, End - Start, uint8_t(ABuf[Start]) & 0x1F});
        Pos = Next;
        Len = NextLen;
    }
    return Nals;
}

bool HasPictureNal(const QByteArray &ABuf)
{
    for (const TNal &N : SplitNals(ABuf))
        if (N.Kind >= 1 && N.Kind <= 5)
            return true;
    return false;
}

QByteArray ExtractHeaders(const QByteArray &ABuf)
{
    // Both point into Nals, which is const and lives until the return.
    const TNal *Sps = nullptr, *Pps = nullptr;
    const QList<TNal> Nals = SplitNals(ABuf);
    for (const TNal &N : Nals) {
        if (N.Kind == 7 && !Sps)
            Sps = &N;
        else if (N.Kind == 8 && !Pps)
            Pps = &N;
    }
    // One set without the other is of no use to a decoder, so the result is then empty.
    if (!Sps || !Pps)
        return {};
    static const char Code[] = {0, 0, 0, 1};
    QByteArray H;
    H.append(Code, 4).append(ABuf.mid(Sps->Start, Sps->Len));
    H.append(Code, 4).append(ABuf.mid(Pps->Start, Pps->Len));
    return H;
}

// Keeps key frames decodable on their own. A unit that brings an SPS refreshes AHeaders and stays
// as it is; an IDR unit without one gets the remembered headers inserted; other units pass
// unchanged.
void PatchParameterSets(QByteArray &AUnit, QByteArray &AHeaders)
{
    const QList<TNal> Nals = SplitNals(AUnit);
    bool Sps = false, Idr = false;
    for (const TNal &N : Nals) {
        Sps |= N.Kind == 7;
        Idr |= N.Kind == 5;
    }
    if (Sps) {
        const QByteArray H = ExtractHeaders(AUnit);
        if (!H.isEmpty())
            AHeaders = H;
        return;
    }
    if (!Idr || AHeaders.isEmpty())
        return;
    // An access unit delimiter (kind 9) has to stay first, so the headers go right behind it. Nals
    // is not empty here, since an IDR was found in it.
    const int At = Nals.first().Kind == 9 ? Nals.first().Start + Nals.first().Len : 0;
    AUnit.insert(At, AHeaders);
}

// ---- conversions -----------------------------------------------------------------------------

int ConversionWorkers() { return std::clamp(QThread::idealThreadCount(), 1, 8); }

// Rounded up to an even count, so that the two luma rows sharing a chroma row fall into the same
// band and no two threads write the same chroma. 1080 rows for 7 workers give 155, raised to 156.
int NV12BandRows(int AH, int AWorkers)
{
    const int Rows = (AH + AWorkers - 1) / AWorkers;
    return (Rows + 1) / 2 * 2;
}

// Needs no even count: here chroma is only read, and each output row belongs to one band.
int BgraBandRows(int AH, int AWorkers) { return (AH + AWorkers - 1) / AWorkers; }

void BgraToNV12(const uint8_t *ASrc, int ASrcStride, int AW, int AH, uint8_t *ADst, int ADstW,
                int ADstH, int AWorkers)
{
    if (AW < 1 || AH < 1 || ADstW < 2 || ADstH < 2)
        return;
    uint8_t *UVPlane = ADst + size_t(ADstW) * ADstH;
    // Half counts the chroma columns whose two source columns both exist; the columns after it
    // need clamping.
    const int Half = std::min(AW, ADstW) / 2, Cols = std::min(AW, ADstW);
    auto LumaRow = [=](const uint8_t *AS, uint8_t *AY) {
        for (int X = 0; X < Cols; ++X) {
            const uint8_t *P = AS + 4 * X;
            // Video range: white gives (220 * 255 + 128) >> 8 = 219, plus 16 is 235; black gives
            // 16.
            AY[X] = uint8_t(((66 * P[2] + 129 * P[1] + 25 * P[0] + 128) >> 8) + 16);
        }
        // Padding repeats the last pixel, which costs the encoder less than a hard edge would.
        for (int X = Cols; X < ADstW; ++X)
            AY[X] = AY[Cols - 1];
    };
    auto Rows = [=](int AFrom, int ATo) {
        for (int R = AFrom; R < ATo; R += 2) {
            // Rows below the picture repeat its last row: with 1080 rows padded to 1088, rows 1080
            // to 1087 all read row 1079.
            const uint8_t *S0 = ASrc + size_t(std::min(R, AH - 1)) * ASrcStride;
            const uint8_t *S1 = ASrc + size_t(std::min(R + 1, AH - 1)) * ASrcStride;
            uint8_t *Y0 = ADst + size_t(R) * ADstW;
            uint8_t *Y1 = R + 1 < ADstH ? Y0 + ADstW : nullptr;
            uint8_t *UV = UVPlane + size_t(R / 2) * ADstW;
            // Luma: column x takes source column min(x, AW - 1).
            LumaRow(S0, Y0);
            if (Y1)
                LumaRow(S1, Y1);
            // Chroma from the sums of each 2 x 2 block.
            auto Chroma = [&](int I, int C0, int C1) {
                const uint8_t *A = S0 + 4 * C0, *B = S0 + 4 * C1, *C = S1 + 4 * C0, *D = S1 + 4 * C1;
                const int Bs = A[0] + B[0] + C[0] + D[0];
                const int Gs = A[1] + B[1] + C[1] + D[1];
                const int Rs = A[2] + B[2] + C[2] + D[2];
                // The shift by 10 divides by 256 for the weights and by 4 for the four pixels.
                // 131584 is 128 * 1024 + 512, the chroma centre plus rounding, and as the weights
                // add up to 0, any grey gives exactly 128.
                UV[2 * I] = uint8_t((112 * Bs - 38 * Rs - 74 * Gs + 131584) >> 10);
                UV[2 * I + 1] = uint8_t((112 * Rs - 94 * Gs - 18 * Bs + 131584) >> 10);
            };
            for (int I = 0; I < Half; ++I)
                Chroma(I, 2 * I, 2 * I + 1);
            // With AW = 5, column 2 reads source columns 4 and 4 again instead of running past the
            // row.
            for (int I = Half; I < ADstW / 2; ++I)
                Chroma(I, std::min(2 * I, AW - 1), std::min(2 * I + 1, AW - 1));
        }
    };
    // Zero or less means as many workers as the computer suggests; a given number is capped at 8.
    const int Workers = AWorkers > 0 ? std::min(AWorkers, 8) : ConversionWorkers();
    if (Workers >= 2 && int64_t(ADstW) * ADstH >= ParallelFromPixels)
        RunBands(ADstH, NV12BandRows(ADstH, Workers), Rows);
    else
        Rows(0, ADstH);
}

void NV12ToBgra(const uint8_t *AY, const uint8_t *AUV, int AStride, int AW, int AH,
                uint8_t *ADest, int ADestStride, int AWorkers)
{
    if (AW < 1 || AH < 1)
        return;
    // The tables are built on first use, here on the calling thread, before any band needs them.
    const TYuvTables &T = Tables();
    auto Rows = [=, &T](int AFrom, int ATo) {
        for (int R = AFrom; R < ATo; ++R) {
            const uint8_t *UV = AUV + size_t(R / 2) * AStride;
            YuvRow(AY + size_t(R) * AStride, UV, UV + 1, 2, AW, ADest + size_t(R) * ADestStride, T);
        }
    };
    const int Workers = AWorkers > 0 ? std::min(AWorkers, 8) : ConversionWorkers();
    if (Workers >= 2 && int64_t(AW) * AH >= ParallelFromPixels)
        RunBands(AH, BgraBandRows(AH, Workers), Rows);
    else
        Rows(0, AH);
}

void I420ToBgra(const uint8_t *AY, int AYStride, const uint8_t *AU, const uint8_t *AV,
                int AUVStride, int AW, int AH, uint8_t *ADest, int ADestStride, int AWorkers)
{
    if (AW < 1 || AH < 1)
        return;
    const TYuvTables &T = Tables();
    auto Rows = [=, &T](int AFrom, int ATo) {
        for (int R = AFrom; R < ATo; ++R) {
            // Luma rows R and R + 1 of an even R share one chroma row. The planes are separate, so
            // YuvRow steps one byte per pair, where NV12 takes two.
            const size_t C = size_t(R / 2) * AUVStride;
            YuvRow(AY + size_t(R) * AYStride, AU + C, AV + C, 1, AW,
                   ADest + size_t(R) * ADestStride, T);
        }
    };
    const int Workers = AWorkers > 0 ? std::min(AWorkers, 8) : ConversionWorkers();
    if (Workers >= 2 && int64_t(AW) * AH >= ParallelFromPixels)
        RunBands(AH, BgraBandRows(AH, Workers), Rows);
    else
        Rows(0, AH);
}

// ---- encoder ---------------------------------------------------------------------------------

const char *TEncoderCore::SoftwarePreset = "superfast";

THardwareEncoderFactory VaapiEncoderFactory()
{
    return [](const TEncoderParams &AP, QString &AName, QString &AWhy,
              bool &ANoDevice) -> std::unique_ptr<TEncoderBackend> {
        const QStringList Nodes =
            QDir("/dev/dri").entryList({"renderD*"}, QDir::System | QDir::Files, QDir::Name);
        // Tells "nothing to try" apart from "tried and refused"; TryHardware words its note by it.
        ANoDevice = Nodes.isEmpty() || !avcodec_find_encoder_by_name("h264_vaapi");
        if (ANoDevice)
            return nullptr;
        for (const QString &Node : Nodes) {
            // Name and reason are overwritten at each node, so after a complete failure they both
            // describe the last one tried.
            AName = "VAAPI H.264 encoder (" + Node + ")";
            try {
                return TAvEncoder::OpenVaapi(AP, "/dev/dri/" + Node);
            } catch (const EQuarnMF &E) {
                AWhy = E.Message();
            }
        }
        return nullptr;
    };
}

TEncoderCore::TEncoderCore(int AWidth, int AHeight, int AFps, int ABitrateKbps,
                           THardwareEncoderFactory AHardware, bool ASoftwareOnly)
    : FW(AWidth), FH(AHeight), FHardwareFactory(std::move(AHardware)), FSoftwareOnly(ASoftwareOnly)
{
    if (AWidth < 1 || AHeight < 1)
        throw EQuarnMF(QString::asprintf("Bad picture size %d x %d", AWidth, AHeight));
    FPadW = PaddedSize(AWidth);
    FPadH = PaddedSize(AHeight);
    FFps = ClampFps(AFps);
    FKbps = ClampKbps(ABitrateKbps);
    if (!FHardwareFactory)
        FHardwareFactory = VaapiEncoderFactory();
    if (!MediaFoundationAvailable())
        throw EQuarnMF("Media Foundation is not available on this PC");
    // Room for the luma plane and the half-size chroma: 3133440 bytes for 1920 x 1088. The buffer
    // is reused for every picture.
    FNv12.resize(qsizetype(FPadW) * FPadH * 3 / 2);
    // The encoder is opened already here, so a computer without one fails at construction and not
    // at the first picture.
    if (!((!FSoftwareOnly && TryHardware()) || TrySoftware()))
        throw EQuarnMF("No H.264 encoder could be set up: " + FLastError);
}

TEncoderCore::~TEncoderCore() { TearDown(); }

void TEncoderCore::TearDown() { FBackend.reset(); }

bool TEncoderCore::TryHardware()
{
    QString Name = "Hardware H.264 encoder", Why;
    bool NoDevice = false;
    std::unique_ptr<TEncoderBackend> B;
    try {
        B = FHardwareFactory(TEncoderParams{FPadW, FPadH, FFps, FKbps}, Name, Why, NoDevice);
    } catch (const EQuarnMF &E) {
        Why = E.Message();
    }
    // A factory may refuse by returning null or by throwing; both end here, and software is the
    // next choice.
    if (!B) {
        if (NoDevice) {
            FHwNote = NoHardwareNote;
        } else {
            FLastError = Name + ": " + (Why.isEmpty() ? QStringLiteral("could not be created") : Why);
            FHwNote = "hardware encoder refused: " + FLastError;
        }
        return false;
    }
    FBackend = std::move(B);
    FHardware = true;
    FName = Name;
    // The note explains why software is in use, so it goes once hardware works.
    FHwNote.clear();
    // The counters judge the backend, not the stream, and start anew with each one.
    FSent = FMisses = 0;
    FEverOutput = false;
    FKeyPending = true;
    return true;
}

bool TEncoderCore::TrySoftware()
{
    const QString Name = "libx264 H.264 encoder (software)";
    try {
        FBackend = TAvEncoder::OpenX264(TEncoderParams{FPadW, FPadH, FFps, FKbps});
    } catch (const EQuarnMF &E) {
        FLastError = Name + ": " + E.Message();
        return false;
    }
    // FHwNote is left alone, so that EncoderName can still say why there is no hardware encoder.
    FHardware = false;
    FName = Name;
    FSent = FMisses = 0;
    FEverOutput = false;
    FKeyPending = true;
    return true;
}

QString TEncoderCore::EncoderName() const
{
    if (!FHardware && !FHwNote.isEmpty())
        return FName + " - " + FHwNote;
    return FName;
}

QByteArray TEncoderCore::EncodeFrame(const uint8_t *ABgra, int AStride)
{
    BgraToNV12(ABgra, AStride, FW, FH, reinterpret_cast<uint8_t *>(FNv12.data()), FPadW, FPadH);
    // A fresh encoder starts with a key frame anyway; asking for one costs nothing then.
    QByteArray Out = FBackend->Encode(reinterpret_cast<const uint8_t *>(FNv12.constData()),
                                      FFrame++, FKeyPending);
    // Cleared only after Encode has returned: if it throws, the wish for a key frame stays.
    FKeyPending = false;
    ++FSent;
    // Misses count in a row, and one picture sets them back to 0.
    if (HasPictureNal(Out)) {
        FMisses = 0;
        FEverOutput = true;
    } else {
        ++FMisses;
    }
    // Every unit passes through here, so that FHeaders is filled before a key frame arrives
    // without its own sets.
    PatchParameterSets(Out, FHeaders);
    return Out;
}

QByteArray TEncoderCore::Encode(const uint8_t *ABgra, int AStride, bool AForceKey)
{
    if (!ABgra)
        throw EQuarnMF("No picture to encode");
    // Remembered rather than passed on, so the request survives a change of encoder.
    if (AForceKey)
        FKeyPending = true;
    // The backend is missing only after an earlier call lost its last encoder; each new call then
    // tries again.
    if (!FBackend && !((!FSoftwareOnly && TryHardware()) || TrySoftware()))
        throw EQuarnMF("No H.264 encoder could be set up: " + FLastError);
    // There is nothing to fall back on from software, so its errors go straight to the caller.
    if (!FHardware)
        return EncodeFrame(ABgra, AStride);
    try {
        QByteArray Out = EncodeFrame(ABgra, AStride);
        // An encoder that has never delivered is given up at the second empty result, one that has
        // worked at the tenth in a row. Until then the caller receives an output without a
        // picture.
        if (FMisses >= (FEverOutput ? 10 : 2))
            throw EQuarnMF("no output");
        return Out;
    } catch (const EQuarnMF &E) {
        FLastError = FName + ": " + E.Message();
        TearDown();
        if (!TrySoftware()) {
            FBackend.reset();
            throw EQuarnMF("No H.264 encoder left: " + FLastError);
        }
        FKeyPending = true;
        // The same picture goes to the new encoder, so the caller does not lose it.
        return EncodeFrame(ABgra, AStride);
    }
}

TH264Encoder::TH264Encoder(int AWidth, int AHeight, int AFps, int ABitrateKbps,
                           THardwareEncoderFactory AHardware, bool ASoftwareOnly)
    : FCore(std::make_unique<TEncoderCore>(AWidth, AHeight, AFps, ABitrateKbps,
                                           std::move(AHardware), ASoftwareOnly))
{
}
TH264Encoder::~TH264Encoder() = default;
QByteArray TH264Encoder::Encode(const uint8_t *ABgra, int AStride, bool AForceKey)
{
    return FCore->Encode(ABgra, AStride, AForceKey);
}
bool TH264Encoder::IsHardware() const { return FCore->IsHardware(); }
QString TH264Encoder::EncoderName() const { return FCore->EncoderName(); }

// ---- decoder ---------------------------------------------------------------------------------

TDecoderCore::TDecoderCore(int AWidth, int AHeight, int64_t AMaxPixels) : FW(AWidth), FH(AHeight)
{
    // A hostile size must not make us allocate gigabytes: checked before anything is made.
    if (AWidth < 1 || AHeight < 1 || AWidth > MaxSide || AHeight > MaxSide ||
        int64_t(AWidth) * AHeight > std::min(AMaxPixels, MaxPixels))
        throw EQuarnMF(QString::asprintf("Bad picture size %d x %d", AWidth, AHeight));
    if (!MediaFoundationAvailable())
        throw EQuarnMF("Media Foundation is not available on this PC");
    const AVCodec *Codec = avcodec_find_decoder_by_name("h264");
    if (!Codec || !(FCtx = avcodec_alloc_context3(Codec)))
        throw EQuarnMF("No H.264 decoder on this PC");
    // No picture before the first key frame, and none from damaged references.
    FCtx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Together with the check in Drain this keeps damaged pictures away from the caller.
    FCtx->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
    FCtx->flags2 &= ~AV_CODEC_FLAG2_SHOW_ALL;
    // Slice threads add no delay, whereas frame threads would hold back pictures.
    FCtx->thread_type = FF_THREAD_SLICE;
    FCtx->thread_count = ConversionWorkers();
    // The stream can announce a size of its own, so libavcodec gets the same limit.
    FCtx->max_pixels = std::min(AMaxPixels, MaxPixels);
    FCtx->width = PaddedSize(AWidth);
    FCtx->height = PaddedSize(AHeight);
    const int R = avcodec_open2(FCtx, Codec, nullptr);
    FFrameBuf = av_frame_alloc();
    FPacket = av_packet_alloc();
    // Freed by hand, because the destructor does not run when a constructor throws.
    if (R < 0 || !FFrameBuf || !FPacket) {
        av_frame_free(&FFrameBuf);
        av_packet_free(&FPacket);
        avcodec_free_context(&FCtx);
        throw EQuarnMF("No H.264 decoder on this PC");
    }
    FFrameW = FCtx->width;
    FFrameH = FCtx->height;
    FStride = FFrameW;
}

TDecoderCore::~TDecoderCore()
{
    av_frame_free(&FFrameBuf);
    av_packet_free(&FPacket);
    avcodec_free_context(&FCtx);
}

// Returns true when at least one picture was written to ADest. If a unit yields several, each
// overwrites the one before and the last remains.
bool TDecoderCore::Decode(const QByteArray &AData, uint8_t *ADest, int ADestStride)
{
    if (AData.isEmpty() || !ADest)
        return false;
    // The data is copied because libavcodec may read a little past the end; av_new_packet adds the
    // padding for that.
    CheckAv(av_new_packet(FPacket, int(AData.size())), "av_new_packet");
    std::memcpy(FPacket->data, AData.constData(), size_t(AData.size()));
    FPacket->pts = FFrame++;
    int R = avcodec_send_packet(FCtx, FPacket);
    bool Got = false;
    // The decoder is full: its pictures are taken first, then the same packet is offered again.
    if (R == AVERROR(EAGAIN)) {
        Got = Drain(ADest, ADestStride);
        R = avcodec_send_packet(FCtx, FPacket);
    }
    av_packet_unref(FPacket);
    if (R < 0) {
        // A refused unit: start again at the next key frame.
        avcodec_flush_buffers(FCtx);
        return Got;
    }
    // Drain stands first so that it runs even when Got is already true.
    return Drain(ADest, ADestStride) || Got;
}

bool TDecoderCore::Drain(uint8_t *ADest, int ADestStride)
{
    bool Got = false;
    for (int I = 0; I < 16; ++I) {
        const int R = avcodec_receive_frame(FCtx, FFrameBuf);
        if (R == AVERROR(EAGAIN) || R == AVERROR_EOF)
            break;
        if (R < 0) {
            avcodec_flush_buffers(FCtx);
            break;
        }
        // A damaged picture is dropped before CopyOut, so ADest keeps what it held. The flush also
        // discards the references that later pictures would build on.
        if (FFrameBuf->decode_error_flags || (FFrameBuf->flags & AV_FRAME_FLAG_CORRUPT)) {
            av_frame_unref(FFrameBuf);
            avcodec_flush_buffers(FCtx);
            break;
        }
        // A stream change: the next pictures come at their new size.
        FFrameW = FFrameBuf->width;
        FFrameH = FFrameBuf->height;
        // May be larger than the width, as libavcodec aligns its rows.
        FStride = FFrameBuf->linesize[0];
        Got |= CopyOut(FFrameBuf, ADest, ADestStride);
        av_frame_unref(FFrameBuf);
    }
    return Got;
}

bool TDecoderCore::CopyOut(const AVFrame *AF, uint8_t *ADest, int ADestStride)
{
    // Clips to the smaller of the two sizes: a 1920 x 1088 picture for a 1920 x 1080 decoder loses
    // its 8 padding rows. A smaller picture leaves the rest of ADest untouched.
    const int W = std::min(FW, FFrameW), H = std::min(FH, FFrameH);
    if (W < 1 || H < 1 || FStride < W)
        return false;
    switch (AF->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
        I420ToBgra(AF->data[0], AF->linesize[0], AF->data[1], AF->data[2], AF->linesize[1], W, H,
                   ADest, ADestStride);
        return true;
    case AV_PIX_FMT_NV12:
        NV12ToBgra(AF->data[0], AF->data[1], AF->linesize[0], W, H, ADest, ADestStride);
        return true;
    default:
        return false;  // 10-bit, 4:2:2 or 4:4:4 streams are not ours
    }
}

TH264Decoder::TH264Decoder(int AWidth, int AHeight, int64_t AMaxPixels)
    : FCore(std::make_unique<TDecoderCore>(AWidth, AHeight, AMaxPixels))
{
}
TH264Decoder::~TH264Decoder() = default;
bool TH264Decoder::Decode(const QByteArray &AData, uint8_t *ADest, int ADestStride)
{
    return FCore->Decode(AData, ADest, ADestStride);
}
