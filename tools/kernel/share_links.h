#pragma once

#include <string>
#include <string_view>

namespace vantor::kernel {

// "-parse-subscription": a share-link list (plain or base64) or a SIP008
// document in, the compact JSON array of outbound objects out. Links that are
// not understood are skipped; never throws on bad input.
std::string parseSubscriptionText(std::string_view input);

}  // namespace vantor::kernel
