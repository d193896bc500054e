#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

#include "services/image_picker.h"

namespace vantor::test {

// Answers every pick with `answer` (none: the user cancelled) and counts the picks.
class FakeImagePicker final : public ImagePicker {
 public:
  std::optional<QString> answer;
  int calls = 0;
  QCoro::Task<std::optional<QString>> pickImage() override {
    ++calls;
    // A local copy: g++ 12 can hand back an emptied value when co_return names a member.
    std::optional<QString> chosen = answer;
    co_return chosen;
  }
};

}  // namespace vantor::test
