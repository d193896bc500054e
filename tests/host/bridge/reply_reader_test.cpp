/*
 * Tests the decoder that turns one JSON reply line into a record plus a numeric status, where 0 is
 * success and 1 to 7 name the reason for refusal. Small helpers decode a line and hand back either
 * the status or the record, and the tests go from single shapes to ranges, nesting, escapes,
 * length and random input. Two promises run through them: a failed decode leaves the caller's
 * record alone, and a successful one starts from a fresh record instead of merging.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "host/bridge/reply_reader.h"

using vantor::helper::DecodeResponse;
using vantor::helper::DecodeStatus;
using vantor::helper::DecodeStatusText;
using vantor::helper::HelperReply;

namespace {

int decodeCode(const std::string& line, HelperReply* out = nullptr) {
  HelperReply scratch;
  // Passing no error text also shows that a caller may leave it out.
  return static_cast<int>(DecodeResponse(line, out ? out : &scratch, nullptr));
}

HelperReply decoded(const std::string& line) {
  HelperReply r;
  // The old text must be gone after a successful decode, so a caller can reuse one error string.
  std::string error = "stale";
  EXPECT_EQ(DecodeResponse(line, &r, &error), DecodeStatus::Ok) << line << " " << error;
  EXPECT_EQ(error, "");
  return r;
}

std::string nestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(DecodeResponse, ShapesGiveTheirStatus) {
  struct Case {
    std::string line;
    int status;
  };
  // Status 5 means a value of the wrong kind and 3 broken syntax, but the border is particular: a
  // cut "tru" gives 5 even under an unknown key, while "nul" and "nope" give 3. Whole numbers
  // written as 2.0 or 2e1 are refused for proto as well.
  const std::vector<Case> cases = {
      {"", 1},
      {"   ", 1},
      {"\t\r\n\v\f", 1},
      {"[]", 4},
      {"\"ok\"", 4},
      {"{}", 0},
      {" { \r\n } ", 0},
      {"{} x", 7},
      {"{}{}", 7},
      {"{\"ok\":1}", 5},
      {"{\"ok\":null}", 0},
      {"{\"ok\":nul}", 3},
      {"{\"ok\":tru}", 5},
      {"{\"ok\":\"true\"}", 5},
      {"{\"proto\":2.0}", 5},
      {"{\"proto\":2e1}", 5},
      {"{\"proto\":\"2\"}", 5},
      {"{\"proto\":}", 5},
      {"{\"status\":5}", 5},
      {"{\"status\":\"a\",}", 3},
      {"{\"status\" \"a\"}", 3},
      {"{\"status\":\"a\"", 3},
      {"{\"status\":\"a\nb\"}", 3},
      {"{\"status\":\"\\x\"}", 3},
      {"{\"status\":\"\\u12G4\"}", 3},
      {"{\"status\":\"\\u12\"}", 3},
      {"{status:1}", 3},
      {"{\"other\":tru}", 5},
      {"{\"other\":nope}", 3},
      {"{\"other\":[1,2,]}", 3},
      {"{\"other\":{\"a\" 1}}", 3},
      {"{\"other\":@}", 3},
      {"{\"other\":{\"a\":[true,false,null,-1.5e+3,\"x\",{}]}}", 0},
  };
  for (const Case& c : cases) {
    HelperReply r;
    // A marker that any early write into the caller's record would destroy.
    r.code = "untouched";
    std::string error;
    const DecodeStatus status = DecodeResponse(c.line, &r, &error);
    EXPECT_EQ(static_cast<int>(status), c.status) << c.line;
    EXPECT_EQ(error, c.status == 0 ? "" : std::string(DecodeStatusText(status))) << c.line;
    if (c.status != 0) {
      EXPECT_EQ(r.code, "untouched") << "a failed decode must leave the record alone: " << c.line;
    }
  }
}

TEST(DecodeResponse, EmptyObjectGivesAFreshRecord) {
  HelperReply r;
  r.ok = true;
  r.proto = 9;
  r.data = "old";
  EXPECT_EQ(DecodeResponse("{}", &r, nullptr), DecodeStatus::Ok);
  EXPECT_EQ(r, HelperReply{});
}

TEST(DecodeResponse, ReadsEveryKnownKeyAndSkipsTheRest) {
  // Keys match by exact case. If "Status" were taken for "status", it would win as the later key
  // and leave "ignored" instead of "running".
  const HelperReply r = decoded(
      R"({"ok":true,"extra":{"deep":[1,{"x":null}]},"status":"running","data":"12,34","error":"e","code":"c",)"
      R"("proto":2,"helper":"5","phase":"tun_up","lastExit":"killed","lastExitMsg":"m","foreignTunnels":"f",)"
      R"("Status":"ignored"})");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, "running");
  EXPECT_EQ(r.data, "12,34");
  EXPECT_EQ(r.error, "e");
  EXPECT_EQ(r.code, "c");
  EXPECT_EQ(r.proto, 2);
  EXPECT_EQ(r.helper, "5");
  EXPECT_EQ(r.phase, "tun_up");
  EXPECT_EQ(r.lastExit, "killed");
  EXPECT_EQ(r.lastExitMsg, "m");
  EXPECT_EQ(r.foreignTunnels, "f");
}

TEST(DecodeResponse, NullKeepsFreshAndLaterKeysWin) {
  const HelperReply r = decoded(R"({"ok":null,"status":null,"code":"a","code":"b","proto":null})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, "");
  EXPECT_EQ(r.code, "b");
  EXPECT_EQ(r.proto, 0);
}

TEST(DecodeResponse, ProtoRange) {
  EXPECT_EQ(decoded(R"({"proto":-2})").proto, -2);
  EXPECT_EQ(decoded(R"({"proto":+002})").proto, 2);
  EXPECT_EQ(decoded(R"({"proto":2147483647})").proto, 2147483647);
  EXPECT_EQ(decoded(R"({"proto":-2147483647})").proto, -2147483647);
  // No out-of-range number may pass for a protocol version.
  EXPECT_EQ(decodeCode(R"({"proto":2147483648})"), 5);
  // Cut to 32 bits this number would become 2, since -4294967294 + 4294967296 = 2, and would pass
  // for the current protocol.
  EXPECT_EQ(decodeCode(R"({"proto":-4294967294})"), 5);
  EXPECT_EQ(decodeCode(R"({"proto":99999999999999999999999})"), 5);
}

TEST(DecodeResponse, NestingLimit) {
  // The outer object is not counted against the limit: 32 arrays inside it pass and the 33rd is
  // refused.
  EXPECT_EQ(decodeCode("{\"x\":" + nestedArrays(32) + "}"), 0);
  EXPECT_EQ(decodeCode("{\"x\":" + nestedArrays(33) + "}"), 6);
  // The depth check must stop the descent early. Status 6 and not 3 shows that it gave up before
  // it noticed the missing closing brackets, and the stack stays shallow.
  EXPECT_EQ(decodeCode("{\"x\":" + std::string(100000, '[') + "}"), 6);
}

TEST(DecodeResponse, UnicodeEscapes) {
  // The pair joins into one code point, 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four
  // UTF-8 bytes. A half without its partner becomes U+FFFD, and what follows it is kept.
  EXPECT_EQ(decoded(R"({"data":"\ud83d\ude00"})").data, "\xF0\x9F\x98\x80");
  EXPECT_EQ(decoded(R"({"data":"\uD83D"})").data, "\xEF\xBF\xBD");
  EXPECT_EQ(decoded(R"({"data":"\uD83Dx"})").data, "\xEF\xBF\xBD" "x");
  // The literal is split because A is a hex digit and would otherwise be read as part of the \xBD
  // escape.
  EXPECT_EQ(decoded(R"({"data":"\uD83D\u0041"})").data, "\xEF\xBF\xBD" "A");
  EXPECT_EQ(decoded(R"({"data":"\uDE00"})").data, "\xEF\xBF\xBD");
  EXPECT_EQ(decoded(R"({"data":"\u00e9\u4E2D\/\"\\\b\f\n\r\t"})").data, "\xC3\xA9\xE4\xB8\xAD/\"\\\b\f\n\r\t");
  // Raw bytes pass unchecked.
  EXPECT_EQ(decoded("{\"data\":\"\xFF\xFE\"}").data, "\xFF\xFE");
}

TEST(DecodeResponse, OverlongLineRefusedFirst) {
  // The JSON is valid and 11 bytes over 8388608, so length is the only ground for refusing it.
  std::string line = "{\"data\":\"" + std::string(8388608, 'a') + "\"}";
  EXPECT_EQ(decodeCode(line), 2);
  EXPECT_EQ(DecodeStatusText(2), "小助手的回复超过 8 MiB");
  EXPECT_EQ(DecodeStatusText(8), "未知的解码错误");
}

TEST(DecodeResponse, EveryCutAndRandomLineGetsAStatus) {
  const std::string full =
      R"({"ok":true,"status":"running","extra":[{"a":"\ud83d\ude00"},-1.5,true,null],"proto":2,"helper":"5"})";
  for (std::size_t n = 0; n <= full.size(); ++n) {
    const int code = decodeCode(full.substr(0, n));
    EXPECT_GE(code, 0);
    EXPECT_LE(code, 7);
    if (n < full.size()) {
      // No proper prefix may decode as Ok, or a reply cut off in transit would pass for a whole
      // one.
      EXPECT_NE(code, 0) << n;
    }
  }
  // The standard fixes the output of mt19937 for a given seed, and plain remainders are used
  // instead of library distributions, so a failing line comes back on every run.
  std::mt19937 rng(20261214);
  const std::string alphabet = "{}[]\":,\\/utfnrle0123456789-+.Ee \t\r\nab\x01\xC3\xFF";
  for (int i = 0; i < 5000; ++i) {
    // Every second line starts inside a key, so that random bytes get past the check for an
    // object.
    std::string line = i % 2 ? "{\"" : "";
    const int length = static_cast<int>(rng() % 64);
    for (int k = 0; k < length; ++k) line.push_back(alphabet[rng() % alphabet.size()]);
    const int code = decodeCode(line);
    EXPECT_GE(code, 0);
    EXPECT_LE(code, 7);
  }
}

}  // namespace
