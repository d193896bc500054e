/*
 * Passes the shell's calls straight to one HelperTransportAdapter, built here with the shared
 * QuitGate instance.
 */
#include "host/program/helper_shell_transport.h"

#include "host/bridge/helper_transport.h"
#include "host/common/quit_gate.h"

namespace vantor::host {

HelperShellTransport::HelperShellTransport(std::u16string pipeName, std::u16string serviceName,
                                           os::HostServices services)
    : m_adapter(std::make_unique<HelperTransportAdapter>(std::move(pipeName), std::move(serviceName),
                                                         std::move(services), QuitGate::Instance())) {}

// Defaulted here, not in the header, because unique_ptr needs the adapter's complete type to
// delete it, and only this file includes it.
HelperShellTransport::~HelperShellTransport() = default;

void HelperShellTransport::LogStartupProbe() { m_adapter->LogStartupProbe(); }

void HelperShellTransport::StopForExit() { m_adapter->StopForExit(); }

void HelperShellTransport::Shutdown() { m_adapter->Shutdown(); }

}  // namespace vantor::host
