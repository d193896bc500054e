#pragma once

#include <QString>

#include <optional>

namespace vantor {

// Reads the clipboard's text. Event-loop thread only.
class ClipboardReader {
 public:
  virtual ~ClipboardReader() = default;

  // None when the clipboard is empty or holds no text.
  virtual std::optional<QString> text() = 0;
};

// The application's clipboard for reading (none without a GUI application object).
class SystemClipboardReader final : public ClipboardReader {
 public:
  std::optional<QString> text() override;
};

}  // namespace vantor
