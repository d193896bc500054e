#include "core/net/tls_library.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include "base/async/worker_pool.h"

namespace vantor {

void loadTlsLibraryAhead() {
  static bool started = false;
  if (started) return;
  started = true;
  startOnWorker([] {
    // The backend's plug-in and the library are loaded by the first question;
    // the default configuration starts the library (its ciphers, its settings).
    if (QSslSocket::supportsSsl()) static_cast<void>(QSslConfiguration::defaultConfiguration());
  });
}

}  // namespace vantor
