#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDir>
#include <QTemporaryDir>

#include "services/image_picker.h"
#include "support/run_task.h"
#include "support/session_bus.h"

using namespace vantor;

namespace {

// A desktop portal's file chooser on a private session bus: records what it was
// asked and answers as the real one does, by a Response signal on the request.
class FileChooserPortal final : public QDBusVirtualObject {
 public:
  // Read when a request arrives, so a test can change the answer between two picks.
  uint code = 0;
  QStringList uris;
  QVariantMap options;
  int calls = 0;

  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
    // Returning false tells Qt that the message was not handled here.
    if (message.member() != QLatin1String("OpenFile") || message.arguments().size() != 3) return false;
    ++calls;
    options = qdbus_cast<QVariantMap>(message.arguments().at(2));
    // The request path is built from the caller's bus name and its token: ":1.42" becomes "1_42".
    // The caller can work out the same path and listen there before it asks.
    QString sender = message.service().mid(1);
    sender.replace(u'.', u'_');
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + u'/' +
                         options.value(QStringLiteral("handle_token")).toString();
    // The reply goes out before the signal, so the caller knows its request when the response
    // arrives.
    bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(path))));
    QDBusMessage response =
        QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    response << code << QVariantMap{{QStringLiteral("uris"), uris}};
    return bus.send(response);
  }
};

// The filters the portal was offered, as "name: pattern pattern…".
QStringList filtersOf(const QVariant& value) {
  QStringList out;
  // Has to be const: the const begin and end calls of QDBusArgument read, the others write.
  const QDBusArgument arg = value.value<QDBusArgument>();
  arg.beginArray();
  while (!arg.atEnd()) {
    QString name;
    arg.beginStructure();
    arg >> name;
    QStringList patterns;
    arg.beginArray();
    while (!arg.atEnd()) {
      uint kind = 0;
      QString pattern;
      arg.beginStructure();
      arg >> kind >> pattern;
      arg.endStructure();
      // Gives for example "0:*.png".
      patterns << QString::number(kind) + u':' + pattern;
    }
    arg.endArray();
    arg.endStructure();
    out << name + QStringLiteral(": ") + patterns.join(u' ');
  }
  arg.endArray();
  return out;
}

class ImagePickerPortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_home.isValid());
    m_savedHome = qgetenv("HOME");
    m_savedConfig = qgetenv("XDG_CONFIG_HOME");
    // Keeps the user's own folders and settings out of the test.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral(".config"))));
    ASSERT_FALSE(m_bus.address().isEmpty());
    m_service = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_bus.address(), "portal"));
    ASSERT_TRUE(m_service->isConnected());
    // Qt keeps the connection under its name after this temporary object is gone.
    ASSERT_TRUE(QDBusConnection::connectToBus(m_bus.address(), "picker").isConnected());
  }
  void TearDown() override {
    // Dropped first, because a connection stays open while an object still refers to it.
    m_service.reset();
    QDBusConnection::disconnectFromBus("portal");
    QDBusConnection::disconnectFromBus("picker");
    qputenv("HOME", m_savedHome);
    // qgetenv gives an empty array for an unset variable, so that state is restored by unsetting
    // it.
    if (m_savedConfig.isEmpty()) {
      qunsetenv("XDG_CONFIG_HOME");
    } else {
      qputenv("XDG_CONFIG_HOME", m_savedConfig);
    }
  }
  void offerPortal() {
    ASSERT_TRUE(m_service->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    ASSERT_TRUE(m_service->registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &m_portal));
  }
  // The folder is sent as bytes with a closing NUL, which stays in the string; hence the QChar(0)
  // in the comparisons.
  QString startFolder() {
    return QString::fromUtf8(m_portal.options.value(QStringLiteral("current_folder")).toByteArray());
  }

  QTemporaryDir m_home;
  QByteArray m_savedHome;
  QByteArray m_savedConfig;
  vantor::test::SessionBus m_bus;
  FileChooserPortal m_portal;
  std::unique_ptr<QDBusConnection> m_service;
};

TEST_F(ImagePickerPortalTest, TheDesktopsChooserPicksStartingInThePicturesFolder) {
  offerPortal();
  DialogImagePicker picker({}, QStringLiteral("picker"));

  // Without a pictures folder the chooser starts at home.
  m_portal.uris = {QStringLiteral("file:///data/qr%20code.png")};
  EXPECT_EQ(vantor::test::runTask(picker.pickImage()), std::optional<QString>(QStringLiteral("/data/qr code.png")));
  EXPECT_EQ(startFolder(), m_home.path() + QChar(0));
  EXPECT_EQ(filtersOf(m_portal.options.value(QStringLiteral("filters"))),
            QStringList{QStringLiteral("Images: 0:*.png 0:*.jpg 0:*.jpeg 0:*.webp 0:*.bmp")});
  EXPECT_EQ(m_portal.options.value(QStringLiteral("multiple")), QVariant(false));

  // Made after the first pick, which shows that the start folder is looked up anew for each pick.
  ASSERT_TRUE(QDir(m_home.path()).mkpath(QStringLiteral("Pictures")));
  m_portal.code = 1;  // cancelled
  // The uris of the first pick are still set, so the code alone makes this a cancel.
  EXPECT_EQ(vantor::test::runTask(picker.pickImage()), std::nullopt);
  EXPECT_EQ(startFolder(), m_home.filePath(QStringLiteral("Pictures")) + QChar(0));
  EXPECT_EQ(m_portal.calls, 2);
}

TEST_F(ImagePickerPortalTest, WithoutAPortalTheDialogOfTheToolkitIsUsed) {
  DialogImagePicker picker({}, QStringLiteral("picker"));
  // This program has no widget application, so the fallback says so.
  try {
    // The exception's text proves that the fallback was reached.
    vantor::test::runTask(picker.pickImage());
    ADD_FAILURE() << "no dialog was tried";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "the file dialog needs a widget application");
  }
  EXPECT_EQ(m_portal.calls, 0);
}

}  // namespace
