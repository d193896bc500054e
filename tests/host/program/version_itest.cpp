/*
 * Runs the built program and the make-update script as child processes and judges them by exit
 * code, output and the files left behind. The first test compares the program's version answer
 * with the build's own values, then fills a release folder and checks, for one `vantor` after
 * another placed there, whether a package comes out. The cases share the key and the release
 * folder, while the program and the output folder are renewed for each. The second test runs a
 * lone copy of the program.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <string>

#include "base/build/build_version.h"
#include "support/test_paths.h"

namespace {

struct Ran {
  // Stays -1 if the pipe can't be opened, and is -1 too if the shell ends by a signal, so neither
  // passes for a real exit code.
  int code = -1;
  std::string output;  // stdout and stderr
};

// Makes one shell word. Within single quotes the shell takes everything literally up to the next
// single quote, so a quote in the text closes the word, adds an escaped quote and opens it again:
// it's becomes 'it'\''s'.
std::string quoted(const QString& word) {
  std::string text = "'";
  for (const char c : word.toStdString()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

Ran run(const QStringList& words) {
  std::string command;
  for (const QString& word : words) command += quoted(word) + ' ';
  // popen hands back standard output alone, so standard error is joined to it; the empty input
  // keeps a child that reads from waiting on the terminal.
  command += "</dev/null 2>&1";
  Ran ran;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return ran;
  char buffer[4096];
  // Drained to the end before pclose, so a child may write more than the pipe holds and all of it
  // is kept.
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) ran.output.append(buffer, got);
  const int status = ::pclose(pipe);
  ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

const QString kMakeUpdate = (vantor::test::testDataDir() + QStringLiteral("/../../scripts/make-update"));

}  // namespace

// A build that reads the test settings says so when asked its version, and
// scripts/make-update, which asks, never packs one unless told it is for a test.
TEST(VersionQuestion, TheProgramNamesItsBuildAndMakeUpdatePacksNoTestSettingsBuild) {
  const std::string line = "vantor " + std::string(vantor::build::versionName()) + " (" +
                           std::string(vantor::build::buildNumberText()) + ")\n";
  const Ran asked = run({(vantor::test::testBinDir() + QStringLiteral("/vantor")), QStringLiteral("--version")});
  EXPECT_EQ(asked.code, 0);
  EXPECT_TRUE(asked.output.starts_with(line)) << asked.output;
  // The newline in front demands that the note start a line of its own after the version; a build
  // without test settings must not print it.
  EXPECT_EQ(asked.output.find("\ntest-settings build") != std::string::npos, vantor::build::readsTestSettings())
      << asked.output;

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString key = dir.filePath(QStringLiteral("signing.pem"));
  ASSERT_EQ(run({kMakeUpdate, QStringLiteral("--new-key"), key}).code, 0);
  const QString release = dir.filePath(QStringLiteral("release"));
  ASSERT_TRUE(QDir().mkpath(release));
  QFile::copy((vantor::test::testBinDir() + QStringLiteral("/vantor-core")), release + QStringLiteral("/vantor-core"));
  // `vantor` runs the client from the library beside it.
  QFile::copy((vantor::test::testBinDir() + QStringLiteral("/libvantor_program.so")),
              release + QStringLiteral("/libvantor_program.so"));
  // What stands in the folder as `vantor`, and whether a package of it is made.
  struct Case {
    const char* what;
    QByteArray program;  // empty: this build's own
    bool allowTestBuild;
    bool packed;
    const char* says;
  };
  // The first case expects opposite results from the two kinds of build, the second a package from
  // either. The scripts that print a version name the same 1.5.0 and 17 that make-update is given
  // below.
  const Case cases[] = {
      {"this build", {}, false, !vantor::build::readsTestSettings(),
       vantor::build::readsTestSettings() ? "is a test-settings build" : ""},
      {"this build, packed for a test", {}, true, true, ""},
      {"a release build", "#!/bin/sh\necho 'vantor 1.5.0 (17)'\n", false, true, ""},
      {"a test-settings build",
       "#!/bin/sh\nprintf 'vantor 1.5.0 (17)\\ntest-settings build: reads VANTOR_TEST_* settings\\n'\n", false, false,
       "is a test-settings build"},
      {"a program that cannot tell", "#!/bin/sh\nexit 1\n", false, false, "--version failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString program = release + QStringLiteral("/vantor");
    // QFile::copy does not overwrite, so the program of the previous case has to go first.
    QFile::remove(program);
    if (c.program.isEmpty()) {
      ASSERT_TRUE(QFile::copy((vantor::test::testBinDir() + QStringLiteral("/vantor")), program));
    } else {
      // Closes at the end of this block, which flushes the script to disk; Linux also refuses to
      // execute a file that is still open for writing.
      QFile file(program);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.program);
    }
    // A script just written has no execute permission yet.
    ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), 0700), 0);
    const QString out = dir.filePath(QStringLiteral("out"));
    // A package left by an earlier case would otherwise be found when this one is refused.
    QDir(out).removeRecursively();
    QStringList words{kMakeUpdate,          QStringLiteral("--release"), release,
                      QStringLiteral("--version"), QStringLiteral("1.5.0"), QStringLiteral("--build"),
                      QStringLiteral("17"), QStringLiteral("--key"),     key,
                      QStringLiteral("--mirror"), QStringLiteral("https://dl.example.org/vantor"),
                      QStringLiteral("--out"), out};
    if (c.allowTestBuild) words << QStringLiteral("--allow-test-build");
    const Ran made = run(words);
    // A refusal has to show in the exit code and leave neither the manifest nor the archive.
    EXPECT_EQ(made.code == 0, c.packed) << made.output;
    EXPECT_EQ(QFileInfo::exists(out + QStringLiteral("/manifest.json")), c.packed);
    EXPECT_EQ(QFileInfo::exists(out + QStringLiteral("/linux-x64-portable-1.5.0-17.zip")), c.packed);
    EXPECT_NE(made.output.find(c.says), std::string::npos) << made.output;
  }
}

// A program file copied without the client's library beside it says what is
// missing and ends, whatever it was asked.
TEST(VersionQuestion, AProgramFileWithoutTheClientBesideItSaysWhatIsMissing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString program = dir.filePath(QStringLiteral("vantor"));
  ASSERT_TRUE(QFile::copy((vantor::test::testBinDir() + QStringLiteral("/vantor")), program));
  ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), 0700), 0);
  // A folder of its own: no running client of this user answers the plain start.
  const QString runtime = dir.filePath(QStringLiteral("run"));
  ASSERT_EQ(::mkdir(QFile::encodeName(runtime).constData(), 0700), 0);
  for (const QStringList& arguments : {QStringList{QStringLiteral("--version")}, QStringList{}}) {
    // env sets the variable for this child alone; the test's own environment stays as it is.
    const Ran ran = run(QStringList{QStringLiteral("env"), QStringLiteral("XDG_RUNTIME_DIR=") + runtime, program} + arguments);
    EXPECT_EQ(ran.code, 1) << ran.output;
    EXPECT_NE(ran.output.find("[vantor] ★程序载入失败:"), std::string::npos) << ran.output;
    EXPECT_NE(ran.output.find("libvantor_program.so"), std::string::npos) << ran.output;
  }
}
