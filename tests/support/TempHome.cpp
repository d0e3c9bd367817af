#include "tests/support/TempHome.h"

#include <QDir>

#include <cstdlib>

namespace {
const char *const HomeVars[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR",
                                "XDG_CONFIG_DIRS", "XDG_CACHE_HOME"};
}

TTempHome::TTempHome()
{
    const QString Root = FDir.path();
    for (const char *Name : HomeVars) {
        if (qEnvironmentVariableIsSet(Name))
            FSaved.append({Name, qgetenv(Name)});
        else
            FUnset.append(Name);
    }
    const QList<QPair<const char *, QString>> Dirs = {
        {"HOME", Root},
        {"XDG_CONFIG_HOME", Root + "/.config"},
        {"XDG_DATA_HOME", Root + "/.local/share"},
        {"XDG_RUNTIME_DIR", Root + "/run"},
        {"XDG_CONFIG_DIRS", Root + "/etc-xdg"},
        {"XDG_CACHE_HOME", Root + "/.cache"},
    };
    for (const auto &[Name, Dir] : Dirs) {
        QDir().mkpath(Dir);
        qputenv(Name, Dir.toLocal8Bit());
    }
    QFile::setPermissions(Root + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TTempHome::~TTempHome()
{
    for (const auto &[Name, Value] : FSaved)
        qputenv(Name.constData(), Value);
    for (const QByteArray &Name : FUnset)
        qunsetenv(Name.constData());
}

QString TTempHome::DataFolder() const
{
    const QString Dir = FDir.path() + "/.local/share/Kelvor";
    QDir().mkpath(Dir);
    return Dir;
}

void UsePrivateHomeForProcess()
{
    static TTempHome *Home = new TTempHome;  // lives for the whole program
    static struct TRemover {
        ~TRemover() { delete Home; }
    } Remover;
    (void)Remover;
}
