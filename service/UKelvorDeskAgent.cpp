#include "service/UKelvorDeskAgent.h"

#include <cstdio>

int RunDeskAgent()
{
    std::fputs("kelvor-service: the desktop agent is not built into this program\n", stderr);
    return 1;
}
