#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/desktop/core_cli.h"

namespace vantor::test {

// The stand-in kernel in the folder of built programs.
QString standInKernel();

// A locator that always answers `path`.
CoreCli::KernelLocator fixedLocator(std::optional<QString> path);

// Writes an executable shell script standing in for the kernel.
QString writeScriptKernel(const QString& folder, const QString& name, const QByteArray& body);

// Sets environment variables (the kernel's test knobs) for the kernels
// started while it lives; restores the earlier values when it goes.
using EnvValues = std::vector<std::pair<const char*, QByteArray>>;

class ScopedEnv final {
 public:
  explicit ScopedEnv(const EnvValues& values);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
};

// Kernel processes that are children of this process, unreaped ones included.
QList<qint64> childKernelPids();

// Runs the event loop until `done` holds, at most `limitMs` of real time.
bool pumpUntil(const std::function<bool()>& done, int limitMs = 10000);

}  // namespace vantor::test
