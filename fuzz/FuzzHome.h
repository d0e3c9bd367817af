#pragma once
// The private home of a fuzz target: HOME and the XDG folders in a temporary folder with a
// machine id of its own, so the user's own settings, keys and data are never touched; and the
// station identity that the engine's fuzz targets sign with.

#include "net/UForwardSecrecy.h"
#include "net/UIdentity.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>

inline QTemporaryDir *MakeFuzzHome()
{
    auto *Home = new QTemporaryDir;
    for (const char *Name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
        qputenv(Name, Home->path().toLocal8Bit());
    qputenv("KELVOR_MACHINE_ID_FILE", (Home->path() + "/machine-id").toLocal8Bit());
    QFile Id(Home->path() + "/machine-id");
    if (Id.open(QIODevice::WriteOnly))
        Id.write("00112233445566778899aabbccddeeff\n");
    return Home;
}

// A QCoreApplication named after the target (engines need one) and a private home.
inline QTemporaryDir *MakeFuzzApplication(const char *AName)
{
    static int Argc = 1;
    static char *Argv[] = {const_cast<char *>(AName), nullptr};
    new QCoreApplication(Argc, Argv);
    return MakeFuzzHome();
}

// The above plus a station identity and a first temporary key in that home; aborts when they
// cannot be made, since nothing behind the signature checks would be reached without them.
inline QTemporaryDir *MakeFuzzStation(const char *AName)
{
    QTemporaryDir *Home = MakeFuzzApplication(AName);
    QString Why;
    if (!LoadOrCreateIdentity(Home->filePath("identity.key"), Why) || !IdentityLoaded() || !InitForwardSecrecy(Why))
        std::abort();
    return Home;
}
