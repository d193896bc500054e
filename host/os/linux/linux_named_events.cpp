#include "host/os/linux/linux_named_events.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/os/win_error.h"

namespace vantor::os {
namespace {

class SemaphoreEvent final : public NamedEvent {
 public:
  SemaphoreEvent(sem_t* sem, std::string name) : m_sem(sem), m_name(std::move(name)) {}
  ~SemaphoreEvent() override {
    ::sem_close(m_sem);
    ::sem_unlink(m_name.c_str());
  }
  std::uint32_t Set() override { return ::sem_post(m_sem) == 0 ? 0 : Win32FromErrno(errno); }

 private:
  sem_t* m_sem;
  std::string m_name;
};

}  // namespace

std::uint32_t LinuxNamedEvents::Create(const std::string& name, std::unique_ptr<NamedEvent>* out) {
  const std::string posix = PosixName(name, ::geteuid());
  if (posix.size() < 2 || posix.find('/', 1) != std::string::npos) return 123;  // ERROR_INVALID_NAME
  // A POSIX name outlives a killed host, unlike a Windows event: one of ours
  // from an earlier run is stale. Another user's name is left alone and the
  // exclusive create below refuses it, so it is neither used nor signalled.
  struct stat st{};
  if (::lstat(SemaphoreFile(posix).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
    ::sem_unlink(posix.c_str());
  }
  sem_t* sem = ::sem_open(posix.c_str(), O_CREAT | O_EXCL, 0600, 0);
  if (sem == SEM_FAILED) return Win32FromErrno(errno);
  *out = std::make_unique<SemaphoreEvent>(sem, posix);
  return 0;
}

}  // namespace vantor::os
