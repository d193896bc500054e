// Which temporaries g++ 12 destroys twice inside a co_await full-expression.
// Not built with the tree: it shows the shapes scripts/check-coawait looks for,
// and tells whether a newer compiler still has the fault. Build and run:
//   F="-std=c++20 -fPIC $(pkg-config --cflags Qt6Core) -I/usr/include/qcoro6 -I/usr/include/qcoro6/qcoro"
//   g++ -O2 -fcoroutines $F gcc_repro.cpp -o /tmp/repro $(pkg-config --libs Qt6Core) -lQCoro6Core && /tmp/repro
// (clang++-14 without -fcoroutines for the clean comparison; a case name as the
// argument runs that case alone.) With g++ 12.2, at -O0 and -O2, suspended or
// not: the aggregates and the capturing lambdas are destroyed twice, a class
// value chosen by ?: too (an awaited task chosen so crashes); every other
// case is clean. clang 14 is clean throughout.
#include <QCoreApplication>
#include <QTimer>
#include <QString>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>
#include <cstdio>
#include <map>
#include <memory>
#include <functional>
#include <variant>
#include <string>

// Cases build temporaries of different shapes around a co_await, and S books each construction and
// destruction by address in these file-wide counters. A destructor that finds no live S at its
// address raises g_bad. runAll awaits the cases one at a time, first with g_suspend off and then
// on, and compares the counters before and after each run. main keeps the event loop turning until
// runAll ends, then makes g_bad the exit status. Cases must not overlap, since g_case and the
// counters belong to whichever one is running.
static std::map<const void*, int> g_live;
static long g_ctors = 0, g_dtors = 0;
static int g_bad = 0;
static const char* g_case = "";
// Read by nap() when a case reaches it, so it has to be set before the case is started.
static bool g_suspend = false;

// Owns no memory, so a second destruction is recorded and the run carries on. Each constructor,
// copy and move included, must register its own address, or the matching destructor would be
// reported as a double destroy.
struct S {
  int v = 1;
  S() { ++g_live[this]; ++g_ctors; }
  S(int x) : v(x) { ++g_live[this]; ++g_ctors; }
  S(const S& o) : v(o.v) { ++g_live[this]; ++g_ctors; }
  // A moved-from S stays registered and keeps its value: moving S{2} leaves two live objects, and
  // both still need one destruction each.
  S(S&& o) noexcept : v(o.v) { ++g_live[this]; ++g_ctors; }
  ~S() {
    // Counted before the lookup, so a bad destruction also shows up in runAll's balance of
    // constructions and destructions.
    ++g_dtors;
    auto it = g_live.find(this);
    // A missing entry means the address was already destroyed or never held an S. Entries are
    // erased at zero, so a later object may reuse the address and start again at 1.
    if (it == g_live.end() || it->second <= 0) { ++g_bad; std::printf("  DOUBLE DESTROY of S in %s\n", g_case); }
    else if (--it->second == 0) g_live.erase(it);
  }
  int get() const { return v; }
  QCoro::Task<int> run() const;
};
// Holds no S, so the address map cannot see it; c_aggregateArg checks it through the reference
// count instead.
struct Agg { std::shared_ptr<int> a; std::shared_ptr<int> b; };
struct Trivial { int a; int b; };

// The aggregate counterpart of Agg with tracked members, so a repeated destruction shows up by
// address.
struct AggS { S a; S b; };
struct AggRefS { int& r; S a; std::shared_ptr<int> p; };
// Holds one S as an aggregate might, but its user-written constructor makes it a non-aggregate.
// That sets the brace form Ctor{s} apart from AggS{s, s}.
struct Ctor { S a; Ctor(S x) : a(x) {} };
struct Outcome { QString reason; QString detail; };
struct Wrapped { std::variant<int, Outcome> v; };
static Outcome makeOutcome(QString d) { return Outcome{QStringLiteral("r"), d}; }
static QString makeString() { return QStringLiteral("abc"); }


static int liveCount() { int n = 0; for (auto& [k, c] : g_live) n += c; return n; }

// With g_suspend off this finishes without suspending; with it on, a zero-delay timer hands
// control to the event loop, and the caller's temporaries must survive until it resumes.
static QCoro::Task<void> nap() {
  if (g_suspend) { QTimer t; t.setSingleShot(true); t.start(0); co_await t; }
}
// The value is copied before the wait, so the result does not depend on reading the object after
// resumption.
QCoro::Task<int> S::run() const { int x = v; co_await nap(); co_return x; }
static QCoro::Task<int> byValue(S s) { co_await nap(); co_return s.v; }
static QCoro::Task<int> byRef(const S& s) { int x = s.v; co_await nap(); co_return x; }
static QCoro::Task<int> byAgg(Agg a) { co_await nap(); co_return *a.a + *a.b; }
static QCoro::Task<int> byTrivial(Trivial t) { co_await nap(); co_return t.a; }
static QCoro::Task<int> byFn(std::function<int()> f) { co_await nap(); co_return f(); }
template <typename F> static QCoro::Task<int> byTemplate(F f) { co_await nap(); co_return f(); }
static QCoro::Task<int> byString(QString s) { co_await nap(); co_return int(s.size()); }
static QCoro::Task<int> plain(int x) { co_await nap(); co_return x; }
// The returned S is built directly in its destination, so a call result adds no extra copy or move
// to the counts.
static S makeS() { return S(5); }
static QCoro::Task<S> taskOfS() { co_await nap(); co_return S(6); }

// Each case is its own coroutine so that a failure is attributed to it.
static QCoro::Task<int> c_tempArgByValue() { co_return 0 * co_await byValue(S{2}); }
static QCoro::Task<int> c_tempArgByValueStmt() { int r = co_await byValue(S{2}); co_return r; }
static QCoro::Task<int> c_tempArgByRef() { int r = co_await byRef(S{2}); co_return r; }
static QCoro::Task<int> c_callResultArg() { int r = co_await byValue(makeS()); co_return r; }
static QCoro::Task<int> c_callResultArgRef() { int r = co_await byRef(makeS()); co_return r; }
static QCoro::Task<int> c_namedArg() { S s{2}; int r = co_await byValue(s); co_return r; }
static QCoro::Task<int> c_namedArgMoved() { S s{2}; int r = co_await byValue(std::move(s)); co_return r; }
static QCoro::Task<int> c_aggregateArg() {
  auto p = std::make_shared<int>(1);
  int r = co_await byAgg(Agg{p, p});
  // p holds one reference and an Agg copy adds two, so 3 is the most while one copy lives and 1
  // the count once it is gone. Releasing the pair twice would take the count below 1.
  if (p.use_count() < 1 || p.use_count() > 3) { ++g_bad; std::printf("  shared_ptr use_count %ld after the await (1 to 3 expected)\n", p.use_count()); }
  co_return r;
}
static QCoro::Task<int> c_trivialAggregate() { int r = co_await byTrivial(Trivial{1, 2}); co_return r; }
static QCoro::Task<int> c_lambdaTemplate() {
  S s{3};
  // The closure contains a copy of s, so destroying the closure twice destroys an S twice and
  // g_live notices.
  int r = co_await byTemplate([s] { return s.v; });
  co_return r;
}
static QCoro::Task<int> c_lambdaNoCapture() { int r = co_await byTemplate([] { return 4; }); co_return r; }
static QCoro::Task<int> c_lambdaStdFunction() {
  S s{3};
  int r = co_await byFn([s] { return s.v; });
  co_return r;
}
static QCoro::Task<int> c_stringConcat() {
  QString a = QStringLiteral("ab");
  int r = co_await byString(a + QStringLiteral("cd"));
  co_return r;
}
static QCoro::Task<int> c_awaitedTaskOnly() { int r = co_await plain(1); co_return r; }
static QCoro::Task<int> c_coReturnCoAwaitTemp() { co_return co_await byValue(S{2}); }
static QCoro::Task<int> c_coReturnCoAwaitNamed() { S s{2}; co_return co_await byValue(s); }
// The S{7} is the object run() is called on, not an argument, and has to live until the whole
// expression ends, past any suspension.
static QCoro::Task<int> c_tempReceiver() { int r = co_await S{7}.run(); co_return r; }
// The temporary is finished with before the await, yet its lifetime still spans it, because it
// ends with the full expression.
static QCoro::Task<int> c_tempSibling() { int r = S{1}.get() + co_await plain(1); co_return r; }
static QCoro::Task<int> c_tempSiblingAfter() { int r = co_await plain(1) + S{1}.get(); co_return r; }
static QCoro::Task<int> c_tempInArgExprOnly() { int r = co_await plain(S{1}.get()); co_return r; }
static QCoro::Task<int> c_resultTemp() { int r = (co_await taskOfS()).get(); co_return r; }
static QCoro::Task<int> c_resultNamed() { S s = co_await taskOfS(); co_return s.get(); }
static QCoro::Task<int> c_exprStmt() { co_await byValue(S{2}); co_return 0; }
// Here the full expression that makes S{2} ends before the co_await begins; only the named task is
// awaited.
static QCoro::Task<int> c_namedTask() { auto t = byValue(S{2}); int r = co_await std::move(t); co_return r; }
static QCoro::Task<int> c_conditional(bool c) { int r = co_await (c ? plain(1) : plain(2)); co_return r; }

static QCoro::Task<int> byAggS(AggS a) { co_await nap(); co_return a.a.v + a.b.v; }
static QCoro::Task<int> byAggRefS(AggRefS a) { co_await nap(); co_return a.a.v + a.r; }
static QCoro::Task<int> byCtor(Ctor c) { co_await nap(); co_return c.a.v; }
static QCoro::Task<int> byVariant(S s, std::variant<int, Outcome> v) { co_await nap(); co_return s.v + int(v.index()); }
static QCoro::Task<int> byTwo(S a, S b) { co_await nap(); co_return a.v + b.v; }
static QCoro::Task<int> c_aggSTemps() { int r = co_await byAggS(AggS{S{1}, S{2}}); co_return r; }
static QCoro::Task<int> c_aggSCopies() { S s{1}; int r = co_await byAggS(AggS{s, s}); co_return r; }
// Both members are default-constructed with v = 1, so the awaited sum is 2.
static QCoro::Task<int> c_aggSDesignatedEmpty() { int r = co_await byAggS(AggS{}); co_return r; }
// The reference member points at i, which lives in this coroutine's frame and so outlasts the
// await. The result is 1 + 1 = 2.
static QCoro::Task<int> c_aggRefS() { int i = 1; S s{1}; auto p = std::make_shared<int>(1); int r = co_await byAggRefS(AggRefS{i, s, p}); co_return r; }
static QCoro::Task<int> c_ctorTemp() { S s{1}; int r = co_await byCtor(Ctor{s}); co_return r; }
static QCoro::Task<int> c_ctorParen() { S s{1}; int r = co_await byCtor(Ctor(s)); co_return r; }
// The Outcome returned by the call is converted to the variant parameter as a further temporary.
// Its index is 1, so the result is 1 + 1 = 2.
static QCoro::Task<int> c_variantFromCall() { S s{1}; int r = co_await byVariant(s, makeOutcome(QStringLiteral("d"))); co_return r; }
static QCoro::Task<int> c_coReturnVariantFromCall() { S s{1}; co_return co_await byVariant(s, makeOutcome(QStringLiteral("d"))); }
static QCoro::Task<int> c_stringFromCall() { int r = co_await byString(makeString()); co_return r; }
static QCoro::Task<int> c_stringLiteral() { int r = co_await byString(QStringLiteral("x")); co_return r; }
static QCoro::Task<int> c_twoTemps() { int r = co_await byTwo(S{1}, S{2}); co_return r; }
static QCoro::Task<int> c_namedAndTemp() { S s{1}; int r = co_await byTwo(std::move(s), S{2}); co_return r; }

// When c is false no S is built, so cleanup must skip it; destroying it anyway would hit an
// address without a live entry.
static QCoro::Task<int> c_condTempInArg(bool c) { int r = co_await plain(c ? S{1}.get() : 2); co_return r; }
static QCoro::Task<int> c_condTempInArgOther(bool c) { int r = co_await plain(c ? 2 : S{1}.get()); co_return r; }
static QCoro::Task<int> c_condSArg(bool c) { int r = co_await byValue(c ? S{1} : S{2}); co_return r; }
// With c false the right side is never evaluated and plain gets 0; with c true the S is built and
// plain gets 1.
static QCoro::Task<int> c_andTemp(bool c) { int r = co_await plain(c && S{1}.get()); co_return r; }
// The choice is made in its own statement, which leaves only a named task inside the co_await
// expression.
static QCoro::Task<int> c_condTaskNamed(bool c) { auto t = c ? plain(1) : plain(2); int r = co_await std::move(t); co_return r; }

// run takes no arguments, so cases with a bool parameter are wrapped in lambdas that fix it. Those
// lambdas just return the task and are not coroutines themselves.
struct Case { const char* name; std::function<QCoro::Task<int>()> run; };

// The vector is taken by value so that the coroutine frame owns the cases across its suspensions.
static QCoro::Task<void> runAll(std::vector<Case> cases) {
  for (auto& c : cases) {
    for (bool suspend : {false, true}) {
      g_suspend = suspend;
      g_case = c.name;
      // Snapshots make the verdict per run: g_bad and the totals keep growing over the whole
      // program.
      int bad0 = g_bad;
      long c0 = g_ctors, d0 = g_dtors;
      { auto t = c.run(); co_await t; }
      { QTimer t; t.setSingleShot(true); t.start(1); co_await t; }
      // Worked out after the task's scope has closed and a 1 ms timer has let the event loop turn,
      // so destructions happening then still count here. With 3 constructions and 4 destructions
      // it is -1. A nonzero value is only printed; it does not raise g_bad.
      long leaked = (g_ctors - c0) - (g_dtors - d0);
      std::printf("%-26s %-9s %s%s\n", c.name, suspend ? "suspend" : "ready",
                  g_bad == bad0 ? "ok" : "DOUBLE-DESTROY",
                  leaked ? (leaked > 0 ? " (fewer destructions than constructions)" : " (more destructions than constructions)") : "");
    }
  }
}

int main(int argc, char** argv) {
  // Unbuffered output keeps the lines already printed if a case crashes the process.
  setvbuf(stdout, nullptr, _IONBF, 0);
  QCoreApplication app(argc, argv);
  // The two cases that await a task chosen by ?: come last, so a crash there does not cost the
  // results of the others.
  std::vector<Case> cases{
      {"tempArgByValue", c_tempArgByValue}, {"tempArgByValueStmt", c_tempArgByValueStmt},
      {"tempArgByRef", c_tempArgByRef}, {"callResultArg", c_callResultArg},
      {"callResultArgRef", c_callResultArgRef}, {"namedArg", c_namedArg}, {"namedArgMoved", c_namedArgMoved},
      {"aggregateSharedPtrs", c_aggregateArg}, {"trivialAggregate", c_trivialAggregate},
      {"lambdaCaptureTemplate", c_lambdaTemplate}, {"lambdaNoCapture", c_lambdaNoCapture},
      {"lambdaStdFunction", c_lambdaStdFunction}, {"stringConcat", c_stringConcat},
      {"awaitedTaskOnly", c_awaitedTaskOnly}, {"coReturnCoAwaitTemp", c_coReturnCoAwaitTemp},
      {"coReturnCoAwaitNamed", c_coReturnCoAwaitNamed}, {"tempReceiver", c_tempReceiver},
      {"tempSiblingBefore", c_tempSibling}, {"tempSiblingAfter", c_tempSiblingAfter},
      {"tempInArgExprOnly", c_tempInArgExprOnly}, {"awaitResultTemp", c_resultTemp},
      {"awaitResultNamed", c_resultNamed}, {"exprStmt", c_exprStmt}, {"namedTask", c_namedTask},
      {"aggSTemps", c_aggSTemps}, {"aggSCopies", c_aggSCopies}, {"aggSEmpty", c_aggSDesignatedEmpty},
      {"aggRefS", c_aggRefS}, {"ctorBraces", c_ctorTemp}, {"ctorParens", c_ctorParen},
      {"variantFromCall", c_variantFromCall}, {"coReturnVariantFromCall", c_coReturnVariantFromCall},
      {"stringFromCall", c_stringFromCall}, {"stringLiteral", c_stringLiteral}, {"twoTemps", c_twoTemps},
      {"namedAndTemp", c_namedAndTemp},
      {"condTempInArgTaken", [] { return c_condTempInArg(true); }},
      {"condTempInArgNotTaken", [] { return c_condTempInArg(false); }},
      {"condTempInArgOtherTaken", [] { return c_condTempInArgOther(false); }},
      {"condSArg", [] { return c_condSArg(true); }},
      {"andTempNotTaken", [] { return c_andTemp(false); }},
      {"andTempTaken", [] { return c_andTemp(true); }},
      {"condTaskNamed", [] { return c_condTaskNamed(true); }},
      {"conditionalFalse", [] { return c_conditional(false); }},
      {"conditional", [] { return c_conditional(true); }},
  };
  if (argc > 1) {
    std::vector<Case> only;
    // The match is on the whole table name, which can differ from the function's:
    // tempSiblingBefore, not c_tempSibling.
    for (auto& c : cases) if (std::string(c.name) == argv[1]) only.push_back(c);
    cases = only;
  }
  auto t = runAll(std::move(cases));
  // app.exit acts on a running event loop. The timer wait after each case makes this callback
  // arrive from within app.exec below, and app outlives it because it is a local of main.
  QCoro::connect(std::move(t), &app, [&] { std::printf("bad total %d\n", g_bad); app.exit(g_bad ? 1 : 0); });
  return app.exec();
}
