/*
 * Codes 16-bit sound as mu-law bytes and moves it between the sound system's streams and packets.
 * On the recording side Poll empties the stream through ConvertFrames, which mixes the channels to
 * mono and averages down to the output rate; Append queues the codes in FPending until Poll can
 * cut whole packets. On the playing side Play decodes a packet into a free buffer of FBufs and
 * holds the stream paused until enough are queued. FWaiting mirrors that pause and is set beside
 * each Pause and Restart.
 */
#include "media/QuarnAudio.h"

#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace {
std::atomic<TSoundSystem *> SoundSystem{nullptr};

std::array<int16_t, 256> MakeMuLawTable()
{
    std::array<int16_t, 256> Table{};
    for (int C = 0; C < 256; ++C) {
        const int U = ~C & 0xFF;
        // Code 0x00 inverts to U = 255: (15 * 8 + 132) << 7 = 32256, and the sign bit makes it 132
        // - 32256 = -32124. Codes 0xFF and 0x7F both give 0.
        const int T = (((U & 15) * 8) + 132) << ((U >> 4) & 7);
        Table[size_t(C)] = int16_t((U & 0x80) ? 132 - T : T - 132);
    }
    return Table;
}

// One channel's sample at AAt, as -1 .. 1.
double ReadSample(const uint8_t *AAt, int ABits, bool AFloat)
{
    if (AFloat) {
        float Value;
        std::memcpy(&Value, AAt, sizeof Value);
        return double(Value);
    }
    switch (ABits) {
    case 16:
        return double(qFromLittleEndian<int16_t>(AAt)) / 32768.0;
    case 24: {
        // The three bytes fill the top of a 32-bit word, so the sample's sign bit lands in bit 31
        // and the 32-bit scale fits: 00 00 80 becomes -1.0.
        const uint32_t Top = uint32_t(AAt[0]) << 8 | uint32_t(AAt[1]) << 16 | uint32_t(AAt[2]) << 24;
        return double(int32_t(Top)) / 2147483648.0;
    }
    default:
        return double(qFromLittleEndian<int32_t>(AAt)) / 2147483648.0;
    }
}

bool AllSilence(const char *APacket, int ASize)
{
    for (int I = 0; I < ASize; ++I) {
        const uint8_t Code = uint8_t(APacket[I]);
        if (Code != 0xFF && Code != 0x7F)
            return false;
    }
    return true;
}
}  // namespace

uint8_t MuLawEncode(int16_t ASample)
{
    const int Sign = ASample < 0 ? 1 : 0;
    // Negated as int, because 32768 does not fit in int16_t.
    int M = ASample < 0 ? -int(ASample) : int(ASample);
    // The cap keeps the sum at 32767 or less, so bit 14 is the highest, and the added 132 sets at
    // least bit 7, so exponent 0 fits the smallest samples. Sample 1000 gives M = 1132, exponent
    // 3, mantissa 1 and code 0xCE, which decodes to 988.
    M = std::min(M, 32635) + 132;
    int Exponent = 7;
    while (Exponent > 0 && !(M & (1 << (Exponent + 7))))
        --Exponent;
    const int Mantissa = (M >> (Exponent + 3)) & 15;
    return uint8_t(~(Sign * 128 + Exponent * 16 + Mantissa));
}

int16_t MuLawDecode(uint8_t ACode)
{
    static const std::array<int16_t, 256> Table = MakeMuLawTable();
    return Table[ACode];
}

void SetQuarnSoundSystem(TSoundSystem *ASystem)
{
    SoundSystem = ASystem;
}

TSoundSystem *QuarnSoundSystem()
{
    return SoundSystem;
}

// ---------------------------------------------------------------------------------------------
// TLoopbackCapture

TLoopbackCapture::TLoopbackCapture(TSoundSystem *ASystem)
{
    if (!ASystem)
        throw EQuarnAudio("No audio devices");
    TSoundFailure Failure = sfNone;
    FCapture = ASystem->OpenLoopback(Failure);
    if (!FCapture) {
        switch (Failure) {
        case sfNoServer:
            throw EQuarnAudio("No audio devices");
        case sfNoDevice:
            throw EQuarnAudio("No playback device");
        case sfNoFormat:
            throw EQuarnAudio("No audio format");
        default:
            throw EQuarnAudio("Cannot record the playback device");
        }
    }
    const TSoundFormat Format = FCapture->Format();
    FChannels = Format.Channels;
    FRate = Format.Rate;
    FBlockAlign = Format.BlockAlign;
    FBits = Format.Bits;
    FFloat = Format.Float;
    const bool BitsOk = FFloat ? FBits == 32 : (FBits == 16 || FBits == 24 || FBits == 32);
    // A frame must hold every channel's sample where ConvertFrames reads it.
    if (FChannels < 1 || FRate < 8000 || FBlockAlign < FChannels || !BitsOk ||
        FBlockAlign < FChannels * (FBits / 8)) {
        FCapture.reset();
        throw EQuarnAudio("Unsupported audio format");
    }
    FPending.resize(2560);
}

TLoopbackCapture::~TLoopbackCapture() = default;

QList<QByteArray> TLoopbackCapture::Poll()
{
    QByteArray Frames;
    bool Silent = false;
    // FAcc, FSum and FCount live on between reads and calls, so the output does not depend on how
    // the device cuts its data.
    while (FCapture->Read(Frames, Silent))
        ConvertFrames(Frames, Silent);

    QList<QByteArray> Packets;
    int Used = 0;
    // Silent packets count as used too. With 1000 bytes pending, three packets go and 40 bytes
    // stay.
    for (; FPendingLen - Used >= PacketBytes; Used += PacketBytes) {
        const char *Packet = FPending.constData() + Used;
        if (!AllSilence(Packet, PacketBytes))
            Packets.append(QByteArray(Packet, PacketBytes));
    }
    if (Used > 0) {
        // memmove, since the remainder may overlap its new place when less was used than is left.
        std::memmove(FPending.data(), FPending.constData() + Used, size_t(FPendingLen - Used));
        FPendingLen -= Used;
    }
    return Packets;
}

void TLoopbackCapture::ConvertFrames(const QByteArray &AData, bool ASilent)
{
    const int Frames = int(AData.size() / FBlockAlign);
    const int Step = FBits / 8;
    const auto *Data = reinterpret_cast<const uint8_t *>(AData.constData());
    for (int F = 0; F < Frames; ++F) {
        double Sample = 0;
        // Silent frames count as zeros and still drive the accumulator, so the packet timing goes
        // on through silence.
        if (!ASilent) {
            const uint8_t *Frame = Data + qsizetype(F) * FBlockAlign;
            for (int C = 0; C < FChannels; ++C)
                Sample += ReadSample(Frame + C * Step, FBits, FFloat);
            Sample /= FChannels;
            // Float devices can deliver NaN or values beyond 1, which the cast to int16_t below
            // could not hold.
            Sample = std::isnan(Sample) ? 0.0 : std::clamp(Sample, -1.0, 1.0);
        }
        // Box average with a Bresenham accumulator: exactly OutRate samples a second leave. A
        // device slower than that repeats samples, so the accumulator stays below its rate.
        FSum += Sample;
        ++FCount;
        // At 48000 Hz the accumulator reaches the rate at each third frame, so three frames
        // average into one code. At 8000 Hz each frame yields its code twice.
        FAcc += OutRate;
        if (FAcc >= FRate) {
            // rint rounds to nearest, ties to even, in the default rounding mode.
            const uint8_t Code = MuLawEncode(int16_t(std::rint(FSum / FCount * 32767.0)));
            FSum = 0;
            FCount = 0;
            do {
                FAcc -= FRate;
                Append(Code);
            } while (FAcc >= FRate);
        }
    }
}

void TLoopbackCapture::Append(uint8_t ACode)
{
    if (FPendingLen == FPending.size())
        FPending.resize(FPending.size() * 2);
    FPending[FPendingLen++] = char(ACode);
}

// ---------------------------------------------------------------------------------------------
// TAudioPlayer

TAudioPlayer::TAudioPlayer(TSoundSystem *ASystem)
{
    TSoundFormat Format;
    Format.Channels = 1;
    Format.Rate = 16000;
    Format.BlockAlign = 2;
    Format.Bits = 16;
    TSoundFailure Failure = sfNone;
    if (ASystem)
        FWave = ASystem->OpenPlayback(Format, Failure);
    if (!FWave)
        throw EQuarnAudio("Cannot play sound");
    for (TBuf &Buf : FBufs)
        Buf.Data.resize(BufferSamples * 2);
    FWave->Pause();
    FWaiting = true;
}

TAudioPlayer::~TAudioPlayer()
{
    // FBufs is declared after FWave and so is destroyed before it; the stream is reset while both
    // still exist.
    FWave->Reset();
}

int TAudioPlayer::InUseCount() const
{
    return int(std::count_if(FBufs.begin(), FBufs.end(), [](const TBuf &B) { return B.InUse; }));
}

void TAudioPlayer::Reclaim()
{
    // A buffer's index in FBufs is also the number under which the stream knows it, in Write and
    // in Done.
    for (int I = 0; I < BufferCount; ++I)
        if (FBufs[size_t(I)].InUse && FWave->Done(I))
            FBufs[size_t(I)].InUse = false;
}

void TAudioPlayer::Play(const QByteArray &APacket)
{
    // Finished buffers are freed first, so that the limit and the ran-dry test see the present
    // queue.
    Reclaim();
    const int InUse = InUseCount();
    if (InUse >= MostQueued)
        return;
    if (InUse == 0 && !FWaiting) {  // ran dry: collect again before playing
        FWave->Pause();
        FWaiting = true;
    }
    if (APacket.isEmpty() || APacket.size() > BufferSamples)
        return;

    // Always finds one: fewer than MostQueued of the 16 buffers are in use here.
    const auto Free = std::find_if(FBufs.begin(), FBufs.end(), [](const TBuf &B) { return !B.InUse; });
    const int Index = int(Free - FBufs.begin());
    TBuf &Buf = *Free;
    const int Samples = int(APacket.size());
    for (int I = 0; I < Samples; ++I)
        qToLittleEndian<int16_t>(MuLawDecode(uint8_t(APacket[I])), Buf.Data.data() + I * 2);
    Buf.Hdr.BufferLength = Samples * 2;
    // After a failed write InUse stays false, so the packet is lost but the buffer serves the next
    // one.
    if (!FWave->Write(Index, Buf.Data.left(Buf.Hdr.BufferLength)))
        return;
    Buf.InUse = true;

    if (FWaiting && InUseCount() >= StartAt) {
        FWave->Restart();
        FWaiting = false;
    }
}

void TAudioPlayer::Clear()
{
    // The flags are cleared without asking Done, so the reset has to come first. The player ends
    // as the constructor leaves it, paused and collecting.
    FWave->Reset();
    for (TBuf &Buf : FBufs)
        Buf.InUse = false;
    FWave->Pause();
    FWaiting = true;
}
