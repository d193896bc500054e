// Masking secrets in text bound for a log or a failure message: a kernel's
// 512 KiB failure output (a configuration echoed back, a password in every
// outbound) shown as its first 2,000 units, and the same text masked whole as
// the diagnostic export masks a log; one single line of 512 KiB of key=value
// pairs; the last 65,536 units of an 8 MiB kernel log. Each run is the first
// time the text is met. And every spelling of a secret stretched to 100k,
// 200k and 400k units: masking is linear when each doubling doubles the time.
// BM_MaskGrowth masks each of eight secret-dense texts at 0.5, 1, 2, 4 and 8 Mi
// units and shows the time of each size and its ratio to the size below.
#include <benchmark/benchmark.h>

#include <QString>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench_run.h"
#include "support/secret_spellings.h"

#include "core/diag/log_secret_masker.h"
#include "platform/desktop/kernel_output_text.h"

namespace {

constexpr qsizetype kTextUnits = 512 * 1024;

QString echoedConfiguration(qsizetype units) {
  QString text = QStringLiteral("FATAL[0000] decode config at outbounds[0]: json: unknown field \"passwrd\"\n");
  for (int i = 0; text.size() < units; ++i) {
    text += QStringLiteral(R"({"type":"trojan","tag":"节点 %1","server":"h%1.example","server_port":443,)"
                           R"("password":"pw-%1-secret","tls":{"enabled":true,"server_name":"h%1.example"}})")
                .arg(i) +
            u'\n';
  }
  return text;
}

QString oneLongLine(qsizetype units) {
  QString text;
  for (int i = 0; text.size() < units; ++i) text += QStringLiteral("uuid=%1-id password=pw%1 port=443 ").arg(i);
  return text;
}

// One key inside a JSON string whose value is a run of escaped backslashes
// (four to one at that depth) over the whole text.
QString keyBeforeBackslashes(qsizetype units) {
  const QString key = QStringLiteral(R"(recv: {"config":"{\"password\":\")");
  const QString end = QStringLiteral(R"(x\"}"})");
  return key + QString(std::max<qsizetype>(0, units - key.size() - end.size()) / 4 * 4, u'\\') + end;
}

// A kernel configuration handed on inside a JSON string, itself inside one: a
// single line of escaped members, three secrets to an outbound.
QString jsonInJsonStrings(qsizetype units) {
  QString text = QStringLiteral(R"({"line":"{\"cmd\":\"start\",\"config\":\"{\\\"outbounds\\\":[)");
  for (int i = 0; text.size() < units; ++i) {
    text += QStringLiteral(R"({\\\"type\\\":\\\"vless\\\",\\\"uuid\\\":\\\"u-%1\\\",)"
                           R"(\\\"password\\\":\\\"p\\\\\\\"w%1\\\",\\\"id\\\":\\\"i%1\\\"},)")
                .arg(i);
  }
  return text + QStringLiteral(R"(]}\"}"})");
}

// Argument lists as a program logs its children: on one line, and
// pretty-printed with every item on a line of its own.
QString argumentLists(qsizetype units) {
  QString text;
  for (int i = 0; text.size() < units; ++i) {
    text += QStringLiteral(R"(start argv=["vantor-core","run","--password","pw%1","-token","t%1","--port","443"])"
                           "\nstart argv=[\n  \"vantor-core\",\n  \"--uuid\",\n  \"u%1\"\n]\n")
                .arg(i);
  }
  return text;
}

// The spellings found by their own patterns rather than by a key: share links,
// percent-encoded links, bearer and basic credentials, densely, line after line.
QString linksAndTokens(qsizetype units) {
  QString text;
  for (int i = 0; text.size() < units; ++i) {
    text += QStringLiteral("import vmess://eyJpZCI6InZt%1J9#HK and vless%3A%2F%2Fu-%1%40h.example%3A443%23JP\n"
                           "Authorization: Bearer tok%1 Proxy-Authorization: Basic dXNl%1 https://sub.example/s?token=t%1\n")
                .arg(i);
  }
  return text;
}

// Request lines as a client logs them: API keys and OAuth tokens as
// key=value, cookie headers, headers written as JSON, a form body
// percent-encoded once and twice.
QString headersAndQueries(qsizetype units) {
  QString text;
  for (int i = 0; text.size() < units; ++i) {
    text += QStringLiteral("GET /v1/nodes?api_key=ak%1&access_token=at%1 apikey=k%1 api-key: h%1\n"
                           "Cookie: session=s%1; theme=dark\n"
                           R"({"headers":{"X-Api-Key":"x%1","Proxy-Authorization":"Basic cHg%1","Cookie":"sid=c%1"}})"
                           "\nbody=user%3Dalice%26password%3Dpw%1%26token%253Dt%1 client_secret=cs%1\n")
                .arg(i);
  }
  return text;
}

// Pretty-printed documents and argument lists inside JSON strings, each value
// on the line after its key there ("\n" escaped), as a program logs a
// configuration it hands on.
QString prettyJsonInJsonStrings(qsizetype units) {
  QString text;
  for (int i = 0; text.size() < units; ++i) {
    text += QStringLiteral(R"({"config":"{\n  \"password\":\n    \"pw%1\",\n  \"port\": 443\n}"})"
                           "\n"
                           R"({"msg":"[\n  \"--password\",\n  \"argv%1\",\n  \"--port\",\n  \"443\"\n]"})"
                           "\n")
                .arg(i);
  }
  return text;
}

void BM_KernelFailureTextShown(benchmark::State& state) {
  const QString text = echoedConfiguration(kTextUnits);
  for (auto _ : state) benchmark::DoNotOptimize(vantor::kernelTextForDisplay(text, 2000));
}
BENCHMARK(BM_KernelFailureTextShown)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

void BM_MaskWhole512KiB(benchmark::State& state) {
  const QString text = echoedConfiguration(kTextUnits);
  for (auto _ : state) benchmark::DoNotOptimize(vantor::LogSecretMasker::mask(text));
}
BENCHMARK(BM_MaskWhole512KiB)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

void BM_MaskOneLine512KiB(benchmark::State& state) {
  const QString text = oneLongLine(kTextUnits);
  for (auto _ : state) benchmark::DoNotOptimize(vantor::LogSecretMasker::mask(text));
}
BENCHMARK(BM_MaskOneLine512KiB)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

// The kernel log cut for the diagnostics sheet: the last 65,536 units of an
// 8 MiB log, masked with what stands above the cut; the cost follows the cut,
// not the log.
void BM_MaskKernelLogTail(benchmark::State& state) {
  QString text = echoedConfiguration(kTextUnits);
  while (text.size() < 8 * 1024 * 1024) text += text;
  for (auto _ : state) benchmark::DoNotOptimize(vantor::LogSecretMasker::maskTail(text, 65536));
}
BENCHMARK(BM_MaskKernelLogTail)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

// A spelling stretched by a run of backslash pairs, the unit that quotes in
// JSON: in "value" the run leads the first secret, so it is hidden with it
// (a JSON-in-JSON password is the issue's own case: \"password\":\" then the
// run); in "beside" it follows the line, outside any value, where the keys are
// looked for through it.
QString stretchedSpelling(const vantor::test::SecretSpelling& spelling, bool inValue, qsizetype units) {
  QString line = QString::fromUtf8(spelling.line);
  const QString run(std::max<qsizetype>(0, units - line.size()) / 2 * 2, u'\\');
  if (!inValue) return line + u' ' + run;
  line.insert(line.indexOf(QString::fromUtf8(spelling.secrets.front())), run);
  return line;
}

// Each iteration masks the five sizes in turn, so a ratio compares two runs
// made one after the other; the iteration's time is the 8 Mi units' run.
void maskGrowth(benchmark::State& state, const std::function<QString(qsizetype)>& make) {
  std::vector<QString> texts;
  for (qsizetype units = 512 * 1024; units <= 8 * 1024 * 1024; units *= 2) texts.push_back(make(units));
  const char* const sizes[] = {"0.5Mi", "1Mi", "2Mi", "4Mi", "8Mi"};
  for (auto _ : state) {
    double previous = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(vantor::LogSecretMasker::mask(texts[i]));
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      state.counters[std::string(sizes[i]) + "_ms"] = ms;
      if (i > 0) state.counters[std::string(sizes[i]) + "_per_doubling"] = ms / previous;
      previous = ms;
      if (i + 1 == texts.size()) state.SetIterationTime(ms / 1000);
    }
  }
}

const bool kGrowthRegistered = [] {
  const std::pair<const char*, std::function<QString(qsizetype)>> inputs[] = {
      {"echoed_configuration", &echoedConfiguration},
      {"one_key_value_line", &oneLongLine},
      {"key_before_backslashes", &keyBeforeBackslashes},
      {"json_in_json_strings", &jsonInJsonStrings},
      {"argument_lists", &argumentLists},
      {"links_and_tokens", &linksAndTokens},
      {"headers_and_queries", &headersAndQueries},
      {"pretty_json_in_json_strings", &prettyJsonInJsonStrings},
  };
  for (const auto& [name, make] : inputs) {
    benchmark::RegisterBenchmark((std::string("BM_MaskGrowth/") + name).c_str(), &maskGrowth, make)
        ->Iterations(1)
        ->Repetitions(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

double fastest(const std::vector<double>& runs) { return *std::min_element(runs.begin(), runs.end()); }

const bool kSpellingsRegistered = [] {
  for (const vantor::test::SecretSpelling& spelling : vantor::test::secretSpellings()) {
    std::string name = spelling.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    for (const bool inValue : {true, false}) {
      for (const qsizetype units : {100'000, 200'000, 400'000}) {
        const QString text = stretchedSpelling(spelling, inValue, units);
        const std::string label =
            "BM_MaskSpelling/" + name + (inValue ? "/value/" : "/beside/") + std::to_string(units / 1000) + "k";
        benchmark::RegisterBenchmark(label.c_str(),
                                     [text](benchmark::State& state) {
                                       for (auto _ : state) benchmark::DoNotOptimize(vantor::LogSecretMasker::mask(text));
                                     })
            ->Iterations(1)
            ->Repetitions(3)
            ->ComputeStatistics("min", fastest)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  return true;
}();

}  // namespace
VANTOR_BENCHMARK_MAIN()
