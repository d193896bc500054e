#pragma once

#include <sys/types.h>

namespace vantor::process {

// What the child of StartChild gets. Every pointer is the caller's and only
// needs to live until StartChild returns.
struct ChildPlan {
  const char* path = nullptr;           // the program, run as given (no search)
  char* const* argv = nullptr;          // ends with a null pointer
  char* const* envp = nullptr;          // the child's whole environment; ends with a null pointer
  const char* workingFolder = nullptr;  // null: this process's
  // The child's descriptors 0, 1 and 2 (one may serve several); -1 leaves that one closed.
  int input = -1;
  int output = -1;
  int error = -1;
  // -1: this process's group; 0: a new group the child leads; above 0: that group.
  pid_t processGroup = -1;
};

struct ChildStarted {
  pid_t pid = -1;            // the child, running the program; -1 when it does not
  int error = 0;             // errno of what stopped the start; 0 when it started
  const char* call = "";     // the call that failed ("execve" for every step in the child)
};

// Starts the program in a child that borrows this process's memory until its
// execve (no page tables are copied, however large the process), and returns
// once the program runs or could not. The child runs with this process's own
// scheduling whatever thread calls (AtOwnScheduling), ends with the thread
// that started it (SIGKILL when that thread ends, the process with it: the
// caller, or for a caller that lowered its scheduling the kept thread, which
// lasts as long as the process), holds the plan's descriptors as 0-2 and no
// other of this process's, starts with no signal blocked, caught signals and
// SIGPIPE at their default, ignored ones ignored. The calling thread's signal
// mask is as it was on return. Any thread; blocks it until the exec. The child
// is the caller's to reap.
ChildStarted StartChild(const ChildPlan& plan);

}  // namespace vantor::process
