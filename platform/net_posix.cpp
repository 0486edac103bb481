/*
 * Supplies the POSIX socket calls behind the dial, listen and bind flows, and the reads, writes
 * and waits on the sockets they yield. Sockets are made non-blocking, so waiting happens in poll,
 * through waitFd, under the caller's deadline. A new socket sits in a local Socket until its last
 * step succeeds and is then moved out, so an early return closes it.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/net.h"
#include "platform/net_system.h"

namespace platform {
namespace {

// *timedOut (when given) is set when the deadline ended the wait.
bool waitFd(int fd, short events, Deadline deadline, std::string* err, bool* timedOut = nullptr) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, msUntil(deadline));
    // Errors and hang-ups also end the poll with a positive count, so true means there is
    // something to learn from the socket, not that it is healthy.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) {
      *err = std::string("poll: ") + std::strerror(errno);
      return false;
    }
    // A poll that ends early, or is interrupted by a signal, goes round again with the time left
    // worked out afresh; only the clock decides that time is up.
    if (n == 0 && Clock::now() >= deadline) {
      *err = std::string(kTimedOut);
      if (timedOut) *timedOut = true;
      return false;
    }
  }
}

const sockaddr* socketAddress(const netsys::Address& a) {
  return reinterpret_cast<const sockaddr*>(a.bytes);
}

}  // namespace

namespace netsys {

bool startNetwork(std::string*) { return true; }

Lookup lookupHost(const std::string& host, uint16_t port, bool numericOnly) {
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list the same address once per type, and each would be
  // dialled again.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
  addrinfo* res = nullptr;
  Lookup out;
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  // Saved at once, before another call can change it; it has meaning only when rc is EAI_SYSTEM.
  int sysErrno = errno;
  if (rc != 0) {
    // NotNumeric sends resolve on to a real lookup. Other failures keep the initial status,
    // Failed, and end the dial.
    if (numericOnly && rc == EAI_NONAME) out.status = LookupStatus::NotNumeric;
    out.error = rc == EAI_SYSTEM ? std::strerror(sysErrno) : gai_strerror(rc);
    return out;
  }
  appendAddresses(res, AF_INET6, &out.addresses);
  ::freeaddrinfo(res);
  out.status = LookupStatus::Ok;
  return out;
}

uint32_t interfaceIndex(const std::string& name) { return ::if_nametoindex(name.c_str()); }

void setScopeId(Address* address, uint32_t index) {
  // An IPv4 address has no scope field, so it is left as it is.
  if (address->ipv6) reinterpret_cast<sockaddr_in6*>(address->bytes)->sin6_scope_id = index;
}

std::string addressText(const Address& address) {
  char host[NI_MAXHOST], serv[NI_MAXSERV];
  if (getnameinfo(socketAddress(address), static_cast<socklen_t>(address.size), host, sizeof host,
                  serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "address";
  std::string h = host;
  // Brackets keep the port apart from the address's own colons: ::1 and 443 give [::1]:443.
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + serv;
}

bool connectOne(const Address& address, Deadline deadline, Socket* sock, bool* timedOut,
                std::string* err) {
  std::string where = "connect " + addressText(address) + ": ";
  Socket s(::socket(address.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    IPPROTO_TCP));
  if (!s.isOpen()) {
    *err = where + std::strerror(errno);
    return false;
  }
  const int fd = static_cast<int>(s.handle);
  if (::connect(fd, socketAddress(address), static_cast<socklen_t>(address.size)) != 0) {
    // An interrupted connect goes on in the background just as one in progress does, so both are
    // waited for rather than called again.
    if (errno != EINPROGRESS && errno != EINTR) {
      *err = where + std::strerror(errno);
      return false;
    }
    std::string werr;
    if (!waitFd(fd, POLLOUT, deadline, &werr, timedOut)) {
      *err = where + werr;
      return false;
    }
    // Being writable shows only that the attempt has ended. SO_ERROR tells how: 0 when connected,
    // otherwise an errno value such as ECONNREFUSED.
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
    if (soErr != 0) {
      *err = where + std::strerror(soErr);
      return false;
    }
  }
  *sock = std::move(s);
  return true;
}

bool bindOne(const Address& address, bool andListen, Socket* sock, uint16_t* port,
             std::string* message) {
  Socket s(::socket(address.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC,
                    IPPROTO_TCP));
  const int fd = static_cast<int>(s.handle);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // The chain stops at the first step that fails, so errno belongs to that step. getsockname comes
  // after bind because the system picks the port there when 0 was asked for.
  if (!s.isOpen() ||
      ::bind(fd, socketAddress(address), static_cast<socklen_t>(address.size)) != 0 ||
      (andListen && ::listen(fd, 128) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    *message = std::strerror(errno);
    return false;
  }
  // sin_port and sin6_port lie at the same place.
  *port = ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  *sock = std::move(s);
  return true;
}

}  // namespace netsys

IoResult recvSome(Socket& sock, char* buf, size_t size, size_t* got, std::string* err) {
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(sock.handle), buf, size, 0);
    if (n > 0) {
      *got = static_cast<size_t>(n);
      return IoResult::Ok;
    }
    // For a stream, 0 bytes means the peer has finished sending; size must be above 0, since an
    // empty request can return 0 too.
    if (n == 0) return IoResult::Closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoResult::WouldBlock;
    *err = std::string("read: ") + std::strerror(errno);
    return IoResult::Error;
  }
}

IoResult sendSome(Socket& sock, const char* buf, size_t size, size_t* sent, std::string* err) {
  for (;;) {
    // MSG_NOSIGNAL turns a write to a vanished peer into EPIPE instead of a SIGPIPE that would end
    // the process. Fewer than size bytes may be taken, so callers go on from *sent.
    ssize_t n = ::send(static_cast<int>(sock.handle), buf, size, MSG_NOSIGNAL);
    if (n >= 0) {
      *sent = static_cast<size_t>(n);
      return IoResult::Ok;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoResult::WouldBlock;
    *err = std::string("write: ") + std::strerror(errno);
    return IoResult::Error;
  }
}

bool waitSocket(Socket& sock, bool forWrite, Deadline deadline, std::string* err) {
  return waitFd(static_cast<int>(sock.handle), forWrite ? POLLOUT : POLLIN, deadline, err);
}

void Socket::close() {
  // Resetting the handle makes a second close, such as the destructor's, do nothing; the number
  // may by then belong to another descriptor.
  if (handle >= 0) ::close(static_cast<int>(handle));
  handle = -1;
}

bool acceptTcp(Socket& listener, Socket* conn, std::string* err) {
  for (;;) {
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags
    // are given again.
    int fd = ::accept4(static_cast<int>(listener.handle), nullptr, nullptr,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      *conn = Socket(fd);
      return true;
    }
    // A client that gave up while queued is passed over for the next. With nobody waiting the call
    // fails with EAGAIN, so waitSocket comes first.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    *err = std::string("accept: ") + std::strerror(errno);
    return false;
  }
}

std::string interfaceName(uint32_t index) {
  char name[IF_NAMESIZE];
  return ::if_indextoname(index, name) != nullptr ? name : std::string();
}

}  // namespace platform
