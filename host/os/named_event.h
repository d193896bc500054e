#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace vantor::os {

// A named event another process can open and wait for. Destroying it closes
// and removes the name.
class NamedEvent {
 public:
  virtual ~NamedEvent() = default;
  // 0 or a Windows error.
  virtual std::uint32_t Set() = 0;
};

// Named events of this user. Linux: a POSIX named semaphore, mode 0600,
// "Global\<name>" becoming "/<name>-u<uid>" (see PosixName).
class NamedEvents {
 public:
  virtual ~NamedEvents() = default;
  // Creates the event exclusively: a name another user holds gives 183
  // (already exists) and no event. A name of this user left by an earlier
  // run is removed first.
  virtual std::uint32_t Create(const std::string& name, std::unique_ptr<NamedEvent>* out) = 0;
  // The POSIX name behind an event of `user`: "/<name without Global\>-u<uid>".
  // POSIX names are one namespace for the whole machine; the user in the name
  // keeps each user's events apart, as a logon session's own names are on
  // Windows. The kernel opens its stop event through this same function.
  static std::string PosixName(const std::string& name, uid_t user) {
    constexpr char kGlobal[] = "Global\\";
    std::string rest = name.rfind(kGlobal, 0) == 0 ? name.substr(sizeof kGlobal - 1) : name;
    return "/" + rest + "-u" + std::to_string(user);
  }
  // Where the system keeps a POSIX semaphore of that name, to check its owner.
  static std::string SemaphoreFile(const std::string& posixName) { return "/dev/shm/sem." + posixName.substr(1); }
};

}  // namespace vantor::os
