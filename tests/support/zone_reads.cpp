/*
 * Counts calls to tzset by defining that function itself, then passes each on to the next
 * definition, which dlsym(RTLD_NEXT) finds.
 */
#include "support/zone_reads.h"

#include <dlfcn.h>

#include <atomic>

namespace {

std::atomic<quint64> g_zoneReads{0};

}  // namespace

extern "C" void tzset() noexcept {
  using Tzset = void (*)();
  static const auto real = reinterpret_cast<Tzset>(dlsym(RTLD_NEXT, "tzset"));
  g_zoneReads.fetch_add(1, std::memory_order_relaxed);
  real();
}

namespace vantor::test {

quint64 zoneReads() { return g_zoneReads.load(std::memory_order_relaxed); }

}  // namespace vantor::test
