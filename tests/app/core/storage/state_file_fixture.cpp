#include "state_file_fixture.h"
#include "support/file_bytes.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace vantor::test {

QCoro::Task<std::optional<QByteArray>> FileKeyStore::read(QString name) {
  QFile f(QDir(m_folder).filePath(name + QStringLiteral(".key")));
  if (!f.exists()) co_return std::nullopt;
  if (!f.open(QIODevice::ReadOnly)) throw SecureKeyStoreException(QStringLiteral("读不出密钥文件：") + f.errorString());
  co_return f.readAll();
}

QCoro::Task<void> FileKeyStore::write(QString name, QByteArray bytes) {
  QFile f(QDir(m_folder).filePath(name + QStringLiteral(".key")));
  if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
    throw SecureKeyStoreException(QStringLiteral("写不进密钥文件：") + f.errorString());
  }
  co_return;
}

QByteArray runPython(const QString& script, const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
  const bool finished = p.waitForFinished(30000);
  const QByteArray err = p.readAllStandardError();
  EXPECT_TRUE(finished && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
      << "python3 failed: " << err.toStdString();
  return p.readAllStandardOutput();
}

PersistedState sampleState() {
  SubscriptionSource a;
  a.id = QStringLiteral("6F9619FF-8B86-4D01-B42D-00CF4FC964FF");
  a.url = QStringLiteral("https://sub.example.com/link/Zx9?token=secret&flag=clash");
  a.nodes = {NodeEntry{QStringLiteral("🇭🇰 香港 01"), QStringLiteral("🇭🇰 香港 01"), QStringLiteral("trojan://p@h:443#hk")},
             NodeEntry{QStringLiteral("剩余流量：10 GB"), QStringLiteral("剩余流量：10 GB"), QString()}};
  a.outboundsJson = QStringLiteral(R"([{"type":"trojan","name":"🇭🇰 香港 01","password":"p"}])");
  a.userInfo = SubscriptionUserInfo{.upload = 1024, .download = 2048, .total = 1LL << 40,
                                    .expire = timeFromEpochMs(1'767'225'600'000)};
  a.userInfoFetchedAt = timeFromEpochMs(1'767'000'000'000);
  a.profile = SubscriptionProfile{QStringLiteral("岫珀机场"), 24};
  a.statusInfo = SubscriptionStatusInfo{.remainingBytes = 10LL << 30, .expire = NodeTextExpireDate{2026, 12, 31}};
  a.customName = QStringLiteral("家里");
  a.customNameSource = CustomNameSource::added;
  a.lastRefreshedAt = timeFromEpochMs(1'767'100'000'000);
  a.frequencyHours = 12;

  SubscriptionSource b;
  b.id = QStringLiteral("0AF1A2B3-C4D5-4E6F-8A9B-0C1D2E3F4A5B");
  b.url = QStringLiteral("https://b.example.org/s");
  b.autoUpdate = false;

  PersistedState state;
  state.subscriptions = {a, b};
  state.selectedTag = QStringLiteral("🇭🇰 香港 01");
  state.userRules = {UserRule{QStringLiteral("r1"), QStringLiteral("example.com"), UserRuleAction::direct,
                              UserRuleType::domainSuffix},
                     UserRule{QStringLiteral("r2"), QStringLiteral("steam"), UserRuleAction::proxy,
                              UserRuleType::processName}};
  state.subscriptionFetchRevision = 2;
  return state;
}

}  // namespace vantor::test
