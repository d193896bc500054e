#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <vector>

namespace vantor::test {

// What another program or user may leave at a name the client opens.
enum class Planted { link, danglingLink, namedPipe, folder, linkToDevZero };

// Every kind, for a case table, and its name for the trace.
const std::vector<Planted>& allPlanted();
const char* plantedName(Planted kind);

// Plants one kind at a path, and takes it away again when it dies. Links
// point into a folder of the fixture's own: at a file holding `victimBytes`,
// or at a name where nothing is. The pipe has no other end, so an open that
// waits for one never returns by itself.
class PlantedPath final {
 public:
  PlantedPath(Planted kind, QString path, QByteArray victimBytes = "someone else's file\n");
  ~PlantedPath();
  PlantedPath(const PlantedPath&) = delete;
  PlantedPath& operator=(const PlantedPath&) = delete;

  Planted kind() const { return m_kind; }
  const QString& path() const { return m_path; }
  // Nothing behind the name changed: the linked file keeps its bytes and
  // kind, nothing came to be where the dangling link points, the folder is
  // still empty.
  bool behindUntouched() const;
  // Opens and closes the pipe's other end, so that a call blocked opening it
  // returns (a write then fails, SIGPIPE being ignored).
  void releasePipe();

 private:
  Planted m_kind;
  QString m_path;
  QByteArray m_victimBytes;
  QTemporaryDir m_elsewhere;
};

// Runs `fn` on a thread of its own: true when it returned within `limitMs`.
// A call stuck on the planted pipe is released before this returns false;
// a failure thrown in time is thrown again here.
bool returnsWithin(const std::function<void()>& fn, PlantedPath& planted, int limitMs = 10000);

}  // namespace vantor::test
