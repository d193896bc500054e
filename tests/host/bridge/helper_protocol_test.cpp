/*
 * Pins down what the app sends to the helper and how it reads what comes back. Request encoding is
 * checked for its exact bytes, its size limits and the status and text of each refusal, with small
 * builders making requests that are valid except for the part under test. Further tests cover the
 * brand rules behind the pipe and service names, the table from helper error codes to user
 * messages, UTF-8 validation and short decimal parsing. Many outputs are filled with a marker
 * beforehand, so a test can tell a cleared or untouched value from one that was never looked at.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/utf8.h"
#include "host/bridge/helper_protocol.h"

using vantor::helper::EncodeRequest;
using vantor::helper::EncodeStatus;
using vantor::helper::EncodeStatusText;
using vantor::helper::Request;

namespace {

// Protocol 2 is the version the encoder accepts, so a case passes another number just to provoke
// that refusal.
Request req(std::string verb, std::string config = {}, std::string arg = {}, int proto = 2) {
  return Request{std::move(verb), std::move(config), std::move(arg), proto};
}

// error starts as "stale" so that the empty check proves a successful encode clears it when a line
// is also requested.
std::string encoded(const Request& r) {
  std::string line;
  std::string error = "stale";
  EXPECT_EQ(EncodeRequest(r, &line, &error), EncodeStatus::Ok) << error;
  EXPECT_EQ(error, "");
  return line;
}

struct EncodeCase {
  Request request;
  int status;
  const char* text;
};

TEST(EncodeRequest, EveryStatusWithItsText) {
  // Each refused row breaks the rule its status names. Several sit just past a limit: 33 bytes of
  // verb, 4097 of argument, and 3145729 of config, which is 3 * 1048576 + 1. The mode "GLOBAL "
  // fails because of its trailing space, not its capitals.
  const std::vector<EncodeCase> cases = {
      {req("version"), 0, ""},
      {req(""), 1, "没填指令名"},
      {req(std::string(33, 'v')), 2, "指令名太长"},
      {req("Version"), 3, "不是小助手认识的指令"},
      {req("version", {}, {}, 1), 4, "协议版本号填错了"},
      {req("start", " \t\r\n "), 5, "start 必须带配置"},
      {req("start", std::string(3145729, 'c')), 6, "配置太大(上限 3 MiB)"},
      {req("start", "{\"a\":\"\xC3\x28\"}"), 7, "配置不是合法的 UTF-8"},
      {req("stop", "{}"), 8, "这条指令不该带配置"},
      {req("switchNode"), 9, "这条指令必须带参数"},
      {req("switchNode", {}, std::string(4097, 'n')), 10, "参数太长(上限 4096 字节)"},
      {req("switchNode", {}, "\xED\xA0\x80"), 11, "参数不是合法的 UTF-8"},
      {req("switchNode", {}, "a\tb"), 12, "参数里有控制字符"},
      {req("status", {}, "x"), 13, "这条指令不该带参数"},
      {req("setMode", {}, "GLOBAL "), 14, "模式只能是 rule / global / direct"},
      // Every config byte 0x01 grows to six, so the line passes 4 MiB.
      {req("start", std::string(3145728, '\x01')), 15, "整条报文超过 4 MiB"},
  };
  for (const EncodeCase& c : cases) {
    // The old content matters for status 15: the line must come back empty, so a caller cannot
    // send a leftover or half-built message.
    std::string line = "old";
    std::string error;
    const EncodeStatus status = EncodeRequest(c.request, &line, &error);
    EXPECT_EQ(static_cast<int>(status), c.status) << c.request.verb;
    EXPECT_EQ(EncodeStatusText(status), c.text);
    if (c.status != 0) {
      EXPECT_EQ(error, c.text) << c.status;
    }
    if (c.status == 15) {
      EXPECT_TRUE(line.empty());
    }
  }
}

TEST(EncodeRequest, VersionLineIsExact) {
  EXPECT_EQ(encoded(req("version")), "{\"cmd\":\"version\",\"proto\":2}\n");
}

TEST(EncodeRequest, MembersInFixedOrderWithoutBlanks) {
  EXPECT_EQ(encoded(req("start", "{\"a\": 1}")), "{\"cmd\":\"start\",\"config\":\"{\\\"a\\\": 1}\",\"proto\":2}\n");
  EXPECT_EQ(encoded(req("switchNode", {}, "香港 01")), "{\"cmd\":\"switchNode\",\"arg\":\"香港 01\",\"proto\":2}\n");
}

TEST(EncodeRequest, ConfigEscapes) {
  const std::string line = encoded(req("start", "q\"b\\c\x01/\x7F\b\t\n\f\r"));
  EXPECT_EQ(line, "{\"cmd\":\"start\",\"config\":\"q\\\"b\\\\c\\u0001/\x7F\\b\\t\\n\\f\\r\",\"proto\":2}\n");
}

TEST(EncodeRequest, SizeLimitsAreInclusive) {
  // Both outputs may be null, which turns the call into a pure check.
  EXPECT_EQ(EncodeRequest(req("start", std::string(3145728, 'c')), nullptr, nullptr), EncodeStatus::Ok);
  std::string line;
  EXPECT_EQ(EncodeRequest(req("start", std::string(3145728, 'c')), &line, nullptr), EncodeStatus::Ok);
  // The 38 extra bytes are the frame: 25 up to the opening quote of the config value, 1 for its
  // closing quote, 10 for the proto member, then the brace and the line feed. A plain 'c' needs no
  // escape, so the config adds exactly its own length.
  EXPECT_EQ(line.size(), 3145728u + 38u);
  EXPECT_EQ(EncodeRequest(req("switchNode", {}, std::string(4096, 'n')), nullptr, nullptr), EncodeStatus::Ok);
}

TEST(EncodeRequest, ModeIsCheckedCaseBlindButSentAsGiven) {
  EXPECT_EQ(encoded(req("setMode", {}, "Global")), "{\"cmd\":\"setMode\",\"arg\":\"Global\",\"proto\":2}\n");
  EXPECT_EQ(EncodeRequest(req("setMode", {}, "DIRECT"), nullptr, nullptr), EncodeStatus::Ok);
  EXPECT_EQ(EncodeRequest(req("setMode", {}, "tun"), nullptr, nullptr), EncodeStatus::BadMode);
  // The control character check comes before the mode check, so this reports ArgHasControl and not
  // BadMode. 0x7F is refused in an argument although a config may carry it.
  EXPECT_EQ(EncodeRequest(req("setMode", {}, "rule\x7F"), nullptr, nullptr), EncodeStatus::ArgHasControl);
}

TEST(EncodeRequest, ErrorOutputOnlyTouchedAsStated) {
  std::string error = "kept";
  EXPECT_EQ(EncodeRequest(req("version"), nullptr, &error), EncodeStatus::Ok);
  EXPECT_EQ(error, "kept");  // no line written, error left alone
  std::string line;
  EXPECT_EQ(EncodeRequest(req("version"), &line, &error), EncodeStatus::Ok);
  EXPECT_EQ(error, "");
}

TEST(Brand, TrimsAndRefusesAsWindowsWould) {
  struct Case {
    const char* brand;
    bool ok;
    const char* cleanOrError;
  };
  // Blanks around the name are trimmed before the other rules, so two spaces count as empty.
  // Reserved names are compared without regard to case and up to the first dot, which catches
  // "con.app"; "com0" and "COM10" pass because the reserved numbers run from 1 to 9. ".." also
  // begins with a dot but must report the path traversal text, so that check has to come first.
  const std::vector<Case> cases = {
      {" Vantor ", true, "Vantor"},
      {"com0", true, "com0"},
      {"COM10", true, "COM10"},
      {"a..b", true, "a..b"},
      {"My_Brand-2", true, "My_Brand-2"},
      {"con.app", false, "品牌标识撞上了 Windows 的保留设备名(CON/PRN/AUX/NUL/COM1-9/LPT1-9)"},
      {"Lpt9", false, "品牌标识撞上了 Windows 的保留设备名(CON/PRN/AUX/NUL/COM1-9/LPT1-9)"},
      {"nul", false, "品牌标识撞上了 Windows 的保留设备名(CON/PRN/AUX/NUL/COM1-9/LPT1-9)"},
      {".x", false, "品牌标识不许以点开头或结尾(Windows 会悄悄吃掉结尾的点)"},
      {"x.", false, "品牌标识不许以点开头或结尾(Windows 会悄悄吃掉结尾的点)"},
      {"..", false, "品牌标识是路径穿越的形状"},
      {"  ", false, "品牌标识是空的(必须由调用方给出,不许在这里写死默认品牌)"},
      {"a/b", false, "品牌标识里有不允许的字符(只许 ASCII 字母、数字、'-'、'_'、'.')"},
      {"品牌", false, "品牌标识里有不允许的字符(只许 ASCII 字母、数字、'-'、'_'、'.')"},
  };
  for (const Case& c : cases) {
    std::string clean = "untouched";
    std::string error;
    EXPECT_EQ(vantor::helper::ValidateBrand(c.brand, &clean, &error), c.ok) << c.brand;
    if (c.ok) {
      EXPECT_EQ(clean, c.cleanOrError);
    } else {
      EXPECT_EQ(error, c.cleanOrError) << c.brand;
      // A refusal must leave the output alone, so a caller never picks up a half-checked name.
      EXPECT_EQ(clean, "untouched");
    }
  }
  std::string error;
  EXPECT_FALSE(vantor::helper::ValidateBrand(std::string(65, 'a'), nullptr, &error));
  EXPECT_EQ(error, "品牌标识太长(上限 64 字节)");
  EXPECT_TRUE(vantor::helper::ValidateBrand(std::string(64, 'a'), nullptr, nullptr));
}

TEST(Brand, PipeAndServiceNames) {
  std::string pipe;
  std::u16string widePipe;
  std::string service;
  std::u16string wideService;
  // The output pointer's type selects the narrow or the UTF-16 overload, and both must spell the
  // same name. The blanks here show that the brand is trimmed before it goes into the name.
  ASSERT_TRUE(vantor::helper::PipeNameForBrand(" Vantor ", &pipe, nullptr));
  ASSERT_TRUE(vantor::helper::PipeNameForBrand("Vantor", &widePipe, nullptr));
  ASSERT_TRUE(vantor::helper::ServiceNameForBrand("Vantor", &service, nullptr));
  ASSERT_TRUE(vantor::helper::ServiceNameForBrand("Vantor", &wideService, nullptr));
  EXPECT_EQ(pipe, "\\\\.\\pipe\\Vantor-helper");
  EXPECT_EQ(widePipe, u"\\\\.\\pipe\\Vantor-helper");
  EXPECT_EQ(service, "VantorHelper");
  EXPECT_EQ(wideService, u"VantorHelper");

  std::string error;
  EXPECT_FALSE(vantor::helper::PipeNameForBrand("aux", &pipe, &error));
  // The refused brand leaves the earlier result in place, so callers must look at the return value
  // and not at the string.
  EXPECT_EQ(pipe, "\\\\.\\pipe\\Vantor-helper");
  EXPECT_EQ(error, "品牌标识撞上了 Windows 的保留设备名(CON/PRN/AUX/NUL/COM1-9/LPT1-9)");
}

TEST(HelperErrorTable, FlagsAndMessages) {
  using vantor::helper::HelperErrorTable;
  struct Row {
    const char* code;
    bool retryLater, quiet, useHelperText, versionMismatch, appFault;
    const char* message;
  };
  const char* appBug = "App 发出的指令不合规(这是 App 自己的 bug),已记进日志";
  // code, retry later, quiet, use helper text, version mismatch, app fault, message
  const Row rows[] = {
      {"bad_request", false, false, false, false, true, appBug},
      {"too_large", false, false, false, false, true, appBug},
      {"unknown_cmd", false, false, false, true, false, "小助手不认识这条指令,多半版本不匹配,正在检查升级"},
      {"proto_mismatch", false, false, false, true, false, "小助手与 App 的版本对不上,正在检查该升级哪一边"},
      {"busy", true, false, false, false, false, "小助手正在忙(上一件动网络的事还在收尾),请稍后再试"},
      {"shutting_down", true, false, false, false, false, "小助手正在退出,请稍后再试"},
      {"canceled", false, true, false, false, false, ""},
      {"not_running", false, true, false, false, false, ""},
      {"unauthorized", false, false, false, false, false, "请用当前登录这台电脑的这个 Windows 用户来运行本程序"},
      {"foreign_owner", false, false, false, false, false, "隧道正被这台电脑上的另一个登录用户使用"},
      {"core_refused", false, false, true, false, false, ""},
      {"internal", false, false, true, false, false, "小助手内部出错了,请把日志回传给我们"},
      {"core_killed", true, false, false, false, false, "连接服务的内核被其他程序结束了,请重新连接"},
      {"tun_create_stuck", true, false, false, false, false,
       "建虚拟网卡卡住了,可能有其他软件正在安装虚拟网卡驱动,请稍后再试"},
      {"core_crashed", false, false, false, false, false,
       "连接服务的内核意外退出了,请重新连接;一直这样请把日志回传给我们"},
      {"tun_address_conflict", false, false, false, false, false,
       "虚拟网卡要用的网段都被这台电脑上的其他网卡占了,请先断开别的 VPN 或虚拟网卡软件"},
      // Codes match exactly; anything unknown shows the helper's own text.
      {"Busy", false, false, true, false, false, ""},
      {"", false, false, true, false, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    const auto info = HelperErrorTable(row.code);
    EXPECT_EQ(info.retryLater, row.retryLater);
    EXPECT_EQ(info.quiet, row.quiet);
    EXPECT_EQ(info.useHelperText, row.useHelperText);
    EXPECT_EQ(info.versionMismatch, row.versionMismatch);
    EXPECT_EQ(info.appFault, row.appFault);
    EXPECT_EQ(info.message, row.message);
  }
}

TEST(Utf8Check, RefusesMalformedForms) {
  using vantor::isValidUtf8;
  EXPECT_TRUE(isValidUtf8(""));
  EXPECT_TRUE(isValidUtf8("ascii \x7F"));
  // Covers valid sequences of two, three and four bytes, ending with U+10FFFF, the highest code
  // point.
  EXPECT_TRUE(isValidUtf8("\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"));
  EXPECT_FALSE(isValidUtf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(isValidUtf8("\xE0\x80\xAF"));      // overlong
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(isValidUtf8("\xE4\xB8"));          // cut short
  EXPECT_FALSE(isValidUtf8("\x80"));              // stray continuation
  // A five-byte form, which UTF-8 does not allow.
  EXPECT_FALSE(isValidUtf8("\xF8\x88\x80\x80\x80"));
  // Past the eight-byte ASCII stride.
  EXPECT_TRUE(isValidUtf8("abcdefgh\xC3\xA9ijklmnop"));
  // Sixteen ASCII bytes fill two whole strides, so the lone lead byte is met in what remains,
  // where its missing continuation must still be noticed.
  EXPECT_FALSE(isValidUtf8("abcdefghijklmnop\xC3"));
}

TEST(ParseShortDecimal, OneToNineDigitsOnly) {
  std::int32_t v = -1;
  // Leading zeros are accepted and read as decimal, not octal.
  EXPECT_TRUE(vantor::helper::ParseShortDecimal("007", &v));
  EXPECT_EQ(v, 7);
  // Nine digits is the longest input allowed, and 999999999 still fits in 32 bits, so overflow
  // cannot occur.
  EXPECT_TRUE(vantor::helper::ParseShortDecimal("999999999", &v));
  EXPECT_EQ(v, 999999999);
  for (const char* bad : {"", "1234567890", "5.1", "+5", " 5", "-1"}) {
    // Reset for each input, so the check below shows that a failed parse writes nothing.
    v = -1;
    EXPECT_FALSE(vantor::helper::ParseShortDecimal(bad, &v)) << bad;
    EXPECT_EQ(v, -1);
  }
}

}  // namespace
