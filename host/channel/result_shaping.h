#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/bridge/call_failure.h"
#include "host/bridge/helper_protocol.h"

namespace vantor {
struct HelperCallResult;
}

namespace vantor::host {

struct VpnMethodSpec;

// The one answer of a "bridge/vpn" call, from its shaping to its delivery.
struct ResultEnvelope {
  enum Kind : std::int32_t { Null = 0, Text = 1, Flag = 2, Version = 3, Error = 4 };

  std::int32_t kind = Null;
  std::string text;
  bool flag = false;
  std::string errorCode;
  std::string versionName;
  std::int32_t versionCode = 0;
  // Logged with the channel prefix before the reply goes out.
  std::string logText;
  bool keepStartWarnings = false;
  std::string startWarnings;

  bool operator==(const ResultEnvelope&) const = default;
};

// What the host's own runner hands to the shaping.
struct LocalResult {
  bool handled = false;
  std::string text;
  std::string versionName;
  std::int32_t build = 0;
};

struct FailureTextResult {
  bool ok = false;
  std::string code;
  std::string message;
  std::string warnings;
};

// Shaping never fails: every path yields an envelope.
ResultEnvelope PipeResultShaper(const VpnMethodSpec& row, const HelperCallResult& result);
ResultEnvelope LocalResultShaper(const VpnMethodSpec& row, const LocalResult& result);
ResultEnvelope WrongShapeEnvelope(const VpnMethodSpec& row, std::string_view placeName);

FailureTextResult FailureText(CallOutcomeKind kind, const helper::HelperReply& reply, std::string_view failureCode,
                              std::string_view failureMessage);
// Empty for the quiet codes.
std::string HelperErrorLogText(std::string_view method, const helper::HelperReply& reply);
// False when there is no word.
bool TunnelStateWord(CallOutcomeKind kind, const helper::HelperReply& reply, std::string* word);
bool TunnelStatusJson(CallOutcomeKind kind, const helper::HelperReply& reply, std::string* text);
std::string StatsReplyText(CallOutcomeKind kind, const helper::HelperReply& reply);
std::string SwitchNodeReplyText(CallOutcomeKind kind, const helper::HelperReply& reply);
// The answer of the helper rows when the host has no transport.
std::pair<std::string, std::string> ChannelNotWiredFailure();

// The host's compact JSON writers: no blanks, members in a fixed order,
// optional members left out.
std::string JsonStringArray(const std::vector<std::string>& items);
std::string JsonObjectOrEmpty(std::string_view text);
std::string ProxyResultJson(bool ok, std::string_view code, std::string_view detail, std::int32_t port);
std::string FastModeStatusJson(bool running, std::int32_t port, bool proxyIsOurs, std::string_view exitKind);

struct AppVersion {
  std::string name;
  std::int32_t code = 0;

  bool operator==(const AppVersion&) const = default;
};
AppVersion AppVersionValue(std::string_view versionText, std::int32_t buildCode);

}  // namespace vantor::host
