#pragma once

#include <optional>

#include "host/os/autostart_file.h"

namespace vantor::os {

// An autostart entry in memory: absent, unreadable (a value of another type)
// or a command; counts the changes made to it.
class FakeAutostartFile final : public AutostartFile {
 public:
  enum class State { Absent, Unreadable, Command };

  bool Read(std::string* command) override {
    if (state != State::Command) return false;
    *command = this->command;
    return true;
  }
  std::uint32_t Write(std::string_view program, std::string_view arguments) override {
    ++writes;
    if (writeError != 0) return writeError;
    command = "\"" + std::string(program) + "\"";
    if (!arguments.empty()) command += " " + std::string(arguments);
    state = State::Command;
    return 0;
  }
  std::uint32_t Remove() override {
    ++removes;
    if (removeError != 0) return removeError;
    if (state == State::Absent) return 2;
    state = State::Absent;
    command.clear();
    return 0;
  }

  void set(std::string text) {
    state = State::Command;
    command = std::move(text);
  }

  State state = State::Absent;
  std::string command;
  std::uint32_t writeError = 0;
  std::uint32_t removeError = 0;
  int writes = 0;
  int removes = 0;
};

}  // namespace vantor::os
