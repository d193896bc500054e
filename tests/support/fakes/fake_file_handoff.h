#pragma once

#include "core/contracts/file_handoff.h"
#include "support/fakes/scripted_call.h"

namespace vantor::test {

// A file hand-off that records the paths and, unless scripted otherwise,
// reports the file saved where it is and revealed.
class FakeFileHandoff final : public FileHandoff {
 public:
  explicit FakeFileHandoff(Clock* clock = nullptr) { script.timing.clock = clock; }

  struct Script {
    FakeTiming timing;
    ScriptedCall<FileHandoffResult, QString> handOff{&timing};
  };
  Script script;

  QCoro::Task<FileHandoffResult> handOff(QString path) override {
    FileHandoffResult saved = FileHandoffSaved{path, true};
    return script.handOff.answerWith(std::move(path), std::move(saved));
  }
};

}  // namespace vantor::test
