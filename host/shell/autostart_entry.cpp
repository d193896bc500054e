/*
 * Turns the stored logon command on or off and tells whether it starts this executable. Set hands
 * the value it has read to Plan, which touches no file, and then carries out the chosen action
 * through the file object. Two comparisons are at work: IsEnabled looks at the program path alone,
 * while Plan wants the whole command to match.
 */
#include "host/shell/autostart_entry.h"

#include <algorithm>

#include "host/os/autostart_file.h"
#include "host/shell/launch_arguments.h"

namespace vantor::host {

namespace {

char foldPathUnit(char c) {
  if (c == '/') return '\\';
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

}  // namespace

AutostartEntry::AutostartEntry(std::shared_ptr<os::AutostartFile> file, std::string exePath, AutostartPathRule rule)
    : m_file(std::move(file)), m_exePath(std::move(exePath)), m_rule(rule) {}

std::string AutostartEntry::StartCommand(std::string_view exePath) {
  if (exePath.empty()) return {};
  return "\"" + std::string(exePath) + "\" " + std::string(kTraySwitch);
}

std::string AutostartEntry::ProgramOf(std::string_view command) {
  while (!command.empty() && (command.front() == ' ' || command.front() == '\t')) command.remove_prefix(1);
  while (!command.empty() && (command.back() == ' ' || command.back() == '\t')) command.remove_suffix(1);
  if (command.empty()) return {};
  // A quoted path runs to the next quote, or to the end when there is none; a bare one stops at
  // the first space. `"/opt/my app/v" --tray` gives `/opt/my app/v`; without the quotes it gives
  // `/opt/my`.
  if (command.front() == '"') {
    const std::string_view rest = command.substr(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  return std::string(command.substr(0, command.find(' ')));
}

bool AutostartEntry::NamesProgram(std::string_view command, std::string_view exePath, AutostartPathRule rule) {
  if (exePath.empty()) return false;
  const std::string program = ProgramOf(command);
  // std::equal below is given no end for exePath, so unequal lengths must be ruled out first.
  if (program.size() != exePath.size()) return false;
  if (rule == AutostartPathRule::Exact) return program == exePath;
  return std::equal(program.begin(), program.end(), exePath.begin(),
                    [](char a, char b) { return foldPathUnit(a) == foldPathUnit(b); });
}

AutostartAction AutostartEntry::Plan(bool on, const std::string* value, std::string_view exePath) {
  // Turning off deletes an existing entry whatever program it names.
  if (!on) return value != nullptr ? AutostartAction::Delete : AutostartAction::None;
  if (exePath.empty()) return AutostartAction::None;
  // An entry that names this program with other arguments is still rewritten.
  if (value != nullptr && *value == StartCommand(exePath)) return AutostartAction::None;
  return AutostartAction::Write;
}

bool AutostartEntry::ReadRunValue(std::string* text) const { return m_file->Read(text); }

bool AutostartEntry::IsEnabled() const {
  std::string value;
  if (!ReadRunValue(&value)) return false;
  return NamesProgram(value, m_exePath, m_rule);
}

bool AutostartEntry::Set(bool on) const {
  std::string value;
  const bool exists = ReadRunValue(&value);
  switch (Plan(on, exists ? &value : nullptr, m_exePath)) {
    case AutostartAction::None:
      // Turning on with an empty executable path also lands here and gives false, since
      // NamesProgram rejects an empty path.
      return on == (exists && NamesProgram(value, m_exePath, m_rule));
    case AutostartAction::Write:
      return m_file->Write(m_exePath, kTraySwitch) == 0;
    case AutostartAction::Delete: {
      const std::uint32_t error = m_file->Remove();
      return error == 0 || error == 2;
    }
  }
  return false;
}

}  // namespace vantor::host
