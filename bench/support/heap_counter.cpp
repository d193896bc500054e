#include "heap_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

// Every allocation on every thread writes these, so they get a cache line of their own:
// a hot variable the linker happens to place beside them would otherwise slow every
// thread down by a varying amount from one build to the next.
struct alignas(64) HeapCounts {
  std::atomic<long long> live{0};
  std::atomic<long long> peak{0};
  std::atomic<long long> allocations{0};
};
HeapCounts g_counts;
std::atomic<long long>& g_live = g_counts.live;
std::atomic<long long>& g_peak = g_counts.peak;
std::atomic<long long>& g_allocations = g_counts.allocations;

void* counted(void* p) {
  if (p) {
    g_allocations.fetch_add(1);
    const auto size = static_cast<long long>(malloc_usable_size(p));
    const long long now = g_live.fetch_add(size) + size;
    long long peak = g_peak.load();
    while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
    }
  }
  return p;
}

void uncounted(void* p) {
  if (p) g_live.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
}

}  // namespace

extern "C" {
void* malloc(std::size_t n) { return counted(__libc_malloc(n)); }
void* calloc(std::size_t n, std::size_t size) { return counted(__libc_calloc(n, size)); }
void* realloc(void* p, std::size_t n) {
  uncounted(p);
  void* q = __libc_realloc(p, n);
  if (!q && p && n != 0) {  // the old block is still there
    counted(p);
    return nullptr;
  }
  return counted(q);
}
void free(void* p) {
  uncounted(p);
  __libc_free(p);
}
void* memalign(std::size_t alignment, std::size_t n) { return counted(__libc_memalign(alignment, n)); }
void* aligned_alloc(std::size_t alignment, std::size_t n) { return counted(__libc_memalign(alignment, n)); }
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
  void* p = __libc_memalign(alignment, n);
  if (!p) return 12;  // ENOMEM
  *out = counted(p);
  return 0;
}
}

namespace vantor::bench {

long long liveHeapBytes() { return g_live.load(); }

long long restartHeapPeak() {
  const long long now = g_live.load();
  g_peak.store(now);
  return now;
}

long long heapPeakBytes() { return g_peak.load(); }

long long heapAllocations() { return g_allocations.load(); }

}  // namespace vantor::bench
