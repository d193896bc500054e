// A unit clang cannot parse, with no bad temporary in sight: what the check
// cannot read must fail it rather than pass unread.
#include <qcoro/qcorotask.h>

namespace {

QCoro::Task<int> plain(int x) { co_return x; }

QCoro::Task<int> sites() {
  int r = co_await plain(1);
  r += notDeclaredAnywhere;  // error: undeclared
  co_return r;
}

}  // namespace

QCoro::Task<int> runUnparsable() { return sites(); }
