// In no target of the build: the check cannot read it, and must say so.
#include <qcoro/qcorotask.h>

QCoro::Task<int> strayRounds(int n) { co_return n; }
QCoro::Task<int> strayBench() { co_return co_await strayRounds(1); }
