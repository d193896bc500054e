#pragma once

#include <nlohmann/json.hpp>

#include <QString>

namespace vantor::bench {

// A realistic node outbound (vless over ws with TLS and reality) whose tag is
// sampleTag(i).
nlohmann::ordered_json sampleOutbound(int i);
QString sampleTag(int i);

}  // namespace vantor::bench
