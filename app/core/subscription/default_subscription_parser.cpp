/*
 * Turns subscription text into nodes, kept outbounds and notices for the user, with the kernel
 * doing the conversion. parse detects the format and takes one of two paths. A full config goes to
 * the kernel first, and its reply alone supplies the nodes. For a share-link list the links are
 * named while the kernel converts the same text, and the two results are then matched by position
 * if their counts agree. Both kernel calls pass through invoke, which turns their failures into
 * user texts. Heavy steps run through runHeavy on functions that touch no member of the parser.
 */
#include "core/subscription/default_subscription_parser.h"

#include <QSet>

#include <nlohmann/json.hpp>


#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

#include "base/async/run_heavy.h"
#include "core/contracts/kernel_call_exception.h"
#include "core/contracts/tunnel_platform.h"
#include "core/diag/diagnostic_log.h"
#include "core/diag/failure_kind.h"
#include "core/diag/log_secret_masker.h"
#include "core/model/apple_text.h"
#include "core/model/json_reader.h"
#include "core/model/json_text.h"
#include "core/model/canonical_json.h"
#include "core/model/kernel_config_exception.h"
#include "core/model/node_tagger.h"
#include "core/model/outbound_catalog.h"
#include "core/model/vantor_failure.h"
#include "core/subscription/outbound_name_reader.h"
#include "core/subscription/share_link_naming.h"
#include "core/subscription/subscription_parse_errors.h"
#include "core/subscription/subscription_text_format.h"

namespace vantor {

namespace {

using Json = nlohmann::ordered_json;

const QString kLogTag = QStringLiteral("subscription");

// What reading, naming and tagging the links, and reading the kernel's reply
// for them, cost against converting as many characters of text: a provider's
// 500 links would otherwise hold the loop for milliseconds.
constexpr qint64 kDraftCostPerCharacter = 64;
constexpr qint64 kFinishCostPerCharacter = 16;

// For an outbound list that is missing or empty; noUsableNode is for content that is there but
// gives no node. Both have the same failure code and differ in text.
VantorFailure noOutbounds() {
  return VantorFailure(FailureCode::noNodes, QStringLiteral("这份内容里没有可用的线路，请确认粘贴完整。"));
}

VantorFailure noUsableNode() {
  return VantorFailure(FailureCode::noNodes, QStringLiteral("订阅里没有可用线路，多半是套餐到期。"));
}


bool isBlank(const QString& text) { return AppleText::trimWhitespacesAndNewlines(text).isEmpty(); }

// "name" when it is a text that is not blank, else "tag" likewise, else "".
QString identifierOf(const Json& outbound) {
  for (const char* key : {"name", "tag"}) {
    const auto it = outbound.find(key);
    if (it != outbound.end() && it->is_string()) {
      QString text = jsonText(*it);
      if (!isBlank(text)) return text;
    }
  }
  return {};
}


// nodes and outboundsJson have one entry each per kept outbound, in the same order. repeated
// counts the occurrences after the first: three outbounds with one name give 2.
struct NodesAndOutbounds {
  int repeated = 0;
  QList<NodeEntry> nodes;
  OutboundsText outboundsJson;
};

// The node outbounds with their unique tags, or none when there is no node.
std::optional<NodesAndOutbounds> nodesAndOutbounds(const Json& outbounds) {
  const QList<CatalogEntry> entries = OutboundCatalog::entries(outbounds);
  if (entries.isEmpty()) return std::nullopt;
  NodesAndOutbounds r;
  QSet<QString> seen;
  Json kept = Json::array();
  for (const CatalogEntry& entry : entries) {
    const Json& outbound = outbounds[static_cast<std::size_t>(entry.index)];
    const QString id = identifierOf(outbound);
    // Counted by the outbound's own identifier, as the catalog's tags are already unique.
    // Outbounds without one share the empty text, so two of them count as one repeat.
    if (seen.contains(id)) ++r.repeated;
    seen.insert(id);
    r.nodes.append(NodeEntry{entry.tag, entry.tag, QString()});
    kept.push_back(outbound);
  }
  r.outboundsJson = OutboundsText::fromUtf8(QByteArray::fromStdString(canonicalJsonEncode(kept)));
  return r;
}

// Names of the nodes the import warnings say the kernel dropped.
QSet<QString> kernelSkippedProxyNames(const Json& warnings) {
  static const QSet<QString> kSkipCodes{QStringLiteral("import.node.decode_failed"),
                                        QStringLiteral("import.node.type_unsupported"),
                                        QStringLiteral("import.node.type_out_of_scope")};
  static const QString kPrefix = QStringLiteral("proxies/");
  QSet<QString> names;
  if (!warnings.is_array()) return names;
  for (const Json& w : warnings) {
    if (!w.is_object()) continue;
    const auto code = w.find("code");
    const auto path = w.find("path");
    if (code == w.end() || path == w.end() || !code->is_string() || !path->is_string()) continue;
    const QString p = jsonText(*path);
    // The name is everything after the prefix: proxies/a/b gives a/b, and a bare proxies/ is
    // ignored.
    if (kSkipCodes.contains(jsonText(*code)) && p.startsWith(kPrefix) && p.size() > kPrefix.size()) {
      names.insert(p.mid(kPrefix.size()));
    }
  }
  return names;
}

bool configHasProxyProviders(const Json& config) {
  if (!config.is_object()) return false;
  for (const char* key : {"proxy_providers", "proxy-providers", "providers"}) {
    const auto it = config.find(key);
    // The first key that holds an array or object settles the answer, even if that container is
    // empty.
    if (it != config.end() && (it->is_array() || it->is_object())) return !it->empty();
  }
  return false;
}

// One readable line per well-formed warning.
QStringList decodeKernelWarnings(const Json& warnings) {
  QStringList lines;
  if (!warnings.is_array()) return lines;
  for (const Json& w : warnings) {
    if (!w.is_object()) continue;
    bool wellFormed = true;
    // fields follows the order of keys, and the structured binding below depends on it. A missing
    // or null field stays unset, while one of another type rejects the whole warning.
    std::optional<QString> fields[6];
    const char* keys[6] = {"code", "path", "severity", "behavior", "message", "source"};
    for (int i = 0; i < 6; ++i) {
      const auto it = w.find(keys[i]);
      if (it == w.end() || it->is_null()) continue;
      if (!it->is_string()) {
        wellFormed = false;
        break;
      }
      fields[i] = jsonText(*it);
    }
    if (!wellFormed) continue;
    const auto present = [](const std::optional<QString>& f) { return f && !f->isEmpty(); };
    const auto& [code, path, severity, behavior, message, source] = fields;
    // With message m, path p, code c and no severity the line is warning：m（p） [c]. behavior and
    // source are only checked for their type.
    QString line = present(severity) ? *severity : QStringLiteral("warning");
    line += QStringLiteral("：") + message.value_or(QString());
    if (present(path)) line += QStringLiteral("（") + *path + QStringLiteral("）");
    if (present(code)) line += QStringLiteral(" [") + *code + u']';
    lines.append(line);
  }
  return lines;
}

QString jsonKindName(const Json& value) {
  if (value.is_array()) return QStringLiteral("JSON 数组");
  if (value.is_string()) return QStringLiteral("字符串");
  if (value.is_null()) return QStringLiteral("null");
  if (value.is_number() || value.is_boolean()) return QStringLiteral("数字");
  return QStringLiteral("未知类型");
}

// What a share-link list gives before the kernel has answered: its links,
// the name each link carries (fragment, else host), and the nodes when
// every link carries one, since the kernel's names are then never asked.
struct ShareLinkDraft {
  QStringList lines;
  QList<std::optional<QString>> linkNames;
  std::optional<QList<NodeEntry>> nodes;
};

// Each node takes its link's own name, else the kernel's name at the same index, else a fixed
// word. That index only makes sense if the kernel returned one name per link, so names are passed
// in only when the counts are equal.
QList<NodeEntry> nodesFromShareLinks(const ShareLinkDraft& draft, const std::optional<QStringList>& kernelNames) {
  const QStringList& lines = draft.lines;
  if (lines.isEmpty()) throw noUsableNode();
  if (draft.nodes) return *draft.nodes;
  QStringList names;
  names.reserve(lines.size());
  for (qsizetype i = 0; i < lines.size(); ++i) {
    std::optional<QString> name = draft.linkNames[i];
    if (!name && kernelNames && i < kernelNames->size()) {
      const QString kernelName = AppleText::trimWhitespacesAndNewlines(kernelNames->at(i));
      if (!kernelName.isEmpty()) name = kernelName;
    }
    names.append(name.value_or(QStringLiteral("线路")));
  }
  // Tags come from the whole list in one call; the loop below relies on one tag per name, in the
  // same order.
  const QStringList tags = NodeTagger::assignTags(names);
  QList<NodeEntry> nodes;
  nodes.reserve(lines.size());
  for (qsizetype i = 0; i < lines.size(); ++i) nodes.append(NodeEntry{tags[i], names[i], lines[i]});
  return nodes;
}

ShareLinkDraft draftShareLinkNodes(const QString& text) {
  ShareLinkDraft draft;
  draft.lines = SubscriptionTextFormat::shareLinkLines(text);
  draft.linkNames.reserve(draft.lines.size());
  bool allNamed = true;
  for (const QString& line : draft.lines) {
    const QString link = AppleText::trimWhitespacesAndNewlines(line);
    std::optional<QString> name = ShareLinkNaming::fragmentName(link);
    if (!name) name = ShareLinkNaming::host(link);
    allNamed = allNamed && name.has_value();
    draft.linkNames.append(std::move(name));
  }
  // The empty check is needed because nodesFromShareLinks throws on an empty list, and the
  // kernel's reply may still give nodes when no link was found.
  if (allNamed && !draft.lines.isEmpty()) draft.nodes = nodesFromShareLinks(draft, std::nullopt);
  return draft;
}

// Has three outcomes. With unreadable identifiers the nodes come from the links alone, with a
// notice. With as many identifiers as links the two are paired by index. Otherwise pairing could
// give links the wrong names, so the nodes are built from the reply's own outbounds. outboundsJson
// is not set here.
ParsedSubscription finishShareLinkNodes(const ShareLinkDraft& draft, const QByteArray& output) {
  const QStringList& lines = draft.lines;
  const std::optional<QStringList> names =
      OutboundNameReader::identifiers(std::string_view(output.constData(), static_cast<std::size_t>(output.size())));
  ParsedSubscription out;
  if (!names) {
    out.nodes = nodesFromShareLinks(draft, std::nullopt);
    out.notices.append(QStringLiteral("线路标识读取失败，切换不生效请更新 App。"));
    return out;
  }
  if (names->size() == lines.size()) {
    out.nodes = nodesFromShareLinks(draft, names);
    return out;
  }
  // Reached with 5 links and 4 identifiers, for example; the nodes built from here on have no link
  // text.
  Json outbounds;
  try {
    outbounds = OutboundCatalog::parseArray(std::string_view(output.constData(), static_cast<std::size_t>(output.size())));
  } catch (const KernelConfigException&) {
    throw noUsableNode();
  }
  const auto r = nodesAndOutbounds(outbounds);
  if (!r) throw noUsableNode();
  out.nodes = r->nodes;
  QString notice;
  if (!lines.isEmpty()) {
    notice = QString::number(lines.size()) + QStringLiteral(" 条链接里认出 ") + QString::number(names->size()) +
             QStringLiteral(" 条线路，其余不支持已跳过。");
  }
  if (r->repeated > 0) {
    notice += QStringLiteral("其中 ") + QString::number(r->repeated) + QStringLiteral(" 个是重名线路，已自动编号区分。");
  }
  if (!notice.isEmpty()) out.notices.append(notice);
  return out;
}

// The kernel's reply converted once, for both reading and keeping.
ParsedSubscription finishFromReply(const std::pair<ShareLinkDraft, QString>& in) {
  const QByteArray output = in.second.toUtf8();
  ParsedSubscription r = finishShareLinkNodes(in.first, output);
  // The whole reply is kept as the kernel wrote it, not only the outbounds that became nodes.
  r.outboundsJson = OutboundsText::fromUtf8(output);
  return r;
}

struct Detected {
  SubscriptionFormat format = SubscriptionFormat::unknown;
  std::optional<QString> decoded;
};

Detected detectFormat(const QString& text) {
  Detected d;
  d.format = SubscriptionTextFormat::detectUnwrapping(text, &d.decoded);
  return d;
}

}  // namespace

DefaultSubscriptionParser::DefaultSubscriptionParser(TunnelPlatform& platform, DiagnosticLog& log)
    : m_platform(platform), m_log(log) {}

QCoro::Task<ParsedSubscription> DefaultSubscriptionParser::parse(QString text) {
  const qint64 size = text.size();
  const Detected detected = co_await runHeavy(&detectFormat, text, size);
  const SubscriptionFormat format = detected.format;

  if (format == SubscriptionFormat::fullConfig) {
    QString payload = co_await runHeavy(&DefaultSubscriptionParser::configPayload, text, size);
    QString output = co_await invoke(KernelParseStage::importConfig,
                                     m_platform.importConfigWithWarnings(std::move(payload)));
    const qint64 outputSize = output.size();
    co_return co_await runHeavy(&DefaultSubscriptionParser::buildFullConfigNodes, std::move(output), outputSize);
  }
  if (format == SubscriptionFormat::shareLinkList) {
    // The links are read and named while the kernel converts them; they come
    // from the text detection already decoded.
    QCoro::Task<QString> converting = invoke(KernelParseStage::subscription, m_platform.parseSubscription(text));
    // The kernel is given the text as it came, while the draft reads the decoded form if there is
    // one.
    const QString links = detected.decoded.value_or(text);
    const qint64 linksSize = links.size() * kDraftCostPerCharacter;
    // A QCoro task starts running when it is created, so both jobs are under way before the first
    // co_await below.
    QCoro::Task<ShareLinkDraft> drafting = runHeavy(&draftShareLinkNodes, links, linksSize);
    QString output;
    // co_await is not allowed in a handler, so the failure is carried out of it and rethrown once
    // the draft is in.
    std::exception_ptr failed;
    try {
      output = co_await std::move(converting);
    } catch (...) {
      failed = std::current_exception();
    }
    // Awaited even after a failure: the worker may still hold the draft.
    ShareLinkDraft draft = co_await std::move(drafting);
    if (failed) std::rethrow_exception(failed);
    // A text of 1000 characters with a reply of 4000 is weighed as 80000.
    const qint64 work = (size + output.size()) * kFinishCostPerCharacter;
    co_return co_await runHeavy(&finishFromReply, std::pair<ShareLinkDraft, QString>(std::move(draft), std::move(output)),
                                work);
  }
  throw VantorFailure(FailureCode::unknownSubscriptionFormat,
                      QStringLiteral("无法识别的订阅格式，请确认地址是订阅链接。"));
}

// Waits for a platform call and lets only VantorFailure out of it, with a reason meant for the
// user. Kernel errors keep their masked reason; for other exceptions only the type name is kept,
// not their message.
QCoro::Task<QString> DefaultSubscriptionParser::invoke(KernelParseStage stage, QCoro::Task<QString> call) {
  const QString label = kernelParseStageLabel(stage);
  QString output;
  try {
    output = co_await std::move(call);
  } catch (const KernelCallException& e) {
    QString reason = AppleText::trimWhitespacesAndNewlines(e.message());
    reason = reason.isEmpty() ? QStringLiteral("内核未给出原因") : safeKernelText(reason);
    QString line = label;
    if (e.panic()) line += QStringLiteral("（内核 panic 已兜住）");
    // The detail goes to the log and the message to the user, each masked and shortened on its
    // own.
    if (e.detail()) line += QStringLiteral("：") + safeKernelText(*e.detail());
    m_log.warn(kLogTag, line);
    if (e.panic()) {
      throw VantorFailure(FailureCode::kernelPanic, QStringLiteral("订阅格式有问题，换一份或让服务商检查配置。\n详情：") +
                                                        label + QStringLiteral("：") + reason);
    }
    throw VantorFailure(FailureCode::kernelParseFailed, label + QStringLiteral("：") + reason);
  } catch (const VantorFailure&) {
    // Stands before the general handlers so that a failure with its code and text already set is
    // not wrapped again.
    throw;
  } catch (const std::exception& e) {
    const QString type = failureKindName(e);
    m_log.error(kLogTag, label + QStringLiteral("：平台调用异常 ") + type);
    throw VantorFailure(FailureCode::kernelParseFailed,
                        label + QStringLiteral("：内核调用出错，请重试；还不行就重新安装岫珀"), type);
  } catch (...) {
    const QString type = QStringLiteral("unknown");
    m_log.error(kLogTag, label + QStringLiteral("：平台调用异常 ") + type);
    throw VantorFailure(FailureCode::kernelParseFailed,
                        label + QStringLiteral("：内核调用出错，请重试；还不行就重新安装岫珀"), type);
  }
  // An empty reply counts as a failure, so the callers always have some text to read.
  if (output.isEmpty()) {
    throw VantorFailure(FailureCode::kernelParseFailed, QStringLiteral("内容无法识别，请确认是完整的订阅内容。"));
  }
  co_return output;
}

// Picks what the kernel gets: the text itself if it looks like a config, else its base64 decoding
// if that does. In doubt the original goes through, untrimmed, and the kernel judges it.
QString DefaultSubscriptionParser::configPayload(const QString& text) {
  const QString t = AppleText::trimWhitespacesAndNewlines(text);
  if (t.isEmpty() || SubscriptionTextFormat::looksLikeConfig(t)) return text;
  if (auto decoded = SubscriptionTextFormat::decodedBase64(t); decoded && SubscriptionTextFormat::looksLikeConfig(*decoded)) {
    return *decoded;
  }
  return text;
}

// Expects an object with config.outbounds and optionally warnings. Nodes the kernel reports as
// skipped are taken out first, then the rest goes through the catalog, whose entries become the
// nodes.
ParsedSubscription DefaultSubscriptionParser::buildFullConfigNodes(const QString& output) {
  std::string readError;
  auto parsed = readJson(output.toUtf8(), &readError);
  if (!parsed) throw SubscriptionParseErrors::malformedJson(QString::fromStdString(readError));
  const Json root = std::move(*parsed);
  if (!root.is_object()) {
    throw SubscriptionParseErrors::badJson(QStringLiteral("顶层是") + jsonKindName(root) + QStringLiteral("，不是 JSON 对象"));
  }
  const auto config = root.find("config");
  if (config == root.end() || !config->is_object()) throw SubscriptionParseErrors::badJson(QStringLiteral("缺少 config 字段"));
  const auto outbounds = config->find("outbounds");
  if (outbounds == config->end() || !outbounds->is_array() || outbounds->empty()) throw noOutbounds();
  for (const Json& o : *outbounds) {
    if (!o.is_object()) throw noUsableNode();
  }

  // A null value, which both warning readers treat as no warnings; static, so the reference taken
  // below stays valid.
  static const Json kNoWarnings;
  const auto warningsIt = root.find("warnings");
  const Json& warnings = warningsIt == root.end() ? kNoWarnings : *warningsIt;
  const QSet<QString> skipped = kernelSkippedProxyNames(warnings);
  Json kept = Json::array();
  for (const Json& o : *outbounds) {
    // Matching is by identifier, so every outbound that shares a skipped name is left out.
    if (!skipped.contains(identifierOf(o))) kept.push_back(o);
  }
  const auto r = nodesAndOutbounds(kept);
  if (!r) throw noUsableNode();

  ParsedSubscription out;
  out.nodes = r->nodes;
  out.outboundsJson = r->outboundsJson;
  // kept is a subset, so the subtraction cannot wrap. Of 10 outbounds with 2 skipped this reports
  // 2; those the catalog passes over are not counted.
  if (const auto dropped = outbounds->size() - kept.size(); dropped > 0) {
    out.notices.append(QStringLiteral("内核跳过了 ") + QString::number(dropped) +
                       QStringLiteral(" 条线路（协议或字段不支持），已不列出。"));
  }
  if (r->repeated > 0) out.notices.append(QString::number(r->repeated) + QStringLiteral(" 个重名线路已自动编号。"));
  if (configHasProxyProviders(*config)) out.notices.append(QStringLiteral("不支持 proxy-providers，请改用普通订阅链接。"));
  out.warnings = decodeKernelWarnings(warnings);
  return out;
}

// Does both share-link steps in one call on a reply already at hand, without filling
// outboundsJson.
ParsedSubscription DefaultSubscriptionParser::buildShareLinkNodes(const QString& text, const QString& output) {
  return finishShareLinkNodes(draftShareLinkNodes(text), output.toUtf8());
}

std::optional<QStringList> DefaultSubscriptionParser::outboundTags(const QString& output) {
  const QByteArray utf8 = output.toUtf8();
  return OutboundNameReader::identifiers(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

// Masks first and cuts afterwards, since a secret cut in half might no longer be recognised. The
// length is checked again on the masked text, and an ellipsis marks that something was left off.
QString DefaultSubscriptionParser::safeKernelText(const QString& text) {
  bool more = false;
  const QString masked = LogSecretMasker::maskHead(text, kMaxKernelTextLength, &more);
  if (masked.size() <= kMaxKernelTextLength) return more ? masked + QStringLiteral("…") : masked;
  qsizetype cut = kMaxKernelTextLength;
  // A character outside the basic plane takes two units; cutting between them would leave half of
  // one, so the cut moves back by one.
  if (masked.at(cut - 1).isHighSurrogate()) --cut;
  return masked.left(cut) + QStringLiteral("…");
}

}  // namespace vantor
