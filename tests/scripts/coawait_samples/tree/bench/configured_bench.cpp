// Configured but never built: the check finds what it reads without ninja's records.
#include "bench_inputs.h"

QCoro::Task<int> configuredBench() { return benchOnce(std::make_shared<int>(1)); }
