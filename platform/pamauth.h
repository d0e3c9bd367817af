#pragma once
// The password of the user running the program, checked by PAM: service "kelvor" when
// /etc/pam.d/kelvor exists, else "login"; account checks included. The password is handed to
// PAM only and wiped from memory afterwards; it is never logged.

#include <QString>

// Blocks: call it on a worker thread. An empty password is never tried.
bool CheckUserPassword(const QString &APassword);
// The account whose password CheckUserPassword checks (the program's user); empty when the
// system does not know it.
QString CheckedUserName();
// Tests point the check at a PAM configuration folder and service of their own; empty texts
// restore the system's.
void SetPamConfig(const QString &AService, const QString &AConfDir);
