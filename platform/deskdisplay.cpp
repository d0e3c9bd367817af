/*
 * Opens displays through one process-wide factory that is empty until set; it has no lock, so set
 * it before other threads open displays. The default clock is steady, unaffected by changes of the
 * system time.
 */
#include "platform/deskdisplay.h"

#include <chrono>

quint64 TDeskDisplay::TickMs()
{
    return quint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count());
}

namespace {
TDeskDisplayFactory &DisplayFactory()
{
    static TDeskDisplayFactory Factory;
    return Factory;
}
}  // namespace

void SetDeskDisplayFactory(TDeskDisplayFactory AFactory)
{
    DisplayFactory() = std::move(AFactory);
}

std::unique_ptr<TDeskDisplay> OpenDeskDisplay()
{
    return DisplayFactory() ? DisplayFactory()() : nullptr;
}
