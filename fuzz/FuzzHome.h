#pragma once
// The private home of a fuzz target: HOME and the XDG folders in a temporary folder with a
// machine id of its own, so the user's own settings, keys and data are never touched.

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
