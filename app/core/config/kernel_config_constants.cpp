/*
 * Supplies two fixed lists of domain suffixes. Each is built on the first call and then shared, so
 * callers get a reference that stays valid until static objects are destroyed at exit, and
 * concurrent first calls are safe under the C++ rules for local statics.
 */
#include "core/config/kernel_config_constants.h"

namespace vantor {

const QStringList& privateNameSuffixes() {
  static const QStringList suffixes = {QStringLiteral("local"),    QStringLiteral("lan"),
                                       QStringLiteral("home.arpa"), QStringLiteral("internal"),
                                       QStringLiteral("intranet"), QStringLiteral("private")};
  return suffixes;
}

const QStringList& overseasVideoDomains() {
  // Entries are bare suffixes without a leading dot. The same label under several endings, such as
  // tiktokv.com, tiktokv.us and tiktokv.eu, needs one entry for each. The header states the number
  // of entries.
  static const QStringList domains = {
      QStringLiteral("tiktok.com"),         QStringLiteral("tiktokv.com"),       QStringLiteral("tiktokv.us"),
      QStringLiteral("tiktokv.eu"),         QStringLiteral("tiktokw.us"),        QStringLiteral("tiktokw.eu"),
      QStringLiteral("tiktokcdn.com"),      QStringLiteral("tiktokcdn-us.com"),  QStringLiteral("tiktokcdn-eu.com"),
      QStringLiteral("tiktokeu-cdn.com"),   QStringLiteral("tiktokrow-cdn.com"), QStringLiteral("tiktokd.net"),
      QStringLiteral("tiktokd.org"),        QStringLiteral("tiktokmusic.app"),   QStringLiteral("tiktokshop.com"),
      QStringLiteral("tik-tokapi.com"),     QStringLiteral("byteoversea.com"),   QStringLiteral("byteoversea.net"),
      QStringLiteral("bytegecko-i18n.com"), QStringLiteral("ibytedtos.com"),     QStringLiteral("ibyteimg.com"),
      QStringLiteral("ipstatp.com"),        QStringLiteral("isnssdk.com"),       QStringLiteral("sgsnssdk.com"),
      QStringLiteral("muscdn.com"),         QStringLiteral("musical.ly"),        QStringLiteral("ttlivecdn.com"),
      QStringLiteral("ttoversea.net"),      QStringLiteral("ttwstatic.com")};
  return domains;
}

}  // namespace vantor
