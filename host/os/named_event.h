#pragma once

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
// "Global\<name>" becoming "/<name>".
class NamedEvents {
 public:
  virtual ~NamedEvents() = default;
  // Creates the event exclusively: a name another user holds gives 183
  // (already exists) and no event. A name of this user left by an earlier
  // run is removed first.
  virtual std::uint32_t Create(const std::string& name, std::unique_ptr<NamedEvent>* out) = 0;
  // The POSIX name the kernel opens: "/<name without Global\>".
  static std::string PosixName(const std::string& name) {
    constexpr char kGlobal[] = "Global\\";
    std::string rest = name.rfind(kGlobal, 0) == 0 ? name.substr(sizeof kGlobal - 1) : name;
    return "/" + rest;
  }
};

}  // namespace vantor::os
