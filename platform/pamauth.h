#pragma once
// The password of the user running the program, checked by PAM: service "kelvor" when
// /etc/pam.d/kelvor exists, else "login"; account checks included. The password is handed to
// PAM only and wiped from memory afterwards; it is never logged.

#include <QString>

// Blocks: call it on a worker thread. An empty password is never tried.
bool CheckUserPassword(const QString &APassword);
// Tests point the check at a PAM configuration folder and service of their own; empty texts
// restore the system's.
void SetPamConfig(const QString &AService, const QString &AConfDir);
