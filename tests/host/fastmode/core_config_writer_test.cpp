/*
 * Pins down how the core's configuration text is rewritten: what is refused, with which status and
 * byte offset, and the exact text that comes out otherwise. Rewrite drops certain top-level keys,
 * copies the other members as they were spelled and appends its own loopback listen member at the
 * end. Two tables cover refused and accepted input, and a further test covers surrogate escapes in
 * keys. A seeded random run then checks that arbitrary text gives either that ending or an offset
 * within the text.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/fastmode/core_config_writer.h"

using vantor::fastmode::ConfigRewrite;
using vantor::fastmode::ConfigStatus;
using vantor::fastmode::ConfigStatusName;
using vantor::fastmode::CoreConfigWriter;

namespace {

// Gives balanced arrays, so 2 makes [[]]. Only the depth can then be the reason for a refusal.
std::string nestedConfigArrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

struct RefusedCase {
  std::string name;
  std::string text;
  std::int64_t port;
  ConfigStatus status;
  // Byte position where reading stopped, or -1 when the port was refused before the text was
  // looked at.
  std::int64_t offset;
};

TEST(CoreConfigWriter, RefusesBadConfigurationsWithCodeAndOffset) {
  // A duplicate is reported just past the closing quote of the second key: in {"a":1,"a":2} that
  // key fills bytes 7 to 9, hence 10. Text that ends too soon reports its own length. In the
  // 65-level case the prefix {"a": takes bytes 0 to 4, so the 65th bracket, the first one too
  // deep, sits at 69.
  const std::vector<RefusedCase> cases = {
      {"blank", "  ", 36500, ConfigStatus::Empty, 2},
      {"empty", "", 36500, ConfigStatus::Empty, 0},
      {"array", "[1]", 36500, ConfigStatus::NotObject, 0},
      {"port zero", "{}", 0, ConfigStatus::BadPort, -1},
      {"port zero, bad text", "[[[", 0, ConfigStatus::BadPort, -1},
      {"port too big", "{}", 65536, ConfigStatus::BadPort, -1},
      {"two a", R"({"a":1,"a":2})", 36500, ConfigStatus::DupKey, 10},
      {"two tun", R"({"tun":{},"tun":{}})", 36500, ConfigStatus::DupKey, 15},
      {"escaped duplicate", R"({"a":1,"\u0061":2})", 36500, ConfigStatus::DupKey, 15},
      {"comma before brace", R"({"a":1,})", 36500, ConfigStatus::BadJson, 7},
      {"text after brace", R"({"a":1} x)", 36500, ConfigStatus::BadJson, 8},
      {"unterminated", R"({"a":1)", 36500, ConfigStatus::BadJson, 6},
      {"missing colon", R"({"a" 1})", 36500, ConfigStatus::BadJson, 5},
      {"bad escape", R"({"a\q":1})", 36500, ConfigStatus::BadJson, 5},
      {"short unicode escape", R"({"\u00":1})", 36500, ConfigStatus::BadJson, 4},
      {"control byte in string", "{\"a\x01\":1}", 36500, ConfigStatus::BadJson, 3},
      {"lone minus", R"({"a":-})", 36500, ConfigStatus::BadJson, 6},
      {"1.", R"({"a":1.})", 36500, ConfigStatus::BadJson, 7},
      {"1e", R"({"a":1e})", 36500, ConfigStatus::BadJson, 7},
      {"leading plus", R"({"a":+1})", 36500, ConfigStatus::BadJson, 5},
      {"truncated literal", R"({"a":tru})", 36500, ConfigStatus::BadJson, 5},
      {"65 levels", "{\"a\":" + nestedConfigArrays(65) + "}", 36500, ConfigStatus::TooDeep, 69},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ConfigRewrite r = CoreConfigWriter::Rewrite(c.text, c.port);
    EXPECT_FALSE(r.ok);
    // Comparing names instead of enum values makes a mismatch print as readable text.
    EXPECT_EQ(ConfigStatusName(r.status), ConfigStatusName(c.status));
    EXPECT_EQ(r.errorOffset, c.offset);
    // A refusal must not hand back partly rewritten text that a caller could write to disk.
    EXPECT_TRUE(r.text.empty());
  }
}

struct KeptCase {
  std::string name;
  std::string text;
  std::int64_t port;
  std::string expected;
};

TEST(CoreConfigWriter, RewritesToKeptMembersAndLoopbackListen) {
  const std::vector<KeptCase> cases = {
      {"empty object", "{}", 36500, R"({"listen":"127.0.0.1:36500"})"},
      {"blanks everywhere", " { \"a\" : [1, 2] , \"listen\" : \"0.0.0.0:7890\" , \"tun\" : { \"x\" : 1 } } ", 36501,
       R"({"a":[1, 2],"listen":"127.0.0.1:36501"})"},
      {"every dropped key",
       R"({"tun":1,"listen":1,"bind_address":1,"allow_lan":true,"authentication":[],"inbounds":[],)"
       R"("external_controller_tls":1,"external_controller_unix":1,"keep":null})",
       1, R"({"keep":null,"listen":"127.0.0.1:1"})"},
      {"escaped tun is still tun", R"({"\u0074un":{"enable":true},"b":2})", 36500,
       R"({"b":2,"listen":"127.0.0.1:36500"})"},
      {"escaped allow_lan", R"({"\u0061llow_lan":true})", 36500, R"({"listen":"127.0.0.1:36500"})"},
      {"escaped listen", R"({"\u006cisten":"0.0.0.0:1"})", 36500, R"({"listen":"127.0.0.1:36500"})"},
      {"upper-case hex escape", R"({"\u0054UN":1})", 36500, R"({"\u0054UN":1,"listen":"127.0.0.1:36500"})"},
      {"different escapes differ", R"({"\u0061":1,"\u0062":2})", 36500,
       R"({"\u0061":1,"\u0062":2,"listen":"127.0.0.1:36500"})"},
      {"duplicates inside a nested object", R"({"o":{"k":1,"k":2}})", 36500,
       R"({"o":{"k":1,"k":2},"listen":"127.0.0.1:36500"})"},
      {"dropped keys below the top stay", R"({"dns":{"tun":1}})", 36500,
       R"({"dns":{"tun":1},"listen":"127.0.0.1:36500"})"},
      {"case matters", R"({"TUN":1})", 36500, R"({"TUN":1,"listen":"127.0.0.1:36500"})"},
      {"64 levels", "{\"a\":" + nestedConfigArrays(64) + "}", 65535,
       "{\"a\":" + nestedConfigArrays(64) + ",\"listen\":\"127.0.0.1:65535\"}"},
      {"numbers and literals", R"({"n":[-0.5e+3,0,12,true,false,null,"\"\\\/\b\f\n\r\t"]})", 36500,
       R"({"n":[-0.5e+3,0,12,true,false,null,"\"\\\/\b\f\n\r\t"],"listen":"127.0.0.1:36500"})"},
      {"utf-8 passes unchecked", "{\"名\":\"值\"}", 36500, "{\"名\":\"值\",\"listen\":\"127.0.0.1:36500\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ConfigRewrite r = CoreConfigWriter::Rewrite(c.text, c.port);
    // The status and offset are printed on failure, since the comparison of texts alone would not
    // say where reading stopped.
    EXPECT_TRUE(r.ok) << ConfigStatusName(r.status) << " at " << r.errorOffset;
    EXPECT_EQ(r.status, ConfigStatus::Ok);
    EXPECT_EQ(r.text, c.expected);
    EXPECT_EQ(r.errorOffset, -1);
  }
}

TEST(CoreConfigWriter, SurrogateEscapesDecodeAsAReaderWould) {
  // A pair is one character; the same character written plainly is a duplicate.
  EXPECT_EQ(CoreConfigWriter::Rewrite("{\"\\ud83d\\ude00\":1,\"\xF0\x9F\x98\x80\":2}", 36500).status,
            ConfigStatus::DupKey);
  // Lone surrogates both read as U+FFFD.
  EXPECT_EQ(CoreConfigWriter::Rewrite(R"({"\ud800":1,"\udc00":2})", 36500).status, ConfigStatus::DupKey);
  // A lone surrogate and a literally written U+FFFD decode to the same key, so they collide too.
  EXPECT_EQ(CoreConfigWriter::Rewrite("{\"\\ud800\":1,\"\xEF\xBF\xBD\":2}", 36500).status, ConfigStatus::DupKey);
  // The lone surrogate must not swallow the character after it: the keys stay distinct through x
  // and y.
  EXPECT_TRUE(CoreConfigWriter::Rewrite(R"({"\ud800x":1,"\ud800y":2})", 36500).ok);
}

TEST(CoreConfigWriter, AnyTextGetsAStatusAndAnOffsetInsideIt) {
  const std::string seed =
      R"({"log":{"level":"info"},"outbounds":[{"type":"socks","server":"1.2.3.4","server_port":1080,)"
      R"("tag":"\u8282\u70b9","x":[1.5e-3,true,null,{"k":"v\n"}]}],"tun":{"stack":"gvisor"}})";
  // The fixed seed gives the same 4000 texts on each run, so a failure can be reproduced.
  std::mt19937 rng(29);
  const std::string alphabet = "{}[]\",:\\u0123456789eE+-.tfnrl \t\n\xE5\x90\x8D";
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    // Even rounds cut the valid seed at a random length, and every fourth round also overwrites
    // one byte, which reaches states deep in the parser. Odd rounds string together up to 47 bytes
    // from the alphabet.
    if (i % 2 == 0) {
      // The +1 lets the cut fall at the very end, so the whole seed can occur as well.
      text = seed.substr(0, rng() % (seed.size() + 1));
      // The check for empty text also avoids a remainder by zero when the position is picked.
      if (!text.empty() && i % 4 == 0) text[rng() % text.size()] = alphabet[rng() % alphabet.size()];
    } else {
      const std::size_t n = rng() % 48;
      for (std::size_t k = 0; k < n; ++k) text += alphabet[rng() % alphabet.size()];
    }
    const ConfigRewrite r = CoreConfigWriter::Rewrite(text, 36500);
    if (r.ok) {
      const std::string end = R"("listen":"127.0.0.1:36500"})";
      EXPECT_TRUE(r.text.ends_with(end)) << text;
    } else {
      EXPECT_GE(r.errorOffset, 0) << text;
      // An offset equal to the size is valid: it means the text ended too early.
      EXPECT_LE(r.errorOffset, static_cast<std::int64_t>(text.size())) << text;
    }
  }
  EXPECT_TRUE(CoreConfigWriter::Rewrite(seed, 36500).ok);
  EXPECT_EQ(CoreConfigWriter::Rewrite(std::string(100000, '['), 36500).status, ConfigStatus::NotObject);
  // The depth limit has to stop this after a few dozen brackets, however long the run is. The bare
  // run in the line above is refused at its first byte instead, as it is no object.
  EXPECT_EQ(CoreConfigWriter::Rewrite("{\"a\":" + std::string(100000, '['), 36500).status, ConfigStatus::TooDeep);
}

}  // namespace
