// The year clock of the MRZ correctors and the engines built on them. It has
// a header of its own so that an engine can take a clock without including
// every corrector.
#pragma once

#include <functional>

namespace zorvekmrz {

// The current calendar year in UTC. Correctors that judge dates take one,
// so tests can fix the year.
using UtcYearClock = std::function<int()>;
// The system clock's UTC year.
int SystemUtcYear();

}  // namespace zorvekmrz
