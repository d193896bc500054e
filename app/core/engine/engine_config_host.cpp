#include "core/engine/engine_config_host.h"

#include <QCryptographicHash>

#include <exception>
#include <utility>

#include "base/async/run_heavy.h"
#include "base/async/unawaited.h"
#include "base/crypto/libcrypto.h"
#include "core/config/kernel_config_constants.h"
#include "core/config/outbound_subset.h"
#include "core/contracts/ruleset_installer.h"
#include "core/contracts/subscription_repository.h"
#include "core/contracts/tunnel_platform.h"
#include "core/diag/diagnostic_log.h"
#include "core/diag/failure_kind.h"
#include "core/model/kernel_config_exception.h"
#include "core/storage/key_value_store.h"

namespace vantor {

namespace {

const QString kEngineLogTag = QStringLiteral("engine");

VantorFailure withdrawn() { return VantorFailure(FailureCode::cancelled, QString()); }

// A node's share of a fingerprint table's work beside its texts' bytes, as
// counted against the heavy threshold: the digest's own steps and the entry.
constexpr qint64 kFingerprintWorkPerNode = 64;

// Fingerprints of many nodes: one digest context and one fetched algorithm
// for all of them, instead of a lookup of the algorithm per node.
class NodeFingerprinter final {
 public:
  NodeFingerprinter()
      : m_ssl(crypto::Libcrypto()),
        m_sha256(m_ssl.EVP_MD_fetch(nullptr, "SHA256", nullptr)),
        m_context(m_ssl.EVP_MD_CTX_new()) {}
  ~NodeFingerprinter() {
    m_ssl.EVP_MD_CTX_free(m_context);
    m_ssl.EVP_MD_free(m_sha256);
  }
  NodeFingerprinter(const NodeFingerprinter&) = delete;
  NodeFingerprinter& operator=(const NodeFingerprinter&) = delete;

  QString of(const NodeEntry& node) { return of(node.displayName.toUtf8(), node.rawLink.utf8()); }

  // The display name in UTF-8 and the share link's bytes.
  QString of(QByteArrayView name, QByteArrayView link) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool digested = m_sha256 != nullptr && m_context != nullptr &&
                          m_ssl.EVP_DigestInit_ex2(m_context, m_sha256, nullptr) == 1 &&
                          m_ssl.EVP_DigestUpdate(m_context, name.constData(), static_cast<size_t>(name.size())) == 1 &&
                          m_ssl.EVP_DigestUpdate(m_context, "\n", 1) == 1 &&
                          m_ssl.EVP_DigestUpdate(m_context, link.constData(), static_cast<size_t>(link.size())) == 1 &&
                          m_ssl.EVP_DigestFinal_ex(m_context, digest, &length) == 1 && length >= 8;
    if (!digested) {
      // Only a library without its default algorithms gets here.
      const QByteArray slow =
          QCryptographicHash::hash(name.toByteArray() + '\n' + link.toByteArray(), QCryptographicHash::Sha256);
      return QString::fromLatin1(slow.toHex().left(16));
    }
    static constexpr char kHex[] = "0123456789abcdef";
    QString out(16, Qt::Uninitialized);
    QChar* at = out.data();
    for (int i = 0; i < 8; ++i) {
      *at++ = QLatin1Char(kHex[digest[i] >> 4]);
      *at++ = QLatin1Char(kHex[digest[i] & 0xf]);
    }
    return out;
  }

 private:
  const crypto::LibcryptoFunctions& m_ssl;
  EVP_MD* m_sha256;
  EVP_MD_CTX* m_context;
};

}  // namespace

// The fingerprints of one node list: tag to the fingerprint of the first node
// under it, with the part that node sits in. Reads nothing but its list.
struct EngineConfigHost::FingerprintTable {
  struct Entry {
    QString fingerprint;
    const void* part = nullptr;
  };

  NodeList source;
  QHash<QString, Entry> byTag;
  // Tags under more than one node.
  QSet<QString> repeated;

  static std::shared_ptr<const FingerprintTable> build(const NodeList& nodes) {
    auto table = std::make_shared<FingerprintTable>();
    table->source = nodes;
    table->byTag.reserve(nodes.size());
    NodeFingerprinter fingerprinter;
    for (qsizetype p = 0; p < nodes.partCount(); ++p) {
      const void* part = nodes.partKey(p);
      // Straight from the list's bytes: no entry is made and no name converted.
      nodes.partList(p).forEachUtf8([&](const QString& tag, QByteArrayView name, QByteArrayView link) {
        if (table->byTag.contains(tag)) {
          table->repeated.insert(tag);
        } else {
          table->byTag.insert(tag, Entry{fingerprinter.of(name, link), part});
        }
      });
    }
    return table;
  }
};

// A list whose table is being built on a worker. Until it is swapped in, the
// last table answers for the nodes of the parts both lists share (a part's
// nodes never change while it is held), and the nodes of the other parts are
// fingerprinted one at a time as they are asked for.
struct EngineConfigHost::FingerprintRebuild {
  quint64 id = 0;
  NodeList nodes;
  // Where each part of `nodes` stands; those the last table was built from
  // are `shared`, and the others `fresh`, in the list's order.
  QHash<const void*, qsizetype> position;
  QSet<const void*> shared;
  QList<qsizetype> fresh;
  // Tag to (part position, index in it) of its first node in the fresh parts,
  // made on the first question that needs it.
  std::optional<QHash<QString, std::pair<qsizetype, qsizetype>>> freshTags;
  QHash<QString, std::optional<QString>> computed;

  FingerprintRebuild(quint64 rebuild, const NodeList& list, const FingerprintTable* last) : id(rebuild), nodes(list) {
    QHash<const void*, qsizetype> before;
    if (last) {
      for (qsizetype p = 0; p < last->source.partCount(); ++p) before.insert(last->source.partKey(p), p);
    }
    // Shared parts that changed their order could change which node comes
    // first under a tag: they are then taken as fresh.
    qsizetype lastBefore = -1;
    bool inOrder = true;
    for (qsizetype p = 0; p < nodes.partCount(); ++p) {
      const auto it = before.constFind(nodes.partKey(p));
      if (it == before.cend()) continue;
      if (*it < lastBefore) inOrder = false;
      lastBefore = *it;
    }
    for (qsizetype p = 0; p < nodes.partCount(); ++p) {
      const void* key = nodes.partKey(p);
      position.insert(key, p);
      if (inOrder && before.contains(key)) {
        shared.insert(key);
      } else {
        fresh.append(p);
      }
    }
  }

  std::optional<QString> answer(const QString& tag, const FingerprintTable* last) {
    std::optional<qsizetype> sharedAt;
    std::optional<QString> out;
    if (last) {
      const auto it = last->byTag.constFind(tag);
      if (it != last->byTag.cend() && shared.contains(it->part)) {
        sharedAt = position.value(it->part);
        out = it->fingerprint;
      } else if (last->repeated.contains(tag)) {
        // Its first node went, and another one may stand in a shared part.
        return computedOf(tag, [this, &tag] { return nodes.indexOfTag(tag); });
      }
    }
    if (fresh.isEmpty()) return out;
    if (!freshTags) {
      freshTags.emplace();
      for (const qsizetype p : std::as_const(fresh)) {
        const QStringList tags = nodes.partList(p).tags();
        for (qsizetype i = 0; i < tags.size(); ++i) {
          if (!freshTags->contains(tags[i])) freshTags->insert(tags[i], {p, i});
        }
      }
    }
    const auto it = freshTags->constFind(tag);
    if (it == freshTags->cend() || (sharedAt && *sharedAt < it->first)) return out;
    const std::pair<qsizetype, qsizetype> at = *it;
    return computedOf(tag, [this, at] {
      qsizetype index = at.second;
      for (qsizetype p = 0; p < at.first; ++p) index += nodes.partList(p).size();
      return index;
    });
  }

  // The fingerprint of the node at the index `find` gives, once per tag.
  template <typename Find>
  std::optional<QString> computedOf(const QString& tag, Find find) {
    const auto known = computed.constFind(tag);
    if (known != computed.cend()) return *known;
    const qsizetype index = find();
    std::optional<QString> out;
    if (index >= 0) out = NodeFingerprinter().of(nodes.at(index));
    computed.insert(tag, out);
    return out;
  }
};

QByteArray buildConfigJob(const ConfigJob& job) {
  return job.builder.buildUtf8(job.options, job.controlEndpoint, job.purpose, job.target);
}

namespace {

struct SubsetJob {
  OutboundsText outbounds;
  MergedNodes merged;
  QSet<QString> wanted;
};

// A document job with the merged nodes it reads on the worker: their tags,
// when the job does not name them, and the connectable ones the document covers.
struct PrepareJob {
  ConfigJob job;
  MergedNodes merged;
  bool tagsFromMerged = false;
  std::optional<QSet<QString>> covered;  // none: every connectable node
};

struct PreparedDocument {
  QByteArray document;
  QSet<QString> tags;
};

PreparedDocument prepareDocument(const PrepareJob& prepare) {
  PreparedDocument out;
  if (prepare.tagsFromMerged) {
    ConfigJob job = prepare.job;
    job.options.tags = prepare.merged.tags();
    out.document = buildConfigJob(job);
  } else {
    out.document = buildConfigJob(prepare.job);
  }
  for (const NodeEntry& node : prepare.merged.connectable()) {
    if (!prepare.covered || prepare.covered->contains(node.tag)) out.tags.insert(node.tag);
  }
  return out;
}

}  // namespace

EngineConfigHost::EngineConfigHost(SubscriptionRepository& repository, Getters getters, TunnelPlatform& platform,
                                   KeyValueStore& store, RulesetInstaller& installer, DiagnosticLog& log)
    : m_repository(repository),
      m_get(std::move(getters)),
      m_platform(platform),
      m_store(store),
      m_installer(installer),
      m_log(log) {}

EngineConfigHost::~EngineConfigHost() { m_lifetime.end(); }

KernelConfigTarget EngineConfigHost::configTarget(const TunnelCapabilities& caps, const AppPreferences& prefs) {
  switch (caps.platformKind) {
    case PlatformKind::android:
    case PlatformKind::fake:
      return KernelConfigTarget::android;
    case PlatformKind::macos:
      return KernelConfigTarget::macos;
    case PlatformKind::windows:
      break;
  }
  if (prefs.tunnelMethod == TunnelMethod::quick && caps.methods.contains(TunnelMethod::quick)) {
    return KernelConfigTarget::windowsQuick;
  }
  return KernelConfigTarget::windowsTun;
}

RoutingMode EngineConfigHost::configMode(KernelConfigTarget target, const AppPreferences& prefs) {
  return target == KernelConfigTarget::android ? prefs.routingMode : RoutingMode::rule;
}

QString EngineConfigHost::rulesSignature(RoutingMode mode, UserRuleSource source, const QList<UserRule>& rules) const {
  if (mode == RoutingMode::global) return QStringLiteral("global");
  return QStringLiteral("rule|") + m_ruleBook.signature(source, rules);
}

QCoro::Task<PreparedConfig> EngineConfigHost::prepare(QString targetTag) {
  return prepare(std::optional<QString>(std::move(targetTag)), std::nullopt);
}

QCoro::Task<PreparedConfig> EngineConfigHost::prepareUrlTest(std::optional<QSet<QString>> onlyTags) {
  return prepare(std::nullopt, std::move(onlyTags));
}

QCoro::Task<PreparedConfig> EngineConfigHost::prepare(std::optional<QString> target,
                                                      std::optional<QSet<QString>> onlyTags) {
  const LifetimeToken life = m_lifetime.token();
  // 1. The merged nodes as they are now.
  const MergedNodes merged = m_repository.snapshot().merged;
  if (!merged.outboundsJson) throw KernelConfigException::emptyOutbounds();

  // 2-3.
  const bool connecting = target.has_value();
  OutboundsText outbounds = *merged.outboundsJson;
  // The merged tags are read on the worker that builds the document: a list
  // of thousands of them is milliseconds of work.
  std::optional<QStringList> tags;
  std::optional<QSet<QString>> subsetTags;
  if (onlyTags && !connecting) {
    const qint64 size = outbounds.size();
    SubsetJob subsetJob{outbounds, merged, *onlyTags};
    const std::optional<OutboundSubset> subset = co_await runHeavy(
        [](const SubsetJob& job) { return selectOutboundSubset({job.outbounds, job.merged.tags(), job.wanted}); },
        std::move(subsetJob), size);
    if (life.expired()) throw withdrawn();
    if (subset) {
      outbounds = subset->outboundsJson;
      tags = subset->tags;
      subsetTags = QSet<QString>(subset->tags.cbegin(), subset->tags.cend());
    } else {
      m_log.warn(kEngineLogTag, QStringLiteral("check probe: outbound subset unavailable, using the full config"));
    }
  }

  // 4.
  AppPreferences prefs = m_get.preferences();
  QList<UserRule> rules = m_get.rules();
  const KernelConfigTarget kernelTarget = configTarget(m_platform.capabilities(), prefs);
  const QString signature = rulesSignature(configMode(kernelTarget, prefs), prefs.ruleSource, rules);

  // 5.
  std::optional<ControlEndpoint> endpoint;
  if (connecting && kernelTarget == KernelConfigTarget::windowsQuick) {
    if (!m_get.quickEndpoint) {
      throw VantorFailure(FailureCode::platformCallFailed, QStringLiteral("快速模式的控制端口还没有准备好"));
    }
    endpoint = m_get.quickEndpoint();
  }

  // 6.
  std::optional<QString> geoDir;
  if (connecting) {
    geoDir = co_await installRulesets();
    if (life.expired()) throw withdrawn();
    prefs = m_get.preferences();
    rules = m_get.rules();
  }

  // 7-8.
  const std::optional<qint64> clockOffset = m_store.getInt(QString::fromLatin1(kClockOffsetKey));
  ConfigJob job;
  job.options.outboundsJson = outbounds;
  job.options.selectedTag = target;
  job.options.geoDir = geoDir;
  if (tags) job.options.tags = std::move(*tags);
  job.options.fallbackDnsUrl = FallbackDohResolver.toString();
  job.options.domesticDnsAddress = DomesticUdpResolver.toString();
  job.options.bypassLan = prefs.allowLocalNetwork;
  job.options.blockQuic = true;
  job.options.forceFakeIp = true;
  job.options.apnsPolicy = ApnsPolicy::omit;
  job.options.userRules = prefs.ruleSource == UserRuleSource::custom ? rules : QList<UserRule>();
  job.options.ntpServer = NtpServerList.toString();
  job.options.clockOffsetMs = clockOffset;
  job.options.routingMode = prefs.routingMode;
  job.options.modeInConfig = std::nullopt;
  job.target = kernelTarget;
  job.purpose = connecting ? KernelConfigPurpose::connect : KernelConfigPurpose::urlTest;
  job.controlEndpoint = endpoint;

  // 9.
  const qint64 size = outbounds.size();
  PreparedDocument prepared;
  PrepareJob prepareJob{std::move(job), merged, !tags, subsetTags};
  try {
    prepared = co_await runHeavy(&prepareDocument, std::move(prepareJob), size);
  } catch (const VantorFailure&) {
    throw;
  } catch (...) {
    throw VantorFailure(FailureCode::platformCallFailed, QStringLiteral("配置生成失败"),
                        failureText(std::current_exception()));
  }
  if (life.expired()) throw withdrawn();
  // The set the job made on a worker serves the asks that follow a connect.
  if (!subsetTags && m_repository.snapshot().merged.nodes.isSharedWith(merged.nodes)) {
    m_connectable.emplace(merged.nodes, prepared.tags);
  }

  // 10-12.
  PreparedConfig config;
  config.routingMode = prefs.routingMode;
  config.configJson = std::move(prepared.document);
  config.outboundsJson = std::move(outbounds);
  config.tags = std::move(prepared.tags);
  config.clockOffsetMs = clockOffset;
  config.rulesSignature = signature;
  config.targetTag = target.value_or(QString());
  config.rulesetsReady = !(connecting && !geoDir && kernelTarget != KernelConfigTarget::windowsTun &&
                           kernelTarget != KernelConfigTarget::macos);
  co_return config;
}

QCoro::Task<std::optional<QString>> EngineConfigHost::installRulesets() {
  const LifetimeToken life = m_lifetime.token();
  try {
    co_return co_await m_installer.ensureInstalled();
  } catch (...) {
    if (!life.expired()) {
      m_log.warn(kEngineLogTag, QStringLiteral("ruleset install threw: ") + failureText(std::current_exception()));
    }
    co_return std::nullopt;
  }
}

QSet<QString> EngineConfigHost::connectableTags() const {
  const NodeList& nodes = m_repository.snapshot().merged.nodes;
  // Made once per node list: a latency round asks several times, over thousands of nodes.
  if (m_connectable && nodes.isSharedWith(m_connectable->first)) return m_connectable->second;
  QSet<QString> out;
  out.reserve(nodes.size());
  for (const NodeEntry& node : nodes) {
    if (!node.informational()) out.insert(node.tag);
  }
  m_connectable.emplace(nodes, out);
  return out;
}

std::optional<OutboundsText> EngineConfigHost::currentOutboundsJson() const {
  return m_repository.snapshot().merged.outboundsJson;
}

QString EngineConfigHost::currentRulesSignature() const {
  const AppPreferences prefs = m_get.preferences();
  const KernelConfigTarget target = configTarget(m_platform.capabilities(), prefs);
  return rulesSignature(configMode(target, prefs), prefs.ruleSource, m_get.rules());
}

std::optional<QString> EngineConfigHost::connectionTarget() const { return m_repository.snapshot().connectionTarget(); }

qint64 EngineConfigHost::removalGeneration() const { return m_get.removalGeneration ? m_get.removalGeneration() : 0; }

bool EngineConfigHost::planBlocks() const { return m_get.planBlocks && m_get.planBlocks(); }

TunnelMethod EngineConfigHost::preferredMethod() const { return m_get.preferences().tunnelMethod; }

QString EngineConfigHost::nodeFingerprint(const NodeEntry& node) { return NodeFingerprinter().of(node); }

QMap<QString, QString> EngineConfigHost::nodeFingerprints(const NodeList& nodes, const QSet<QString>& tags) {
  QMap<QString, QString> out;
  if (tags.isEmpty()) return out;
  NodeFingerprinter fingerprinter;
  for (const NodeEntry& node : nodes) {
    if (tags.contains(node.tag) && !out.contains(node.tag)) out.insert(node.tag, fingerprinter.of(node));
  }
  return out;
}

std::optional<QString> EngineConfigHost::fingerprintOf(const QString& tag) {
  const NodeList& nodes = m_repository.snapshot().merged.nodes;
  // A list object is identified by its storage: a new list has new storage,
  // and the copy a table keeps keeps the old storage from being reused.
  if (m_fingerprints && nodes.isSharedWith(m_fingerprints->source)) {
    const auto it = m_fingerprints->byTag.constFind(tag);
    if (it == m_fingerprints->byTag.cend()) return std::nullopt;
    return it->fingerprint;
  }
  if (!m_fingerprintRebuild || !nodes.isSharedWith(m_fingerprintRebuild->nodes)) {
    m_fingerprintRebuild = std::make_unique<FingerprintRebuild>(++m_fingerprintRebuilds, nodes, m_fingerprints.get());
    runUnawaited(rebuildFingerprints(nodes, m_fingerprintRebuilds));
  }
  return m_fingerprintRebuild->answer(tag, m_fingerprints.get());
}

QCoro::Task<void> EngineConfigHost::rebuildFingerprints(NodeList nodes, quint64 id) {
  const LifetimeToken life = m_lifetime.token();
  const qint64 size = nodes.byteSize() + nodes.size() * kFingerprintWorkPerNode;
  const auto build = &FingerprintTable::build;
  std::shared_ptr<const FingerprintTable> table = co_await runHeavy(build, std::move(nodes), size);
  // A table of a list that is no longer the latest is not swapped in.
  if (life.expired() || !m_fingerprintRebuild || m_fingerprintRebuild->id != id) co_return;
  // The tables' thousands of texts are freed on a worker.
  releaseOffLoop(std::exchange(m_fingerprints, std::move(table)));
  releaseOffLoop(std::exchange(m_fingerprintRebuild, nullptr));
}

}  // namespace vantor
