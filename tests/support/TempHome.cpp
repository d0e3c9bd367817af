/*
 * Changes environment variables for the life of an object and puts the old values back in its
 * destructor. TTempHome stacks several such guards over one temporary folder; they are destroyed
 * before the folder, so the variables stop naming it before it is removed.
 */
#include "tests/support/TempHome.h"

#include <QDir>

#include <cstdlib>

TScopedEnv::TScopedEnv(const char *AName, const QByteArray &AValue)
    : FName(AName), FOld(qgetenv(AName)), FWasSet(qEnvironmentVariableIsSet(AName))
{
    // Null and empty differ: QByteArray() unsets the variable, "" sets it to an empty value.
    if (AValue.isNull())
        qunsetenv(AName);
    else
        qputenv(AName, AValue);
}

TScopedEnv::~TScopedEnv()
{
    if (FWasSet)
        qputenv(FName.constData(), FOld);
    else
        qunsetenv(FName.constData());
}

TTempHome::TTempHome()
{
    const QString Root = FDir.path();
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
        // Constructed in place, as a guard can be neither copied nor moved.
        FVars.emplace_front(Name, Dir.toLocal8Bit());
    }
    // The XDG runtime folder must be open to its owner alone.
    QFile::setPermissions(Root + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TTempHome::~TTempHome() = default;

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
