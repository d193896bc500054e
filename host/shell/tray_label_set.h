#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vantor::host {

// The fifteen texts the host shows of its own (tray menu, tooltip, the
// failed-disconnect detail and the close-into-tray balloon), in their fixed
// order; that order is the stored form's field order and the names are the
// keys of the "labels" map.
struct TrayLabelSet {
  std::u16string connect;
  std::u16string disconnect;
  std::u16string open;
  std::u16string subscriptions;
  std::u16string settings;
  std::u16string quit;
  std::u16string tooltip;
  std::u16string statusRunning;
  std::u16string statusStarting;
  std::u16string statusStopping;
  std::u16string statusStopped;
  std::u16string statusUnknown;
  std::u16string disconnectFailed;
  std::u16string closeHintTitle;
  std::u16string closeHintBody;

  static constexpr std::size_t kCount = 15;
  static constexpr std::u16string_view kHeader = u"vantor-tray-labels/1";

  // The names of the fifteen texts, in order.
  static const std::array<std::string_view, kCount>& Keys();
  std::u16string& At(std::size_t index);
  const std::u16string& At(std::size_t index) const;

  static TrayLabelSet BuiltIn();
  // The process-wide set. Platform thread only.
  static TrayLabelSet Current();
  // Copies every non-empty text of `set` over the current one.
  static void MakeCurrent(const TrayLabelSet& set);
  static std::u16string Serialize(const TrayLabelSet& set);
  // True when `text` is a whole stored form; only then is `out` replaced.
  static bool Parse(std::u16string_view text, TrayLabelSet* out);

  bool operator==(const TrayLabelSet&) const = default;
};

}  // namespace vantor::host
