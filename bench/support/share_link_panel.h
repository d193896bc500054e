#pragma once

#include <QByteArray>
#include <QCoreApplication>

#include <unistd.h>

#include "support/net/test_certificates.h"
#include "support/net/test_http_server.h"

namespace vantor::bench {

// The body of a forked panel child (see forkServer): serves `list` at every
// path, with a provider's usage header, over TLS with `certificate`.
[[noreturn]] inline void serveShareLinkPanel(int argc, char** argv, int pipeFd, const QByteArray& list,
                                             const test::TestCertificate& certificate) {
  QCoreApplication app(argc, argv);
  test::TestHttpServer panel(
      [&list](const test::TestHttpRequest&) {
        return test::TestHttpReply{test::TestHttpServer::response(
            200, {{"Subscription-Userinfo", "upload=1; download=2; total=1073741824"}}, list)};
      },
      certificate);
  const QByteArray hello = QByteArray::number(panel.port()) + "\n" + test::sharedTestAuthority().certificate().toPem();
  if (write(pipeFd, hello.constData(), static_cast<size_t>(hello.size())) < 0) _exit(1);
  close(pipeFd);
  app.exec();
  _exit(0);
}

}  // namespace vantor::bench
