#pragma once

#include <functional>

// Hooks into the worker pool's idle trim, for tests that must force an order
// of events between threads. Built only into test builds: a program that
// calls them does not link in a release. Any thread; an empty hook removes one.
namespace vantor::seams {

// On a worker, after its job, just before the job is counted as ended.
void setJobEnding(std::function<void()> hook);
// On the loop, each time the idle wait before a trim ends.
void setIdleWaitEnded(std::function<void()> hook);
// On the trim thread, before a trim and after it.
void setTrimStarting(std::function<void()> hook);
void setTrimEnded(std::function<void()> hook);

}  // namespace vantor::seams
