// Entry points that tests start as a second process, as a later run of the
// client would be. Each command does its one thing and prints what it found;
// the test that started it makes the assertions.
//   vantor-test-child write-state <folder>
//   vantor-test-child load-repository <folder> <state key in hex>
//   vantor-test-child urltest-then-vanish <kernel> <folder>
//   vantor-test-child tls-fetch <https url>
//   vantor-test-child trim-as-the-application-goes

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>

#include "app/core/storage/state_file_fixture.h"
#include "base/async/completer.h"
#include "base/async/loop.h"
#include "base/async/worker_pool.h"
#if defined(VANTOR_WORKER_POOL_SEAMS)
#include "base/async/worker_pool_seams.h"
#endif
#include "core/net/http_client.h"
#include "core/storage/encrypted_file_state_store.h"
#include "platform/desktop/core_cli.h"
#include "platform/desktop/core_url_test_run.h"
#include "platform/windows/windows_tls_trust.h"
#include "support/event_loop.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/run_task.h"
#include "support/subscription/repository_rig.h"

using namespace vantor;
using namespace vantor::test;

namespace {

// Stores the sample state in <folder>/support under a key kept in <folder>/keys.
int writeState(const QString& folder) {
  QtClock clock;
  FileKeyStore keys(folder + QStringLiteral("/keys"));
  FakeDiagnosticLog log;
  EncryptedFileStateStore store(folder + QStringLiteral("/support"), keys, log, clock, &EncryptedFileStateStore::randomId,
                                &allRules);
  runTask(store.update([](const PersistedState&) { return sampleState(); }));
  return 0;
}

// Loads the repository a first run left in <folder> and prints what it holds.
int loadRepository(const QString& folder, const QByteArray& key) {
  RepositoryRig rig(folder, key);
  const SubscriptionLoadReport report = runTask(rig.repository().load());
  const SubscriptionsSnapshot& s = rig.repository().snapshot();
  QTextStream out(stdout);
  out << "unreadable: " << report.unreadable << "\n";
  out << "unavailable: " << report.unavailable << "\n";
  out << "tags: " << s.merged.tags().join(u'|') << "\n";
  out << "selected: " << s.selectedTag.value_or(QStringLiteral("-")) << "\n";
  for (const SubscriptionSource& source : s.sources) {
    out << "subscription: " << (source.nodes.isEmpty() ? QStringLiteral("-") : source.nodes[0].displayName) << "\n";
  }
  out.flush();
  runTask(rig.log().flush());
  return 0;
}

QCoro::Task<std::optional<QString>> kernelAt(QString path) { co_return path; }

// Starts a URL test with <kernel>, prints "kernel: <pid>" and ends at once, tearing nothing down,
// as a client ends with _exit or a crash.
int urlTestThenVanish(const QString& kernel, const QString& folder) {
  QtClock clock;
  auto locator = [kernel] { return kernelAt(kernel); };
  auto* cli = new CoreCli(locator, folder, clock);
  const std::shared_ptr<CoreUrlTestRun> run = runTask(cli->startUrlTest(QByteArray("{\"outbounds\":[]}"), std::nullopt));
  const QString self = QString::number(::getpid());
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QString line = QString::fromUtf8(stat.readAll());
    const QStringList rest = line.mid(line.lastIndexOf(u')') + 2).split(u' ');
    if (rest.size() > 1 && rest.at(1) == self) std::cout << "kernel: " << entry.toStdString() << std::endl;
  }
  std::cout.flush();
  ::_exit(0);
}

// "ok <status>", "tls" for a refused certificate, or "error <message>".
QCoro::Task<QString> getOutcome(HttpClient& client, QUrl url) {
  Completer<QString> done;
  auto status = std::make_shared<int>(0);
  HttpClient::Handler handler;
  handler.head = [status](const HttpClient::ResponseHead& head) { *status = head.statusCode; };
  handler.data = [](QByteArray) {};
  handler.end = [done, status]() mutable { done.complete(QStringLiteral("ok %1").arg(*status)); };
  handler.error = [done](const TransportError& e) mutable {
    done.complete(e.category() == TransportError::Category::tls ? QStringLiteral("tls")
                                                                 : QStringLiteral("error ") + e.message());
  };
  client.open(HttpClient::Request{"GET", std::move(url), {}}, std::move(handler));
  co_return co_await done.result();
}

// GETs <url> with an ordinary client under the process-wide trust (this
// machine's roots plus the bundle) and with a strict one; prints both outcomes.
int tlsFetch(const QString& url) {
  WindowsTlsTrust trust;
  trust.install();
  std::unique_ptr<HttpClient> ordinary = HttpClient::create();
  std::cout << "ordinary: " << runTask(getOutcome(*ordinary, QUrl(url))).toStdString() << std::endl;
  StrictTls strict;
  std::unique_ptr<HttpClient> client = strict.newHttpClient();
  std::cout << "strict: " << runTask(getOutcome(*client, QUrl(url))).toStdString() << std::endl;
  return 0;
}

#if defined(VANTOR_WORKER_POOL_SEAMS)
void say(const char* line) {
  if (::write(STDOUT_FILENO, line, std::strlen(line)) < 0) ::_exit(3);
}

// A trim of the worker pool is held until the application object starts to
// go, then let run. Prints "trim ended" when it ends and "main returned" once
// main has returned, in the order they happen.
int trimAsTheApplicationGoes() {
  static std::mutex mutex;
  static std::condition_variable opened;
  static bool open = false;
  static std::atomic<bool> entered{false};
  std::atexit([] { say("main returned\n"); });
  seams::setTrimStarting([] {
    entered = true;
    postToLoop([] {});  // wakes the wait below
    std::unique_lock lock(mutex);
    opened.wait(lock, [] { return open; });
  });
  seams::setTrimEnded([] { say("trim ended\n"); });
  startOnWorker([] {});
  if (!spinUntil([] { return entered.load(); }, 60000)) return 1;
  // Runs first as the application object goes: post routines run newest first.
  qAddPostRoutine([] {
    const std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  });
  return 0;
}

#endif

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  try {
    if (args.size() == 3 && args[1] == QStringLiteral("write-state")) return writeState(args[2]);
    if (args.size() == 4 && args[1] == QStringLiteral("load-repository")) {
      return loadRepository(args[2], QByteArray::fromHex(args[3].toLatin1()));
    }
    if (args.size() == 4 && args[1] == QStringLiteral("urltest-then-vanish")) return urlTestThenVanish(args[2], args[3]);
    if (args.size() == 3 && args[1] == QStringLiteral("tls-fetch")) return tlsFetch(args[2]);
#if defined(VANTOR_WORKER_POOL_SEAMS)
    if (args.size() == 2 && args[1] == QStringLiteral("trim-as-the-application-goes")) return trimAsTheApplicationGoes();
#endif
  } catch (const std::exception& e) {
    std::cerr << "failed: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: vantor-test-child write-state <folder> | load-repository <folder> <key hex>\n";
  return 2;
}
