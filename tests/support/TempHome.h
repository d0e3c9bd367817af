#pragma once
// A private HOME and XDG folders, so tests never see the user's real data and settings.

#include <QString>
#include <QTemporaryDir>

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
    QList<QPair<QByteArray, QByteArray>> FSaved;  // name, old value ("" when unset)
    QList<QByteArray> FUnset;
};

// Called once by the shared main before anything else: the whole test program runs with a
// private home that is removed when it ends.
void UsePrivateHomeForProcess();
