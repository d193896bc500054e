// An aggregate made with parentheses inside a co_await expression: g++ 12
// destroys it twice, and clang 14 cannot parse it, so the check must name it
// from clang's error at the site.
#include <QString>
#include <qcoro/qcorotask.h>

namespace {

struct Part {
  explicit Part(int v) : text(QString::number(v)) {}
  QString text;
};
struct Pair {
  Part first;
  Part second;
};

QCoro::Task<int> withPair(Pair p) { co_return int(p.first.text.size() + p.second.text.size()); }

QCoro::Task<int> sites() {
  int r = co_await withPair(Pair(Part{1}, Part{2}));  // bad: aggregate made with parentheses
  co_return r;
}

}  // namespace

QCoro::Task<int> runParenAggregate() { return sites(); }
