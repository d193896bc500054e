#pragma once

// Heap accounting for benchmark programs. Linking this in wraps glibc's
// malloc family, so the counts cover Qt's, OpenSSL's, zlib's and the standard
// library's allocations alike.
namespace vantor::bench {

long long liveHeapBytes();
// Starts a new peak at the current live count and returns that count.
long long restartHeapPeak();
long long heapPeakBytes();
// Blocks handed out so far (malloc, calloc, realloc and the aligned forms).
long long heapAllocations();

}  // namespace vantor::bench
