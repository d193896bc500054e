#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/contracts/subscription_parser.h"
#include "core/subscription/kernel_parse_stage.h"

namespace vantor {

class DiagnosticLog;
class TunnelPlatform;

// Turns a downloaded subscription into nodes and an outbound list. The
// container is recognised here; the proxy protocols are read only by the
// kernel, through the platform's importConfigWithWarnings (full client
// configurations) or parseSubscription (share-link lists and SIP008).
// Detection, decoding and the reading of kernel replies run through runHeavy.
//
// Runs on the event loop; several parses may run at once. The platform and
// the log must outlive every parse. Kernel text is capped and stripped of
// credentials before it reaches a failure message or a log line.
class DefaultSubscriptionParser final : public SubscriptionParser {
 public:
  DefaultSubscriptionParser(TunnelPlatform& platform, DiagnosticLog& log);

  QCoro::Task<ParsedSubscription> parse(QString text) override;

  // Pure routines (any thread). The two builders throw VantorFailure.

  // The text to hand the kernel for a full configuration: a base64-wrapped
  // configuration is unwrapped, anything else goes as given (untrimmed).
  static QString configPayload(const QString& text);
  // Nodes, canonical outbound text, notices and warnings of an import reply.
  static ParsedSubscription buildFullConfigNodes(const QString& output);
  // Nodes and notices of a share-link list and the kernel's reply to it
  // (the outbound text is left empty: the caller keeps the reply itself).
  static ParsedSubscription buildShareLinkNodes(const QString& text, const QString& output);
  // The identifiers of a reply that is an array of objects; else none.
  static std::optional<QStringList> outboundTags(const QString& output);

  // The caller-facing form of a text the kernel wrote (its standard error may
  // quote share links): credentials masked, at most kMaxKernelTextLength code units.
  static QString safeKernelText(const QString& text);
  static constexpr qsizetype kMaxKernelTextLength = 400;

 private:
  QCoro::Task<QString> invoke(KernelParseStage stage, QCoro::Task<QString> call);

  TunnelPlatform& m_platform;
  DiagnosticLog& m_log;
};

}  // namespace vantor
