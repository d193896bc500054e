#include "services/byte_stream.h"

#include <QFile>

#include <limits>
#include <stdexcept>

#include "base/files/plain_file.h"

namespace vantor {

namespace {

class FileByteStream final : public ByteStream {
 public:
  // Only a regular file is opened, without following a link: a FIFO, device
  // or folder put where a picture was expected is refused at once instead of
  // blocking the event loop or reading without end.
  explicit FileByteStream(const QString& path) : m_name(path.toStdString()) {
    const files::PlainOpen opened =
        files::OpenPlainFile(QFile::encodeName(path).toStdString(), std::numeric_limits<std::uint64_t>::max());
    if (opened.fd < 0) {
      m_refusal = std::string(files::FileRefusalName(opened.refusal));
      return;
    }
    m_opened = m_file.open(opened.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    m_length = static_cast<qint64>(opened.size);
    if (!m_opened) {
      QFile closer;
      closer.open(opened.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
      m_refusal = "io";
    }
  }

  std::optional<qint64> reportedLength() override {
    if (!m_opened) return std::nullopt;
    return m_length;
  }

  std::optional<QByteArray> readChunk(qint64 max) override {
    if (!m_opened) throw std::runtime_error("cannot open " + m_name + " (" + m_refusal + ")");
    QByteArray chunk = m_file.read(max);
    if (chunk.isEmpty()) {
      if (m_file.error() != QFileDevice::NoError) throw std::runtime_error(m_file.errorString().toStdString());
      return std::nullopt;
    }
    return chunk;
  }

 private:
  std::string m_name;
  std::string m_refusal;
  QFile m_file;
  qint64 m_length = 0;
  bool m_opened = false;
};

}  // namespace

std::unique_ptr<ByteStream> openFileStream(const QString& path) { return std::make_unique<FileByteStream>(path); }

}  // namespace vantor
