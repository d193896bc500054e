/*
 * Checks the helpers shared by the host code: conversion between UTF-8 and UTF-16, JSON quoting,
 * the log with its masking of secrets, and the gate that guards proxy writes at session end.
 * Conversion and quoting are checked as plain pairs of input and output. The log tests swap a
 * recording sink into shared state and put the previous one back before they look at the lines.
 * The gate tests count how often the restore action runs, once while another thread's work is
 * blocked on the gate's mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "host/common/app_log.h"
#include "host/common/json_quote.h"
#include "host/common/quit_gate.h"
#include "host/common/text_convert.h"
#include "host/os/fake/fake_basics.h"
#include "support/secret_spellings.h"

using vantor::host::ToUtf16;
using vantor::host::ToUtf8;

namespace {

TEST(TextConvert, RoundTripsValidText) {
  // The emoji lies above U+FFFF: four bytes in UTF-8 and a surrogate pair in UTF-16, a path the
  // other characters do not take.
  const std::string text = "Vantor 岫珀 \xF0\x9F\x98\x80 é";
  EXPECT_EQ(ToUtf16(text), u"Vantor 岫珀 \U0001F600 é");
  EXPECT_EQ(ToUtf8(ToUtf16(text)), text);
}

TEST(TextConvert, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  // A sequence that can never become valid costs one U+FFFD per byte: ED A0 80 gives three and F4
  // 90 80 80 gives four. E4 B8 is a good start that breaks off, so both bytes together give one,
  // and a following x survives.
  const std::vector<Case> cases = {
      {"a\xFF" "b", u"a\uFFFDb"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},        // overlong lead
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xE4\xB8", u"\uFFFD"},              // cut short
      {"\xE4\xB8x", u"\uFFFDx"},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToUtf16(c.in), c.out);

  EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD83D))), "\xEF\xBF\xBD");
  EXPECT_EQ(ToUtf8(u"x" + std::u16string(1, char16_t(0xDE00)) + u"y"), "x\xEF\xBF\xBDy");
  // Only an empty input gives an empty result.
  EXPECT_EQ(ToUtf8(u""), "");
  EXPECT_EQ(ToUtf16(""), u"");
  EXPECT_FALSE(ToUtf16("\xFF").empty());
  EXPECT_FALSE(ToUtf8(std::u16string(1, char16_t(0xDC00))).empty());
  // A NUL is an ordinary character here, so the length has to come from the string object and not
  // from a terminator.
  EXPECT_EQ(ToUtf16(std::string(1, '\0')), std::u16string(1, u'\0'));
}

TEST(JsonQuote, OnlyQuoteBackslashAndControlBytesEscaped) {
  using vantor::host::JsonQuote;
  EXPECT_EQ(JsonQuote("a\tb"), "\"a\\u0009b\"");
  EXPECT_EQ(JsonQuote("a/b"), "\"a/b\"");
  EXPECT_EQ(JsonQuote("caf\xC3\xA9"), "\"caf\xC3\xA9\"");
  EXPECT_EQ(JsonQuote("\"\\\n\x1F\x7F"), "\"\\\"\\\\\\u000a\\u001f\x7F\"");
  EXPECT_EQ(JsonQuote(""), "\"\"");
}

TEST(AppLog, WritesPrefixedLinesToTheSink) {
  auto sink = std::make_shared<vantor::os::RecordingLogSink>();
  auto previous = vantor::host::SetLogSink(sink);
  vantor::host::AppLog(u"小助手 ok");
  vantor::host::AppLog(std::string_view("plain"));
  // LogLine takes its prefix from the caller, while AppLog puts "[vantor] " in front itself; both
  // end the line.
  vantor::host::LogLine("[vantor/vpn] ", "start");
  vantor::host::SetLogSink(previous);
  vantor::host::AppLog(std::string_view("not captured"));
  EXPECT_EQ(sink->lines(), (std::vector<std::string>{"[vantor] 小助手 ok\n", "[vantor] plain\n", "[vantor/vpn] start\n"}));
}

TEST(AppLog, SecretsNeverReachTheHostLog) {
  auto sink = std::make_shared<vantor::os::RecordingLogSink>();
  auto previous = vantor::host::SetLogSink(sink);
  vantor::host::LogLine("[vantor/vpn] ", R"(start failed: {"outbounds":[{"password":"hunter2"}]})");
  // Masking also has to work without JSON quotes: here the value after the colon is replaced and
  // the key stays readable.
  vantor::host::AppLog(std::string_view("helper: obfs-password: x"));
  vantor::host::SetLogSink(previous);
  EXPECT_EQ(sink->lines(), (std::vector<std::string>{
                               "[vantor/vpn] start failed: {\"outbounds\":[{\"password\":\"〈已隐去〉\"}]}\n",
                               "[vantor] helper: obfs-password: 〈已隐去〉\n"}));
}

TEST(AppLog, EverySpellingOfASecretIsMaskedBeforeTheSink) {
  auto sink = std::make_shared<vantor::os::RecordingLogSink>();
  auto previous = vantor::host::SetLogSink(sink);
  for (const vantor::test::SecretSpelling& spelling : vantor::test::secretSpellings()) {
    vantor::host::AppLog(std::string_view(spelling.line));
  }
  vantor::host::SetLogSink(previous);
  const std::vector<std::string> lines = sink->lines();
  // Fatal on purpose: the loop below pairs lines with spellings by index, so one lost or split
  // line would shift the rest.
  ASSERT_EQ(lines.size(), vantor::test::secretSpellings().size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], "[vantor] " + std::string(vantor::test::secretSpellings()[i].masked) + "\n");
  }
}

TEST(QuitGate, SessionEndWaitsForTheGateHolderThenRestoresOnce) {
  vantor::host::QuitGate gate;
  std::atomic<int> restores{0};
  gate.SetRestoreAction([&] { ++restores; });
  EXPECT_FALSE(gate.IsQuitting());

  std::unique_lock holder(gate.GateMutex());  // a system-proxy commit in progress
  // OnSessionEnd has to raise the flag before it waits for the mutex. If it locked first, the loop
  // below would spin forever, because this thread releases the mutex only after seeing the flag.
  std::thread sessionEnd([&] { gate.OnSessionEnd(); });
  while (!gate.IsQuitting()) std::this_thread::yield();
  // The flag is up, but the restore must wait for the commit to finish.
  EXPECT_EQ(restores.load(), 0);
  // Unlock comes before join, since the other thread cannot finish while the mutex is held.
  holder.unlock();
  sessionEnd.join();
  EXPECT_EQ(restores.load(), 1);

  gate.OnSessionEnd();
  EXPECT_EQ(restores.load(), 1);
  EXPECT_TRUE(gate.IsQuitting());
}

TEST(QuitGate, ACancelledSessionEndLetsQuickModeWriteAgain) {
  vantor::host::QuitGate gate;
  int restores = 0;
  gate.SetRestoreAction([&] { ++restores; });
  gate.OnSessionEnd();
  ASSERT_TRUE(gate.IsQuitting());
  gate.OnSessionEndCancelled();
  EXPECT_FALSE(gate.IsQuitting());
  // The next logout is guarded again.
  gate.OnSessionEnd();
  EXPECT_TRUE(gate.IsQuitting());
  // Cancelling rearms the restore: end, cancel, end runs it twice, whereas two ends in a row run
  // it once.
  EXPECT_EQ(restores, 2);
}

TEST(QuitGate, OneGatePerProcess) {
  EXPECT_EQ(&vantor::host::QuitGate::Instance(), &vantor::host::QuitGate::Instance());
}

}  // namespace
