#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "platform/net.h"
#include "platform/win32_util.h"

namespace platform {
namespace {

// Winsock is started once for the process and never stopped.
bool startWinsock(std::string* err) {
  static std::once_flag once;
  static int rc = 0;
  std::call_once(once, [] {
    WSADATA data;
    rc = WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (rc != 0) {
    *err = "winsock: " + systemMessage(static_cast<DWORD>(rc));
    return false;
  }
  return true;
}

std::string lastError() { return systemMessage(static_cast<DWORD>(WSAGetLastError())); }

SOCKET raw(const Socket& s) { return static_cast<SOCKET>(s.handle); }

struct Lookup {
  int rc = 0;
  ADDRINFOW* res = nullptr;
};

std::string addressText(const sockaddr* sa, size_t len) {
  wchar_t host[NI_MAXHOST], serv[NI_MAXSERV];
  if (GetNameInfoW(sa, static_cast<socklen_t>(len), host, NI_MAXHOST, serv, NI_MAXSERV,
                   NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "address";
  std::string h = narrow(host);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + narrow(serv);
}

int waitTimeoutMs(Deadline deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left < 0) return 0;
  if (left > 1000 * 1000) return 1000 * 1000;
  return static_cast<int>(left);
}

// select() on one socket; for a connect, failure shows in the except set.
bool waitRaw(SOCKET s, bool forWrite, Deadline deadline, std::string* err) {
  for (;;) {
    fd_set rd, wr, ex;
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    FD_ZERO(&ex);
    if (forWrite) {
      FD_SET(s, &wr);
      FD_SET(s, &ex);
    } else {
      FD_SET(s, &rd);
    }
    int ms = waitTimeoutMs(deadline);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    int n = select(0, &rd, &wr, &ex, &tv);
    if (n > 0) return true;
    if (n == SOCKET_ERROR) {
      *err = "select: " + lastError();
      return false;
    }
    if (Clock::now() >= deadline) {
      *err = "timed out";
      return false;
    }
  }
}

bool setNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

bool connectOne(const ADDRINFOW* ai, Deadline deadline, SOCKET* out, bool* timedOut,
                std::string* err) {
  std::string where = "connect " + addressText(ai->ai_addr, ai->ai_addrlen) + ": ";
  SOCKET s = WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    *err = where + lastError();
    return false;
  }
  if (!setNonBlocking(s)) {
    *err = where + lastError();
    closesocket(s);
    return false;
  }
  if (connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      *err = where + lastError();
      closesocket(s);
      return false;
    }
    std::string werr;
    if (!waitRaw(s, true, deadline, &werr)) {
      *timedOut = werr == "timed out";
      *err = where + werr;
      closesocket(s);
      return false;
    }
    int soErr = 0;
    int len = sizeof soErr;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0)
      soErr = WSAGetLastError();
    if (soErr != 0) {
      *err = where + systemMessage(static_cast<DWORD>(soErr));
      closesocket(s);
      return false;
    }
  }
  *out = s;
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
  if (!startWinsock(err)) return false;
  const std::wstring whost = widen(host);
  const std::wstring service = std::to_wstring(port);
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  Lookup lookup;
  lookup.rc = GetAddrInfoW(whost.c_str(), service.c_str(), &hints, &lookup.res);
  if (lookup.rc == WSAHOST_NOT_FOUND || lookup.rc == EAI_NONAME) {
    hints.ai_flags = AI_NUMERICSERV;
    CallResult r = CallResult::TimedOut;
    if (Clock::now() < deadline)
      r = callBefore<Lookup>(
          [whost, service, hints] {
            Lookup l;
            l.rc = GetAddrInfoW(whost.c_str(), service.c_str(), &hints, &l.res);
            return l;
          },
          [](Lookup& late) {
            if (late.rc == 0) FreeAddrInfoW(late.res);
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
  }
  if (lookup.rc != 0) {
    *err = "lookup " + host + ": " + systemMessage(static_cast<DWORD>(lookup.rc));
    return false;
  }
  std::string lastErr = "lookup " + host + ": no addresses";
  bool ok = false;
  for (const ADDRINFOW* ai = lookup.res; ai != nullptr; ai = ai->ai_next) {
    if (Clock::now() >= deadline) {
      lastErr = "connect " + addressText(ai->ai_addr, ai->ai_addrlen) + ": timed out";
      break;
    }
    SOCKET s = INVALID_SOCKET;
    bool timedOut = false;
    if (connectOne(ai, deadline, &s, &timedOut, &lastErr)) {
      sock->handle = static_cast<intptr_t>(s);
      ok = true;
      break;
    }
    if (timedOut) break;
  }
  FreeAddrInfoW(lookup.res);
  if (!ok) *err = lastErr;
  return ok;
}

IoResult recvSome(Socket& sock, char* buf, size_t size, size_t* got, std::string* err) {
  int want = size > 1 << 30 ? 1 << 30 : static_cast<int>(size);
  int n = recv(raw(sock), buf, want, 0);
  if (n > 0) {
    *got = static_cast<size_t>(n);
    return IoResult::Ok;
  }
  if (n == 0) return IoResult::Closed;
  int code = WSAGetLastError();
  if (code == WSAEWOULDBLOCK) return IoResult::WouldBlock;
  *err = "read: " + systemMessage(static_cast<DWORD>(code));
  return IoResult::Error;
}

IoResult sendSome(Socket& sock, const char* buf, size_t size, size_t* sent, std::string* err) {
  int want = size > 1 << 30 ? 1 << 30 : static_cast<int>(size);
  int n = send(raw(sock), buf, want, 0);
  if (n >= 0) {
    *sent = static_cast<size_t>(n);
    return IoResult::Ok;
  }
  int code = WSAGetLastError();
  if (code == WSAEWOULDBLOCK) return IoResult::WouldBlock;
  *err = "write: " + systemMessage(static_cast<DWORD>(code));
  return IoResult::Error;
}

bool waitSocket(Socket& sock, bool forWrite, Deadline deadline, std::string* err) {
  return waitRaw(raw(sock), forWrite, deadline, err);
}

void closeSocket(Socket& sock) {
  if (sock.handle != -1) closesocket(raw(sock));
  sock.handle = -1;
}

bool listenTcp(const std::string& ip, Socket* listener, uint16_t* port, std::string* err) {
  if (!startWinsock(err)) return false;
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  ADDRINFOW* res = nullptr;
  int rc = GetAddrInfoW(widen(ip).c_str(), L"0", &hints, &res);
  if (rc != 0) {
    *err = "listen " + ip + ": " + systemMessage(static_cast<DWORD>(rc));
    return false;
  }
  SOCKET s = WSASocketW(res->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  bool ok = s != INVALID_SOCKET && setNonBlocking(s) &&
            bind(s, res->ai_addr, static_cast<int>(res->ai_addrlen)) == 0 && listen(s, 128) == 0;
  FreeAddrInfoW(res);
  sockaddr_storage ss{};
  int len = sizeof ss;
  ok = ok && getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) == 0;
  if (!ok) {
    *err = "listen " + ip + ": " + lastError();
    if (s != INVALID_SOCKET) closesocket(s);
    return false;
  }
  *port = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                   : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  listener->handle = static_cast<intptr_t>(s);
  return true;
}

bool acceptTcp(Socket& listener, Socket* conn, std::string* err) {
  SOCKET s = accept(raw(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET || !setNonBlocking(s)) {
    *err = "accept: " + lastError();
    if (s != INVALID_SOCKET) closesocket(s);
    return false;
  }
  conn->handle = static_cast<intptr_t>(s);
  return true;
}

}  // namespace platform
