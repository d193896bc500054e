/*
 * Turns a configuration text, JSON or YAML, into one JSON answer with a list of outbounds and a
 * list of warnings. importConfigText picks the parser, and both ways meet in fromRoot, which has
 * an Importer read "proxies" and then "outbounds" into the same list. Client proxies are converted
 * field by field, while outbounds are only checked and kept as written. An entry that fails
 * becomes a warning and the import goes on; text that cannot be read, a root that is not a map or
 * a broken size or depth limit ends it.
 */
#include "config_import.h"

#include "outbound.h"
#include "text_codec.h"

#include <yaml-cpp/yaml.h>

#include <optional>
#include <variant>

namespace vantor::kernel {
namespace {

constexpr const char* kDecodeFailed = "import.node.decode_failed";
constexpr const char* kTypeUnsupported = "import.node.type_unsupported";
constexpr const char* kTypeOutOfScope = "import.node.type_out_of_scope";

// Why one entry was left out: the code and the reason end up in its warning.
struct Drop {
  std::string code;
  std::string reason;
};

using NodeResult = std::variant<Json, Drop>;

// Aliases share one node in the YAML tree but become copies in JSON: a
// kilobyte of nested aliases would grow to gigabytes. Without aliases a YAML
// text never yields more values than it has bytes, so the budget allows that
// plus a fixed allowance for honest reuse (anchored groups, shared options).
constexpr std::size_t kAliasAllowance = 100'000;

std::string nestingMessage() { return "配置嵌套超过 " + std::to_string(kMaxNesting) + " 层"; }

// Thrown from any depth of the conversion and caught in importConfigText, where the message
// becomes the outcome's error as it stands. Parser errors are caught apart from it and get a
// prefix.
struct YamlLimitError {
  std::string message;
};

class YamlReader {
 public:
  // A text of 2,000 bytes may yield 102,000 values. The count is never reset, so a reader serves
  // one document.
  explicit YamlReader(std::size_t textSize) : m_budget(textSize + kAliasAllowance) {}

  // YAML scalars keep their plain-scalar meaning (numbers, booleans, null).
  Json toJson(const YAML::Node& node, int depth = 1) {
    // Each visit counts, also when an alias leads to a node seen before. The test comes before the
    // children are visited, so an expansion is stopped while it grows, not after.
    if (++m_values > m_budget) throw YamlLimitError{"配置里的锚点引用展开后太大"};
    switch (node.Type()) {
      case YAML::NodeType::Map: {
        // The root is depth 1, so exactly kMaxNesting nested containers pass and one more throws.
        // Scalars are not held to the depth limit.
        if (depth > kMaxNesting) throw YamlLimitError{nestingMessage()};
        Json o = Json::object();
        for (const auto& kv : node) o[kv.first.Scalar()] = toJson(kv.second, depth + 1);
        return o;
      }
      case YAML::NodeType::Sequence: {
        if (depth > kMaxNesting) throw YamlLimitError{nestingMessage()};
        Json a = Json::array();
        for (const auto& item : node) a.push_back(toJson(item, depth + 1));
        return a;
      }
      case YAML::NodeType::Scalar: {
        const std::string& s = node.Scalar();
        // yaml-cpp marks quoted scalars with the tag "!". They stay text, so a password written as
        // "true" or "123" in quotes does not turn into a boolean or a number.
        if (node.Tag() == "!") return s;  // quoted
        const std::string l = lowered(s);
        if (l == "true") return true;
        if (l == "false") return false;
        if (l == "null" || l == "~") return nullptr;
        if (auto n = parseInteger(s); n && trimmed(s) == s) return *n;
        return s;
      }
      default:
        return nullptr;
    }
  }

 private:
  std::size_t m_budget;
  std::size_t m_values = 0;
};

// Read access to one proxy entry, whether it came from YAML or JSON.
class Entry {
 public:
  explicit Entry(Json obj) : m_obj(std::move(obj)) {}

  std::string text(const char* key) const { return textOf(m_obj, key); }
  // Accepts the spellings found in hand-written files: an integer 1 becomes the text "1" and
  // counts as true, as does "Yes". A missing key or any other text is false.
  bool flag(const char* key) const {
    const auto it = m_obj.find(key);
    if (it == m_obj.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    const std::string v = lowered(trimmed(textOf(m_obj, key)));
    return v == "true" || v == "1" || v == "yes";
  }
  // Gives an empty object when the key is missing or holds something else, so callers can look
  // things up in the result without checking first.
  Json sub(const char* key) const {
    const auto it = m_obj.find(key);
    return it != m_obj.end() && it->is_object() ? *it : Json::object();
  }
  // Takes an array or a comma-separated string: "h2, http/1.1" gives "h2" and "http/1.1". Array
  // elements that are not strings are left out, and empty parts of a string are too.
  std::vector<std::string> list(const char* key) const {
    std::vector<std::string> out;
    const auto it = m_obj.find(key);
    if (it == m_obj.end()) return out;
    if (it->is_array()) {
      for (const auto& v : *it) {
        if (v.is_string()) out.push_back(v.get<std::string>());
      }
    } else if (it->is_string()) {
      for (const auto& v : splitOn(it->get<std::string>(), ',')) {
        if (!trimmed(v).empty()) out.push_back(trimmed(v));
      }
    }
    return out;
  }

  // Brings strings, integers and booleans to text, so a password written without quotes as 12345
  // is still found as "12345". Null, fractions, containers and missing keys all give an empty
  // string, which callers treat as not set.
  static std::string textOf(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
    return {};
  }

 private:
  Json m_obj;
};

// Each network type keeps its settings in a block of its own, and only the block of the chosen
// type is read. For other types just the type is filled in.
TransportOptions transportOf(const Entry& e) {
  TransportOptions t;
  t.type = lowered(e.text("network"));
  if (t.type == "ws") {
    const Json ws = e.sub("ws-opts");
    t.path = Entry::textOf(ws, "path");
    if (ws.contains("headers") && ws["headers"].is_object()) t.host = Entry::textOf(ws["headers"], "Host");
  } else if (t.type == "grpc") {
    t.serviceName = Entry::textOf(e.sub("grpc-opts"), "grpc-service-name");
  } else if (t.type == "h2") {
    const Entry h2(e.sub("h2-opts"));
    t.path = h2.text("path");
    // The source holds a list here but the target one value, so the first entry is used and the
    // rest are ignored.
    if (auto hosts = h2.list("host"); !hosts.empty()) t.host = hosts.front();
  } else if (t.type == "http") {
    const Entry http(e.sub("http-opts"));
    if (auto paths = http.list("path"); !paths.empty()) t.path = paths.front();
  }
  return t;
}

// The fields are filled whether or not TLS is enabled; the enabled flag is the caller's decision,
// since some protocols always use it. When both names are present, servername wins over sni.
TlsOptions tlsOf(const Entry& e, bool enabled) {
  TlsOptions tls;
  tls.enabled = enabled;
  tls.serverName = !e.text("servername").empty() ? e.text("servername") : e.text("sni");
  tls.insecure = e.flag("skip-cert-verify");
  tls.alpn = e.list("alpn");
  tls.fingerprint = e.text("client-fingerprint");
  const Json reality = e.sub("reality-opts");
  tls.realityPublicKey = Entry::textOf(reality, "public-key");
  tls.realityShortId = Entry::textOf(reality, "short-id");
  return tls;
}

// Flattens the options into one string joined by semicolons. For obfs the keys are renamed, so
// mode "http" and host "h" give "obfs=http;obfs-host=h". For other plugins a true value becomes
// the bare key and a false one vanishes: mode "websocket" with tls true gives
// "mode=websocket;tls".
std::string pluginOpts(const std::string& plugin, const Json& opts) {
  std::string out;
  auto add = [&out](const std::string& item) {
    if (!out.empty()) out += ';';
    out += item;
  };
  if (plugin == "obfs") {
    if (auto mode = Entry::textOf(opts, "mode"); !mode.empty()) add("obfs=" + mode);
    if (auto host = Entry::textOf(opts, "host"); !host.empty()) add("obfs-host=" + host);
    return out;
  }
  for (const auto& [key, value] : opts.items()) {
    if (value.is_boolean()) {
      if (value.get<bool>()) add(key);
    } else {
      add(key + "=" + Entry::textOf(opts, key.c_str()));
    }
  }
  return out;
}

// The first check that fails decides the warning: type, scope, known type, server, port, then the
// fields of the protocol. A direct entry returns before the address checks because it has no
// server to name.
NodeResult proxyNode(const Json& raw, const std::string& name) {
  const Entry e(raw);
  const std::string type = lowered(trimmed(e.text("type")));
  if (type.empty()) return Drop{kDecodeFailed, "缺少 type"};
  if (type == "direct") return Json{{"name", name}, {"type", "direct"}};
  // Tested ahead of the known list, so a type that is recognised but out of scope gets its own
  // code instead of the one for unknown types.
  if (isOutOfScopeType(type)) return Drop{kTypeOutOfScope, "类型 " + type + " 不在支持范围内"};

  static const std::vector<std::string> kKnown{"ss", "shadowsocks", "vmess", "vless", "trojan",
                                               "hysteria2", "hy2", "socks5", "socks", "http"};
  if (std::find(kKnown.begin(), kKnown.end(), type) == kKnown.end()) {
    return Drop{kTypeUnsupported, "不认识的类型 " + type};
  }
  const std::string server = trimmed(e.text("server"));
  if (server.empty()) return Drop{kDecodeFailed, "缺少 server"};
  const auto port = parsePort(e.text("port"));
  if (!port) return Drop{kDecodeFailed, "端口不对"};

  if (type == "ss" || type == "shadowsocks") {
    if (e.text("cipher").empty()) return Drop{kDecodeFailed, "缺少 cipher"};
    Json o = baseOutbound("shadowsocks", name, server, *port);
    o["method"] = lowered(e.text("cipher"));
    o["password"] = e.text("password");
    if (const std::string plugin = e.text("plugin"); !plugin.empty()) {
      o["plugin"] = plugin == "obfs" ? "obfs-local" : plugin;
      o["plugin_opts"] = pluginOpts(plugin, e.sub("plugin-opts"));
    }
    return o;
  }
  if (type == "vmess" || type == "vless") {
    if (e.text("uuid").empty()) return Drop{kDecodeFailed, "缺少 uuid"};
    Json o = baseOutbound(type, name, server, *port);
    o["uuid"] = e.text("uuid");
    if (type == "vmess") {
      o["security"] = e.text("cipher").empty() ? "auto" : e.text("cipher");
      o["alter_id"] = parseInteger(e.text("alterId")).value_or(0);
    } else if (!e.text("flow").empty()) {
      o["flow"] = e.text("flow");
    }
    // A non-empty reality block turns TLS on even when the entry has no tls flag.
    TlsOptions tls = tlsOf(e, e.flag("tls") || !e.sub("reality-opts").empty());
    addTlsAndTransport(o, tls, transportOf(e));
    return o;
  }
  if (type == "trojan") {
    if (e.text("password").empty()) return Drop{kDecodeFailed, "缺少 password"};
    Json o = baseOutbound("trojan", name, server, *port);
    o["password"] = e.text("password");
    // TLS is always on for trojan, so a tls flag in the entry is not consulted.
    addTlsAndTransport(o, tlsOf(e, true), transportOf(e));
    return o;
  }
  if (type == "hysteria2" || type == "hy2") {
    // Either key may carry the secret; auth is read only when password is empty.
    const std::string password = !e.text("password").empty() ? e.text("password") : e.text("auth");
    if (password.empty()) return Drop{kDecodeFailed, "缺少 password"};
    Json o = baseOutbound("hysteria2", name, server, *port);
    o["password"] = password;
    if (const std::string obfs = e.text("obfs"); !obfs.empty()) {
      o["obfs"] = Json{{"type", obfs}, {"password", e.text("obfs-password")}};
    }
    // The empty transport means a network setting in the entry has no effect here, and the same
    // holds for socks and http below.
    addTlsAndTransport(o, tlsOf(e, true), {});
    return o;
  }
  // socks5, socks, http
  const bool http = type == "http";
  Json o = baseOutbound(http ? "http" : "socks", name, server, *port);
  if (!http) o["version"] = "5";
  if (!e.text("username").empty()) o["username"] = e.text("username");
  if (!e.text("password").empty()) o["password"] = e.text("password");
  addTlsAndTransport(o, tlsOf(e, e.flag("tls")), {});
  return o;
}

// A JSON outbound is kept as written once its type and address hold up.
NodeResult jsonOutbound(const Json& raw) {
  const Entry e(raw);
  const std::string type = lowered(trimmed(e.text("type")));
  if (type.empty()) return Drop{kDecodeFailed, "缺少 type"};
  // Entries that are not nodes return before the address checks, which they could not be expected
  // to pass. Here and below the lowered type serves the checks only; the entry keeps its own
  // spelling.
  if (isNonNodeType(type)) return raw;
  if (isOutOfScopeType(type)) return Drop{kTypeOutOfScope, "类型 " + type + " 不在支持范围内"};
  if (!isSupportedNodeType(type)) return Drop{kTypeUnsupported, "不认识的类型 " + type};
  if (trimmed(e.text("server")).empty()) return Drop{kDecodeFailed, "缺少 server"};
  if (!parsePort(e.text("server_port"))) return Drop{kDecodeFailed, "端口不对"};
  return raw;
}

// Collects the results of both lists in the order they are read; answer can be called once
// everything has been read.
class Importer {
 public:
  explicit Importer(std::string source) : m_source(std::move(source)) {}

  // list: "proxies" (client nodes to convert) or "outbounds" (kept as written).
  void read(const Json& items, const std::string& list) {
    // A list of the wrong type counts as having no entries and raises no warning.
    if (!items.is_array()) return;
    for (size_t i = 0; i < items.size(); ++i) {
      const Json& item = items[i];
      std::string name = outboundName(item);
      // A named entry is reported as "proxies/" plus its name, whichever list it came from. An
      // unnamed one is reported by position, counted from 0, so the third outbound is
      // "outbounds[2]".
      const std::string path = name.empty() ? list + "[" + std::to_string(i) + "]" : "proxies/" + name;
      // This result stands when the item is not an object; the branches below replace it
      // otherwise.
      NodeResult r = Drop{kDecodeFailed, "不是键值表"};
      if (item.is_object()) {
        if (list == "outbounds") r = jsonOutbound(item);
        else if (name.empty()) r = Drop{kDecodeFailed, "缺少 name"};
        else r = proxyNode(item, name);
      }
      if (auto* o = std::get_if<Json>(&r)) {
        m_outbounds.push_back(std::move(*o));
        continue;
      }
      const Drop& d = std::get<Drop>(r);
      warn(d.code, path, "线路 " + (name.empty() ? path : name) + " 已跳过：" + d.reason);
      // A named node stays visible to the caller, who counts and hides what was skipped.
      if (!name.empty()) m_outbounds.push_back(Json{{"name", name}, {"type", Entry::textOf(item, "type")}});
    }
  }

  void keepProviders(const Json& root) {
    // Each spelling is kept under its own key, with the content passed on unconverted.
    for (const char* key : {"proxy_providers", "proxy-providers", "providers"}) {
      if (root.contains(key)) m_providers[key] = root[key];
    }
  }

  std::string answer() const {
    Json config = Json::object();
    config["outbounds"] = m_outbounds;
    for (const auto& [k, v] : m_providers.items()) config[k] = v;
    Json out = Json::object();
    out["config"] = config;
    out["warnings"] = m_warnings;
    return compactText(out);
  }

 private:
  void warn(const std::string& code, const std::string& path, const std::string& message) {
    Json w = Json::object();
    w["code"] = code;
    w["path"] = path;
    w["severity"] = "warning";
    w["behavior"] = "skipped";
    w["message"] = message;
    w["source"] = m_source;
    m_warnings.push_back(w);
  }

  std::string m_source;
  Json m_outbounds = Json::array();
  Json m_warnings = Json::array();
  Json m_providers = Json::object();
};

// Proxies come first in the result when both lists are present. A map with neither is still a
// success, with empty outbounds and no warnings.
ImportOutcome fromRoot(const Json& root, const std::string& source) {
  if (!root.is_object()) return {false, {}, "配置顶层不是键值表"};
  Importer importer(source);
  if (root.contains("proxies")) importer.read(root["proxies"], "proxies");
  if (root.contains("outbounds")) importer.read(root["outbounds"], "outbounds");
  importer.keepProviders(root);
  return {true, importer.answer(), {}};
}

}  // namespace

ImportOutcome importConfigText(std::string_view input) {
  // The byte order mark has to go before the text is examined, or the test for a leading brace
  // would miss JSON files that start with one.
  if (input.substr(0, 3) == "\xEF\xBB\xBF") input.remove_prefix(3);
  const std::string text = trimmed(input);
  if (text.empty()) return {false, {}, "配置是空的"};
  if (text.front() == '{') {
    // The depth is checked on the text itself, ahead of the parser, so input nested too deeply is
    // turned away before a tree is built.
    if (!nestingWithin(text)) return {false, {}, nestingMessage()};
    const Json root = parseJsonText(text);
    // A failed parse is not the end: YAML flow maps also start with a brace, and {proxies: []} is
    // valid YAML but not JSON. Such text goes on to the YAML reader.
    if (!root.is_discarded()) return fromRoot(root, "json");
  }
  try {
    const YAML::Node root = YAML::Load(text);
    // Rejected here, a list or a lone scalar is never converted.
    if (!root.IsMap()) return {false, {}, "配置顶层不是键值表"};
    return fromRoot(YamlReader(text.size()).toJson(root), "yaml");
  } catch (const YamlLimitError& e) {
    return {false, {}, e.message};
  } catch (const YAML::Exception& e) {
    return {false, {}, std::string("配置读不懂：") + e.what()};
  }
}

}  // namespace vantor::kernel
