#pragma once

#include <QtGlobal>

#include <array>
#include <string_view>

#include "core/model/enum_text.h"

namespace vantor {

enum class ClockSource { ntp, httpDate };

template <>
struct EnumNames<ClockSource> {
  static constexpr std::string_view type = "ClockSource";
  static constexpr std::array<std::string_view, 2> names{"ntp", "httpDate"};
};

// The result of a clock calibration.
struct ClockReading {
  qint64 offsetMs = 0;  // milliseconds to add to the device clock
  ClockSource source = ClockSource::ntp;
  // Only with httpDate: a server certificate was refused for its dates meanwhile.
  bool certificateDateSeen = false;

  bool operator==(const ClockReading&) const = default;
};

}  // namespace vantor
