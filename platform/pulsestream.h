#pragma once
// The sound server's streams (PulseAudio's simple API). The record stream takes the monitor of
// the default sink ("@DEFAULT_MONITOR@") in 32-bit float at the server's own rate and channels;
// a thread reads it into a ring of 200 ms, so that a read never blocks (older frames give way
// when nobody reads). The playback stream goes to the default sink; a thread hands the written
// buffers to the server while the stream is not paused and counts a buffer as done once the
// server's latency says it has been played. The server is the one libpulse finds
// (PULSE_SERVER, else the session's); none is ever started.

#include "platform/soundstream.h"

// The sound server's streams; one object for the process.
TSoundSystem &PulseSoundSystem();
