/*
 * Checks the rules that stand between raw network results and the rest of the program: failure
 * kinds and user texts, redacted error details, header text, proxy directives and gzip bodies. The
 * table-driven tests put many inputs through one call and compare what comes back, while the gzip
 * test drives stateful decoders through several outcomes. The mapper tests cover two separate
 * outputs, the short text for the user and the raw detail that has hosts and links removed. The
 * tests share just an empty host set, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "core/net/gzip_decoder.h"
#include "core/net/header_value.h"
#include "core/net/http_client.h"
#include "core/net/transport_error_mapper.h"
#include "support/net/test_http_server.h"
#include "support/qt_printers.h"

using namespace vantor;

namespace {

const QSet<QString> kNoHosts;

// A row with a code carries the meaningless text "x", so the code alone has to decide. A row
// without a code must be recognised from its words.
TEST(TransportErrorMapper, SocketErrorsByCodeThenText) {
  struct Case {
    std::optional<int> code;
    QString message;
    HttpFailureKind kind;
    QString text;
  };
  // Two texts serve the socket failures of kind other: one for a dropped connection and a general
  // one for wording that matches no rule, such as "Permission denied".
  const QString reset = "连接被重置，请换个网络再试";
  const QString generic = "网络连接出错，请稍后再试";
  // Offline and host-not-found rows expect an empty text, so for these the kind is the whole
  // answer. A mapper that filled in a general sentence there would fail.
  const Case cases[] = {
      {101, "x", HttpFailureKind::offline, ""},
      {10051, "x", HttpFailureKind::offline, ""},
      {std::nullopt, "Network is down", HttpFailureKind::offline, ""},
      {110, "x", HttpFailureKind::timedOut, "连接超时"},
      {std::nullopt, "Operation timed out", HttpFailureKind::timedOut, "连接超时"},
      {104, "x", HttpFailureKind::other, reset},
      {32, "x", HttpFailureKind::other, reset},
      {std::nullopt, "Connection reset by peer", HttpFailureKind::other, reset},
      {111, "x", HttpFailureKind::cannotFindHost, ""},
      {-2, "x", HttpFailureKind::cannotFindHost, ""},
      {11001, "x", HttpFailureKind::cannotFindHost, ""},
      {std::nullopt, "Failed host lookup: 'a'", HttpFailureKind::cannotFindHost, ""},
      {std::nullopt, "No route to host", HttpFailureKind::cannotFindHost, ""},
      {std::nullopt, "Permission denied", HttpFailureKind::other, generic},
      // The code decides before the text: unreachable network with a "refused" text.
      {101, "Connection refused", HttpFailureKind::offline, ""},
  };
  for (const Case& c : cases) {
    // The message is passed first and the code second, the reverse of the order in the table rows.
    const auto e = TransportErrorMapper::map(TransportError::socket(c.message, c.code), kNoHosts);
    EXPECT_EQ(e.kind(), c.kind) << c.message.toStdString() << " " << c.code.value_or(0);
    EXPECT_EQ(e.message(), c.text) << c.message.toStdString() << " " << c.code.value_or(0);
  }
}

// For TLS errors the wording picks the advice. "certificate is not yet valid" gets the date text
// even with the certificate flag off, and "bad certificate" without the flag still counts as a
// failed certificate check, while "wrong version number" is a failed handshake. Protocol errors
// are matched by wording too, so a reset seen while reading gets the same text as a socket reset.
TEST(TransportErrorMapper, TlsAndProtocolAndOtherErrors) {
  // The type name stays the same for both flag values, so rows differ just in message and flag.
  const auto tls = [](const QString& message, bool certificate) {
    return TransportError(TransportError::Category::tls, "TlsCertificateError", message, std::nullopt, {}, certificate);
  };
  const std::pair<TransportError, QString> cases[] = {
      {tls("wrong version number", false), "安全连接没能建立，请换个网络再试"},
      {tls("CERTIFICATE_VERIFY_FAILED: certificate has expired", true),
       "服务器证书已过期或尚未生效，请确认设备日期和时间准确，或联系服务商"},
      {tls("certificate is not yet valid", false), "服务器证书已过期或尚未生效，请确认设备日期和时间准确，或联系服务商"},
      {tls("hostname mismatch", true), "服务器证书与订阅地址不符，请换个网络再试或联系服务商"},
      {tls("unable to get local issuer certificate", true), "服务器证书不受信任，请换个网络再试或联系服务商"},
      {tls("tlsv1 alert unknown ca", true), "服务器证书不受信任，请换个网络再试或联系服务商"},
      {tls("bad certificate", false), "服务器证书校验没有通过，请确认设备日期和时间准确，或换个网络再试"},
      {TransportError::httpProtocol("Connection reset while reading"), "连接被重置，请换个网络再试"},
      {TransportError::httpProtocol("Connection closed while receiving data"), "连接被中途断开，请稍后再试一次"},
      {TransportError::httpProtocol("Invalid response status line"), "服务器的应答无法识别，请稍后再试或联系服务商"},
      {TransportError::format("Filter error, bad data"), "服务器的应答无法识别，请稍后再试或联系服务商"},
      {TransportError::timeout("No data received for 20000 ms"), "请求超时"},
      {TransportError(TransportError::Category::other, "StateError", "odd"), "网络连接出错，请稍后再试"},
  };
  for (const auto& [error, text] : cases) {
    const auto e = TransportErrorMapper::map(error, kNoHosts);
    EXPECT_EQ(e.message(), text) << error.message().toStdString();
    // In this table the timeout category alone changes the kind. The other rows stay at other,
    // however specific their text is.
    EXPECT_EQ(e.kind(), error.category() == TransportError::Category::timeout ? HttpFailureKind::timedOut
                                                                               : HttpFailureKind::other);
  }
  // An exception that was already classified has to pass through unchanged. Mapping it a second
  // time would lose the insecureRedirect kind, which no message text could bring back.
  const HttpTransportException passed(HttpFailureKind::insecureRedirect, "");
  const auto same = TransportErrorMapper::map(std::make_exception_ptr(passed), kNoHosts);
  EXPECT_EQ(same.toString(), passed.toString());
}

TEST(TransportErrorMapper, DetailFormsAndRedaction) {
  // A socket detail with a code repeats the message inside the OS part. The protocol detail below
  // gets its type name as a prefix, but a format message that already begins with
  // "FormatException: " must not get it twice.
  EXPECT_EQ(TransportErrorMapper::rawDetail(TransportError::socket("Connection refused", 111), kNoHosts),
            "SocketException: Connection refused (OS Error: Connection refused, errno = 111)");
  EXPECT_EQ(TransportErrorMapper::rawDetail(TransportError::httpProtocol("bad"), kNoHosts), "HttpException: bad");
  EXPECT_EQ(TransportErrorMapper::rawDetail(TransportError::format("FormatException: x"), kNoHosts),
            "FormatException: x");

  // The empty host has to be skipped. Used as a search text it would match at every position and
  // fill the result with placeholders.
  const QSet<QString> hosts{"sub.example.com", ""};
  // One string covers several rules. A link goes as a whole, with path and token, whatever its
  // scheme or letter case, yet the comma, bracket or quote after it stays. A bare host is matched
  // without regard to case, and runs of blanks and line breaks shrink to one space.
  const QString raw = "failed  for HTTPS://Sub.Example.com/api?token=abc,\n then SUB.EXAMPLE.COM and "
                      "(svn+ssh://h/p) and 'ftp://x/y'";
  EXPECT_EQ(TransportErrorMapper::redact(raw, hosts),
            "failed for 〈已隐去〉, then 〈已隐去〉 and (〈已隐去〉) and '〈已隐去〉'");

  // 1000 characters are cut to 400 and the ellipsis comes on top, so the result is 401 long.
  const QString longText = QString(1000, u'a');
  EXPECT_EQ(TransportErrorMapper::redact(longText, kNoHosts), QString(400, u'a') + u'…');
  // The emoji takes two UTF-16 units, at positions 399 and 400. A plain cut after 400 units would
  // keep half of it, so the cut moves back to 399.
  const QString emoji = QString(399, u'b') + QString::fromUtf8("😀") + "tail";
  EXPECT_EQ(TransportErrorMapper::redact(emoji, kNoHosts), QString(399, u'b') + u'…');
}

TEST(DecodeHeaderValue, DecodesUtf8BytesReadAsLatin1) {
  // Text changes only if its characters can be bytes and those bytes form valid UTF-8. A lone E9
  // is not valid UTF-8, and the row that starts with 中 holds a character above FF, which cannot be
  // a single byte, so its C3 A9 pair stays as it is.
  const std::pair<QString, QString> cases[] = {
      {QString::fromLatin1("\xE4\xB8\xAD\xE6\x96\x87"), QString::fromUtf8("中文")},
      {QString::fromLatin1("caf\xE9"), QString::fromLatin1("caf\xE9")},  // not UTF-8
      {"plain ascii", "plain ascii"},
      {QString::fromUtf8("中") + QString::fromLatin1("\xC3\xA9"), QString::fromUtf8("中") + QString::fromLatin1("\xC3\xA9")},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decodeHeaderValue(in), out);
}

TEST(HttpClient, ProxyDirectives) {
  using Proxy = std::optional<std::pair<QString, quint16>>;
  // The keyword is matched in any letter case and the brackets around an IPv6 address are removed.
  // A missing port, port 0 or a SOCKS entry gives no proxy, the same answer as DIRECT.
  const std::pair<QString, Proxy> cases[] = {
      {"DIRECT", std::nullopt},
      {"PROXY 127.0.0.1:7890", std::pair<QString, quint16>{"127.0.0.1", 7890}},
      {"proxy localhost:80; DIRECT", std::pair<QString, quint16>{"localhost", 80}},
      {"PROXY [::1]:1080", std::pair<QString, quint16>{"::1", 1080}},
      {"PROXY 127.0.0.1", std::nullopt},
      {"PROXY 127.0.0.1:0", std::nullopt},
      {"SOCKS 127.0.0.1:1080", std::nullopt},
  };
  for (const auto& [directive, proxy] : cases) EXPECT_EQ(HttpClient::parseProxyDirective(directive), proxy);
}

TEST(GzipDecoder, DecodesMembersIgnoresTrailingBytesAndStopsWhenAsked) {
  const QByteArray a = QByteArray("first member ").repeated(100);
  const QByteArray b = QByteArray("second ").repeated(100);
  // Two members in a row must decode as one stream, and the eight zero bytes behind them must be
  // neither an error nor the start of a third member.
  const QByteArray joined = test::TestHttpServer::gzip(a) + test::TestHttpServer::gzip(b) + QByteArray(8, '\0');
  QByteArray out;
  GzipDecoder decoder;
  // Steps of 7 bytes split headers, data and trailers at odd places, so the decoder has to keep
  // its state between calls. The last piece may be shorter, as mid() stops at the end.
  for (qsizetype at = 0; at < joined.size(); at += 7) {  // fed in small pieces
    ASSERT_TRUE(decoder.feed(joined.mid(at, 7), [&](QByteArray piece) {
      out += piece;
      return true;
    }));
  }
  EXPECT_EQ(out, a + b);
  EXPECT_TRUE(decoder.atMemberEnd());

  // 64 MiB of zeros compress to a few kB; a consumer that stops early sees one piece.
  const QByteArray bomb = test::TestHttpServer::gzip(QByteArray(64 * 1024 * 1024, '\0'));
  GzipDecoder bounded;
  qsizetype seen = 0;
  // False from the consumer ends the feed at once. The count then equals one piece, which shows
  // that output is handed over in bounded portions and not gathered first.
  EXPECT_FALSE(bounded.feed(bomb, [&](QByteArray piece) {
    seen += piece.size();
    return false;
  }));
  EXPECT_TRUE(bounded.stopped());
  EXPECT_EQ(seen, GzipDecoder::kPieceSize);

  GzipDecoder corrupt;
  // Both a stop and bad data make feed() return false; stopped() tells them apart.
  EXPECT_FALSE(corrupt.feed("this is not gzip data", [](QByteArray) { return true; }));
  EXPECT_FALSE(corrupt.stopped());

  GzipDecoder cut;
  // Input that breaks off is no error for feed(), since more could follow. A caller must ask
  // atMemberEnd() once the data ends, or a truncated body passes for a complete one.
  EXPECT_TRUE(cut.feed(test::TestHttpServer::gzip(a).left(20), [](QByteArray) { return true; }));
  EXPECT_FALSE(cut.atMemberEnd());
}

}  // namespace
