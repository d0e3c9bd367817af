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

// Tests replace the millisecond tick and the sleep; empty functions restore the real ones.
void SetBandwidthClock(std::function<quint64()> ATick, std::function<void(qint64)> ASleepMs);
