#pragma once
// Replay guard: a signed stamp is accepted at most once and only within 24 hours of this
// station's clock. Accepted nonces live in memory and are appended to replay_guard.dat, so a
// restart does not reopen the door to a recorded command.
//
// replay_guard.dat: ASCII, one accepted nonce per line: the nonce, one blank, the stamp time
// in UTC milliseconds as a decimal integer, CR LF. Pruned to the window at every load.
//
// Process-wide state behind one lock; every routine may be called from any thread.

#include "net/UChatTypes.h"  // UtcNowMs, the stamp clock

#include <QString>

// 24 hours: how far a stamp's time may lie from this station's clock, either way.
constexpr qint64 ReplayWindowMs = 86400000;

// 16 bytes from RandomBytes as 32 lower-case hexadecimal digits. Raises ECryptoError when the
// system generator fails.
QString NewNonce();

// Forgets every nonce, remembers APath (empty: nothing is written) and reads the nonces of the
// last 24 hours from the file, which is rewritten with just those lines. File errors are
// ignored: what was read stays in memory.
void LoadReplayStore(const QString &APath);

// True when the stamp is fresh and its nonce new (AWhy empty); the nonce is then remembered
// and appended to the file. False with the reason otherwise.
bool CheckReplay(const QString &ANonce, qint64 AMs, QString &AWhy);
