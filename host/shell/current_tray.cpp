/*
 * Passes status words, models and stop failures to whichever tray is published at that moment, and
 * turns helper replies into such calls. The reply functions reduce a completion to a status word,
 * empty when none could be read, and the stop reply may add a failure notice.
 */
#include "host/shell/current_tray.h"

#include "host/bridge/helper_protocol.h"
#include "host/bridge/pipe_client.h"
#include "host/bridge/reply_reader.h"
#include "host/shell/tray_icon.h"

namespace vantor::host {

void CurrentTray::SetStatusText(std::u16string word, bool busy) {
  // One Load serves both the test and the call, so a withdrawal in between cannot turn the tested
  // pointer null.
  if (host::TrayIcon* tray = Load()) tray->SetStatusText(std::move(word), busy);
}

void CurrentTray::SetModel(const os::TrayModel& model) {
  if (host::TrayIcon* tray = Load()) tray->SetModel(model);
}

void CurrentTray::NotifyStopFailed() {
  if (host::TrayIcon* tray = Load()) tray->NotifyStopFailed();
}

namespace {

void handStatus(const CurrentTray& current, std::string word, bool busy) {
  if (host::TrayIcon* tray = current.Load()) tray->SetStatusWord(std::move(word), busy);
}

void handStopFailed(const CurrentTray& current) {
  if (host::TrayIcon* tray = current.Load()) tray->NotifyStopFailed();
}

}  // namespace

void OnTrayStopReply(const CurrentTray& current, const helper::Response& completion, bool busy) {
  if (completion.kind != 0) {
    handStatus(current, {}, busy);
    handStopFailed(current);
    return;
  }
  helper::HelperReply reply;
  if (helper::DecodeResponse(completion.line, &reply, nullptr) != helper::DecodeStatus::Ok) {
    // An undecodable reply blanks the word but raises no failure notice, unlike a non-zero kind or
    // a decoded reply whose ok is false.
    handStatus(current, {}, busy);
    return;
  }
  handStatus(current, reply.status, busy);
  if (!reply.ok) handStopFailed(current);
}

void OnTrayStatusReply(const CurrentTray& current, const helper::Response& completion, bool busy) {
  std::string word;
  helper::HelperReply reply;
  // The order matters: the line is decoded only for kind 0, and reply.ok is read only after
  // decoding succeeded.
  if (completion.kind == 0 && helper::DecodeResponse(completion.line, &reply, nullptr) == helper::DecodeStatus::Ok &&
      reply.ok) {
    word = reply.status;
  }
  handStatus(current, std::move(word), busy);
}

}  // namespace vantor::host
