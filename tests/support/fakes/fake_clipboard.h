#pragma once

#include <QStringList>

#include <optional>

#include "services/clipboard_reader.h"
#include "ui/clipboard.h"

namespace vantor::test {

// A clipboard for both directions: copies are kept and read back; `fail` makes
// copies fail (nothing kept) until it is cleared; `held` is what a paste reads.
class FakeClipboard final : public ClipboardWriter, public ClipboardReader {
 public:
  QStringList copies;
  std::optional<QString> held;
  bool fail = false;

  bool setText(const QString& value) override {
    if (fail) return false;
    copies.append(value);
    held = value;
    return true;
  }
  std::optional<QString> text() override { return held; }
};

}  // namespace vantor::test
