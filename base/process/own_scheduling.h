#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace vantor::process {

// A thread's scheduling passes to every thread and program it starts, and a
// thread that lowered its own (a worker: a lower weight, the batch policy)
// cannot take it back without privileges. What such a thread starts is
// started instead from a thread kept at the scheduling the process had.

// Before the calling thread lowers its own scheduling for good: keeps a
// thread at the scheduling the caller has now. The first call makes it; later
// ones return at once. Any thread.
void KeepOwnScheduling();

// Runs `work` where what it starts, a thread or a program, begins with this
// process's own scheduling: on the calling thread when that thread has it (or
// no thread lowered its own yet), else on the kept thread, waiting there for
// any other start under way. Rethrows what `work` throws. Any thread; blocks
// it until `work` returns.
void AtOwnScheduling(const std::function<void()>& work);

namespace detail {
class Keeper;
struct KeeperSlot {
  std::mutex mutex;
  bool tried = false;
  std::atomic<Keeper*> keeper{nullptr};
};
// One for the whole process, however many of its libraries carry this code
// (the debug builds link it into several shared ones): the dynamic linker
// binds an inline variable once.
inline KeeperSlot g_keeperSlot;
}  // namespace detail

}  // namespace vantor::process
