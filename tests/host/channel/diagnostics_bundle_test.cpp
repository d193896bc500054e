/*
 * Checks the text that the diagnostics bundle is made of, above all that no secret shows in it.
 * The first tests call the pieces directly with made-up tails and facts: reading a tail, picking
 * its last lines, finding folders and wording each section. The later ones write real log files
 * under temporary folders, ask the module for the whole bundle through "neLog" and look into its
 * sections. The edge tests place the byte or line cut exactly around a secret, since masking is
 * hardest where the key is no longer in the tail.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <string>

#include "channel_test_support.h"
#include "host/channel/diagnostics_bundle.h"
#include "host/os/linux/linux_file_system.h"
#include "support/file_bytes.h"
#include "support/secret_spellings.h"

using vantor::HelperCallResult;
using vantor::MethodResult;
using vantor::Value;
using vantor::test::ChannelHarness;
using vantor::test::ScriptedTransport;
using vantor::test::writeBytes;
using namespace vantor::host;

namespace {

void writeFile(const std::string& path, const std::string& bytes) {
  writeBytes(QString::fromStdString(path), QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string numberedLines(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += "line " + std::to_string(i) + "\r\n";
  return out;
}

// The text between a section's title line and the next blank line.
std::string sectionBody(const std::string& text, const std::string& title) {
  // A missing section yields "<missing>", so a comparison fails with a readable value instead of
  // an exception.
  const std::size_t start = text.find("==== " + title + " ====\n");
  if (start == std::string::npos) return "<missing>";
  const std::size_t body = text.find('\n', start) + 1;
  // Only fit for sections without blank lines, as the first one ends the body. A last section with
  // none after it runs to the end of the text, final line feed included.
  const std::size_t end = text.find("\n\n", body);
  return text.substr(body, end == std::string::npos ? std::string::npos : end - body);
}

TEST(DiagnosticsPieces, TailLinesAndFolders) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = dir.path().toStdString() + "/big.log";
  const std::string big = numberedLines(200000);
  // The lines come to 2,488,895 bytes, so the file is far longer than the tail and the read has to
  // start in its middle.
  ASSERT_GT(big.size(), 2u * 1024 * 1024);
  writeFile(path, big);
  vantor::os::LinuxFileSystem files;
  const FileTail tail = ReadFileTail(files, path, kLogTailBytes);
  ASSERT_TRUE(tail.ok);
  // The tail is an exact byte count, so its first line may be only the end of a line.
  EXPECT_EQ(tail.text, big.substr(big.size() - kLogTailBytes));
  const FileTail missing = ReadFileTail(files, dir.path().toStdString() + "/none.log", kLogTailBytes);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.error, 2u);

  // A final line feed adds no empty line, blank lines inside stay, and one carriage return is
  // dropped before a line feed: "x\r\r\n" keeps the other.
  const std::pair<std::string, std::string> cases[] = {
      {"a\nb\n", "a\nb"}, {"a\nb", "a\nb"},         {"a\r\nb\r\n", "a\nb"}, {"a\n\nb\n", "a\n\nb"},
      {"\n", ""},         {"x\r\r\n", "x\r"},       {"", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(LastLines(text, 60), expected) << text;
  EXPECT_EQ(LastLines("1\n2\n3\n", 2), "2\n3");
  EXPECT_EQ(LastLines("1\n2\n3", 0), "");

  EXPECT_EQ(HelperLogFolder(ProgramDataFolder(std::nullopt, "C:\\ProgramData"), '\\'), "C:\\ProgramData\\Vantor\\logs");
  // An empty variable counts as unset and falls back to the second argument; in the next case a
  // trailing separator isn't doubled.
  EXPECT_EQ(HelperLogFolder(ProgramDataFolder(std::string(), "C:\\ProgramData"), '\\'), "C:\\ProgramData\\Vantor\\logs");
  EXPECT_EQ(HelperLogFolder(ProgramDataFolder(std::string("D:\\Data\\"), "C:\\ProgramData"), '\\'),
            "D:\\Data\\Vantor\\logs");
  // Without the first folder the temporary one is used, and without that the last fallback.
  EXPECT_EQ(AppDataFolder(std::nullopt, std::string("C:\\Temp"), "C:\\Windows\\Temp", '\\'), "C:\\Temp\\Vantor");
  EXPECT_EQ(AppDataFolder(std::nullopt, std::nullopt, "C:\\Windows\\Temp", '\\'), "C:\\Windows\\Temp\\Vantor");
}

TEST(DiagnosticsPieces, SectionTexts) {
  const std::string folder = "C:\\ProgramData\\Vantor\\logs";
  // Error 5 gets its own advice, with the folder filled in twice: in the command and as the place
  // to open by hand.
  EXPECT_EQ(LogTailSection("T", folder, FileTail{false, 5, "", {}}),
            "==== T ====\n"
            "读不到(系统拒绝访问)。\n"
            "这台机器上的日志目录只放行了管理员和系统账号,而本程序是普通权限运行的。\n"
            "修法二选一:\n"
            "  1) 用【管理员】身份的 PowerShell 跑一句:\n"
            "     icacls \"C:\\ProgramData\\Vantor\\logs\" /grant \"*S-1-5-4:(OI)(CI)(RX)\"\n"
            "  2) 或者用管理员身份重新运行一次安装程序(它会把权限设对)。\n"
            "在那之前,可以用管理员身份的资源管理器直接打开这个目录查看:\n"
            "  C:\\ProgramData\\Vantor\\logs\n");
  EXPECT_EQ(LogTailSection("T", folder, FileTail{false, 3, "", {}}),
            "==== T ====\n还没有这个文件(多半是后台小助手/内核从来没跑起来过)。\n目录:" + folder + "\n");
  // The largest 32-bit value shows that the code is printed unsigned and not as -1.
  EXPECT_EQ(LogTailSection("T", folder, FileTail{false, 4294967295u, "", {}}),
            "==== T ====\n读不到(系统错误码 4294967295)。\n目录:" + folder + "\n");
  EXPECT_EQ(LogTailSection("T", folder, FileTail{true, 0, "", {}}), "==== T ====\n(文件是空的)\n");
  // A file holding only a line feed is not empty: its one empty line shows.
  EXPECT_EQ(LogTailSection("T", folder, FileTail{true, 0, "\n", {}}), "==== T ====\n\n");
  EXPECT_EQ(QuickCoreLogSection("/q/core.log", FileTail{true, 0, "\r\n", {}}),
            "\n==== 快速模式的内核 core.log ====\n文件:/q/core.log\n\n");
  // The quick mode section vanishes when there is no path or no file, whereas the other logs say
  // that the file is missing. Other errors, such as 32 below, still show.
  EXPECT_EQ(QuickCoreLogSection("", FileTail{true, 0, "x", {}}), "");
  EXPECT_EQ(QuickCoreLogSection("/q/core.log", FileTail{false, 2, "", {}}), "");
  EXPECT_EQ(QuickCoreLogSection("/q/core.log", FileTail{false, 32, "", {}}),
            "\n==== 快速模式的内核 core.log ====\n文件:/q/core.log\n读不到(系统错误码 32)。\n");

  EnvironmentFacts facts;
  facts.system = {"Debian GNU/Linux", "12", "bookworm", "Linux"};
  facts.version = {"0.3.5", 14};
  facts.programPath = "/opt/vantor/vantor";
  facts.logFolder = "/var/lib/Vantor/logs";
  facts.appDataFolder = "/home/u/.local/share/Vantor";
  // Presence lines go into the report as given, so each brings its own indent and line feed.
  facts.kernelLogPresence = "  ✓ a  3 字节\n";
  facts.helperLogPresence = "  ✗ b  取不到(错误码 2)\n";
  EXPECT_EQ(EnvironmentReport(facts),
            "系统        : Debian GNU/Linux 12 (内部版本 bookworm)\n"
            "App 版本    : 0.3.5 (14)\n"
            "程序位置    : /opt/vantor/vantor\n"
            "运行权限    : 普通用户(没有提权,这是正常的)\n"
            "日志目录    : /var/lib/Vantor/logs\n"
            "App 数据目录: /home/u/.local/share/Vantor\n"
            "\n[日志文件在不在]\n"
            "  ✓ a  3 字节\n"
            "  ✗ b  取不到(错误码 2)\n");

  // The heading names the system the report was made on.
  DiagnosticsInputs inputs;
  inputs.environment = facts;
  // The heading takes the fourth value, the family "Linux", not the distribution's name; when it
  // is empty, the heading says unknown.
  EXPECT_TRUE(DiagnosticsText(inputs).starts_with("==== 装机环境体检(Linux)====\n系统        : Debian GNU/Linux 12"));
  inputs.environment.system.family.clear();
  EXPECT_TRUE(DiagnosticsText(inputs).starts_with("==== 装机环境体检(未知)====\n"));
}

TEST(DiagnosticsPieces, EverySpellingOfASecretIsMaskedInTailsAndWarnings) {
  for (const vantor::test::SecretSpelling& spelling : vantor::test::secretSpellings()) {
    SCOPED_TRACE(spelling.name);
    DiagnosticsInputs inputs;
    // The same line goes into the warnings and all three tails, so a section that skipped the
    // masking would fail the search for the secret.
    inputs.warnings = spelling.line;
    inputs.kernelTail = FileTail{true, 0, spelling.line, {}};
    inputs.helperTail = FileTail{true, 0, std::string(spelling.line) + "\r\n", {}};
    inputs.quickLogPath = "/q/core.log";
    inputs.quickTail = FileTail{true, 0, spelling.line, {}};
    const std::string text = DiagnosticsText(inputs);
    for (const char* secret : spelling.secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
    // Warnings keep their carriage returns, so they are compared with the masked text unchanged.
    EXPECT_EQ(sectionBody(text, "最近一次连接的配置告警"), spelling.masked);
    // A tail's lines lose the carriage return before their line feed.
    std::string tail = spelling.masked;
    // Searching on from the erased position removes one carriage return for each line feed, as
    // LastLines does: "x\r\r\n" becomes "x\r\n" and isn't matched again.
    for (std::size_t at = tail.find("\r\n"); at != std::string::npos; at = tail.find("\r\n", at)) tail.erase(at, 1);
    EXPECT_NE(text.find("==== 内核 orvo-core.log ====\n" + tail + "\n"), std::string::npos);
    EXPECT_NE(text.find("==== 后台小助手 helper.log ====\n" + tail + "\n"), std::string::npos);
    // The quick mode section comes last, so its tail ends the whole text.
    EXPECT_TRUE(text.ends_with("\n" + tail + "\n"));
  }
}

class NeLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_machine.isValid() && m_user.isValid());
    // The trailing slash is deliberate input: the expected log folder below has a single
    // separator.
    h.fakes.knownFolders->programData = m_machine.path().toStdString() + "/";
    h.fakes.environment->vars["LOCALAPPDATA"] = m_user.path().toStdString();
    h.fakes.knownFolders->localAppData = m_user.path().toStdString();
    logs = m_machine.path().toStdString() + "/Vantor/logs";
    quickLog = m_user.path().toStdString() + "/Vantor/fastmode/core.log";
  }
  std::string bundle() {
    const MethodResult result = h.Call("neLog");
    const std::string* text = result.result.asString();
    // A result without text comes back as its debug form in angle brackets, so the failing
    // comparison shows what happened.
    return text ? *text : "<" + result.debugText() + ">";
  }

  QTemporaryDir m_machine;
  QTemporaryDir m_user;
  std::string logs;
  std::string quickLog;
  // Declared before the harness and so destroyed after it: the module must be gone before the
  // transport it points to.
  ScriptedTransport transport;
  ChannelHarness h;
};

TEST_F(NeLogTest, TailsOfTheThreeLogsWithSecretsMasked) {
  const std::string big = numberedLines(200000);
  writeFile(logs + "/orvo-core.log", big);
  writeFile(logs + "/helper.log",
            "start ok\n订阅 https://sub.example.com/api/v1/client/subscribe?token=abc123 拉取\n"
            "node vmess://eyJhZGQiOiIxLjIuMy40In0= up\n");
  writeFile(quickLog, "");
  h.Register(&transport);
  HelperCallResult warned;
  warned.kind = vantor::CallOutcomeKind::Answered;
  warned.reply.ok = true;
  warned.reply.data = R"(outbound "HK" {"password":"hunter2"})";
  // Set before the call, because the reply's data is what the bundle later shows as the warnings
  // of the last connection.
  transport.Answer("start", warned);
  ASSERT_TRUE(h.Call("start", Value(Value::Map{{"config", Value("{}")}})).isSuccess());

  const std::string text = bundle();
  EXPECT_TRUE(text.starts_with("==== 装机环境体检(Linux)====\n系统        : Test OS 1 (内部版本 100)\n")) << text;
  EXPECT_NE(text.find("日志目录    : " + logs + "\n"), std::string::npos);
  // The listing gives the size of the whole file, not that of the tail.
  EXPECT_NE(text.find("  ✓ " + logs + "/orvo-core.log  " + std::to_string(big.size()) + " 字节\n"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);

  EXPECT_EQ(sectionBody(text, "最近一次连接的配置告警"), R"(outbound "HK" {"password":"〈已隐去〉"})");
  std::string expectedKernel;
  // From 199941 to 200000 makes 60 lines, the limit; the last has no line feed, since LastLines
  // drops it.
  for (int i = 199941; i <= 200000; ++i) expectedKernel += "line " + std::to_string(i) + (i < 200000 ? "\n" : "");
  EXPECT_EQ(sectionBody(text, "内核 orvo-core.log"), expectedKernel);
  EXPECT_EQ(sectionBody(text, "后台小助手 helper.log"),
            "start ok\n订阅 https://sub.example.com/〈已隐去〉 拉取\nnode vmess://〈已隐去〉 up");
  // An empty quick mode log still gets its section, unlike one that doesn't exist.
  EXPECT_TRUE(text.ends_with("\n==== 快速模式的内核 core.log ====\n文件:" + quickLog + "\n(文件是空的)\n")) << text;
}

TEST_F(NeLogTest, MissingAndDeniedLogs) {
  h.Register(&transport);
  std::string text = bundle();
  EXPECT_NE(text.find("==== 内核 orvo-core.log ====\n还没有这个文件(多半是后台小助手/内核从来没跑起来过)。\n目录:" + logs +
                      "\n\n==== 后台小助手 helper.log ====\n还没有这个文件"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  ✗ " + logs + "/helper.log  取不到(错误码 2)\n"), std::string::npos);
  // With no quick mode log and no connection made, both sections are left out, headings included.
  EXPECT_EQ(text.find("快速模式"), std::string::npos);
  EXPECT_EQ(text.find("配置告警"), std::string::npos);

  writeFile(logs + "/helper.log", "x\n");
  // Error 5 is planned for the next two opens, which covers the kernel log and the helper log. The
  // planned error wins even for the kernel log, which doesn't exist here.
  h.fakes.fileSystem->plan().failNext("open", 5, 2);
  text = bundle();
  const std::string icacls = "     icacls \"" + logs + "\" /grant \"*S-1-5-4:(OI)(CI)(RX)\"\n";
  EXPECT_NE(text.find("==== 后台小助手 helper.log ====\n读不到(系统拒绝访问)。\n"), std::string::npos) << text;
  // The first and last match differ only if the command appears at least twice, once for each
  // denied log; with no match both searches give npos and the check fails.
  EXPECT_NE(text.find(icacls), text.rfind(icacls));
}

// A line longer than the tail is cut at a byte offset: wherever the cut
// falls, around a key or inside its value, the value never shows.
TEST_F(NeLogTest, ALineCutAtTheTailsStartShowsNoSecret) {
  // The value contains "S3cret" past its third character, so even the cut inside it leaves
  // something that the search below can find.
  const std::string member = R"({"outbounds":[{"type":"trojan","password":"cutS3cret","sni":")";
  const std::size_t valueAt = member.find("cutS3cret");
  h.Register(&transport);
  // The tail then begins, in turn, at the key's opening quote, at the colon, at the value's
  // opening quote and at "S3cret" within the value.
  for (const std::size_t cut : {valueAt - 12, valueAt - 2, valueAt - 1, valueAt + 3}) {
    SCOPED_TRACE(cut);
    // The line starts more than 70000 bytes ahead of the tail, so the tail alone doesn't show
    // where it began.
    const std::string before = "first line\n" + std::string(70000, 'a') + member.substr(0, cut);
    std::string after = member.substr(cut);
    const std::string end = "\"}]}\nlast line\n";
    // The padding makes this part exactly as long as the tail, which puts the byte cut at the
    // chosen character.
    after += std::string(kLogTailBytes - after.size() - end.size(), 'x') + end;
    ASSERT_EQ(after.size(), kLogTailBytes);
    writeFile(logs + "/orvo-core.log", before + after);

    const std::string kernel = sectionBody(bundle(), "内核 orvo-core.log");
    EXPECT_EQ(kernel.find("S3cret"), std::string::npos) << kernel.substr(0, 120);
    // The line is cut again where its masked form gives the same length.
    EXPECT_NE(kernel.find("〉\",\"sni\":\"x"), std::string::npos) << kernel.substr(0, 120);
    EXPECT_TRUE(kernel.ends_with("xx\"}]}\nlast line")) << kernel.substr(kernel.size() - 40);
  }
}

// A value on the line after its key, or a block under it, where the tail
// begins: the key falls past the line limit or before the byte cut, the cut
// may fall inside the value's line; the value never shows.
TEST_F(NeLogTest, AValueBelowItsKeyAtTheTailsEdgeShowsNoSecret) {
  struct Spelling {
    const char* name;
    std::string key;
    std::string value;
  };
  const Spelling spellings[] = {
      {"on the next line", "  - name: HK\n    password:\n", "      edgeNextS3cret\n"},
      {"a block", "  - name: HK\n    password: |\n", "      edgeBlockOneS3cret\n\n      edgeBlockTwoS3cret\n"},
  };
  enum class Cut { LineLimit, BytesAtTheValue, BytesInsideTheValue };
  const std::string end = "    port: 443\nlast line\n";
  h.Register(&transport);
  for (const Spelling& spelling : spellings) {
    for (const Cut cut : {Cut::LineLimit, Cut::BytesAtTheValue, Cut::BytesInsideTheValue}) {
      SCOPED_TRACE(std::string(spelling.name) + " cut " + std::to_string(static_cast<int>(cut)));
      // Twelve bytes are the six spaces and "edgeNe" or "edgeBl", so the tail starts within the
      // word and still holds "S3cret".
      const std::size_t inside = cut == Cut::BytesInsideTheValue ? 12 : 0;
      const std::string before = "first line\nproxies:\n" + spelling.key + spelling.value.substr(0, inside);
      std::string after = spelling.value.substr(inside);
      if (cut == Cut::LineLimit) {
        // The value's first line is the first of the last 60.
        const auto valueLines = static_cast<std::size_t>(std::count(spelling.value.begin(), spelling.value.end(), '\n'));
        // The loop adds 60 - 2 - valueLines lines, the 2 being those of the ending. For the block
        // that is 3 + 55 + 2 = 60, which leaves the key just outside the limit.
        for (std::size_t i = valueLines + 2; i < kLogTailLines; ++i) after += "      more " + std::to_string(i) + "\n";
        after += end;
      } else {
        // Long lines, so the cut's 512 KiB hold fewer than 60.
        while (after.size() + end.size() + 10001 < kLogTailBytes) after += std::string(10000, 'x') + "\n";
        after += std::string(kLogTailBytes - after.size() - end.size() - 1, 'y') + "\n" + end;
        ASSERT_EQ(after.size(), kLogTailBytes);
      }
      writeFile(logs + "/orvo-core.log", before + after);

      // The section holds a blank line of the block: it ends at the next title.
      const std::string text = bundle();
      const std::size_t start = text.find("==== 内核 orvo-core.log ====\n");
      const std::size_t stop = text.find("\n\n==== 后台小助手");
      ASSERT_TRUE(start != std::string::npos && stop != std::string::npos) << text;
      // The title line is skipped; the line feed is found in the whole text, so its position is
      // made relative to the section's start.
      const std::string kernel = text.substr(start, stop - start).substr(text.find('\n', start) + 1 - start);
      EXPECT_EQ(kernel.find("S3cret"), std::string::npos) << kernel.substr(0, 160);
      EXPECT_TRUE(kernel.ends_with("    port: 443\nlast line")) << kernel.substr(kernel.size() - 40);
      const std::size_t firstLineEnd = kernel.find('\n');
      if (inside == 0) {
        // The value's line keeps its indent of six spaces and only the text after it is masked.
        EXPECT_EQ(kernel.substr(0, firstLineEnd), "      〈已隐去〉");
      } else {
        // Here the indent was cut away with the start of the value, so only the end of the mask is
        // certain.
        EXPECT_TRUE(kernel.substr(0, firstLineEnd).ends_with("〉")) << kernel.substr(0, 160);
      }
      if (std::string(spelling.name) == "a block") {
        // The 24 are bytes: two line feeds, six spaces, five characters of three bytes each and a
        // line feed. The block's blank line stays and its second line is masked as well.
        EXPECT_EQ(kernel.substr(firstLineEnd, 24), "\n\n      〈已隐去〉\n");
      }
    }
  }
}

}  // namespace
