/*
 * Reads a JSON file into the Scenario that main() feeds to the sample engine: connection state,
 * subscriptions, rules, preferences, measurements and events. loadScenario() works through the
 * root object and leaves the nested parts to the helpers above it. Times are written in the file
 * as distances from now and turned into moments with the caller's nowMs, so a picture looks the
 * same on whichever day it is taken. The phase is read early because the connection time, the
 * traffic start and the check report depend on it.
 */
#include "tools/uipreview/scenario.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include "core/model/enum_text.h"

namespace vantor::preview {

namespace {

using json = nlohmann::json;

// A missing key and a value that is not a string both come back as an empty string, so callers
// that must tell "absent" from "empty" test contains() themselves.
QString text(const json& j, const char* key) {
  return j.contains(key) && j[key].is_string() ? QString::fromStdString(j[key].get<std::string>()) : QString();
}

// No value is kept apart from 0: a subscription without "totalGb" has no total, while one with 0
// has a total of zero.
std::optional<double> number(const json& j, const char* key) {
  if (j.contains(key) && j[key].is_number()) return j[key].get<double>();
  return std::nullopt;
}

SubscriptionView subscriptionOf(const json& s, qint64 nowMs) {
  SubscriptionView v;
  v.id = text(s, "id");
  v.displayName = text(s, "name");
  v.url = text(s, "url");
  v.totalGb = number(s, "totalGb");
  v.usedGb = number(s, "usedGb");
  v.remainingGb = number(s, "remainingGb");
  // Fractions and negative numbers work: 1.5 is 129,600,000 ms ahead, and -1 is a day ago, an
  // expired subscription.
  if (const auto days = number(s, "expiresInDays")) v.expireAt = timeFromEpochMs(nowMs + qint64(*days * 86'400'000));
  if (const auto hours = number(s, "updatedHoursAgo")) {
    v.lastRefreshedAt = timeFromEpochMs(nowMs - qint64(*hours * 3'600'000));
  }
  // value() uses its default only when the key is missing. A value of the wrong type throws,
  // unlike with text() and number().
  v.autoUpdate = s.value("autoUpdate", true);
  v.frequencyHours = s.value("frequencyHours", 24);
  v.longTerm = s.value("longTerm", false);
  v.testing = s.value("testing", false);
  v.refreshing = s.value("refreshing", false);
  if (s.contains("lastError")) v.lastError = text(s, "lastError");
  for (const json& n : s.value("nodes", json::array())) {
    // A node is an array of two strings with an optional third for the flag; shorter entries are
    // skipped.
    if (!n.is_array() || n.size() < 2) continue;
    NodeView node{QString::fromStdString(n[0].get<std::string>()), QString::fromStdString(n[1].get<std::string>()),
                  std::nullopt};
    if (n.size() > 2 && n[2].is_string()) node.flagCode = QString::fromStdString(n[2].get<std::string>());
    v.nodes.append(node);
  }
  return v;
}

// Many subscriptions of many nodes, for load pictures.
QList<SubscriptionView> generated(int subscriptions, int nodes) {
  static const char* regions[] = {"hk", "jp", "sg", "us", "tw", "kr", "de", "gb"};
  QList<SubscriptionView> out;
  for (int s = 0; s < subscriptions; ++s) {
    SubscriptionView v;
    v.id = QStringLiteral("gen-%1").arg(s);
    v.displayName = QStringLiteral("Provider %1").arg(s + 1);
    v.url = QStringLiteral("https://sub.example.com/%1").arg(s);
    for (int n = 0; n < nodes; ++n) {
      const QString region = QString::fromLatin1(regions[n % 8]);
      // The modulus must match the length of regions. For s = 0 and n = 9 this gives "g0-9", "JP
      // 010" and "jp"; having both numbers in the first string keeps it unique across
      // subscriptions.
      v.nodes.append(NodeView{QStringLiteral("g%1-%2").arg(s).arg(n),
                              QStringLiteral("%1 %2").arg(region.toUpper()).arg(n + 1, 3, 10, QLatin1Char('0')),
                              region});
    }
    out.append(v);
  }
  return out;
}

// A row is [state, detail, advice], the last optional. A missing or short row and an unknown state
// all count as passed, so a scenario only has to list the rows that differ.
CheckRow checkRowOf(const json& j, const char* key) {
  CheckRow row{CheckRowState::passed, QString()};
  if (!j.contains(key) || !j[key].is_array() || j[key].size() < 2) return row;
  const json& r = j[key];
  const QString state = r[0].is_string() ? QString::fromStdString(r[0].get<std::string>()) : QString();
  row.state = enumFromName<CheckRowState>(state).value_or(CheckRowState::passed);
  row.detail = r[1].is_string() ? QString::fromStdString(r[1].get<std::string>()) : QString();
  // The priority is set only together with advice; other rows keep the default of CheckRow.
  if (r.size() > 2 && r[2].is_string()) {
    row.advice = QString::fromStdString(r[2].get<std::string>());
    row.priority = 70;
  }
  return row;
}

UpdateState updateOf(const json& u) {
  UpdateState state;
  state.phase = enumFromName<UpdatePhase>(text(u, "phase")).value_or(UpdatePhase::idle);
  // The version decides whether there is an offer at all: without it, size, notes, forced and
  // percent are ignored.
  if (u.contains("version")) {
    UpdateOffer offer;
    offer.release.version = text(u, "version");
    offer.release.size = qint64(number(u, "sizeMb").value_or(0) * 1024 * 1024);
    offer.forced = u.value("forced", false);
    if (u.contains("notes") && u["notes"].is_object()) {
      // The JSON object iterates in key order, so the notes are appended sorted by language code,
      // not as the file lists them.
      for (const auto& [code, notes] : u["notes"].items()) {
        if (notes.is_string()) {
          offer.release.notes.append({QString::fromStdString(code), QString::fromStdString(notes.get<std::string>())});
        }
      }
    }
    state.offer = offer;
    // A size of 40 MB is 41,943,040 bytes, so 25 percent gives 10,485,760 received.
    state.received = qint64(offer.release.size * number(u, "percent").value_or(0) / 100);
  }
  if (u.contains("error")) state.error = text(u, "error");
  if (u.value("upToDate", false)) state.manualResult = ManualCheckResult::upToDate;
  if (u.value("prompt", false)) state.prompt = UpdatePrompt::available;
  if (u.contains("refusedFolder")) state.refusedFolder = text(u, "refusedFolder");
  state.unfinishedInstall = u.value("unfinishedInstall", false);
  return state;
}

// No phase means disconnected, but an unknown one gives no value, so loadScenario() can report the
// typo instead of showing the wrong state.
std::optional<DisplayPhase> phaseOf(const QString& name) {
  if (name.isEmpty() || name == "disconnected") return DisplayPhase::disconnected;
  if (name == "connecting") return DisplayPhase::connecting;
  if (name == "connected") return DisplayPhase::connected;
  if (name == "failed") return DisplayPhase::failed;
  return std::nullopt;
}

}  // namespace

// On failure the result is empty and `error` is set, so it must point to a string; on success it
// is left alone.
std::optional<Scenario> loadScenario(const QString& path, qint64 nowMs, QString* error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read the scenario ") + path;
    return std::nullopt;
  }
  // With exceptions off, malformed text gives a discarded value, which is not an object either, so
  // the one test below covers both cases.
  const json root = json::parse(file.readAll().toStdString(), nullptr, false);
  if (!root.is_object()) {
    *error = QStringLiteral("the scenario is not a JSON object: ") + path;
    return std::nullopt;
  }
  Scenario out;
  const std::optional<DisplayPhase> phase = phaseOf(text(root, "phase"));
  if (!phase) {
    *error = QStringLiteral("unknown phase in ") + path;
    return std::nullopt;
  }
  out.state.phase = *phase;
  if (*phase == DisplayPhase::failed) out.state.failureText = text(root, "failureText");
  if (*phase == DisplayPhase::connected) {
    // A connected scenario always gets a start time, one minute ago unless the file says
    // otherwise.
    out.state.connectedSince = timeFromEpochMs(nowMs - qint64(number(root, "connectedMinutesAgo").value_or(1) * 60'000));
  }
  for (const json& s : root.value("subscriptions", json::array())) {
    if (s.is_object()) out.state.subscriptions.append(subscriptionOf(s, nowMs));
  }
  if (root.contains("generate") && root["generate"].is_object()) {
    const json& g = root["generate"];
    // Generated subscriptions come after the listed ones, and a missing count makes none.
    out.state.subscriptions += generated(g.value("subscriptions", 0), g.value("nodes", 0));
  }
  const QString selected = text(root, "selected");
  if (!selected.isEmpty()) {
    out.state.selectedTag = selected;
    out.state.automaticSelection = false;
  }
  // Read after "selected", which turns automatic selection off, so a file can name a node and
  // still show the automatic mode.
  if (root.contains("automatic")) out.state.automaticSelection = root.value("automatic", true);
  // "latency": {"tag": ms, ...}; "testing": ["tag", ...]
  if (root.contains("latency") && root["latency"].is_object()) {
    for (const auto& [tag, ms] : root["latency"].items()) {
      // Fractional delays are skipped, not rounded.
      if (ms.is_number_integer()) out.latency.results.insert(QString::fromStdString(tag), ms.get<int>());
    }
  }
  for (const json& t : root.value("testing", json::array())) {
    if (t.is_string()) out.latency.retesting.insert(QString::fromStdString(t.get<std::string>()));
  }
  // "traffic": [[download, upload], ...] in bytes per second, oldest first.
  for (const json& p : root.value("traffic", json::array())) {
    if (p.is_array() && p.size() == 2 && p[0].is_number() && p[1].is_number()) {
      // The order is swapped on purpose: the file puts download first, the sample takes upload
      // first.
      out.traffic = out.traffic.append(TrafficSample{p[1].get<qint64>(), p[0].get<qint64>()});
    }
  }
  out.traffic.since = out.state.connectedSince;
  for (const json& id : root.value("expanded", json::array())) {
    if (id.is_string()) out.expanded.append(QString::fromStdString(id.get<std::string>()));
  }
  if (root.contains("retestNote")) {
    // A note that is present but unknown fails the load, whereas unknown rule actions and types
    // below fall back to a default.
    out.retestNote = enumFromName<RetestNote>(text(root, "retestNote"));
    if (!out.retestNote) {
      *error = QStringLiteral("unknown retest note in ") + path;
      return std::nullopt;
    }
  }
  // "rules": [[id, value, action, type], ...]; "ruleSource": "custom"; "routingMode": "global".
  for (const json& r : root.value("rules", json::array())) {
    if (!r.is_array() || r.size() != 4) continue;
    UserRule rule;
    rule.id = QString::fromStdString(r[0].get<std::string>());
    rule.domain = QString::fromStdString(r[1].get<std::string>());
    rule.action = enumFromName<UserRuleAction>(QString::fromStdString(r[2].get<std::string>()))
                      .value_or(UserRuleAction::proxy);
    rule.type = enumFromName<UserRuleType>(QString::fromStdString(r[3].get<std::string>()))
                    .value_or(UserRuleType::domainSuffix);
    out.state.rules.append(rule);
  }
  if (text(root, "ruleSource") == "custom") out.state.prefs.ruleSource = UserRuleSource::custom;
  if (text(root, "routingMode") == "global") out.state.prefs.routingMode = RoutingMode::global;
  out.qrLink = text(root, "qrLink");
  out.ruleSaveFailure = text(root, "ruleSaveFailure");
  if (root.contains("prefs") && root["prefs"].is_object()) {
    const json& p = root["prefs"];
    AppPreferences& prefs = out.state.prefs;
    if (text(p, "method") == "tun") prefs.tunnelMethod = TunnelMethod::tun;
    // The current value serves as the default, so a key left out keeps what the preferences
    // already hold.
    prefs.keepRunningOnClose = p.value("keepRunningOnClose", prefs.keepRunningOnClose);
    prefs.launchAtLogin = p.value("launchAtLogin", prefs.launchAtLogin);
    prefs.autoConnect = p.value("autoConnect", prefs.autoConnect);
    prefs.notificationsEnabled = p.value("notificationsEnabled", prefs.notificationsEnabled);
    // The rule source can be given here or at the root; either one is enough to select custom.
    if (text(p, "ruleSource") == "custom") prefs.ruleSource = UserRuleSource::custom;
    out.state.notificationsBlockedBySystem = p.value("notificationsDenied", false);
  }
  if (const auto port = number(root, "proxyPort")) out.proxyPort = int(*port);
  out.kernelVersion = text(root, "kernelVersion");
  out.diagnosticText = text(root, "diagnosticText");
  if (root.contains("update") && root["update"].is_object()) out.update = updateOf(root["update"]);
  if (root.contains("check") && root["check"].is_object()) {
    const json& c = root["check"];
    ConnectionCheckReport report;
    // Connecting and failed both count as disconnected for the report.
    report.phase = out.state.phase == DisplayPhase::connected ? CheckPhase::connected : CheckPhase::disconnected;
    report.localNetwork = checkRowOf(c, "network");
    report.subscriptions = checkRowOf(c, "subscriptions");
    report.currentNode = checkRowOf(c, "server");
    report.proxy = checkRowOf(c, "proxy");
    out.checkReport = report;
  }
  // Events keep the file's order, and main() publishes them after the first frame. The keys are
  // tested by presence, so one entry with several keys adds several events, in the order of these
  // lines.
  for (const json& e : root.value("events", json::array())) {
    if (e.contains("linkError")) out.events.append(ImportErrorEvent{text(e, "linkError")});
    if (e.contains("import")) out.events.append(ImportRequestEvent{text(e, "import")});
    if (e.contains("methodSwitchFailed")) out.events.append(TunnelMethodNotSwitchedEvent{});
  }
  return out;
}

}  // namespace vantor::preview
