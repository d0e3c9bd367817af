/*
 * Records what the default sink plays and plays sound through PulseAudio's blocking simple API.
 * TPulseSystem first asks the server for its facts with AskServer, then opens a stream and gives
 * it to a capture or playback object, which owns it and frees it after joining its own thread. The
 * capture thread fills a bounded ring that Read empties. The playback thread takes written buffers
 * from a queue, hands them to the server and works out from the latency when each has been played.
 * Callers and threads meet only under FLock, which is released around the blocking stream calls.
 */
#include "platform/pulsestream.h"

#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/simple.h>

#include <QSet>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
constexpr int RingMs = 200;      // what the record ring holds when nobody reads
constexpr int FragmentMs = 10;   // one read of the record thread
constexpr int PlayAheadMs = 60;  // what the server holds of the playback stream
// How often the playback thread looks at the latency while it waits for buffers to finish.
constexpr auto DoneCheck = std::chrono::milliseconds(5);
// The latency a stream reports never falls below its sink's own, also when the stream has run
// dry: a latency that stands still this long means that all it was given has been played.
constexpr auto StandStill = std::chrono::milliseconds(40);
// Covers connecting and the answer together, not each of them.
constexpr auto ServerWait = std::chrono::seconds(3);
const char *const AppName = "Kelvor";
const char *const StreamName = "Remote assistance";

TSoundFailure FailureOf(int AError)
{
    switch (AError) {
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_INVALIDSERVER:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_TIMEOUT:
        return sfNoServer;
    case PA_ERR_NOENTITY:
        return sfNoDevice;
    default:
        return sfCannotOpen;
    }
}

// The server's own sample rate and channels and whether it has a default sink, asked once
// through a short-lived context (the simple API does not tell them).
struct TServerFacts {
    // Stands until the server is reached, so each early return of AskServer reports a missing
    // server without setting anything.
    TSoundFailure Failure = sfNoServer;
    int Rate = 0;
    int Channels = 0;
};

void OnServerInfo(pa_context *, const pa_server_info *AInfo, void *AFacts)
{
    auto *Facts = static_cast<TServerFacts *>(AFacts);
    // A null AInfo is how PulseAudio tells that the request failed.
    if (!AInfo) {
        Facts->Failure = sfNoFormat;
        return;
    }
    Facts->Rate = int(AInfo->sample_spec.rate);
    Facts->Channels = int(AInfo->sample_spec.channels);
    if (!AInfo->default_sink_name || !*AInfo->default_sink_name)
        Facts->Failure = sfNoDevice;
    else if (!pa_sample_spec_valid(&AInfo->sample_spec))
        Facts->Failure = sfNoFormat;
    else
        Facts->Failure = sfNone;
}

TServerFacts AskServer()
{
    TServerFacts Facts;
    pa_mainloop *Loop = pa_mainloop_new();
    if (!Loop)
        return Facts;
    pa_context *Context = pa_context_new(pa_mainloop_get_api(Loop), AppName);
    const auto Deadline = std::chrono::steady_clock::now() + ServerWait;
    bool Asked = false;
    pa_operation *Ask = nullptr;
    if (Context && pa_context_connect(Context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        // Iterates without blocking and sleeps 1 ms between rounds, because a blocking iteration
        // could wait past the deadline on a silent server.
        while (std::chrono::steady_clock::now() < Deadline) {
            if (pa_mainloop_iterate(Loop, 0, nullptr) < 0)
                break;
            const pa_context_state_t State = pa_context_get_state(Context);
            if (!PA_CONTEXT_IS_GOOD(State))
                break;
            if (State == PA_CONTEXT_READY && !Asked) {
                // From here the server is known to be there. If the answer fails or does not come
                // in time, this result remains instead of sfNoServer.
                Facts.Failure = sfNoFormat;
                Ask = pa_context_get_server_info(Context, OnServerInfo, &Facts);
                Asked = true;
                if (!Ask)
                    break;
            }
            // The request is no longer running once OnServerInfo has filled Facts or the request
            // was cancelled.
            if (Ask && pa_operation_get_state(Ask) != PA_OPERATION_RUNNING)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (Ask)
        pa_operation_unref(Ask);
    if (Context) {
        pa_context_disconnect(Context);
        pa_context_unref(Context);
    }
    pa_mainloop_free(Loop);
    return Facts;
}

class TPulseCapture : public TSoundCapture
{
public:
    TPulseCapture(pa_simple *AStream, const TSoundFormat &AFormat) : FStream(AStream), FFormat(AFormat)
    {
        // Started in the constructor's body, when the stream, the format, the lock and the ring
        // that Run uses are all set up.
        FThread = std::thread([this] { Run(); });
    }
    ~TPulseCapture() override
    {
        FStop = true;
        FThread.join();  // a read ends within a fragment: a monitor delivers also while silent
        pa_simple_free(FStream);
    }
    TSoundFormat Format() const override { return FFormat; }
    // Hands over everything recorded since the last call and leaves the ring empty; the swap
    // avoids copying under the lock. False means nothing new, which is also the lasting answer
    // after the server has gone. ASilent is never set to true here.
    bool Read(QByteArray &AFrames, bool &ASilent) override
    {
        std::lock_guard<std::mutex> Guard(FLock);
        AFrames.clear();
        ASilent = false;
        AFrames.swap(FRing);
        return !AFrames.isEmpty();
    }

private:
    void Run()
    {
        const qsizetype Frame = FFormat.BlockAlign;
        // Counts frames first and multiplies by their size last, so the result is whole frames
        // even when the division rounds. At 48000 Hz with 8 bytes a frame this is 480 frames or
        // 3840 bytes, and the ring below holds 9600 frames or 76800 bytes.
        const qsizetype Fragment = qsizetype(FFormat.Rate) * FragmentMs / 1000 * Frame;
        const qsizetype Ring = qsizetype(FFormat.Rate) * RingMs / 1000 * Frame;
        QByteArray Chunk(Fragment, Qt::Uninitialized);
        while (!FStop) {
            int Error = 0;
            if (pa_simple_read(FStream, Chunk.data(), size_t(Chunk.size()), &Error) < 0)
                return;  // the server went away: reads give nothing from now on
            // Taken only after the blocking read, so Read never waits for the sound server.
            std::lock_guard<std::mutex> Guard(FLock);
            FRing.append(Chunk);
            // Drops the oldest sound, so a reader that was away gets the latest 200 ms.
            if (FRing.size() > Ring)
                FRing.remove(0, FRing.size() - Ring);  // whole frames: both are multiples of one
        }
    }

    pa_simple *FStream;
    TSoundFormat FFormat;
    std::atomic<bool> FStop{false};
    std::mutex FLock;
    QByteArray FRing;  // guarded by FLock
    std::thread FThread;
};

class TPulsePlayback : public TSoundPlayback
{
public:
    TPulsePlayback(pa_simple *AStream, const TSoundFormat &AFormat) : FStream(AStream), FFormat(AFormat)
    {
        FThread = std::thread([this] { Run(); });
    }
    ~TPulsePlayback() override
    {
        {
            // FStop is set under the lock so that the thread cannot miss it between its test and
            // its wait. Buffers still queued are dropped; a write already under way is waited for.
            std::lock_guard<std::mutex> Guard(FLock);
            FStop = true;
        }
        FWake.notify_all();
        FThread.join();
        pa_simple_free(FStream);
    }
    // Only stops new buffers from being handed over. What the server already holds, about 60 ms,
    // plays on, and those buffers still become done. No wake-up is needed, as a pause gives the
    // thread nothing to do.
    void Pause() override
    {
        std::lock_guard<std::mutex> Guard(FLock);
        FPaused = true;
    }
    void Restart() override
    {
        {
            std::lock_guard<std::mutex> Guard(FLock);
            FPaused = false;
        }
        FWake.notify_all();
    }
    // Forgets all buffers at once, so Done is true for each of them right away. The flush itself
    // is left to the thread, which does it before it sends anything written after this call.
    void Reset() override
    {
        {
            std::lock_guard<std::mutex> Guard(FLock);
            FQueue.clear();
            FSent.clear();
            FBusy.clear();
            FFlush = true;
        }
        FWake.notify_all();
    }
    bool Write(int ABuffer, const QByteArray &AData) override
    {
        // The simple API takes whole frames only; with 4 bytes a frame, 4098 bytes are refused.
        if (AData.isEmpty() || AData.size() % FFormat.BlockAlign)
            return false;
        {
            std::lock_guard<std::mutex> Guard(FLock);
            if (FFailed)
                return false;
            // Marked before the thread can see the item, so Done cannot report it finished too
            // early. FBusy is a set: a number must not be written again before it is done, or the
            // two pieces cannot be told apart.
            FBusy.insert(ABuffer);
            FQueue.push_back({ABuffer, AData});
        }
        FWake.notify_all();
        return true;
    }
    // A number that was never written, or was dropped by Reset or a failure, counts as done.
    bool Done(int ABuffer) override
    {
        std::lock_guard<std::mutex> Guard(FLock);
        return !FBusy.contains(ABuffer);
    }

private:
    struct TItem {
        int Buffer;
        QByteArray Data;
    };
    struct TSentItem {
        int Buffer;
        quint64 End;  // stream position after its last byte
    };

    // All calls on the stream happen here, so the simple API's one stream is never used from
    // two threads at once.
    void Run()
    {
        const quint64 BytesPerSecond = quint64(FFormat.Rate) * quint64(FFormat.BlockAlign);
        std::unique_lock<std::mutex> Guard(FLock);
        while (!FStop) {
            int Error = 0;
            if (FFlush) {
                FFlush = false;
                Guard.unlock();
                pa_simple_flush(FStream, &Error);
                Guard.lock();
                // Positions count from the flush, and Reset has already emptied FSent, so no mark
                // from the old count is left.
                FWritten = 0;
                continue;
            }
            if (!FPaused && !FQueue.empty()) {
                TItem Item = std::move(FQueue.front());
                FQueue.pop_front();
                Guard.unlock();
                // Blocks while the server holds its play-ahead.
                const bool Ok = pa_simple_write(FStream, Item.Data.constData(), size_t(Item.Data.size()), &Error) == 0;
                Guard.lock();
                if (!Ok) {
                    Fail();
                    return;
                }
                FWritten += quint64(Item.Data.size());
                // Reset may have run during the unlocked write. Its clearing of FBusy alone does
                // not show that, because the caller may have written the same number again since;
                // FFlush does. Without both tests the old sound could mark the new buffer as done.
                if (FBusy.contains(Item.Buffer) && !FFlush)
                    FSent.push_back({Item.Buffer, FWritten});
                continue;
            }
            // Reached only when the queue is empty or paused, so handing over sound goes before
            // checking what has been played.
            if (!FSent.empty()) {
                Guard.unlock();
                const pa_usec_t Latency = pa_simple_get_latency(FStream, &Error);
                Guard.lock();
                if (Latency == pa_usec_t(-1)) {
                    Fail();
                    return;
                }
                // A Reset during the latency call makes the value read useless; the flush is done
                // first.
                if (FFlush)
                    continue;
                const auto Now = std::chrono::steady_clock::now();
                // A new latency or new bytes restart the standstill clock; only when both stay the
                // same does the time run on.
                if (Latency != FLastLatency || FWritten != FLastWritten) {
                    FLastLatency = Latency;
                    FLastWritten = FWritten;
                    FMovedAt = Now;
                }
                // Turns the latency into bytes not yet heard. With 192000 bytes per second, 19200
                // written and a latency of 50000 microseconds, Ahead is 9600, so buffers ending at
                // or before 9600 are done. The minimum keeps the unsigned subtraction below from
                // wrapping when the latency exceeds all that was written.
                const quint64 Ahead = std::min<quint64>(FWritten, Latency * BytesPerSecond / 1000000);
                const quint64 Played = Now - FMovedAt >= StandStill ? FWritten : FWritten - Ahead;
                while (!FSent.empty() && FSent.front().End <= Played) {
                    FBusy.remove(FSent.front().Buffer);
                    FSent.pop_front();
                }
                // The server does not tell when a buffer ends, so it is asked again after
                // DoneCheck, or sooner when a caller wakes the thread.
                if (!FSent.empty())
                    FWake.wait_for(Guard, DoneCheck);
                continue;
            }
            // Needs no condition of its own: the loop tests everything again under the lock, so a
            // wake-up without cause does no harm.
            FWake.wait(Guard);
        }
    }

    // The server went away: nothing more plays, so every buffer is done. Under FLock.
    void Fail()
    {
        FFailed = true;
        FQueue.clear();
        FSent.clear();
        FBusy.clear();
    }

    pa_simple *FStream;
    TSoundFormat FFormat;
    std::mutex FLock;
    std::condition_variable FWake;
    // Guarded by FLock:
    std::deque<TItem> FQueue;     // written, not yet handed to the server
    std::deque<TSentItem> FSent;  // handed to the server, not yet played
    QSet<int> FBusy;              // buffers not done
    quint64 FWritten = 0;         // bytes handed to the server since the last flush
    pa_usec_t FLastLatency = 0;   // the last latency read and when it or FWritten last changed
    quint64 FLastWritten = 0;
    std::chrono::steady_clock::time_point FMovedAt;
    bool FPaused = false;
    bool FFlush = false;
    bool FStop = false;
    bool FFailed = false;
    std::thread FThread;
};

class TPulseSystem : public TSoundSystem
{
public:
    std::unique_ptr<TSoundCapture> OpenLoopback(TSoundFailure &AFailure) override
    {
        const TServerFacts Facts = AskServer();
        AFailure = Facts.Failure;
        if (Facts.Failure != sfNone)
            return nullptr;
        // Takes the server's rate and channel count as they are, with samples as 32-bit floats,
        // and reports the same format to the caller below.
        const pa_sample_spec Spec{PA_SAMPLE_FLOAT32LE, uint32_t(Facts.Rate), uint8_t(Facts.Channels)};
        const uint32_t Frame = uint32_t(pa_frame_size(&Spec));
        pa_buffer_attr Attr;
        // The value -1 leaves a setting to the server. Only fragsize matters for recording:
        // without it the server may deliver in far larger pieces, and the sound would come late.
        Attr.maxlength = uint32_t(-1);
        Attr.tlength = uint32_t(-1);
        Attr.prebuf = uint32_t(-1);
        Attr.minreq = uint32_t(-1);
        Attr.fragsize = uint32_t(Facts.Rate) * FragmentMs / 1000 * Frame;
        int Error = 0;
        // The special name stands for the monitor of the default sink, which gives what is being
        // played rather than a microphone.
        pa_simple *Stream = pa_simple_new(nullptr, AppName, PA_STREAM_RECORD, "@DEFAULT_MONITOR@", StreamName,
                                          &Spec, nullptr, &Attr, &Error);
        if (!Stream) {
            AFailure = FailureOf(Error);
            return nullptr;
        }
        TSoundFormat Format;
        Format.Channels = Facts.Channels;
        Format.Rate = Facts.Rate;
        Format.BlockAlign = int(Frame);
        Format.Bits = 32;
        Format.Float = true;
        AFailure = sfNone;
        return std::make_unique<TPulseCapture>(Stream, Format);
    }

    std::unique_ptr<TSoundPlayback> OpenPlayback(const TSoundFormat &AFormat, TSoundFailure &AFailure) override
    {
        // Asked first so that a missing server is never spawned and its sinks are known.
        const TServerFacts Facts = AskServer();
        // sfNoFormat is let through: playback brings its own format, which the server converts, so
        // its own need not be known.
        if (Facts.Failure == sfNoServer || Facts.Failure == sfNoDevice) {
            AFailure = Facts.Failure;
            return nullptr;
        }
        pa_sample_spec Spec{PA_SAMPLE_S16LE, uint32_t(AFormat.Rate), uint8_t(AFormat.Channels)};
        if (AFormat.Float)
            Spec.format = PA_SAMPLE_FLOAT32LE;
        else if (AFormat.Bits == 32)
            Spec.format = PA_SAMPLE_S32LE;
        else if (AFormat.Bits == 24)
            Spec.format = PA_SAMPLE_S24LE;
        // The frame size must agree with the caller's, or positions and buffer sizes would be
        // counted wrongly. Two channels of 24 bits take 6 bytes here, so a format that pads them
        // to 8 is refused, as is 8-bit sound, which fell through to 16 bits above.
        if (!pa_sample_spec_valid(&Spec) || pa_frame_size(&Spec) != size_t(AFormat.BlockAlign)) {
            AFailure = sfNoFormat;
            return nullptr;
        }
        const uint32_t Frame = uint32_t(pa_frame_size(&Spec));
        pa_buffer_attr Attr;
        Attr.maxlength = uint32_t(-1);
        // At 48000 Hz with 4 bytes a frame this is 2880 frames or 11520 bytes. It bounds how long
        // a write blocks and how much still sounds after a pause.
        Attr.tlength = Spec.rate * PlayAheadMs / 1000 * Frame;
        // Play as soon as one frame is there: the caller's own queue does the collecting.
        Attr.prebuf = Frame;
        Attr.minreq = uint32_t(-1);
        Attr.fragsize = uint32_t(-1);
        int Error = 0;
        pa_simple *Stream = pa_simple_new(nullptr, AppName, PA_STREAM_PLAYBACK, nullptr, StreamName, &Spec,
                                          nullptr, &Attr, &Error);
        if (!Stream) {
            AFailure = FailureOf(Error);
            return nullptr;
        }
        AFailure = sfNone;
        return std::make_unique<TPulsePlayback>(Stream, AFormat);
    }
};
}  // namespace

// One object for the whole program, made on first use, which C++ guards against threads that come
// at once. It has no fields; each open call makes its own connection.
TSoundSystem &PulseSoundSystem()
{
    static TPulseSystem System;
    return System;
}
