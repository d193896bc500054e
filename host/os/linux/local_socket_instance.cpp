/*
 * Lets one running instance per folder receive messages from later starts over a Unix socket, with
 * a lock file deciding who is first. A start calls TryClaim: on Running it hands its message over
 * with Forward, on First it calls Serve and then AcceptOne whenever m_readyFd becomes readable.
 * The lock covers the time between claiming and serving, when nobody answers the socket yet. Both
 * ends check the other's user id before message bytes are exchanged. A connection carries one
 * message and is then closed.
 */
#include "host/os/linux/local_socket_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "host/os/log_sink.h"

namespace vantor::os {

namespace {


bool isPrivateFolder(const std::string& path, uid_t uid) {
  struct stat st{};
  // lstat does not follow a symbolic link, so a link to a private folder is refused as well. The
  // mode must be exactly 0700.
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 0777) == 0700;
}

bool fillInstanceAddress(const std::string& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // The path must leave room for a closing NUL, which the memset supplies: with Linux's 108-byte
  // sun_path, 107 characters fit.
  if (path.size() >= sizeof address->sun_path) return false;
  std::memcpy(address->sun_path, path.data(), path.size());
  return true;
}

bool peerIsUser(int fd, uid_t uid) {
  ucred cred{};
  socklen_t size = sizeof cred;
  // The kernel supplies these credentials for the process at the other end, so they do not depend
  // on anything the peer sends.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == uid;
}

// What connectToFirst answers when it has no connection.
constexpr int kAbsent = -1;        // nobody serves (or the socket cannot be made)
constexpr int kStranger = -2;      // another user serves
constexpr int kNotAnswering = -3;  // a first instance serves but took no connection in time

std::int64_t instanceNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Moves all of `size` bytes before the deadline; false otherwise.
bool transferAll(int fd, char* data, std::size_t size, bool writing, std::int64_t deadline) {
  std::size_t done = 0;
  while (done < size) {
    // The time left is worked out anew in each round, so interruptions and partial transfers do
    // not extend the deadline.
    const std::int64_t left = deadline - instanceNowMs();
    if (left <= 0) return false;
    pollfd p{fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    // MSG_NOSIGNAL turns writing to a closed peer into an error return; without it SIGPIPE would
    // by default end the process.
    const ssize_t n = writing ? ::send(fd, data + done, size - done, MSG_NOSIGNAL) : ::recv(fd, data + done, size - done, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}


}  // namespace

std::string LocalSocketInstance::DefaultFolder(uid_t uid) {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    if (isPrivateFolder(runtime, uid)) return runtime;
  }
  const std::string own = "/tmp/vantor-" + std::to_string(uid);
  // A folder that already exists is fine here, because the check below decides whether it can be
  // used. An empty result means there is no private folder.
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return isPrivateFolder(own, uid) ? own : std::string();
}

void LocalSocketInstance::log(const std::string& text) {
  const std::string line = "[vantor] " + text + "\n";
  if (m_log) {
    m_log->WriteLine(line);
  } else {
    (void)!::write(2, line.data(), line.size());
  }
}

LocalSocketInstance::LocalSocketInstance(std::shared_ptr<LogSink> log, std::string folder, uid_t expectedUid)
    : m_log(std::move(log)),
      m_folder(folder.empty() ? DefaultFolder(::getuid()) : std::move(folder)),
      m_expectedUid(expectedUid) {
  // Without a folder both paths stay empty: connecting then finds nobody, TryClaim answers First
  // without a lock, and Serve returns false.
  if (!m_folder.empty()) {
    m_socketPath = m_folder + "/vantor.sock";
    m_lockPath = m_folder + "/vantor.lock";
  }
}

LocalSocketInstance::~LocalSocketInstance() {
  for (const PendingPeer& peer : m_pending) ::close(peer.fd);
  if (m_readyFd >= 0) ::close(m_readyFd);
  if (m_timerFd >= 0) ::close(m_timerFd);
  if (m_peerFd >= 0) ::close(m_peerFd);
  if (m_listenFd >= 0) ::close(m_listenFd);
  // Closing the descriptor releases the lock. It comes after the listener, so whoever gets the
  // lock next does not find this instance still listening. The socket file stays on disk until the
  // next Serve removes it.
  if (m_lockFd >= 0) ::close(m_lockFd);
}

int LocalSocketInstance::connectToFirst() {
  sockaddr_un address{};
  if (m_socketPath.empty() || !fillInstanceAddress(m_socketPath, &address)) return kAbsent;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kAbsent;
  // While the listener's queue is full (a first instance stopped, or its loop
  // held) connect waits for room for as long as that lasts. On a Unix socket
  // the send time-out is what bounds that wait: a non-blocking connect says
  // EAGAIN at once and leaves nothing to poll for.
  const std::int64_t deadline = instanceNowMs() + kConnectLimitMs;
  while (true) {
    const std::int64_t left = deadline - instanceNowMs();
    // Also keeps a zero time-out from being set, which would mean waiting without limit.
    if (left <= 0) {
      ::close(fd);
      return kNotAnswering;
    }
    // With 1500 ms left this is 1 s and 500000 µs.
    const timeval limit{static_cast<time_t>(left / 1000), static_cast<suseconds_t>(left % 1000 * 1000)};
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
      ::close(fd);
      return kAbsent;
    }
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
    const int err = errno;
    // The next round sets the time-out to what is left, so signals cannot stretch the wait.
    if (err == EINTR) continue;
    ::close(fd);
    // EAGAIN means the time-out ran out with the queue still full, so a listener exists. Other
    // errors, such as a missing or refusing socket, count as nobody serving.
    return err == EAGAIN ? kNotAnswering : kAbsent;
  }
  if (!peerIsUser(fd, m_expectedUid)) {
    log("单实例:对端不是本用户,不交接");
    ::close(fd);
    return kStranger;
  }
  return fd;
}

bool LocalSocketInstance::lockHeldByOther() {
  if (m_lockPath.empty()) return false;
  // There is no O_CREAT, so looking does not leave a lock file behind; a missing file means not
  // held.
  const int fd = ::open(m_lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // F_OFD_GETLK only asks; a first instance taking the lock right now must not
  // find it busy because of this look.
  struct flock probe{};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  // The kernel changes l_type to F_UNLCK when the lock could be taken and otherwise describes the
  // lock in the way. For this command l_pid must be 0, which the empty initializer ensures.
  const bool held = ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

LocalSocketInstance::Reach LocalSocketInstance::ConnectToRunning() {
  // An open connection is kept for Forward, so asking again does not make a second one.
  if (m_peerFd >= 0) return Reach::Answered;
  const int fd = connectToFirst();
  if (fd == kNotAnswering) return Reach::NotAnswering;
  // kStranger ends up here too, so TryClaim goes on to the lock in that case.
  if (fd < 0) return Reach::Absent;
  m_peerFd = fd;
  return Reach::Answered;
}

// Tries the socket first and the lock second. Running leaves the connection open in m_peerFd for
// Forward. First normally means the lock is held until destruction, but when it cannot be obtained
// for reasons other than a holder, the program still goes on as First.
SingleInstance::Claim LocalSocketInstance::TryClaim() {
  switch (ConnectToRunning()) {
    case Reach::Answered:
      return Claim::Running;
    case Reach::NotAnswering:
      return Claim::NotAnswering;
    case Reach::Absent:
      break;
  }
  if (m_lockPath.empty()) {
    log("★单实例锁拿不到(没有私有目录),按首个实例继续");
    return Claim::First;
  }
  const int lockFd = ::open(m_lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) {
    log("★单实例锁拿不到(" + std::string(std::strerror(errno)) + "),按首个实例继续");
    return Claim::First;
  }
  struct flock take{};
  take.l_type = F_WRLCK;
  take.l_whence = SEEK_SET;
  // F_OFD_SETLK does not wait. The lock belongs to this open file description, so closing another
  // descriptor of the same file elsewhere in the process does not drop it.
  if (::fcntl(lockFd, F_OFD_SETLK, &take) != 0) {
    const int err = errno;
    ::close(lockFd);
    // Somebody holds the lock although the socket gave no usable connection: that instance has
    // claimed but may not be serving yet.
    if (err == EAGAIN || err == EACCES) return Claim::Starting;
    log("★单实例锁拿不到(" + std::string(std::strerror(err)) + "),按首个实例继续");
    return Claim::First;
  }
  m_lockFd = lockFd;
  return Claim::First;
}

// Uses a connection of its own and closes it unused, leaving m_peerFd alone. An instance that is
// busy, or that holds the lock without serving yet, counts as running too.
bool LocalSocketInstance::IsFirstRunning() {
  const int fd = connectToFirst();
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  return fd == kNotAnswering || lockHeldByOther();
}

// Needs the connection left by ConnectToRunning or TryClaim. True means the whole frame was handed
// to the socket, not that the first instance has read or acted on it.
bool LocalSocketInstance::Forward(std::string_view message, int timeoutMs) {
  if (m_peerFd < 0 || message.size() > kMaxMessage) return false;
  std::string frame(8, '\0');
  const std::uint32_t tag = kTag;
  const auto length = static_cast<std::uint32_t>(message.size());
  // The frame is a 4-byte tag, a 4-byte length and the message; 5 bytes of message make 13 in all.
  // Both numbers are in host byte order, as both ends run on one machine.
  std::memcpy(frame.data(), &tag, 4);
  std::memcpy(frame.data() + 4, &length, 4);
  frame.append(message);
  const bool sent = transferAll(m_peerFd, frame.data(), frame.size(), true, instanceNowMs() + timeoutMs);
  ::close(m_peerFd);
  // The connection is used up whether or not sending worked; another try must connect again.
  m_peerFd = -1;
  return sent;
}

// Call it after TryClaim answered First, because it removes whatever socket lies at the path. The
// members are set only once everything has succeeded, so a failed call leaves none of its
// descriptors behind.
bool LocalSocketInstance::Serve() {
  if (m_listenFd >= 0) return true;
  sockaddr_un address{};
  if (m_socketPath.empty() || !fillInstanceAddress(m_socketPath, &address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // A socket left by a crashed run; the lock says nobody serves it.
  ::unlink(m_socketPath.c_str());
  // The umask makes bind create the socket file without access for group and others. It applies to
  // the whole process, so it is put back at once.
  const mode_t previous = ::umask(0077);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::umask(previous);
  // Once this short queue is full, further connects wait; that is the wait connectToFirst limits.
  if (!bound || ::listen(fd, 8) != 0) {
    ::close(fd);
    return false;
  }
  // One descriptor for the loop to watch: the listener, every peer being
  // read and the timer of the nearest peer deadline.
  const int ready = ::epoll_create1(EPOLL_CLOEXEC);
  const int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  epoll_event listenEvent{};
  listenEvent.events = EPOLLIN;
  listenEvent.data.fd = fd;
  epoll_event timerEvent{};
  timerEvent.events = EPOLLIN;
  timerEvent.data.fd = timer;
  if (ready < 0 || timer < 0 || ::epoll_ctl(ready, EPOLL_CTL_ADD, fd, &listenEvent) != 0 ||
      ::epoll_ctl(ready, EPOLL_CTL_ADD, timer, &timerEvent) != 0) {
    if (ready >= 0) ::close(ready);
    if (timer >= 0) ::close(timer);
    ::close(fd);
    return false;
  }
  m_listenFd = fd;
  m_readyFd = ready;
  m_timerFd = timer;
  return true;
}

void LocalSocketInstance::dropPeer(std::size_t index) {
  ::epoll_ctl(m_readyFd, EPOLL_CTL_DEL, m_pending[index].fd, nullptr);
  ::close(m_pending[index].fd);
  // The next peer moves into this index, so a loop must not advance after the call, and references
  // into m_pending no longer hold.
  m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(index));
}

void LocalSocketInstance::acceptWaiting() {
  while (true) {
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // The listener is non-blocking, so an empty queue ends the loop here with EAGAIN.
    if (fd < 0) return;
    if (!peerIsUser(fd, m_expectedUid)) {
      log("单实例:丢弃别的用户发来的消息");
      ::close(fd);
      continue;
    }
    // At the limit the newcomer is turned away; peers already being read keep their places.
    if (m_pending.size() >= kMaxPendingPeers) {
      log("单实例:同时交接的太多,丢弃一个");
      ::close(fd);
      continue;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (::epoll_ctl(m_readyFd, EPOLL_CTL_ADD, fd, &event) != 0) {
      ::close(fd);
      continue;
    }
    // The deadline is fixed at accept and not moved by arriving bytes, so a slow sender cannot
    // hold its place longer.
    m_pending.push_back({fd, instanceNowMs() + kPeerDeadlineMs, {}});
  }
}

void LocalSocketInstance::armTimer() {
  itimerspec when{};
  // With no peers the time stays zero, which disarms the timer.
  if (!m_pending.empty()) {
    std::int64_t first = m_pending.front().deadline;
    for (const PendingPeer& peer : m_pending) first = std::min(first, peer.deadline);
    // At least 1 ms, since zero would disarm the timer: a deadline passed 20 ms ago gives 1, not
    // -20. With 2500 ms left the timer gets 2 s and 500000000 ns.
    const std::int64_t left = std::max<std::int64_t>(first - instanceNowMs(), 1);
    when.it_value.tv_sec = static_cast<time_t>(left / 1000);
    when.it_value.tv_nsec = static_cast<long>((left % 1000) * 1000000);
  }
  ::timerfd_settime(m_timerFd, 0, &when, nullptr);
}

// Does one round without blocking: takes waiting connections, reads what has arrived and delivers
// the complete messages. A partly received frame stays in its PendingPeer for a later call.
void LocalSocketInstance::AcceptOne(const std::function<void(std::string message)>& deliver) {
  if (m_listenFd < 0 || m_readyFd < 0) return;
  std::uint64_t expirations = 0;
  // Reading clears the expiry; otherwise m_readyFd would stay readable and wake the loop again and
  // again.
  while (::read(m_timerFd, &expirations, sizeof expirations) > 0) {
  }
  acceptWaiting();

  std::vector<std::string> complete;
  const std::int64_t now = instanceNowMs();
  for (std::size_t i = 0; i < m_pending.size();) {
    PendingPeer& peer = m_pending[i];
    bool ended = false;
    char chunk[4096];
    while (peer.bytes.size() < 8 + kMaxMessage) {
      // Never asks for more than one full frame in total, which bounds the memory a peer can take
      // up.
      const std::size_t room = std::min(sizeof chunk, 8 + kMaxMessage - peer.bytes.size());
      const ssize_t n = ::recv(peer.fd, chunk, room, 0);
      if (n > 0) {
        peer.bytes.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // EAGAIN only means nothing more for now, so the peer stays. End of stream and other errors
      // are acted on after the frame check, so a sender that writes and closes at once still gets
      // its message through.
      ended = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
      break;
    }
    std::uint32_t tag = 0;
    std::uint32_t length = 0;
    if (peer.bytes.size() >= 8) {
      std::memcpy(&tag, peer.bytes.data(), 4);
      std::memcpy(&length, peer.bytes.data() + 4, 4);
      // Checked as soon as the 8 header bytes are in, so a foreign or oversized frame is not
      // waited for.
      if (tag != kTag || length > kMaxMessage) {
        log("单实例:丢弃认不出的消息");
        dropPeer(i);
        continue;
      }
      // With length 5, 13 bytes complete the frame and the message is bytes 8 to 12. Anything
      // after it is dropped with the connection.
      if (peer.bytes.size() >= 8 + length) {
        complete.push_back(peer.bytes.substr(8, length));
        dropPeer(i);
        continue;
      }
    }
    if (ended || now >= peer.deadline) {
      // Nothing at all: a start that only looked (IsFirstRunning) or gave up.
      if (!peer.bytes.empty()) log("单实例:消息没收全,丢弃");
      dropPeer(i);
      continue;
    }
    ++i;
  }
  armTimer();
  // Delivery waits until the peer list is settled and the timer armed, so a callback that calls
  // AcceptOne again does not disturb the loop above.
  for (std::string& message : complete) deliver(std::move(message));
}

}  // namespace vantor::os
