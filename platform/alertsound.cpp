/*
 * Plays a generated two-tone alert on a pool thread, falling back to the X bell when the sound
 * server fails at any step. PlayAlertSound first looks for a replacement player, which runs
 * directly on the calling thread; otherwise the Playing flag admits one sound at a time and the
 * worker clears it when done.
 */
#include "platform/alertsound.h"

#include <QThreadPool>

#include <X11/Xlib.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

namespace {
constexpr int SampleRate = 44100;
constexpr int ToneHz = 880;
constexpr int ToneMs = 180;
constexpr int FadeMs = 10;  // no click at either end

std::mutex PlayerLock;
std::function<void()> Player;  // guarded by PlayerLock
std::atomic<bool> Playing{false};

// Two short tones, the second a fifth lower: the alarm's "attention" sound.
std::vector<int16_t> AlertTone()
{
    // Multiplying before dividing keeps the integers exact: 44100 * 180 / 1000 is 7938 samples per
    // tone, and the fade is 441.
    const int Samples = SampleRate * ToneMs / 1000;
    const int Fade = SampleRate * FadeMs / 1000;
    std::vector<int16_t> Pcm;
    Pcm.reserve(size_t(Samples) * 2 + SampleRate / 20);
    for (const double Hz : {double(ToneHz), ToneHz * 2.0 / 3.0}) {
        for (int I = 0; I < Samples; ++I) {
            // The smallest of full level, rising ramp and falling ramp: 0 at the first and last
            // sample, about 0.5 at sample 220, and 1 in between.
            const double Edge = std::min({1.0, double(I) / Fade, double(Samples - 1 - I) / Fade});
            Pcm.push_back(int16_t(std::lround(9000.0 * Edge * std::sin(2 * M_PI * Hz * I / SampleRate))));
        }
        Pcm.insert(Pcm.end(), SampleRate / 40, 0);  // 25 ms between the tones
    }
    return Pcm;
}

bool PlayThroughServer()
{
    const pa_sample_spec Spec{PA_SAMPLE_S16LE, SampleRate, 1};
    int Error = 0;
    pa_simple *Stream =
        pa_simple_new(nullptr, "Kelvor", PA_STREAM_PLAYBACK, nullptr, "Alarm", &Spec, nullptr, nullptr, &Error);
    if (!Stream)
        return false;
    static const std::vector<int16_t> Tone = AlertTone();
    // Draining waits until the tone has been heard; freeing the stream straight after the write
    // could cut it off.
    const bool Ok = pa_simple_write(Stream, Tone.data(), Tone.size() * sizeof(int16_t), &Error) == 0 &&
                    pa_simple_drain(Stream, &Error) == 0;
    pa_simple_free(Stream);
    return Ok;
}

void RingBell()
{
    Display *Dpy = XOpenDisplay(nullptr);  // its own connection: this runs off the GUI thread
    if (!Dpy)
        return;
    XBell(Dpy, 0);
    XFlush(Dpy);
    XCloseDisplay(Dpy);
}

void PlayDefault()
{
    if (!PlayThroughServer())
        RingBell();
}
}  // namespace

void PlayAlertSound()
{
    std::function<void()> Replaced;
    {
        std::lock_guard<std::mutex> Guard(PlayerLock);
        // Copied under the lock but called after its release, so a player may itself call
        // SetAlertSoundPlayer without a deadlock.
        Replaced = Player;
    }
    if (Replaced) {
        Replaced();
        return;
    }
    if (Playing.exchange(true))
        return;  // the last one still sounds
    QThreadPool::globalInstance()->start([] {
        PlayDefault();
        Playing = false;
    });
}

void SetAlertSoundPlayer(std::function<void()> APlayer)
{
    std::lock_guard<std::mutex> Guard(PlayerLock);
    Player = std::move(APlayer);
}
