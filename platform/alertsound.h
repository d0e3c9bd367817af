#pragma once
// The alert sound of alarm messages: a short generated tone through the sound server
// (PulseAudio's simple API, the default sink), the X server's bell when there is no server.
// Played on a worker thread, so a slow or absent server never holds up the caller; a sound
// asked for while one still plays is dropped. Tests replace the player.

#include <functional>

// Plays the alert sound once; returns at once. Any thread.
void PlayAlertSound();

// Tests replace the player (counting the sounds instead of making them); null restores the
// sound server and the bell.
void SetAlertSoundPlayer(std::function<void()> APlayer);
