/*
 * Builds both version texts from numbers fixed at build time; the bit count is this build's
 * pointer size, so 8-byte pointers give 64, as in "v1.2.3 (build 4, 64-bit)".
 */
#include "net/UVersion.h"

#ifndef KELVOR_VERSION_MAJOR
#error "the build gives the program's version (KELVOR_VERSION_MAJOR and the others)"
#endif

QString VersionText()
{
    return QString("v%1.%2.%3 (build %4, %5-bit)")
        .arg(KELVOR_VERSION_MAJOR)
        .arg(KELVOR_VERSION_MINOR)
        .arg(KELVOR_VERSION_RELEASE)
        .arg(KELVOR_VERSION_BUILD)
        .arg(int(sizeof(void *) * 8));
}

QString VersionNumberText()
{
    return QString("%1.%2.%3.%4")
        .arg(KELVOR_VERSION_MAJOR)
        .arg(KELVOR_VERSION_MINOR)
        .arg(KELVOR_VERSION_RELEASE)
        .arg(KELVOR_VERSION_BUILD);
}
