// vantor-xclose: asks a window to close the way a window manager does (a
// WM_DELETE_WINDOW message), for pictures of the real client taken without one
// (scripts/screenshots host).   vantor-xclose <window-id>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Sends the request and waits for its reply, so each call costs one round trip. The 0 asks the
// server to create the name when it does not exist yet; a failed request gives XCB_ATOM_NONE. The
// caller of xcb owns the reply, hence the free, which accepts null.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  // Base 0 takes hexadecimal as well as decimal: "0x1400003" gives 20971523. A wrong argument
  // count gives 0 and so ends in the usage text, as does trailing text.
  const unsigned long window = argc == 2 ? std::strtoul(argv[1], &end, 0) : 0;
  if (window == 0 || end == nullptr || *end != '\0') {
    std::fprintf(stderr, "usage: vantor-xclose <window-id>\n");
    return 2;
  }
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    std::fprintf(stderr, "vantor-xclose: no display\n");
    xcb_disconnect(connection);
    return 1;
  }
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = static_cast<xcb_window_t>(window);
  event.type = internAtom(connection, "WM_PROTOCOLS");
  event.data.data32[0] = internAtom(connection, "WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty event mask the server delivers to the client that created the window. The
  // checked form lets xcb_request_check wait for an error such as an unknown window; success does
  // not mean the window has closed.
  const xcb_void_cookie_t sent = xcb_send_event_checked(connection, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                                        reinterpret_cast<const char*>(&event));
  xcb_generic_error_t* error = xcb_request_check(connection, sent);
  const int rc = error == nullptr ? 0 : 1;
  if (error != nullptr) std::fprintf(stderr, "vantor-xclose: no window %lu\n", window);
  std::free(error);
  xcb_disconnect(connection);
  return rc;
}
