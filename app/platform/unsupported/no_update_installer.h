#pragma once

#include "core/contracts/update_installer.h"

namespace vantor {

// No in-app updates: the fallback target, and every install fails with
// "unsupported". With this installer no update center is built.
class NoUpdateInstaller final : public UpdateInstaller {
 public:
  QCoro::Task<UpdateTarget> target() override;
  QCoro::Task<InstallPermission> installPermission() override;
  QCoro::Task<InstallPermission> requestInstallPermission() override;
  QCoro::Task<InstallOutcome> install(VerifiedPackage package) override;
  void setTexts(InstallerTexts) override {}
};

}  // namespace vantor
