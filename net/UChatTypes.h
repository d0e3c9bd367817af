#pragma once
// placeholder: written by the UChatTypes helper. UtcNowMs lives here:

#include <QtGlobal>
#include <functional>

// UTC milliseconds since 30 December 1899 (the station's stamp clock).
qint64 UtcNowMs();
// Tests replace the clock; an empty function restores the system clock.
void SetUtcNowSource(std::function<qint64()> ASource);
