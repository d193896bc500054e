/*
 * Starts an Xvfb process and learns its display number through a pipe; the object owns the process
 * until stop() or the destructor ends it. Separately, waitForTrayHost() connects to a display as
 * an ordinary client and blocks until the tray selection has an owner.
 */
#include "support/xvfb_server.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace vantor::test {

XvfbServer::XvfbServer(int width, int height) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The read end first: it may itself be fd 3 (a process with few files open).
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  // The child finds the pipe's write end at fd 3, the number given to -displayfd.
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset", nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[1]);
  if (spawned != 0) {
    ::close(pipeFds[0]);
    return;
  }
  m_pid = pid;
  // The server writes its display number once it accepts connections.
  std::string number;
  // Reads one byte at a time up to the newline, so "97" and a newline give ":97". The parent's
  // write end is closed by now, so a server that exits early causes end of file instead of a full
  // 20-second wait.
  pollfd ready{pipeFds[0], POLLIN, 0};
  while (::poll(&ready, 1, 20000) > 0) {
    char c = 0;
    if (::read(pipeFds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(pipeFds[0]);
  if (!number.empty()) m_display = QStringLiteral(":") + QString::fromStdString(number);
}

XvfbServer::~XvfbServer() { stop(); }

void XvfbServer::stop() {
  // After a stop m_pid is -1, and kill() with -1 would signal every process it may reach.
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  int status = 0;
  ::waitpid(m_pid, &status, 0);
  m_pid = -1;
}

namespace {

// The 0 asks the server to create a missing atom, so the name resolves even before a host has used
// it.
xcb_atom_t internedAtom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

}  // namespace

bool waitForTrayHost(const QString& display) {
  xcb_connection_t* connection = xcb_connect(display.toUtf8().constData(), nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return false;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // Subscribe before asking for the owner: a host arriving between the two steps is then still
  // seen as a queued event.
  xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
  const xcb_atom_t selection = internedAtom(connection, "_NET_SYSTEM_TRAY_S0");
  const xcb_atom_t manager = internedAtom(connection, "MANAGER");
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
  bool owned = owner != nullptr && owner->owner != XCB_NONE;
  std::free(owner);
  while (!owned) {
    xcb_generic_event_t* event = xcb_wait_for_event(connection);
    // Null means the connection broke, for instance because the server ended; the result is then
    // false.
    if (event == nullptr) break;
    // The top bit marks events sent by another client, as this announcement is, so it is masked
    // off before comparing.
    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
      const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
      owned = message->type == manager && message->data.data32[1] == selection;
    }
    std::free(event);
  }
  xcb_disconnect(connection);
  return owned;
}

}  // namespace vantor::test
