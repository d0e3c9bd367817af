#pragma once
// The Kelvor service socket's words and its client: one request text and one answer text per
// connection, fields separated by TAB; the first field of a request is its word, the first of
// an answer "OK", "ERR" or "PONG". The service reads its requests and writes its answers with
// these words, its callers ask with the calls below. Blocking, for any thread, without state.
// The service is trusted only when the socket's owner process runs as root (SO_PEERCRED uid 0).

#include <QString>
#include <QtGlobal>

// Requests.
extern const QString SvcWordPing;       // PING: "PONG", the service's version
extern const QString SvcWordSetTime;    // SETTIME <ms>: the clock moved by that much
extern const QString SvcWordSetZone;    // SETZONE <key>: the computer's time zone
extern const QString SvcWordDeskAgent;  // DESKAGENT: the desktop agent's socket, started if need be
extern const QString SvcWordQuarnMode;  // QUARNMODE <mode>: remote assistance on this computer
// The first field of answers.
extern const QString SvcWordPong;
extern const QString SvcWordOk;
extern const QString SvcWordErr;

// A request or an answer: the word, then each field after a TAB.
QString SvcLine(const QString &AWord, const QString &AField);
QString SvcOk(const QString &AValue);   // "OK", the value
QString SvcErr(const QString &AWhy);    // "ERR", why not

// $KELVOR_SERVICE_SOCKET, default /run/kelvor/KelvorService.
QString SvcSocketPath();
// One exchange; the time-out bounds all of it (connect, request, answer). False on an empty
// request, no service, a server not run by root, and any failure of the socket.
bool SvcCall(const QString &ARequest, int ATimeoutMs, QString &AAnswer);
// PING (1000 ms): true when the answer begins with PONG; AVersion its second field.
bool SvcPing(QString &AVersion);
bool SvcIsRunning();
// A request with 5000 ms: true on an answer whose first field is OK, else the reason.
bool SvcRequest(const QString &ARequest, QString &AWhy);
bool SvcSetTime(qint64 AMs, QString &AWhy);
bool SvcSetZone(const QString &AZoneKey, QString &AWhy);
// DESKAGENT (10000 ms): the agent's socket path on success.
bool SvcDeskAgent(QString &AAgentPath, QString &AWhy);

// What the calls above make of an answer the service gave.
bool ParseSvcPong(const QString &AAnswer, QString &AVersion);
bool ParseSvcRequestAnswer(const QString &AAnswer, QString &AWhy);
bool ParseSvcDeskAgentAnswer(const QString &AAnswer, QString &AAgentPath, QString &AWhy);
