#pragma once

#include "host/os/host_services.h"

namespace vantor::os {

// The Linux stand-ins for every interface, over the real environment.
HostServices MakeLinuxHostServices();

}  // namespace vantor::os
