#pragma once
// Sound streams behind a small interface: a record stream of what this computer plays and a
// playback stream fed with numbered buffers, as the sound server gives them
// (platform/pulsestream) or as a test makes them. Remote assistance's sound code uses only this.

#include <QByteArray>

#include <memory>

// The frames a stream carries: interleaved channels, BlockAlign bytes a frame.
struct TSoundFormat {
    int Channels = 0;
    int Rate = 0;        // frames a second
    int BlockAlign = 0;  // bytes a frame
    int Bits = 0;        // bits a sample
    bool Float = false;  // 32-bit IEEE float samples
};

// Why a stream could not be opened.
enum TSoundFailure : int {
    sfNone,
    sfNoServer,    // no sound server (or none answers)
    sfNoDevice,    // the server has no playback device to record or play on
    sfNoFormat,    // the server does not say its sample format
    sfCannotOpen,  // the server refused the stream
};

// What the computer plays, read without blocking. Owned by one thread.
class TSoundCapture
{
public:
    virtual ~TSoundCapture() = default;
    virtual TSoundFormat Format() const = 0;
    // Whole frames that arrived since the last call into AFrames; ASilent when they are all
    // silence and need not be looked at. False with nothing when none arrived or the stream
    // failed (a later call may have frames again).
    virtual bool Read(QByteArray &AFrames, bool &ASilent) = 0;
};

// Numbered buffers played one after the other in the order written. Owned by one thread.
class TSoundPlayback
{
public:
    virtual ~TSoundPlayback() = default;
    // Nothing further is handed on for playing until Restart.
    virtual void Pause() = 0;
    virtual void Restart() = 0;
    // Drops every buffer written and not yet played; each then counts as done.
    virtual void Reset() = 0;
    // Queues AData (whole frames of the stream's format) as buffer ABuffer; false when the
    // stream cannot take it.
    virtual bool Write(int ABuffer, const QByteArray &AData) = 0;
    // Buffer ABuffer has been played (or dropped by Reset), or was never written.
    virtual bool Done(int ABuffer) = 0;
};

// Opens streams of one sound system.
class TSoundSystem
{
public:
    virtual ~TSoundSystem() = default;
    // The record stream of the default playback device; null with AFailure set when it fails.
    virtual std::unique_ptr<TSoundCapture> OpenLoopback(TSoundFailure &AFailure) = 0;
    // A playback stream of AFormat on the default playback device; null with AFailure set.
    virtual std::unique_ptr<TSoundPlayback> OpenPlayback(const TSoundFormat &AFormat,
                                                         TSoundFailure &AFailure) = 0;
};
