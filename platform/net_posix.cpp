#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/net.h"

namespace platform {
namespace {

struct Lookup {
  int rc = 0;
  int sysErrno = 0;
  addrinfo* res = nullptr;
};

std::string lookupError(const std::string& host, const Lookup& l) {
  const char* why = l.rc == EAI_SYSTEM ? std::strerror(l.sysErrno) : gai_strerror(l.rc);
  return "lookup " + host + ": " + why;
}

// "127.0.0.1:443" or "[::1]:443".
std::string addressText(const sockaddr* sa, socklen_t len) {
  char host[NI_MAXHOST], serv[NI_MAXSERV];
  if (getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) !=
      0)
    return "address";
  std::string h = host;
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + serv;
}

int pollTimeout(Deadline deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left < 0) return 0;
  if (left > 1000 * 1000) return 1000 * 1000;
  return static_cast<int>(left);
}

bool waitFd(int fd, short events, Deadline deadline, std::string* err) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, pollTimeout(deadline));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) {
      *err = std::string("poll: ") + std::strerror(errno);
      return false;
    }
    if (n == 0 && Clock::now() >= deadline) {
      *err = "timed out";
      return false;
    }
  }
}

// Connects one socket to one address. *timedOut is set when the deadline
// ended the attempt.
bool connectOne(const addrinfo* ai, Deadline deadline, int* out, bool* timedOut, std::string* err) {
  std::string where = "connect " + addressText(ai->ai_addr, ai->ai_addrlen) + ": ";
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) {
    *err = where + std::strerror(errno);
    return false;
  }
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) {
      *err = where + std::strerror(errno);
      ::close(fd);
      return false;
    }
    std::string werr;
    if (!waitFd(fd, POLLOUT, deadline, &werr)) {
      *timedOut = werr == "timed out";
      *err = where + werr;
      ::close(fd);
      return false;
    }
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
    if (soErr != 0) {
      *err = where + std::strerror(soErr);
      ::close(fd);
      return false;
    }
  }
  *out = fd;
  return true;
}

}  // namespace

bool dialTcp(const std::string& host, uint16_t port, Deadline deadline, Socket* sock,
             std::string* err) {
  // The system calls take C strings and would look up only what comes
  // before a NUL byte.
  if (host.find('\0') != std::string::npos) {
    *err = "lookup: host name holds a NUL byte";
    return false;
  }
  const std::string service = std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  Lookup lookup;
  lookup.rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &lookup.res);
  if (lookup.rc == EAI_NONAME) {
    hints.ai_flags = AI_NUMERICSERV;
    CallResult r = CallResult::TimedOut;
    if (Clock::now() < deadline)
      r = callBefore<Lookup>(
          [host, service, hints] {
            Lookup l;
            l.rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &l.res);
            l.sysErrno = errno;
            return l;
          },
          [](Lookup& late) {
            if (late.rc == 0) ::freeaddrinfo(late.res);
          },
          deadline, &lookup);
    if (r == CallResult::TimedOut) {
      *err = "lookup " + host + ": timed out";
      return false;
    }
    if (r == CallResult::NoThread) {
      *err = "lookup " + host + ": no thread for the lookup";
      return false;
    }
  } else if (lookup.rc == EAI_SYSTEM) {
    lookup.sysErrno = errno;
  }
  if (lookup.rc != 0) {
    *err = lookupError(host, lookup);
    return false;
  }
  std::string lastErr = "lookup " + host + ": no addresses";
  bool ok = false;
  for (const addrinfo* ai = lookup.res; ai != nullptr; ai = ai->ai_next) {
    if (Clock::now() >= deadline) {
      lastErr = "connect " + addressText(ai->ai_addr, ai->ai_addrlen) + ": timed out";
      break;
    }
    int fd = -1;
    bool timedOut = false;
    if (connectOne(ai, deadline, &fd, &timedOut, &lastErr)) {
      sock->handle = fd;
      ok = true;
      break;
    }
    if (timedOut) break;
  }
  ::freeaddrinfo(lookup.res);
  if (!ok) *err = lastErr;
  return ok;
}

IoResult recvSome(Socket& sock, char* buf, size_t size, size_t* got, std::string* err) {
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(sock.handle), buf, size, 0);
    if (n > 0) {
      *got = static_cast<size_t>(n);
      return IoResult::Ok;
    }
    if (n == 0) return IoResult::Closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoResult::WouldBlock;
    *err = std::string("read: ") + std::strerror(errno);
    return IoResult::Error;
  }
}

IoResult sendSome(Socket& sock, const char* buf, size_t size, size_t* sent, std::string* err) {
  for (;;) {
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

void closeSocket(Socket& sock) {
  if (sock.handle >= 0) ::close(static_cast<int>(sock.handle));
  sock.handle = -1;
}

bool listenTcp(const std::string& ip, Socket* listener, uint16_t* port, std::string* err) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(ip.c_str(), "0", &hints, &res);
  if (rc != 0) {
    *err = "listen " + ip + ": " + gai_strerror(rc);
    return false;
  }
  int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  bool ok = fd >= 0 && ::bind(fd, res->ai_addr, res->ai_addrlen) == 0 && ::listen(fd, 128) == 0;
  ::freeaddrinfo(res);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ok = ok && ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0;
  if (!ok) {
    *err = "listen " + ip + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  *port = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  listener->handle = fd;
  return true;
}

bool acceptTcp(Socket& listener, Socket* conn, std::string* err) {
  for (;;) {
    int fd = ::accept4(static_cast<int>(listener.handle), nullptr, nullptr,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      conn->handle = fd;
      return true;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    *err = std::string("accept: ") + std::strerror(errno);
    return false;
  }
}

}  // namespace platform
