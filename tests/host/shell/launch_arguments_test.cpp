/*
 * Checks the pure functions behind a start of the program with tables of inputs and expected
 * results. They cover taking a link out of the arguments, turning raw argument bytes into UTF-8,
 * and computing or limiting the window's place on a screen.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/shell/launch_arguments.h"
#include "host/shell/window_geometry.h"

using vantor::host::ComputeWindowGeometry;
using vantor::host::SplitLaunchLink;
using vantor::host::WindowGeometry;
using vantor::host::WorkArea;

namespace {

std::string linkOfSize(std::size_t size) {
  std::string link = "vantor://import?url=";
  link.resize(size, 'x');
  return link;
}

TEST(SplitLaunchLinkTest, TakesTheFirstLinkAndPassesTheRestOn) {
  struct Case {
    std::vector<std::string> in;
    std::string link;
    std::vector<std::string> rest;
  };
  // The scheme matches in either case but needs something after it. A link may have 8192 bytes;
  // with 8193 it stays an ordinary argument. A second link is dropped and appears in neither
  // result.
  const Case cases[] = {
      {{"a", "VANTOR://import?url=x", "b"}, "VANTOR://import?url=x", {"a", "b"}},
      {{"vantor://"}, "", {"vantor://"}},
      {{"vantor:/x", "vantorx//y"}, "", {"vantor:/x", "vantorx//y"}},
      {{linkOfSize(8193)}, "", {linkOfSize(8193)}},
      {{linkOfSize(8192)}, linkOfSize(8192), {}},
      {{"vantor://first", "x", "Vantor://second"}, "vantor://first", {"x"}},
      {{"--TRAY", "vantor://a"}, "vantor://a", {"--TRAY"}},
      {{}, "", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.in;
    // Starts with old text, so the cases without a link prove that the function clears it.
    std::string link = "stale";
    SplitLaunchLink(arguments, link);
    EXPECT_EQ(link, c.link);
    EXPECT_EQ(arguments, c.rest);
  }
}

TEST(ArgumentToUtf8Test, InvalidBytesGiveAnEmptyArgument) {
  // The rejected inputs are a byte UTF-8 does not use, an overlong form, a surrogate, a cut-off
  // sequence and a code point above U+10FFFF.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"岫珀 \xF0\x9F\x98\x80", "岫珀 \xF0\x9F\x98\x80"},
      {"a\xFF", ""},
      {"\xC0\xAF", ""},
      {"\xED\xA0\x80", ""},
      {"\xE4\xB8", ""},
      {"\xF4\x90\x80\x80", ""},
      {"", ""},
  };
  for (const auto& [raw, out] : cases) EXPECT_EQ(vantor::host::ArgumentToUtf8(raw), out);

  // The program name is skipped, while a null or invalid entry becomes an empty string, so later
  // arguments keep their positions.
  const char* argv[] = {"/opt/vantor", "--tray", "bad\xFF", nullptr, "x"};
  EXPECT_EQ(vantor::host::ReadCommandLineArguments(5, argv), (std::vector<std::string>{"--tray", "", "", "x"}));
}

TEST(WindowGeometryTest, CentresInTheWorkAreaInLogicalUnits) {
  // WorkArea holds left, top, right and bottom. The size is at most 1040 by 840: on 1366 pixels x
  // is (1366 - 1040) / 2 = 163. At scale 1.5, 1920 by 1040 becomes 1280 by 693, so x is 120. A
  // scale of 0 counts as 1.
  EXPECT_EQ(ComputeWindowGeometry(WorkArea{0, 0, 1366, 728}, 1.0), (WindowGeometry{163, 0, 1040, 728}));
  EXPECT_EQ(ComputeWindowGeometry(WorkArea{0, 0, 1920, 1040}, 144 / 96.0), (WindowGeometry{120, 0, 1040, 693}));
  EXPECT_EQ(ComputeWindowGeometry(std::nullopt, 1.5), (WindowGeometry{10, 10, 1040, 840}));
  EXPECT_EQ(ComputeWindowGeometry(WorkArea{1920, 40, 3840, 1080}, 1.0), (WindowGeometry{2360, 140, 1040, 840}));
  EXPECT_EQ(ComputeWindowGeometry(WorkArea{0, 0, 800, 600}, 0.0), (WindowGeometry{0, 0, 800, 600}));
}

}  // namespace

TEST(WindowGeometryTest, RequestsStayOnTheWorkArea) {
  using vantor::host::ClampToWorkArea;
  using vantor::host::WindowPlacement;
  const WindowGeometry area{0, 40, 1366, 688};
  struct Case {
    const char* what;
    WindowPlacement asked;
    bool maximisedOrMinimised;
    WindowGeometry workArea;
    WindowPlacement placed;
  };
  // Only a size larger than the work area triggers a change, so a fitting window may hang over the
  // edge. The area ends at 1366 and 728: a width of 1400 is cut to 1366, which leaves 0 as the
  // only x that fits.
  const Case cases[] = {
      {"fits", {100, 100, 800, 600}, false, area, {100, 100, 800, 600}},
      {"fits but hangs over the edge", {1000, 500, 800, 600}, false, area, {1000, 500, 800, 600}},
      {"too large: cut and moved inside", {900, 300, 1500, 900}, false, area, {0, 40, 1366, 688}},
      {"too tall only", {-50, 10, 1040, 840}, false, area, {0, 40, 1040, 688}},
      {"too wide, pushed back from the right", {1200, 100, 1400, 500}, false, area, {0, 100, 1366, 500}},
      {"maximised", {0, 0, 3000, 3000}, true, area, {0, 0, 3000, 3000}},
      {"size only", {900, 300, 1500, 900, true}, false, area, {900, 300, 1366, 688, true}},
      {"place only", {900, 300, 1500, 900, false, true}, false, area, {900, 300, 1500, 900, false, true}},
      {"empty work area", {0, 0, 1500, 900}, false, {0, 0, 0, 688}, {0, 0, 1500, 900}},
      {"second screen", {1300, 0, 2000, 1200}, false, {1366, 0, 1920, 1080}, {1366, 0, 1920, 1080}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClampToWorkArea(c.asked, c.maximisedOrMinimised, c.workArea), c.placed) << c.what;
  }
}
