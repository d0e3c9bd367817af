#pragma once
// Remote assistance's sound: G.711 mu-law; TLoopbackCapture, what the watched computer plays
// mixed to mono, brought to 16,000 samples a second and cut into 20 ms packets of 320 mu-law
// bytes; TAudioPlayer, the viewer's player with a small jitter buffer. Both stand on the sound
// streams of platform/soundstream.h, of the process's sound system (the program sets the sound
// server's) or of one a test hands them.

#include "platform/soundstream.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

// A sound device that cannot be opened; what() is the text the log shows.
class EQuarnAudio : public std::runtime_error
{
public:
    explicit EQuarnAudio(const QString &AWhat) : std::runtime_error(AWhat.toStdString()) {}
};

// G.711 mu-law code of a 16-bit sample.
uint8_t MuLawEncode(int16_t ASample);
// The 16-bit sample of a mu-law code (one table, built once).
int16_t MuLawDecode(uint8_t ACode);

// The sound system TLoopbackCapture and TAudioPlayer open by default; none (null) until the
// program sets one, and then they fail as without sound devices. Any thread.
void SetQuarnSoundSystem(TSoundSystem *ASystem);
TSoundSystem *QuarnSoundSystem();

// What the computer plays, as 320-byte packets. Belongs to one thread.
class TLoopbackCapture
{
public:
    static constexpr int PacketBytes = 320;  // 20 ms at 16,000 samples a second
    static constexpr int OutRate = 16000;

    // Opens and starts the capture; raises EQuarnAudio with the reason when it cannot.
    explicit TLoopbackCapture(TSoundSystem *ASystem = QuarnSoundSystem());
    ~TLoopbackCapture();
    TLoopbackCapture(const TLoopbackCapture &) = delete;
    TLoopbackCapture &operator=(const TLoopbackCapture &) = delete;

    // Every whole packet of what arrived since the last call, in order; the remainder waits
    // for the next call. Packets of pure silence (all codes 0xFF or 0x7F) are left out: a
    // monitor delivers silence while nothing plays, and an idle computer sends nothing. Never
    // raises for device trouble.
    QList<QByteArray> Poll();

private:
    void ConvertFrames(const QByteArray &AData, bool ASilent);
    void Append(uint8_t ACode);

    std::unique_ptr<TSoundCapture> FCapture;
    int FChannels = 0;
    int FRate = 0;
    int FBlockAlign = 0;
    int FBits = 0;
    bool FFloat = false;
    int FAcc = 0;       // the rate converter's accumulator
    double FSum = 0;    // mono samples since the last output sample
    int FCount = 0;
    QByteArray FPending;  // coded bytes not yet packed; FPendingLen of them are used
    int FPendingLen = 0;
};

// Mu-law packets played as 16-bit PCM, mono, 16,000 samples a second. Belongs to one thread.
class TAudioPlayer
{
public:
    static constexpr int BufferCount = 16;
    static constexpr int BufferSamples = 1280;  // the longest packet the player takes
    static constexpr int MostQueued = 10;       // more waiting, and a packet is dropped
    static constexpr int StartAt = 3;           // packets collected before playing

    // One playback buffer: Hdr is its length in bytes as written to the stream.
    struct TBuf {
        struct {
            int BufferLength = 0;
        } Hdr;
        QByteArray Data;  // BufferSamples 16-bit samples
        bool InUse = false;
    };

    // Opens the playback stream paused and waiting; raises EQuarnAudio "Cannot play sound".
    explicit TAudioPlayer(TSoundSystem *ASystem = QuarnSoundSystem());
    ~TAudioPlayer();
    TAudioPlayer(const TAudioPlayer &) = delete;
    TAudioPlayer &operator=(const TAudioPlayer &) = delete;

    // Queues one packet of 1 to 1,280 mu-law bytes; playing starts once 3 are queued, at most
    // 10 wait, and after running dry the player collects 3 again. Drops silently.
    void Play(const QByteArray &APacket);
    // Drops everything queued and waits for new packets.
    void Clear();

    // Buffers handed to the stream and not yet played; the player is collecting (paused).
    int InUseCount() const;
    bool Waiting() const { return FWaiting; }

private:
    void Reclaim();

    std::unique_ptr<TSoundPlayback> FWave;
    std::array<TBuf, BufferCount> FBufs;
    bool FWaiting = true;
};
