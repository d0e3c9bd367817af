// Where the session bus is found when its address is not given.

#include "platform/desktopnotify.h"

#include "tests/support/QtPrinters.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QLocalServer>

#include <gtest/gtest.h>

TEST(DesktopNotify, SessionBusFoundInTheRuntimeFolder)
{
    TTempHome Home;
    // The space in the name is deliberate: the address must carry it as %20.
    const QString Runtime = Home.Path() + "/run dir";
    QDir().mkpath(Runtime);
    TScopedEnv NoAddress("DBUS_SESSION_BUS_ADDRESS", QByteArray());
    TScopedEnv RuntimeDir("XDG_RUNTIME_DIR", Runtime.toUtf8());
    EXPECT_EQ(SessionBusAddress(), "") << "no socket yet";
    QDir().mkpath(Runtime + "/bus");
    EXPECT_EQ(SessionBusAddress(), "") << "a folder is no bus";
    // The folder has to go first, as a socket cannot be bound to a path that is taken.
    QDir(Runtime + "/bus").removeRecursively();
    QLocalServer Socket;
    ASSERT_TRUE(Socket.listen(Runtime + "/bus"));
    EXPECT_EQ(SessionBusAddress(), "unix:path=" + Runtime.toUtf8().replace(" ", "%20") + "/bus");
    // The socket still exists here, so this shows that a given address wins over the search.
    TScopedEnv Given("DBUS_SESSION_BUS_ADDRESS", "unix:path=/given");
    EXPECT_EQ(SessionBusAddress(), "unix:path=/given");
}
