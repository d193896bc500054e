/*
 * Builds a Windows-shaped program folder for the update tests and gives gtest readable texts for
 * the update types. The constructor lays down the executable and the record folder; other methods
 * add an uninstaller, packages or scripts as a test needs them. The PrintTo functions sit in
 * namespace vantor because gtest finds them through argument-dependent lookup.
 */
#include "update_installer_fixture.h"

#include <gtest/gtest.h>

#include <QFile>

#include "core/update/update_file_system.h"
#include "support/file_bytes.h"

namespace vantor {

void PrintTo(const InstallOutcome& outcome, std::ostream* os) {
  if (std::holds_alternative<InstallHandedOff>(outcome)) {
    *os << "InstallHandedOff";
  } else if (std::holds_alternative<InstallCancelled>(outcome)) {
    *os << "InstallCancelled";
  } else {
    // Whatever is neither handed off nor cancelled is taken as failed; a further alternative in
    // the variant would make std::get throw here.
    const auto& failed = std::get<InstallFailed>(outcome);
    *os << "InstallFailed(" << failed.reason.toStdString() << ", " << failed.detail.toStdString() << ')';
  }
}

void PrintTo(const UpdateTarget& t, std::ostream* os) {
  *os << "UpdateTarget(" << enumName(t.kind).toStdString() << ", checkOnly " << t.checkOnly << ", ["
      << t.platformKeys.join(u',').toStdString() << "], " << t.workDirectory.toStdString() << ", "
      << t.packageExtension.toStdString() << ", " << t.description.toStdString() << ')';
}

void PrintTo(const PortableZipLayout& l, std::ostream* os) {
  *os << "PortableZipLayout(" << (l.root ? '"' + l.root->toStdString() + '"' : std::string("none")) << ", "
      << l.error.toStdString() << ", " << l.entries << ')';
}

}  // namespace vantor

namespace vantor::test {

WindowsCopyFixture::WindowsCopyFixture(Clock& clock)
    : host(messenger, &clock), desktop(DesktopShellSet::create(messenger.module(), clock)) {
  // path() is usable only from here on: m_root is the last member declared and so is built after
  // host and desktop.
  writeBytes(path(QStringLiteral("app/Vantor.exe")), QByteArrayLiteral("MZ"));
  UpdateFileSystem::local().makeDirectories(path(QStringLiteral("record")));
}

QProcessEnvironment WindowsCopyFixture::environment() const {
  // Starts empty, so the copy is described by these four variables and nothing from the machine.
  // PATH keeps the system folders so that scripts can find their commands.
  QProcessEnvironment env;
  env.insert(QStringLiteral("LOCALAPPDATA"), path(QStringLiteral("local")));
  env.insert(QStringLiteral("SystemRoot"), path(QStringLiteral("win")));
  env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
  env.insert(QStringLiteral("STANDIN_RECORD"), path(QStringLiteral("record")));
  return env;
}

WindowsUpdateInstaller::RunningCopy WindowsCopyFixture::runningCopy() const {
  return WindowsUpdateInstaller::RunningCopy{path(QStringLiteral("app/Vantor.exe")), environment(), 4242};
}

void WindowsCopyFixture::makeInstalled() { writeBytes(path(QStringLiteral("app/unins000.exe")), QByteArrayLiteral("MZ")); }

VerifiedPackage WindowsCopyFixture::writePackage(const QString& name, const QByteArray& bytes,
                                                 const QString& key) const {
  // The work folder is made before the package is written into it. The digest is then taken from
  // the file on disk, so the description and the file agree.
  UpdateFileSystem::local().makeDirectories(work());
  const QString file = work() + u'/' + name;
  writeBytes(file, bytes);
  return VerifiedPackage{file, key, QStringLiteral("1.4.0"), 16, *UpdateFileSystem::local().sha256Of(file),
                         bytes.size()};
}

void WindowsCopyFixture::writeScript(const QString& path, const QByteArray& body) {
  writeBytes(path, QByteArrayLiteral("#!/bin/sh\n") + body);
  EXPECT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Resolves below win/, the same folder that environment() passes as SystemRoot; it returns the
// path and creates nothing.
QString WindowsCopyFixture::interpreterPath() const {
  return path(QStringLiteral("win/System32/WindowsPowerShell/v1.0/powershell.exe"));
}

}  // namespace vantor::test
