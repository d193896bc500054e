/*
 * Serialises a list of entries into zip bytes in memory. One pass writes each local header with
 * its data and collects the matching central record in a second buffer, which is appended
 * afterwards and followed by the end record. The offset methods build the archive again, so their
 * results fit earlier bytes only while the fixture is unchanged.
 */
#include "support/update/zip_fixture.h"

#include <array>

namespace vantor::test {
namespace {

// CRC-32 with the reflected polynomial 0xEDB88320, one table lookup per byte; empty data gives 0.
quint32 crc32Of(const QByteArray& data) {
  static const std::array<quint32, 256> table = [] {
    std::array<quint32, 256> t{};
    for (quint32 i = 0; i < 256; ++i) {
      quint32 c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  quint32 crc = 0xFFFFFFFFu;
  for (const char byte : data) crc = table[(crc ^ static_cast<quint8>(byte)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// Appends the low byte first: 0x04034b50 with width 4 becomes 50 4b 03 04.
void put(QByteArray& out, quint32 value, int width) {
  for (int i = 0; i < width; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

struct Built {
  QByteArray bytes;
  qint64 directory = 0;
  qint64 end = 0;
};

Built build(const ZipFixture& zip) {
  Built built;
  QByteArray directory;
  for (const auto& entry : zip.entries) {
    // Taken before the header is written, since the central record must point at the local header;
    // the first entry gets 0.
    const auto offset = static_cast<quint32>(built.bytes.size());
    const quint32 crc = crc32Of(entry.data);
    const auto size = static_cast<quint32>(entry.data.size());
    const auto nameSize = static_cast<quint32>(entry.name.size());
    put(built.bytes, 0x04034b50, 4);
    put(built.bytes, 20, 2);  // version needed
    put(built.bytes, 0x0800, 2);  // names in UTF-8
    put(built.bytes, 0, 2);  // stored
    put(built.bytes, 0, 4);  // time and date
    put(built.bytes, crc, 4);
    put(built.bytes, size, 4);
    put(built.bytes, size, 4);
    put(built.bytes, nameSize, 2);
    put(built.bytes, 0, 2);
    built.bytes += entry.name + entry.data;

    put(directory, 0x02014b50, 4);
    // A 3 in the high byte means Unix and tells readers that the external attributes carry mode
    // bits.
    put(directory, entry.mode ? (3u << 8) | 20u : 20u, 2);  // made by (Unix when a mode is given)
    put(directory, 20, 2);
    put(directory, 0x0800, 2);
    put(directory, 0, 2);
    put(directory, 0, 4);
    put(directory, crc, 4);
    put(directory, size, 4);
    put(directory, size, 4);
    put(directory, nameSize, 2);
    put(directory, 0, 2);  // extra
    put(directory, 0, 2);  // comment
    put(directory, 0, 2);  // disk
    put(directory, 0, 2);  // internal attributes
    // The mode belongs in the upper 16 bits: 0100755 is 0x81ED, stored as 0x81ED0000.
    put(directory, entry.mode << 16, 4);  // external attributes
    put(directory, offset, 4);
    directory += entry.name;
  }
  built.directory = built.bytes.size();
  built.bytes += directory;
  built.end = built.bytes.size();
  put(built.bytes, 0x06054b50, 4);
  put(built.bytes, 0, 2);
  put(built.bytes, 0, 2);
  put(built.bytes, static_cast<quint32>(zip.entries.size()), 2);
  put(built.bytes, static_cast<quint32>(zip.entries.size()), 2);
  put(built.bytes, static_cast<quint32>(directory.size()), 4);
  put(built.bytes, static_cast<quint32>(built.directory), 4);
  put(built.bytes, static_cast<quint32>(zip.comment.size()), 2);
  built.bytes += zip.comment;
  return built;
}

}  // namespace

QByteArray ZipFixture::bytes() const { return build(*this).bytes; }

qint64 ZipFixture::endRecordOffset() const { return build(*this).end; }

qint64 ZipFixture::centralDirectoryOffset() const { return build(*this).directory; }

// Overwrites in place, so the whole range must already lie inside bytes and later offsets stay
// valid.
void ZipFixture::patch(QByteArray& bytes, qint64 at, quint32 value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace vantor::test
