#pragma once
// What the conversation tests between kelvor-station processes share: a command run until its
// answer, the stored rows of a conversation, asking until an answer holds, and the wait for a
// received command of one message.

#include "tests/support/StationsFixture.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

class ConversationStations : public TStationsTest
{
protected:
    // Stations that see each other, each named after its label with a capital ("anna" is Anna)
    // before ATweak has its say.
    std::vector<TStationProcess *> StartNamedStations(const QStringList &ALabels, const QStringList &AGuids,
                                                      const std::function<void(int, TStationSetup &)> &ATweak = nullptr)
    {
        return StartStationsThatSeeEachOther(ALabels, AGuids, [&ALabels, &ATweak](int AIndex, TStationSetup &ASetup) {
            const QString &Label = ALabels.at(AIndex);
            ASetup.Name = Label.left(1).toUpper() + Label.mid(1);
            if (ATweak)
                ATweak(AIndex, ASetup);
        });
    }

    // Runs a command and waits for its "sent" (or another named answer).
    static bool Run(TStationProcess &AStation, const QString &ACommand, const char *AAnswer = "sent",
                    QJsonObject *AReply = nullptr)
    {
        QJsonObject Reply;
        const int From = AStation.EventCount();
        AStation.Send(ACommand);
        const bool Got = AStation.WaitFor(
            [AAnswer](const QJsonObject &E) { return IsEvent(E, AAnswer) || IsEvent(E, "error"); }, 10000, &Reply,
            From);
        if (!Got || !IsEvent(Reply, AAnswer)) {
            ADD_FAILURE() << ACommand.left(80).toStdString() << ": " << Reply.value("text").toString().toStdString();
            return false;
        }
        if (AReply)
            *AReply = Reply;
        return true;
    }

    // Sends a text to the conversation AKey; its message id (empty when it was not sent).
    static QString SendId(TStationProcess &AStation, const QString &AKey, const QString &AText)
    {
        QJsonObject Reply;
        return Run(AStation, "send " + AKey + " " + TStationProcess::Arg(AText), "sendText", &Reply)
                   ? Reply.value("msgId").toString()
                   : QString();
    }

    // The stored rows of a conversation, by message id.
    static QHash<QString, QJsonObject> History(TStationProcess &AStation, const QString &AKey, int *ACount = nullptr)
    {
        QJsonObject Reply;
        QHash<QString, QJsonObject> Rows;
        if (!Run(AStation, "history " + AKey, "history", &Reply))
            return Rows;
        const QJsonArray Array = Reply.value("rows").toArray();
        for (const QJsonValue &Row : Array)
            Rows.insert(Row.toObject().value("msgId").toString(), Row.toObject());
        if (ACount)
            *ACount = int(Array.size());
        return Rows;
    }

    // Asks AAsk every 250 ms until APred holds for its answer or ATimeoutMs has passed; the last
    // answer goes to ALast.
    static bool AskUntil(const std::function<QJsonObject()> &AAsk, const std::function<bool(const QJsonObject &)> &APred,
                         QJsonObject *ALast, int ATimeoutMs)
    {
        const qint64 End = TStationProcess::Now() + ATimeoutMs;
        QJsonObject Answer;
        do {
            Answer = AAsk();
            if (APred(Answer))
                break;
            TStationProcess::Pump(250);
        } while (TStationProcess::Now() < End);
        if (ALast)
            *ALast = Answer;
        return APred(Answer);
    }

    // Waits for the receiver's event of a command with that message id.
    static bool Arrived(TStationProcess &AStation, const char *AEvent, const QString &AMsgId, int AFrom)
    {
        return AStation.WaitFor(
            [AEvent, AMsgId](const QJsonObject &E) { return IsEvent(E, AEvent) && E.value("msgId").toString() == AMsgId; },
            10000, nullptr, AFrom);
    }
};
