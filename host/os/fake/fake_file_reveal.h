/*
 * Stands in for the real file revealer by recording each requested path and returning a preset
 * answer.
 */
#pragma once

#include <string>
#include <vector>

#include "host/os/file_reveal.h"

namespace vantor::os {

class FakeFileReveal final : public FileReveal {
 public:
  bool Reveal(const std::string& path) override {
    revealed.push_back(path);
    return answer;
  }
  bool answer = true;
  std::vector<std::string> revealed;
};

}  // namespace vantor::os
