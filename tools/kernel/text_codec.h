#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Small text helpers shared by the kernel's readers. None of them throws on
// bad input: a failure is an empty optional.
namespace vantor::kernel {

std::string trimmed(std::string_view text);
std::string lowered(std::string_view text);
std::vector<std::string> splitOn(std::string_view text, char sep);
bool startsWithNoCase(std::string_view text, std::string_view prefix);

// Standard or URL-safe alphabet, padding optional, ASCII white space ignored.
std::optional<std::string> base64Decode(std::string_view text);
std::string base64Encode(std::string_view bytes);

// "%XX" escapes undone; an invalid escape gives none. "+" stays "+".
std::optional<std::string> percentDecode(std::string_view text);
// percentDecode, or the text as given when it holds an invalid escape.
std::string percentDecodeLenient(std::string_view text);

// Decimal port 1..65535, surrounding blanks allowed.
std::optional<uint16_t> parsePort(std::string_view text);
std::optional<long long> parseInteger(std::string_view text);

// "host", "host:port", "[v6]:port" or a bare IPv6 address.
std::pair<std::string, std::optional<std::string>> splitHostPort(std::string_view text);

// Query pairs of "a=1&b=2", both sides percent-decoded ("+" kept as is).
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query);

}  // namespace vantor::kernel
