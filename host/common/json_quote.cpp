/*
 * Forwards to bridge::JsonQuoted, so both sides share one escaping.
 */
#include "host/common/json_quote.h"

#include "channels/bridge/json_text.h"

namespace vantor::host {

std::string JsonQuote(std::string_view text) { return bridge::JsonQuoted(text); }

}  // namespace vantor::host
