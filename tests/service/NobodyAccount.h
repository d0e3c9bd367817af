#pragma once
// The account the service's tests and benches are another local user as: nobody (uid 65534),
// its primary group, and a child process as nobody that renames a file of its own in and out of
// place in a settings folder.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <string>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

constexpr uid_t NobodyUid = 65534;

// The name of nobody's primary group.
inline QByteArray NobodysGroup()
{
    const passwd *Nobody = getpwuid(NobodyUid);
    const group *Group = Nobody ? getgrgid(Nobody->pw_gid) : nullptr;
    return Group ? QByteArray(Group->gr_name) : QByteArray("nogroup");
}

// A child as nobody that writes AText to AFolder/.mine and renames it to AFolder/Kelvor.conf and
// back until it is killed; its pid. System calls only after the fork: the caller may have threads.
inline pid_t StartRenamerAsNobody(const QString &AFolder, const QByteArray &AText)
{
    const std::string Aside = QFile::encodeName(AFolder + "/.mine").toStdString();
    const std::string InPlace = QFile::encodeName(AFolder + "/Kelvor.conf").toStdString();
    const std::string Text = AText.toStdString();
    const pid_t Pid = fork();
    if (Pid != 0) return Pid;
    if (setgroups(0, nullptr) != 0 || setgid(NobodyUid) != 0 || setuid(NobodyUid) != 0) _exit(3);
    const int Fd = open(Aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Fd < 0 || write(Fd, Text.data(), Text.size()) != ssize_t(Text.size())) _exit(4);
    close(Fd);
    for (;;) {
        rename(Aside.c_str(), InPlace.c_str());
        rename(InPlace.c_str(), Aside.c_str());
    }
}
