// The shapes g++ 12 gets right inside a co_await expression, and the named
// forms of the bad ones: the check must pass this file.
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace {

struct Services {
  std::shared_ptr<int> quit;
  QString folder;
};
struct Plain {
  int a;
  int b;
};

QCoro::Task<int> withServices(Services s) { co_return int(s.folder.size()); }
QCoro::Task<int> withWork(std::function<int()> work) { co_return work(); }
template <typename F>
QCoro::Task<int> withCallable(F f) { co_return f(); }
QCoro::Task<int> withText(QString text) { co_return int(text.size()); }
QCoro::Task<int> withPlain(Plain p) { co_return p.a; }
QCoro::Task<int> plain(int x) { co_return x; }
QString textOf(int x) { return QString::number(x); }

QCoro::Task<int> sites(bool c, std::shared_ptr<int> p, QString s) {
  const Services services{p, s};
  int r = co_await withServices(services);
  const auto work = [s] { return int(s.size()); };
  r += co_await withWork(work);
  r += co_await withCallable(work);
  r += co_await withCallable([] { return 1; });  // captures nothing: trivial destructor
  r += co_await withPlain(Plain{1, 2});  // trivial destructor
  r += co_await withText(s + QStringLiteral("y"));  // made by a constructor
  r += co_await withText(textOf(r));  // a call's result
  r += co_await plain(c ? 1 : 2);  // ?: of a plain value
  QString chosen = c ? s : QString();
  r += co_await withText(std::move(chosen));
  // A lambda's own body is not part of the co_await expression around it.
  r += co_await withCallable([] {
    const auto q = std::make_shared<int>(2);
    return std::function<int()>([q] { return *q; })();
  });
  co_return co_await withText(s);
}

}  // namespace

QCoro::Task<int> runGoodSites() { return sites(true, std::make_shared<int>(1), QStringLiteral("x")); }
