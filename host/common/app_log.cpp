/*
 * Masks a text, frames it as one line and hands it to a replaceable sink. Writers copy the shared
 * pointer under the mutex but write outside it, so SetLogSink does not wait for a slow write and a
 * replaced sink lives until its last writer is done.
 */
#include "host/common/app_log.h"

#include <mutex>
#include <string>

#include "base/text/log_secret_masker.h"
#include "host/common/text_convert.h"
#include "host/os/linux/linux_basics.h"
#include "host/os/log_sink.h"

namespace vantor::host {
namespace {

std::mutex g_sinkMutex;

// Built on first use; callers must hold g_sinkMutex while they use the reference.
std::shared_ptr<os::LogSink>& sinkSlot() {
  static std::shared_ptr<os::LogSink> sink = std::make_shared<os::StderrLogSink>();
  return sink;
}

std::shared_ptr<os::LogSink> currentSink() {
  std::lock_guard lock(g_sinkMutex);
  return sinkSlot();
}

}  // namespace

std::shared_ptr<os::LogSink> SetLogSink(std::shared_ptr<os::LogSink> sink) {
  std::lock_guard lock(g_sinkMutex);
  std::shared_ptr<os::LogSink> old = std::move(sinkSlot());
  sinkSlot() = std::move(sink);
  return old;
}

void LogLine(std::string_view prefix, std::string_view text) {
  const std::shared_ptr<os::LogSink> sink = currentSink();
  // A null sink given to SetLogSink switches logging off.
  if (!sink) return;
  // Helper errors and kernel warnings may quote a node: no secret is written.
  const std::string masked = LogSecretMasker::mask(text);
  std::string line;
  line.reserve(prefix.size() + masked.size() + 1);
  line.append(prefix);
  line.append(masked);
  line.push_back('\n');
  sink->WriteLine(line);
}

void AppLog(std::string_view text) { LogLine("[vantor] ", text); }

void AppLog(std::u16string_view text) { LogLine("[vantor] ", ToUtf8(text)); }

}  // namespace vantor::host
