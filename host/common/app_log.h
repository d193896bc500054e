#pragma once

#include <memory>
#include <string_view>

namespace vantor::os {
class LogSink;
}

namespace vantor::host {

// Writes "[vantor] " + text + LF as one line to the process log sink. Any
// thread; never fails.
void AppLog(std::u16string_view text);
// The same for a UTF-8 text.
void AppLog(std::string_view text);
// One line with another module prefix (for example "[vantor/vpn] ").
void LogLine(std::string_view prefix, std::string_view text);

// The process log sink, standard error until replaced; returns the old one.
std::shared_ptr<os::LogSink> SetLogSink(std::shared_ptr<os::LogSink> sink);

}  // namespace vantor::host
