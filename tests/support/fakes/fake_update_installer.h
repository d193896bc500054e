/*
 * Plays an installer that succeeds unless told otherwise: permission is granted and a package
 * counts as handed off. A queued step takes precedence over these fallbacks, and setTexts() is
 * synchronous, so it only records.
 */
#pragma once

#include "core/contracts/update_installer.h"
#include "support/fakes/scripted_call.h"

namespace vantor::test {

// An installer answering from scripts; records every package and every texts value.
class FakeUpdateInstaller final : public UpdateInstaller {
 public:
  // Has no clock at first. A test that pushes a delay sets timing.clock before the call, or the
  // call fails with std::logic_error.
  FakeTiming timing;
  ScriptedCall<UpdateTarget> targetCall{&timing};
  ScriptedCall<InstallPermission> permissionCall{&timing};
  ScriptedCall<InstallPermission> requestPermissionCall{&timing};
  ScriptedCall<InstallOutcome, VerifiedPackage> installCall{&timing};
  QList<InstallerTexts> texts;

  FakeUpdateInstaller() {
    targetCall.setFallback(UpdateTarget::fallback());
    permissionCall.setFallback(InstallPermission::granted);
    requestPermissionCall.setFallback(InstallPermission::granted);
    // InstallOutcome can hold several results; this picks the handed-off one.
    installCall.setFallback(InstallHandedOff{});
  }

  QCoro::Task<UpdateTarget> target() override { return targetCall.answer(); }
  QCoro::Task<InstallPermission> installPermission() override { return permissionCall.answer(); }
  QCoro::Task<InstallPermission> requestInstallPermission() override { return requestPermissionCall.answer(); }
  QCoro::Task<InstallOutcome> install(VerifiedPackage package) override { return installCall.answer(std::move(package)); }
  void setTexts(InstallerTexts value) override { texts.append(std::move(value)); }
};

}  // namespace vantor::test
