#pragma once
// The companion program's side of a station's link socket, for the link's station tests and its
// benchmark: JSON messages over the seqpacket socket, the station's output read meanwhile.

#include "platform/localsocket.h"
#include "tests/support/StationProcess.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

class TLinkClient
{
public:
    // Connects, giving a station that has just started a moment to make its socket.
    bool Open(const QString &APath, QString &AWhy, int ATimeoutMs = 5000)
    {
        const qint64 End = TStationProcess::Now() + ATimeoutMs;
        while (!(FSock = TLocalSocket::Connect(APath, AWhy)) && TStationProcess::Now() < End)
            TStationProcess::Pump(20);
        return FSock != nullptr;
    }
    bool Send(const QJsonObject &AObject)
    {
        return FSock && FSock->Send(QJsonDocument(AObject).toJson(QJsonDocument::Compact), 5000);
    }
    // The next message within ATimeoutMs, running the event loop meanwhile so the stations' output
    // keeps being read; false when none came or the station closed (AClosed).
    bool Next(QJsonObject &AMessage, int ATimeoutMs = 10000, bool *AClosed = nullptr)
    {
        const qint64 End = TStationProcess::Now() + ATimeoutMs;
        while (FSock && TStationProcess::Now() < End) {
            QByteArray Data;
            bool WouldBlock = false;
            if (FSock->Receive(Data, 65536, &WouldBlock)) {
                AMessage = QJsonDocument::fromJson(Data).object();
                return true;
            }
            if (!WouldBlock) {
                if (AClosed)
                    *AClosed = true;
                return false;
            }
            TStationProcess::Pump(1);
        }
        return false;
    }
    // The next message, empty when none came.
    QJsonObject Next(int ATimeoutMs = 10000)
    {
        QJsonObject M;
        Next(M, ATimeoutMs);
        return M;
    }
    // Says hello as Sonvaro and is approved through the operator's command on AStation.
    bool Approve(TStationProcess &AStation, const QString &AName = "desk")
    {
        const int From = AStation.EventCount();
        Send({{"t", "hello"}, {"app", "Sonvaro"}, {"ver", "2.4"}, {"name", AName}, {"token", ""}});
        if (!Next()["wait"].toBool()
            || !AStation.WaitFor([](const QJsonObject &E) { return E.value("event").toString() == "linkAsk"; }, 10000,
                                 nullptr, From))
            return false;
        QJsonObject State;  // its "linkState" read here, so it answers no later command
        return AStation.Ask("link-answer yes", "linkState", State) && Next()["ok"].toBool();
    }
    void Close() { FSock.reset(); }

private:
    std::unique_ptr<TLocalSocket> FSock;
};
