/*
 * Checks the tray's label texts and the runner's settings, both kept in a fake registry. A label
 * set is serialized as a header and fifteen fields, each led by the unit 0x1F; the store writes
 * that text, and on load parses it and makes it current. Forms that don't parse must leave the
 * process-wide labels as they were. The settings tests check the defaults, which stored types
 * count, and that failed writes pass silently.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/common/app_log.h"
#include "host/os/fake/fake_basics.h"
#include "host/os/fake/fake_registry.h"
#include "host/shell/runner_settings.h"
#include "host/shell/tray_label_set.h"
#include "host/shell/tray_label_store.h"

using vantor::host::RunnerSettings;
using vantor::host::TrayLabelSet;
using vantor::host::TrayLabelStore;
using vantor::os::FakeRegistry;
using vantor::os::RegRoot;
using vantor::os::RegValue;

namespace {

constexpr std::u16string_view kKey = u"Software\\Vantor";

// Puts the process-wide labels back to the built-in set around each test.
class TrayLabels : public ::testing::Test {
 protected:
  void SetUp() override { resetCurrent(); }
  void TearDown() override { resetCurrent(); }
  static void resetCurrent() { TrayLabelSet::MakeCurrent(TrayLabelSet::BuiltIn()); }
};

std::u16string stored(std::initializer_list<std::u16string_view> fields) {
  // Each field is preceded by a separator, so an empty last field still shows as a trailing 0x1F.
  std::u16string text(TrayLabelSet::kHeader);
  for (auto field : fields) {
    text.push_back(u'\x1f');
    text += field;
  }
  return text;
}

std::u16string fieldsOf(int count) {
  std::u16string text(TrayLabelSet::kHeader);
  // Fields read "Ta", "Tb" and so on; with 15 of them the last is 'a' + 14, which gives "To".
  for (int i = 0; i < count; ++i) text += u"\x1fT" + std::u16string(1, char16_t(u'a' + i));
  return text;
}

TEST_F(TrayLabels, BuiltInTextsAreTheFifteenDefaults) {
  const TrayLabelSet set = TrayLabelSet::BuiltIn();
  const std::u16string expected[] = {
      u"连接",        u"断开连接",   u"打开岫珀",  u"订阅",     u"设置",
      u"退出岫珀",    u"Vantor 岫珀", u"已连接",    u"连接中…",  u"断开中…",
      u"未连接",      u"状态未知",   u"断开失败，请再试一次", u"岫珀还在后台运行",
      u"连接保持不变，可再次打开窗口。点这个图标打开岫珀；要退出，右键选「退出岫珀」。"};
  for (std::size_t i = 0; i < TrayLabelSet::kCount; ++i) EXPECT_EQ(set.At(i), expected[i]) << i;
  // These pin the exact punctuation: one ellipsis character instead of three dots, and full-width
  // comma and semicolon.
  EXPECT_EQ(set.statusStarting.back(), u'\u2026');
  EXPECT_NE(set.disconnectFailed.find(u'\uff0c'), std::u16string::npos);
  EXPECT_NE(set.closeHintBody.find(u'\uff1b'), std::u16string::npos);
  // Keys() has to keep the order of At(): index 12 is the failure text in both.
  EXPECT_EQ(TrayLabelSet::Keys()[12], "disconnectFailed");
}

TEST_F(TrayLabels, SerializedSetParsesBackWithoutSeparators) {
  TrayLabelSet set = TrayLabelSet::BuiltIn();
  // A \x escape takes in all hex digits that follow, so the letter after 1f must not be one; here
  // n ends it.
  set.connect = u"Con\x1fnect";
  set.quit = u"\x1f\x1f";
  const std::u16string text = TrayLabelSet::Serialize(set);
  // The header is 20 units long and the first separator makes 21.
  EXPECT_EQ(text.substr(0, 21), u"vantor-tray-labels/1\x1f");
  TrayLabelSet parsed;
  ASSERT_TRUE(TrayLabelSet::Parse(text, &parsed));
  // Serialize strips separators found inside a text, as one left in would split the field and
  // break the count of fifteen.
  TrayLabelSet expected = set;
  expected.connect = u"Connect";
  expected.quit = u"";
  EXPECT_EQ(parsed, expected);
}

TEST_F(TrayLabels, MalformedStoredFormsAreRefusedAndLeaveTheOutputAlone) {
  const std::u16string valid = fieldsOf(15);
  // valid.substr(20) starts at the first separator, so those two cases have fifteen good fields
  // and fail on the header alone.
  const std::u16string cases[] = {
      u"",
      std::u16string(TrayLabelSet::kHeader),
      fieldsOf(14),
      fieldsOf(16),
      u"vantor-tray-labels/1x" + valid.substr(20),
      u"Vantor-Tray-Labels/1" + valid.substr(20),
      u"vantor-tray-labels/" ,
  };
  for (const auto& text : cases) {
    TrayLabelSet out = TrayLabelSet::BuiltIn();
    EXPECT_FALSE(TrayLabelSet::Parse(text, &out)) << std::string(text.begin(), text.end());
    // The output starts as a full set, so a parser that filled it before finding the fault would
    // show up here.
    EXPECT_EQ(out, TrayLabelSet::BuiltIn());
  }
  EXPECT_FALSE(TrayLabelSet::Parse(valid, nullptr));
  TrayLabelSet out;
  EXPECT_TRUE(TrayLabelSet::Parse(valid, &out));
  EXPECT_EQ(out.closeHintBody, u"To");
}

TEST_F(TrayLabels, EmptyLastFieldIsValidAndMakeCurrentKeepsTheCurrentText) {
  // Fifteen fields, with only the first and sixth filled in.
  const std::u16string text = stored({u"Connect", u"", u"", u"", u"", u"Quit", u"", u"", u"", u"", u"", u"", u"", u"", u""});
  TrayLabelSet parsed = TrayLabelSet::BuiltIn();
  ASSERT_TRUE(TrayLabelSet::Parse(text, &parsed));
  EXPECT_EQ(parsed.closeHintBody, u"");
  // Parse keeps empty fields empty; it is MakeCurrent that skips them and leaves the text in use,
  // which SetUp made the built-in one.
  TrayLabelSet::MakeCurrent(parsed);
  const TrayLabelSet current = TrayLabelSet::Current();
  EXPECT_EQ(current.connect, u"Connect");
  EXPECT_EQ(current.quit, u"Quit");
  EXPECT_EQ(current.closeHintBody, TrayLabelSet::BuiltIn().closeHintBody);
  EXPECT_EQ(current.open, TrayLabelSet::BuiltIn().open);
}

struct ShellLogCapture {
  // sink has to stay declared before previous: members are initialized in that order, and
  // SetLogSink needs the new sink to exist. The old sink it returns goes back in the destructor.
  ShellLogCapture() : sink(std::make_shared<vantor::os::RecordingLogSink>()), previous(vantor::host::SetLogSink(sink)) {}
  ~ShellLogCapture() { vantor::host::SetLogSink(previous); }
  std::shared_ptr<vantor::os::RecordingLogSink> sink;
  std::shared_ptr<vantor::os::LogSink> previous;
};

TEST_F(TrayLabels, StoreRoundTripsTheCurrentSetThroughTheRegistry) {
  auto registry = std::make_shared<FakeRegistry>();
  TrayLabelSet english = TrayLabelSet::BuiltIn();
  english.connect = u"Connect";
  english.tooltip = u"Vantor";
  TrayLabelStore(registry).Save(TrayLabelSet::Serialize(english));
  RegValue value;
  ASSERT_EQ(registry->QueryValue(RegRoot::CurrentUser, kKey, u"TrayLabels", &value), 0u);
  EXPECT_EQ(value.type, vantor::os::kRegSz);
  // Two bytes for each UTF-16 unit, plus the terminating null.
  EXPECT_EQ(value.bytes.size(), (TrayLabelSet::Serialize(english).size() + 1) * 2);

  // Installed after Save, so only lines written by Load are counted.
  ShellLogCapture log;
  TrayLabelStore(registry).Load();
  EXPECT_EQ(TrayLabelSet::Current(), english);
  EXPECT_TRUE(log.sink->lines().empty());
}

TEST_F(TrayLabels, StoreIgnoresForeignValuesAndLogsAMalformedOneOnce) {
  struct Case {
    RegValue value;
    bool logged;
  };
  std::u16string huge(35000, u'x');
  // A value of another type or an oversized one is passed over in silence; only a plain string of
  // acceptable size that fails to parse is logged, and once. In each case the built-in set stays
  // current.
  const Case cases[] = {
      {RegValue::Dword(1), false},
      {RegValue::String(TrayLabelSet::Serialize(TrayLabelSet::BuiltIn()), vantor::os::kRegExpandSz), false},
      {RegValue::String(huge), false},
      {RegValue::String(u"vantor-tray-labels/1\x1fonly"), true},
      {RegValue::String(u"Vantor-Tray-Labels/1" + fieldsOf(15).substr(20)), true},
  };
  for (const Case& c : cases) {
    auto registry = std::make_shared<FakeRegistry>();
    registry->OpenKey(RegRoot::CurrentUser, kKey, vantor::os::RegAccess::Set, true);
    registry->SetValue(RegRoot::CurrentUser, kKey, u"TrayLabels", c.value);
    ShellLogCapture log;
    TrayLabelStore(registry).Load();
    EXPECT_EQ(TrayLabelSet::Current(), TrayLabelSet::BuiltIn());
    const auto lines = log.sink->lines();
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], "[vantor] 托盘文字存档认不出,用内置简体\n");
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
  // Confirms that the huge case really is over 64 KiB: 35000 units and a null take 70002 bytes.
  EXPECT_GT(RegValue::String(huge).bytes.size(), 65536u);
}

TEST(RunnerSettingsTest, ValuesReadWithTheirDefaults) {
  struct Case {
    std::optional<RegValue> value;
    bool keepRunning;
    bool hintShown;
  };
  // Without a value, KeepRunningOnClose is true and CloseHintShown false. A DWORD counts as true
  // unless it is 0, so 7 does too. A string falls back to the default whatever it says: "0"
  // doesn't turn the first off, and "1" doesn't turn the second on.
  const Case cases[] = {
      {std::nullopt, true, false},
      {RegValue::Dword(0), false, false},
      {RegValue::Dword(1), true, true},
      {RegValue::Dword(7), true, true},
      {RegValue::String(u"1"), true, false},
      {RegValue::String(u"0"), true, false},
  };
  for (const Case& c : cases) {
    auto registry = std::make_shared<FakeRegistry>();
    registry->OpenKey(RegRoot::CurrentUser, kKey, vantor::os::RegAccess::Set, true);
    // Both settings get the same value, so one table row checks their opposite defaults.
    if (c.value) {
      registry->SetValue(RegRoot::CurrentUser, kKey, u"KeepRunningOnClose", *c.value);
      registry->SetValue(RegRoot::CurrentUser, kKey, u"CloseHintShown", *c.value);
    }
    RunnerSettings settings(registry);
    EXPECT_EQ(settings.KeepRunningOnClose(), c.keepRunning);
    EXPECT_EQ(settings.CloseHintShown(), c.hintShown);
  }
}

TEST(RunnerSettingsTest, WritesCreateTheKeyAndFailuresAreSilent) {
  auto registry = std::make_shared<FakeRegistry>();
  // No key is opened beforehand, so the first write has to create it.
  RunnerSettings settings(registry);
  settings.SetKeepRunningOnClose(false);
  settings.MarkCloseHintShown();
  EXPECT_FALSE(settings.KeepRunningOnClose());
  EXPECT_TRUE(settings.CloseHintShown());
  RegValue value;
  ASSERT_EQ(registry->QueryValue(RegRoot::CurrentUser, kKey, u"KeepRunningOnClose", &value), 0u);
  EXPECT_EQ(value, RegValue::Dword(0));
  settings.SetKeepRunningOnClose(true);
  EXPECT_TRUE(settings.KeepRunningOnClose());

  registry->plan().failAlways("set", 5);
  // With writes failing the setter returns as usual, and the true stored before is what is read
  // back.
  settings.SetKeepRunningOnClose(false);
  EXPECT_TRUE(settings.KeepRunningOnClose());
}

}  // namespace
