#pragma once
// The line an answer to a task leaves in the chat with the station concerned. Each station
// writes it into its own database and never sends it: the answering station as its own
// outgoing message, the task's creator as an incoming one from the answering station.

#include <QString>

class TChatDataStore;

// "Task \"<title>\": <caption of the status>", and the trimmed note on a line of its own when
// there is one.
QString TaskAnswerText(const QString &ATitle, const QString &AStatus, const QString &ANote);
// Stores the line as a text message in the chat whose key is APeerGuid: with AOutgoing (this
// station answered) under AMyName, else under APeerName. The new message id (a braced upper-case
// GUID).
QString StoreTaskAnswerLine(TChatDataStore &AStore, const QString &AMyName, const QString &APeerGuid,
                            const QString &APeerName, const QString &ATitle, const QString &AStatus,
                            const QString &ANote, bool AOutgoing);
