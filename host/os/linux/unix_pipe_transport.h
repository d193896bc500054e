#pragma once

#include <memory>
#include <string>

#include "host/os/pipe_transport.h"
#include "host/os/timing.h"

namespace vantor::os {

// Named pipes as Unix-domain stream sockets: "\\.\pipe\<name>" is the socket
// "<name>" in the socket folder. The server's pid and uid come from
// SO_PEERCRED, never from the server itself.
class UnixPipeTransport final : public PipeTransport {
 public:
  // `sleeper` paces the waits for a free instance (a thread sleep when
  // none is given).
  explicit UnixPipeTransport(std::string socketDir, std::shared_ptr<Sleeper> sleeper = nullptr);

  std::uint32_t Open(std::u16string_view pipeName, std::shared_ptr<PipeConnection>* out) override;
  void WaitForInstance(std::u16string_view pipeName, std::int64_t ms) override;

  // The socket path of a pipe name; empty when the name is not a pipe name.
  std::string SocketPath(std::u16string_view pipeName) const;

 private:
  std::string m_dir;
  std::shared_ptr<Sleeper> m_sleeper;
};

}  // namespace vantor::os
