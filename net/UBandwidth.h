#pragma once
// The send-rate cap: one token bucket for the whole process, shared by every capped writer of
// every thread, so the sum of what the station writes to TCP connections stays at the cap.

#include <QtGlobal>

#include <functional>

// Enabled: rate = AKBs * 1024 * APercent / 100 bytes a second (APercent limited to 1..100,
// at least 100 B/s); not enabled: no cap. A new cap starts with an empty bucket.
void SetSendCap(bool AEnabled, int AKBs, int APercent);
int SendRate();  // bytes a second; 0 = no cap

// Waits until AN more bytes may be written.
void ThrottleBytes(qint64 AN);
// Piece size for capped data writes: about a tenth of a second, 512..65536; no limit uncapped.
int SendChunkSize();

// Remote assistance's view of the link, written by the settings apply beside the cap: the
// configured speed in KB/s and the class (0 fast network or no limit, 1 4G/5G of at least
// 256 KB/s, 2 any slower limited link, on which it refuses and invites nobody). Both 0 until
// the first apply. Any thread.
void SetQuarnLink(int AClass, int AKBs);
int QuarnLinkClass();
int QuarnLinkKBs();

// Tests replace the millisecond tick and the sleep; empty functions restore the real ones.
void SetBandwidthClock(std::function<quint64()> ATick, std::function<void(qint64)> ASleepMs);
