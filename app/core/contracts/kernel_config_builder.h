#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/model/kernel_config_options.h"

namespace vantor {

// Builds the kernel configuration document. Pure; safe on a background worker.
class KernelConfigBuilder {
 public:
  virtual ~KernelConfigBuilder() = default;

  // The document as an object; fails with KernelConfigException.
  virtual nlohmann::ordered_json buildObject(const KernelConfigOptions& options) const = 0;
};

}  // namespace vantor
