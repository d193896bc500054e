#pragma once

#include <QStringList>

#include "ui/clipboard.h"

namespace vantor::test {

// A clipboard that keeps what was copied; `fail` makes copies fail (nothing kept)
// until it is cleared.
class FakeClipboard final : public ClipboardWriter {
 public:
  QStringList copies;
  QString text;
  bool fail = false;

  bool setText(const QString& value) override {
    if (fail) return false;
    copies.append(value);
    text = value;
    return true;
  }
};

}  // namespace vantor::test
