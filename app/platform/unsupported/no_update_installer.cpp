/*
 * Gives fixed answers to the update calls. Both permission calls report granted, so a caller that
 * checks them first still reaches install, which reports its failure as a value and does not
 * throw.
 */
#include "platform/unsupported/no_update_installer.h"

namespace vantor {

QCoro::Task<UpdateTarget> NoUpdateInstaller::target() { co_return UpdateTarget::fallback(); }

QCoro::Task<InstallPermission> NoUpdateInstaller::installPermission() { co_return InstallPermission::granted; }

QCoro::Task<InstallPermission> NoUpdateInstaller::requestInstallPermission() { co_return InstallPermission::granted; }

QCoro::Task<InstallOutcome> NoUpdateInstaller::install(VerifiedPackage) {
  co_return InstallFailed{QStringLiteral("unsupported"), QString()};
}

}  // namespace vantor
