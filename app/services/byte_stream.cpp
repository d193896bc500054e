#include "services/byte_stream.h"

#include <QFile>

#include <stdexcept>

namespace vantor {

namespace {

class FileByteStream final : public ByteStream {
 public:
  explicit FileByteStream(const QString& path) : m_file(path) { m_opened = m_file.open(QIODevice::ReadOnly); }

  std::optional<qint64> reportedLength() override {
    if (!m_opened) return std::nullopt;
    return m_file.size();
  }

  std::optional<QByteArray> readChunk(qint64 max) override {
    if (!m_opened) throw std::runtime_error("cannot open " + m_file.fileName().toStdString());
    QByteArray chunk = m_file.read(max);
    if (chunk.isEmpty()) {
      if (m_file.error() != QFileDevice::NoError) throw std::runtime_error(m_file.errorString().toStdString());
      return std::nullopt;
    }
    return chunk;
  }

 private:
  QFile m_file;
  bool m_opened = false;
};

}  // namespace

std::unique_ptr<ByteStream> openFileStream(const QString& path) { return std::make_unique<FileByteStream>(path); }

}  // namespace vantor
