// Each marked line builds, inside a co_await expression, a temporary that
// g++ 12 destroys twice; the check must name every one of them.
#include <QString>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

namespace {

struct Services {
  std::shared_ptr<int> quit;
  QString folder;
};

QCoro::Task<int> withServices(Services s) { co_return int(s.folder.size()); }
QCoro::Task<int> withWork(std::function<int()> work) { co_return work(); }
template <typename F>
QCoro::Task<int> withCallable(F f) { co_return f(); }
QCoro::Task<int> withText(QString text) { co_return int(text.size()); }
QCoro::Task<int> plain(int x) { co_return x; }

QCoro::Task<int> sites(bool c, std::shared_ptr<int> p, QString s) {
  int r = co_await withServices(Services{p, s});  // bad: aggregate
  r += co_await withServices({p, s});  // bad: braced aggregate
  r += co_await withWork([s] { return int(s.size()); });  // bad: lambda turned into std::function
  r += co_await withCallable([p] { return *p; });  // bad: capturing lambda
  r += co_await withText(c ? s : QString());  // bad: class value chosen by ?:
  r += co_await (c ? plain(1) : plain(2));  // bad: awaited task chosen by ?:
  co_return co_await withServices(Services{});  // bad: co_return co_await of an aggregate
}

}  // namespace

QCoro::Task<int> runBadSites() { return sites(true, std::make_shared<int>(1), QStringLiteral("x")); }
