// The message catalogue: a getter and a method call, with their heap allocations,
// and the bytes the eleven catalogue classes add to the program.
#include <benchmark/benchmark.h>

#include "bench_run.h"

#include <QFile>

#include <cstring>

#include "heap_counter.h"
#include "l10n/generated/app_localizations.h"

namespace {

using vantor::AppLocalizations;

template <typename Call>
void measure(benchmark::State& state, Call call) {
  const long long before = vantor::bench::heapAllocations();
  for (auto _ : state) benchmark::DoNotOptimize(call());
  state.counters["allocations_per_call"] =
      static_cast<double>(vantor::bench::heapAllocations() - before) / static_cast<double>(state.iterations());
}

void BM_Getter(benchmark::State& state) {
  const AppLocalizations& l10n = vantor::appLocalizationsRu();
  measure(state, [&] { return l10n.retestNextConnection(); });
}
BENCHMARK(BM_Getter);

void BM_Method(benchmark::State& state) {
  const AppLocalizations& l10n = vantor::appLocalizationsDe();
  const QString server = QStringLiteral("Tokyo 01");
  measure(state, [&] { return l10n.homeStatusSemantics(QStringLiteral("Verbunden"), server); });
}
BENCHMARK(BM_Method);

void BM_PluralMethod(benchmark::State& state) {
  const AppLocalizations& l10n = vantor::appLocalizationsRu();
  int count = 0;
  measure(state, [&] { return l10n.serverCount(++count); });
}
BENCHMARK(BM_PluralMethod);

// Sums the loaded sections (code, constants, data) of the archive members whose
// names start with prefix: what those objects add to a program that links them.
long long loadedBytes(const QByteArray& archive, const QByteArray& prefix) {
  if (!archive.startsWith("!<arch>\n")) return -1;
  QByteArray longNames;
  long long total = 0;
  qsizetype pos = 8;
  while (pos + 60 <= archive.size()) {
    const QByteArray header = archive.mid(pos, 60);
    QByteArray name = header.left(16).trimmed();
    const qsizetype size = header.mid(48, 10).trimmed().toLongLong();
    const qsizetype body = pos + 60;
    if (name == "//") {
      longNames = archive.mid(body, size);
    } else if (name.startsWith('/') && name.size() > 1) {
      const qsizetype at = name.mid(1).toLongLong();
      name = longNames.mid(at, longNames.indexOf('/', at) - at);
    }
    if (name.startsWith(prefix) && size > 64) {
      const char* elf = archive.constData() + body;
      quint64 shoff;
      quint16 shentsize, shnum;
      std::memcpy(&shoff, elf + 0x28, 8);
      std::memcpy(&shentsize, elf + 0x3A, 2);
      std::memcpy(&shnum, elf + 0x3C, 2);
      for (quint16 i = 0; i < shnum && qsizetype(shoff + (i + 1) * shentsize) <= size; ++i) {
        const char* sh = elf + shoff + i * shentsize;
        quint64 flags, bytes;
        std::memcpy(&flags, sh + 8, 8);
        std::memcpy(&bytes, sh + 32, 8);
        if (flags & 0x2) total += static_cast<long long>(bytes);  // SHF_ALLOC
      }
    }
    pos = body + size + (size & 1);
  }
  return total;
}

void BM_CatalogueSize(benchmark::State& state) {
  QFile file(QStringLiteral(VANTOR_L10N_ARCHIVE));
  const QByteArray archive = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  long long bytes = 0;
  for (auto _ : state) bytes = loadedBytes(archive, "app_localizations_");
  if (bytes <= 0) {
    state.SkipWithError("no language catalogue object found in " VANTOR_L10N_ARCHIVE);
    return;
  }
  state.counters["catalogue_loaded_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CatalogueSize)->Iterations(1);

}  // namespace

VANTOR_BENCHMARK_MAIN()
