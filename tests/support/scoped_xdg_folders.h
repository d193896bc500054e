#pragma once

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

namespace vantor::test {

// Points XDG_DATA_HOME, XDG_STATE_HOME and XDG_CACHE_HOME at a fresh
// temporary tree for the lifetime of the object, then puts them back.
class ScopedXdgFolders final {
 public:
  ScopedXdgFolders() {
    for (int i = 0; i < 3; ++i) {
      m_saved[i] = qgetenv(kNames[i]);
      qputenv(kNames[i], QFile::encodeName(m_root.filePath(QString::fromLatin1(kNames[i]))));
    }
  }
  ~ScopedXdgFolders() {
    for (int i = 0; i < 3; ++i) {
      if (m_saved[i].isEmpty()) {
        qunsetenv(kNames[i]);
      } else {
        qputenv(kNames[i], m_saved[i]);
      }
    }
  }
  ScopedXdgFolders(const ScopedXdgFolders&) = delete;
  ScopedXdgFolders& operator=(const ScopedXdgFolders&) = delete;

 private:
  static constexpr const char* kNames[3] = {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"};
  QTemporaryDir m_root;
  QByteArray m_saved[3];
};

}  // namespace vantor::test
