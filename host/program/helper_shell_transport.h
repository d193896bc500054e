/*
 * Lets the shell use the helper transport through the ShellTransport interface, without making
 * includers pull in the adapter's own header.
 */
#pragma once

#include <memory>
#include <string>

#include "host/os/host_services.h"
#include "host/shell/shell_transport.h"

namespace vantor {
class HelperTransportAdapter;
}

namespace vantor::host {

// The shell's view of the process's one helper transport.
class HelperShellTransport final : public ShellTransport {
 public:
  HelperShellTransport(std::u16string pipeName, std::u16string serviceName, os::HostServices services);
  ~HelperShellTransport() override;

  void LogStartupProbe() override;
  void StopForExit() override;
  void Shutdown() override;

  // The reference is valid only while this object lives, since m_adapter owns the adapter.
  HelperTransportAdapter& adapter() { return *m_adapter; }

 private:
  std::unique_ptr<HelperTransportAdapter> m_adapter;
};

}  // namespace vantor::host
