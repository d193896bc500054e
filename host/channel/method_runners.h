#pragma once

#include <string>

#include "host/channel/call_outcome.h"
#include "host/channel/result_shaping.h"

namespace vantor::host {

class ChannelModule;
struct VpnMethodSpec;

// The host's own version: "0.3.5" and build 14.
AppVersion AppVersionRecord();

// Run on the row's lane (or inline), blocking it until the work is done.
CallOutcome PipeMethodRunner(ChannelModule& module, const VpnMethodSpec& row, const std::string& config,
                             const std::string& argument);
CallOutcome LocalMethodRunner(ChannelModule& module, const VpnMethodSpec& row, const std::string& config);

}  // namespace vantor::host
