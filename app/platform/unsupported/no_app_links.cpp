/*
 * Answers that no launch URL exists, without waiting for anything.
 */
#include "platform/unsupported/no_app_links.h"

namespace vantor {

QCoro::Task<std::optional<QString>> NoAppLinks::takeLaunchUrl() { co_return std::nullopt; }

}  // namespace vantor
