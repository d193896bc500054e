#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <ostream>

#include "channels/messenger.h"
#include "core/contracts/update_installer.h"
#include "platform/desktop/desktop_shell_set.h"
#include "platform/windows/portable_zip_layout.h"
#include "platform/windows/windows_update_installer.h"
#include "support/fake_host.h"

namespace vantor {

// Readable outcomes, targets and layouts in failure messages.
void PrintTo(const InstallOutcome& outcome, std::ostream* os);
void PrintTo(const UpdateTarget& target, std::ostream* os);
void PrintTo(const PortableZipLayout& layout, std::ostream* os);

}  // namespace vantor

namespace vantor::test {

// A Windows-shaped copy of the program inside a temporary folder: the
// executable under app/, LOCALAPPDATA at local/, SystemRoot at win/, and a
// record/ folder where stand-in programs write what they saw. The fake host
// answers "quitApp" from its queue.
class WindowsCopyFixture {
 public:
  explicit WindowsCopyFixture(Clock& clock);

  QString path(const QString& relative) const { return m_root.filePath(relative); }
  QString appFolder() const { return path(QStringLiteral("app")); }
  QString work() const { return path(QStringLiteral("local/Vantor/update")); }
  QString record(const QString& name) const { return path(QStringLiteral("record/") + name); }

  // LOCALAPPDATA, SystemRoot, PATH and STANDIN_RECORD.
  QProcessEnvironment environment() const;
  WindowsUpdateInstaller::RunningCopy runningCopy() const;
  // An uninstaller beside the executable: an installed copy.
  void makeInstalled();
  // `bytes` as a package file in the work folder (made user-only), described
  // as the downloader would after its check.
  VerifiedPackage writePackage(const QString& name, const QByteArray& bytes, const QString& key) const;
  // A shell script at `path`, executable.
  static void writeScript(const QString& path, const QByteArray& body);
  // The stand-in interpreter where the portable branch looks for it.
  QString interpreterPath() const;

  Messenger messenger;
  FakeHost host;
  DesktopShellSet desktop;

 private:
  QTemporaryDir m_root;
};

}  // namespace vantor::test
