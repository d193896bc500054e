#include "platform/desktop/child_process_environment.h"

#include <string>

#include "base/process/child_environment.h"

namespace vantor {

QProcessEnvironment childProcessEnvironment() {
  QProcessEnvironment environment;
  for (const std::string& entry : process::childEnvironment()) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    environment.insert(QString::fromLocal8Bit(entry.data(), static_cast<qsizetype>(equals)),
                       QString::fromLocal8Bit(entry.data() + equals + 1, static_cast<qsizetype>(entry.size() - equals - 1)));
  }
  return environment;
}

}  // namespace vantor
