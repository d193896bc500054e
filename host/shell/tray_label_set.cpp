/*
 * Keeps the tray texts in one process-wide set that starts as the built-in Chinese texts, and
 * turns a set into a single string and back. Serialize, Parse and MakeCurrent walk the texts by
 * index through At, so the order there fixes the stored form. A stored string is parsed into a set
 * first and then laid over the current one by MakeCurrent, where an empty text leaves the current
 * text in place.
 */
#include "host/shell/tray_label_set.h"

#include <vector>

namespace vantor::host {

namespace {

// Written before each text, the first included, so the header is followed directly by a separator.
constexpr char16_t kTrayLabelSeparator = u'\x1f';

TrayLabelSet& currentTrayLabels() {
  static TrayLabelSet set = TrayLabelSet::BuiltIn();
  return set;
}

}  // namespace

const std::array<std::string_view, TrayLabelSet::kCount>& TrayLabelSet::Keys() {
  static const std::array<std::string_view, kCount> keys = {
      "connect",        "disconnect",     "open",          "subscriptions",    "settings",
      "quit",           "tooltip",        "statusRunning", "statusStarting",   "statusStopping",
      "statusStopped",  "statusUnknown",  "disconnectFailed", "closeHintTitle", "closeHintBody"};
  return keys;
}

std::u16string& TrayLabelSet::At(std::size_t index) {
  return const_cast<std::u16string&>(static_cast<const TrayLabelSet*>(this)->At(index));
}

const std::u16string& TrayLabelSet::At(std::size_t index) const {
  // Must list the members in the order of Keys(), because the index is the sole link between a key
  // and its text. An index of kCount or more makes at() throw std::out_of_range.
  const std::array<const std::u16string*, kCount> members = {
      &connect,       &disconnect,    &open,          &subscriptions,  &settings,
      &quit,          &tooltip,       &statusRunning, &statusStarting, &statusStopping,
      &statusStopped, &statusUnknown, &disconnectFailed, &closeHintTitle, &closeHintBody};
  return *members.at(index);
}

TrayLabelSet TrayLabelSet::BuiltIn() {
  TrayLabelSet set;
  set.connect = u"连接";
  set.disconnect = u"断开连接";
  set.open = u"打开岫珀";
  set.subscriptions = u"订阅";
  set.settings = u"设置";
  set.quit = u"退出岫珀";
  set.tooltip = u"Vantor 岫珀";
  set.statusRunning = u"已连接";
  set.statusStarting = u"连接中\u2026";
  set.statusStopping = u"断开中\u2026";
  set.statusStopped = u"未连接";
  set.statusUnknown = u"状态未知";
  set.disconnectFailed = u"断开失败\uff0c请再试一次";
  set.closeHintTitle = u"岫珀还在后台运行";
  set.closeHintBody =
      u"连接保持不变\uff0c可再次打开窗口。点这个图标打开岫珀\uff1b要退出\uff0c右键选\u300c退出岫珀\u300d。";
  return set;
}

TrayLabelSet TrayLabelSet::Current() { return currentTrayLabels(); }

void TrayLabelSet::MakeCurrent(const TrayLabelSet& set) {
  TrayLabelSet& current = currentTrayLabels();
  if (&set == &current) return;
  for (std::size_t i = 0; i < kCount; ++i) {
    if (!set.At(i).empty()) current.At(i) = set.At(i);
  }
}

std::u16string TrayLabelSet::Serialize(const TrayLabelSet& set) {
  std::u16string out(kHeader);
  for (std::size_t i = 0; i < kCount; ++i) {
    out.push_back(kTrayLabelSeparator);
    for (char16_t unit : set.At(i)) {
      // A separator inside a text is dropped: Parse would take it for the start of another field
      // and refuse the whole form.
      if (unit != kTrayLabelSeparator) out.push_back(unit);
    }
  }
  return out;
}

bool TrayLabelSet::Parse(std::u16string_view text, TrayLabelSet* out) {
  if (out == nullptr) return false;
  if (text.size() < kHeader.size() || text.substr(0, kHeader.size()) != kHeader) return false;
  std::vector<std::u16string_view> fields;
  std::size_t pos = kHeader.size();
  while (pos < text.size()) {
    if (text[pos] != kTrayLabelSeparator) return false;
    // A sixteenth field is refused here, before the vector can grow with the input.
    if (fields.size() == kCount) return false;
    const std::size_t next = text.find(kTrayLabelSeparator, pos + 1);
    const std::size_t end = next == std::u16string_view::npos ? text.size() : next;
    // An empty field still counts: separator, "a", separator gives "a" and then "", since the last
    // field runs to the end of the text.
    fields.push_back(text.substr(pos + 1, end - pos - 1));
    pos = end;
  }
  if (fields.size() != kCount) return false;
  for (std::size_t i = 0; i < kCount; ++i) out->At(i) = std::u16string(fields[i]);
  return true;
}

}  // namespace vantor::host
