#pragma once
// A fuzz target's own assertion: a broken promise of the code under test ends the run, with the
// input saved, in every build type.

#include <cstdlib>

inline void Check(bool ACondition)
{
    if (!ACondition)
        std::abort();
}
