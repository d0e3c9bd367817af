#pragma once
// A private HOME and XDG folders, so tests never see the user's real data and settings.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <list>

// Sets (or, for a null value, unsets) an environment variable for a scope.
class TScopedEnv
{
public:
    TScopedEnv(const char *AName, const QByteArray &AValue);
    ~TScopedEnv();
    TScopedEnv(const TScopedEnv &) = delete;
    TScopedEnv &operator=(const TScopedEnv &) = delete;

private:
    QByteArray FName;
    QByteArray FOld;
    bool FWasSet;
};

class TTempHome
{
public:
    // Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and XDG_CONFIG_DIRS into a
    // fresh temporary folder; the previous values come back when this object goes.
    TTempHome();
    ~TTempHome();
    TTempHome(const TTempHome &) = delete;
    TTempHome &operator=(const TTempHome &) = delete;

    QString Path() const { return FDir.path(); }
    QString DataFolder() const;  // $XDG_DATA_HOME/Kelvor, created

private:
    QTemporaryDir FDir;
    std::list<TScopedEnv> FVars;  // restored in reverse when this goes
};

// Called once by the shared main before anything else: the whole test program runs with a
// private home that is removed when it ends.
void UsePrivateHomeForProcess();
