// The update installer's hand-off of a 200 MB package: the copy into a
// user-only folder while hashing it, then the start (of nothing: the launcher
// here records the call). MB/s, and the longest stall of the event loop while
// it runs: the copy runs off the loop. Then the portable pre-check of a 200 MB
// zip with 5,000 entries: ms, and the bytes it read (only the tail and the
// central directory).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <array>
#include <memory>

#include "base/async/clock.h"
#include "channels/messenger.h"
#include "core/update/update_file_system.h"
#include "platform/desktop/desktop_shell_set.h"
#include "platform/windows/portable_zip_layout.h"
#include "platform/windows/update_process_launcher.h"
#include "platform/windows/windows_update_installer.h"
#include "support/file_bytes.h"
#include "support/loop_probe.h"
#include "support/run_task.h"

namespace {

using namespace vantor;

constexpr qint64 kPackageBytes = 200'000'000;
constexpr int kZipEntries = 5'000;

// The process it returns has already ended: the first exitCode query gives 2, which the benchmark
// expects install to report as InstallCancelled. Nothing is launched, so the time is that of the
// hand-off.
class CancelledAtOnce final : public UpdateProcessLauncher {
  class Ended final : public UpdateProcess {
   public:
    qint64 pid() const override { return 1; }
    std::optional<int> exitCode() override { return 2; }
    void terminate() override {}
  };

 public:
  std::unique_ptr<UpdateProcess> start(const UpdateProcessStart&) override { return std::make_unique<Ended>(); }
};

// One 1 MiB pseudo-random chunk is written again and again, and the last write is cut to fit:
// 200,000,000 bytes are 190 whole chunks and 770,560 bytes.
void writePattern(QFile& file, qint64 size) {
  QByteArray chunk(1 << 20, Qt::Uninitialized);
  quint32 x = 2463534242u;
  for (qsizetype i = 0; i < chunk.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    chunk[i] = static_cast<char>(x);
  }
  for (qint64 done = 0; done < size; done += chunk.size()) file.write(chunk.constData(), std::min<qint64>(chunk.size(), size - done));
}

// rchar counts the bytes returned by read calls of the whole process, cached ones included, so
// only differences mean something and other reading threads would add to them. Without that line
// the result is 0.
qint64 bytesReadSoFar() {
  const QByteArray io = test::readBytes(QStringLiteral("/proc/self/io"));
  for (const QByteArray& line : io.split('\n')) {
    if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
  }
  return 0;
}

void BM_HandOffCopiesAndChecks200MB(benchmark::State& state) {
  QTemporaryDir root;
  QtClock clock;
  Messenger messenger;
  DesktopShellSet desktop = DesktopShellSet::create(messenger.module(), clock);
  test::writeBytes(root.filePath(QStringLiteral("app/Vantor.exe")), "MZ");
  test::writeBytes(root.filePath(QStringLiteral("app/unins000.exe")), "MZ");
  const QString work = root.filePath(QStringLiteral("local/Vantor/update"));
  UpdateFileSystem::local().makeDirectories(work);
  const QString path = work + QStringLiteral("/vantor-setup.exe");
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) state.SkipWithError("cannot write the package");
    writePattern(file, kPackageBytes);
  }
  // The hash is taken after the scope above has closed the file, so it covers all the bytes, and
  // before the timed loop, so it is not measured.
  const VerifiedPackage package{path, QStringLiteral("windows-x64"), QStringLiteral("1.4.0"), 16,
                                *UpdateFileSystem::local().sha256Of(path), kPackageBytes};
  QProcessEnvironment env;
  env.insert(QStringLiteral("LOCALAPPDATA"), root.filePath(QStringLiteral("local")));
  CancelledAtOnce launcher;
  WindowsUpdateInstaller installer(desktop.appQuit, clock,
                                   {root.filePath(QStringLiteral("app/Vantor.exe")), env, 1}, launcher,
                                   UpdateFileSystem::local());
  test::LoopProbe probe;
  qint64 longestGap = 0;
  for (auto _ : state) {
    probe.start();
    const InstallOutcome outcome = test::runTask(installer.install(package), 120000);
    probe.stop();
    longestGap = std::max(longestGap, probe.longestGapMs());
    if (!std::holds_alternative<InstallCancelled>(outcome)) state.SkipWithError("the hand-off did not run");
  }
  state.SetBytesProcessed(kPackageBytes * static_cast<int64_t>(state.iterations()));
  state.counters["longest_loop_gap_ms"] = static_cast<double>(longestGap);
}
BENCHMARK(BM_HandOffCopiesAndChecks200MB)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Little-endian, as ZIP wants: 0x04034b50 in 4 bytes becomes 50 4B 03 04. The width must not
// exceed 4, as a larger shift is undefined for 32 bits.
void put(QByteArray& out, quint32 value, int width) {
  for (int i = 0; i < width; ++i) out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Stored entries of zero bytes (their CRC is the same for all), streamed to disk.
void writeZip(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  // Divides exactly into 40,000 bytes per entry; the headers come on top, so the file is a little
  // over 200 MB.
  const qint64 dataSize = kPackageBytes / kZipEntries;
  const QByteArray data(dataSize, '\0');
  // The usual ZIP CRC-32, worked out bit by bit and only once. Zero bytes still change it, because
  // the register starts with all bits set.
  quint32 crc = 0xFFFFFFFFu;
  for (const char byte : data) {
    crc ^= static_cast<quint8>(byte);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  crc ^= 0xFFFFFFFFu;
  QByteArray directory;
  for (int i = 0; i < kZipEntries; ++i) {
    const QByteArray name = i == 0 ? QByteArray("Vantor-portable/Vantor.exe")
                                   : "Vantor-portable/data/file-" + QByteArray::number(i) + ".bin";
    // Taken before the local header is written, because the directory must point at that header.
    // The first is 0; the second is 30 header bytes + 26 name bytes + 40,000 data bytes = 40,056.
    const auto offset = static_cast<quint32>(file.pos());
    QByteArray local;
    // Method 0 means stored, so both sizes are dataSize. The order and widths are the format's and
    // add up to 30 bytes.
    for (const auto& [value, width] : std::array<std::pair<quint32, int>, 10>{
             {{0x04034b50, 4}, {20, 2}, {0x0800, 2}, {0, 2}, {0, 4}, {crc, 4},
              {static_cast<quint32>(dataSize), 4}, {static_cast<quint32>(dataSize), 4},
              {static_cast<quint32>(name.size()), 2}, {0, 2}}}) {
      put(local, value, width);
    }
    file.write(local + name);
    file.write(data);
    // The same entry for the central directory, 46 bytes plus the name, ending in the offset of
    // its local header. It is held in memory until all the data is written.
    for (const auto& [value, width] : std::array<std::pair<quint32, int>, 16>{
             {{0x02014b50, 4}, {20, 2}, {20, 2}, {0x0800, 2}, {0, 2}, {0, 4}, {crc, 4},
              {static_cast<quint32>(dataSize), 4}, {static_cast<quint32>(dataSize), 4},
              {static_cast<quint32>(name.size()), 2}, {0, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 4}, {offset, 4}}}) {
      put(directory, value, width);
    }
    directory += name;
  }
  const auto directoryOffset = static_cast<quint32>(file.pos());
  QByteArray end;
  // The end record has 2-byte entry counts, so kZipEntries must stay below 65,535.
  for (const auto& [value, width] : std::array<std::pair<quint32, int>, 8>{
           {{0x06054b50, 4}, {0, 2}, {0, 2}, {kZipEntries, 2}, {kZipEntries, 2},
            {static_cast<quint32>(directory.size()), 4}, {directoryOffset, 4}, {0, 2}}}) {
    put(end, value, width);
  }
  file.write(directory + end);
}

void BM_PortablePreCheckOf200MBZip(benchmark::State& state) {
  QTemporaryDir root;
  const QString path = root.filePath(QStringLiteral("p.zip"));
  writeZip(path);
  qint64 read = 0;
  PortableZipLayout layout;
  for (auto _ : state) {
    const qint64 before = bytesReadSoFar();
    layout = PortableZipLayout::read(path);
    // Keeps the last round only. The difference also holds the small read of /proc/self/io itself.
    read = bytesReadSoFar() - before;
    benchmark::DoNotOptimize(layout);
  }
  // Checked once, on the last layout; a zip that could not be written fails here too.
  if (layout.root != QStringLiteral("Vantor-portable/") || layout.entries != kZipEntries) {
    state.SkipWithError("the pre-check did not find the package's root");
  }
  state.counters["bytes_read"] = static_cast<double>(read);
  state.counters["entries"] = static_cast<double>(layout.entries);
}
BENCHMARK(BM_PortablePreCheckOf200MBZip)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace
