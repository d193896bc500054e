// A second process for the registry tests.
//   registry_peer <root> types          writes one value of each type
//   registry_peer <root> loop <p> <n>   writes values <p>0 .. <p>n-1, each
//                                       several times, into one shared key
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/os/linux/file_registry.h"

using namespace vantor::os;

namespace {

constexpr char16_t kKey[] = u"Software\\VantorPeer";

// Copies each byte into one UTF-16 unit without decoding, so only ASCII text keeps its meaning;
// this limits the prefix given to the loop mode.
std::u16string widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The result becomes the exit status: 1 for a registry call that failed, while 2 stands for
// arguments that don't fit.
int fail(const char* what, std::uint32_t code) {
  std::fprintf(stderr, "registry_peer: %s failed with %u\n", what, code);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  FileRegistry registry(argv[1]);
  const std::string mode = argv[2];
  if (std::uint32_t e = registry.OpenKey(RegRoot::CurrentUser, kKey, RegAccess::Set, true)) return fail("open", e);
  if (mode == "types") {
    RegValue big;
    big.type = kRegDwordBigEndian;
    // Most significant byte first, so the stored number is 0x00000102, or 258.
    big.bytes = {0x00, 0x00, 0x01, 0x02};
    RegValue binary;
    binary.type = kRegBinary;
    binary.bytes = {0x00, 0xFF, 0x10};
    const std::pair<const char16_t*, RegValue> values[] = {
        {u"Dword", RegValue::Dword(0xA1B2C3D4)},
        {u"BigEndian", big},
        {u"Text", RegValue::String(u"127.0.0.1:36500;岫珀")},
        {u"Expand", RegValue::String(u"%LOCALAPPDATA%\\Vantor", kRegExpandSz)},
        {u"Other", binary},
        {u"NumberAsText", RegValue::String(u"1")},
    };
    for (const auto& [name, value] : values) {
      if (std::uint32_t e = registry.SetValue(RegRoot::CurrentUser, kKey, name, value)) return fail("set", e);
    }
    return 0;
  }
  if (mode == "loop" && argc == 5) {
    const std::string prefix = argv[3];
    // Text that is not a number counts as 0, so nothing is written.
    const int count = std::atoi(argv[4]);
    // Every round writes the same data: prefix a with count 2 sets a0 to "a-0" and a1 to "a-1".
    // Prefixes of peers that share the key must not run into each other: a with 10 and a1 with 0
    // both name a10.
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < count; ++i) {
        const std::u16string name = widen(prefix + std::to_string(i));
        if (std::uint32_t e = registry.SetString(RegRoot::CurrentUser, kKey, name, widen(prefix + "-" + std::to_string(i)))) {
          return fail("set", e);
        }
      }
    }
    return 0;
  }
  return 2;
}
