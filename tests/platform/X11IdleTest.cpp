// The desktop's idle time from a real X server (Xvfb, when installed) and from one that is not
// there.

#include "platform/x11idle.h"

#include "tests/support/XvfbServer.h"

#include <QThread>

#include <gtest/gtest.h>

TEST(X11Idle, IdleTimeOfAnXServer)
{
    QString Why;
    TDesktopIdle Nowhere(":4711");
    quint64 Ms = 0;
    EXPECT_FALSE(Nowhere.IdleMs(Ms, Why));
    EXPECT_EQ(Why, "the X display :4711 could not be opened");

    if (!TXvfbServer::Installed())
        GTEST_SKIP() << "Xvfb is not installed: the idle time of a real X server is not tested";
    TXvfbServer Server;
    ASSERT_TRUE(Server.Start("320x240x24", Why)) << Why.toStdString();
    const QString Display = Server.Display();
    {
        TDesktopIdle Idle(Display);
        quint64 First = 0, Later = 0;
        ASSERT_TRUE(Idle.IdleMs(First, Why)) << Why.toStdString();
        QThread::msleep(400);
        ASSERT_TRUE(Idle.IdleMs(Later, Why)) << Why.toStdString();
        EXPECT_GE(Later, First + 300) << "no input: the idle time grows";
    }
    Server.Stop();
}
