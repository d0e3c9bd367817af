/*
 * Builds the chat text for a task answer and stores it locally under a fresh message id.
 */
#include "tasks/UTaskChatLine.h"

#include "chat/UDataStore.h"
#include "tasks/UTasks.h"

#include <QUuid>

QString TaskAnswerText(const QString &ATitle, const QString &AStatus, const QString &ANote)
{
    // Both values go into one arg() call, so a "%2" typed in the title stays as it is.
    QString Text = QString("Task \"%1\": %2").arg(ATitle, TaskStatusCaption(AStatus));
    const QString Note = ANote.trimmed();
    if (!Note.isEmpty())
        Text += "\r\n" + Note;
    return Text;
}

QString StoreTaskAnswerLine(TChatDataStore &AStore, const QString &AMyName, const QString &APeerGuid,
                            const QString &APeerName, const QString &ATitle, const QString &AStatus,
                            const QString &ANote, bool AOutgoing)
{
    // The caller gets this same id back, to find the stored line.
    const QString MsgId = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    // Never sent: the answer itself travels as a task message, acknowledged by the task centre.
    AStore.AddLocalText(APeerGuid, MsgId, APeerGuid, AOutgoing ? AMyName : APeerName, QString(),
                        AOutgoing ? mdOutgoing : mdIncoming, TaskAnswerText(ATitle, AStatus, ANote));
    return MsgId;
}
