#pragma once

#include <QtGlobal>

namespace vantor::test {

// How many times this process has asked the C library to read the time zone
// again (tzset, which every Qt local-time conversion calls first and which
// looks at the zone file each time). Linking this replaces the program's
// tzset with one that counts and then does the real work.
quint64 zoneReads();

}  // namespace vantor::test
