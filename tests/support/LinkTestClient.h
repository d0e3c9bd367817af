#pragma once
// The link socket's client for the link's station tests: every step that does not happen fails
// the test.

#include "tests/support/LinkClient.h"

#include <QJsonObject>

#include <gtest/gtest.h>

class TLinkTestClient : public TLinkClient
{
public:
    bool Open(const QString &APath)
    {
        QString Why;
        const bool Ok = TLinkClient::Open(APath, Why);
        EXPECT_TRUE(Ok) << Why.toStdString();
        return Ok;
    }
    void Send(const QJsonObject &AObject) { EXPECT_TRUE(TLinkClient::Send(AObject)); }
    // The next message; AWhat names it when none comes.
    QJsonObject Expect(const char *AWhat)
    {
        QJsonObject M;
        EXPECT_TRUE(Next(M)) << AWhat;
        return M;
    }
    // True when the station closes the connection within ATimeoutMs (messages before it skipped).
    bool ClosedWithin(int ATimeoutMs)
    {
        bool Closed = false;
        QJsonObject M;
        while (Next(M, ATimeoutMs, &Closed)) {
        }
        return Closed;
    }
    // Posts APost (its "t" set to "post") and tells whether the answer says ok.
    bool Post(const QJsonObject &APost)
    {
        QJsonObject P = APost;
        P["t"] = "post";
        Send(P);
        return Next()["ok"].toBool();
    }
};
