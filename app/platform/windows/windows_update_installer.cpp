#include "platform/windows/windows_update_installer.h"

#include <QCoreApplication>

#include "platform/desktop/desktop_app_quit.h"

namespace vantor {

WindowsUpdateInstaller::WindowsUpdateInstaller(std::shared_ptr<DesktopAppQuit> appQuit)
    : m_appQuit(std::move(appQuit)),
      m_executable(QCoreApplication::applicationFilePath()),
      m_environment(QProcessEnvironment::systemEnvironment()),
      m_pid(QCoreApplication::applicationPid()) {}

QCoro::Task<UpdateTarget> WindowsUpdateInstaller::target() { co_return UpdateTarget::fallback(); }

QCoro::Task<InstallPermission> WindowsUpdateInstaller::installPermission() { co_return InstallPermission::granted; }

QCoro::Task<InstallPermission> WindowsUpdateInstaller::requestInstallPermission() {
  co_return InstallPermission::granted;
}

QCoro::Task<InstallOutcome> WindowsUpdateInstaller::install(VerifiedPackage) {
  co_return InstallFailed{QStringLiteral("unsupported"), QString()};
}

void WindowsUpdateInstaller::setTexts(InstallerTexts texts) { m_texts = std::move(texts); }

}  // namespace vantor
