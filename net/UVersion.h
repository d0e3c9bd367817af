#pragma once
// The version texts of the running program, the same in kelvor and kelvor-service: the engine
// sends the number to other stations and the service logs it.

#include <QString>

// "v%d.%d.%d (build %d, 64-bit)" and "%d.%d.%d.%d" of the program's version.
QString VersionText();
QString VersionNumberText();
