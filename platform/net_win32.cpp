/*
 * Implements non-blocking TCP over Winsock: host lookup, connecting, binding, accepting, and
 * partial reads and writes. Winsock has to be started through startNetwork before the other socket
 * calls can work. Each socket that connectOne, bindOne or acceptTcp hands out has been made
 * non-blocking, so a caller that gets WouldBlock from recvSome or sendSome goes to waitSocket and
 * then tries again. connectOne and waitSocket both wait in waitRaw, which holds them to a
 * deadline. Failures come back as text made from the Winsock error code.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which it needs.
#include <iphlpapi.h>

#include <cstring>
#include <mutex>
#include <utility>

#include "platform/net.h"
#include "platform/net_system.h"
#include "platform/win32_util.h"

namespace platform {
namespace {

// Winsock is started once for the process and never stopped.
bool startWinsock(std::string* err) {
  static std::once_flag once;
  // Kept for the whole process: if the one start failed, each later call reports the same error
  // instead of trying again.
  static int rc = 0;
  std::call_once(once, [] {
    WSADATA data;
    // WSAStartup returns its error code itself; WSAGetLastError cannot be relied on before Winsock
    // is running.
    rc = WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (rc != 0) {
    *err = "winsock: " + systemMessage(static_cast<DWORD>(rc));
    return false;
  }
  return true;
}

// Call this straight after the call that failed, since another Winsock call may replace the
// thread's error code.
std::string lastError() { return systemMessage(static_cast<DWORD>(WSAGetLastError())); }

SOCKET raw(const Socket& s) { return static_cast<SOCKET>(s.handle); }

// select() on one socket; for a connect, failure shows in the except set.
// *timedOut (when given) is set when the deadline ended the wait.
bool waitRaw(SOCKET s, bool forWrite, Deadline deadline, std::string* err,
             bool* timedOut = nullptr) {
  for (;;) {
    // select() overwrites the sets with the sockets that are ready, so they are built anew on each
    // pass.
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
    int ms = msUntil(deadline);
    // Whole seconds and the rest in microseconds: 1500 ms becomes {1, 500000}.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    int n = select(0, &rd, &wr, &ex, &tv);
    // A hit in the except set counts too, so true for a connect means only that it has ended;
    // connectOne then asks how.
    if (n > 0) return true;
    if (n == SOCKET_ERROR) {
      *err = "select: " + lastError();
      return false;
    }
    // A return of 0 says only that this wait ran out. The clock decides, and the loop waits again
    // if the deadline is still ahead.
    if (Clock::now() >= deadline) {
      *err = std::string(kTimedOut);
      if (timedOut) *timedOut = true;
      return false;
    }
  }
}

bool setNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

const sockaddr* socketAddress(const netsys::Address& a) {
  return reinterpret_cast<const sockaddr*>(a.bytes);
}

}  // namespace

namespace netsys {

bool startNetwork(std::string* err) { return startWinsock(err); }

// AF_UNSPEC asks for IPv4 and IPv6 addresses alike. On failure the error text is set, and the
// status keeps its initial value except in the NotNumeric case.
Lookup lookupHost(const std::string& host, uint16_t port, bool numericOnly) {
  const std::wstring whost = widen(host);
  const std::wstring service = std::to_wstring(port);
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
  ADDRINFOW* res = nullptr;
  Lookup out;
  int rc = GetAddrInfoW(whost.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) {
    // Under AI_NUMERICHOST no name is resolved, so "not found" means that the text is not an
    // address literal.
    if (numericOnly && (rc == WSAHOST_NOT_FOUND || rc == EAI_NONAME))
      out.status = LookupStatus::NotNumeric;
    out.error = systemMessage(static_cast<DWORD>(rc));
    return out;
  }
  appendAddresses(res, AF_INET6, &out.addresses);
  FreeAddrInfoW(res);
  out.status = LookupStatus::Ok;
  return out;
}

// The interface's own name ("ethernet_32769") or its alias, the name the
// network settings show ("Ethernet").
uint32_t interfaceIndex(const std::string& name) {
  // No interface has index 0, so 0 can stand for "not found" here and in the result.
  if (NET_IFINDEX index = if_nametoindex(name.c_str()); index != 0) return index;
  NET_LUID luid{};
  NET_IFINDEX index = 0;
  if (ConvertInterfaceAliasToLuid(widen(name).c_str(), &luid) != NO_ERROR ||
      ConvertInterfaceLuidToIndex(&luid, &index) != NO_ERROR)
    return 0;
  return index;
}

// Does nothing for IPv4, whose socket address has no scope field.
void setScopeId(Address* address, uint32_t index) {
  if (address->ipv6) reinterpret_cast<sockaddr_in6*>(address->bytes)->sin6_scope_id = index;
}

// The numeric flags keep this from making a DNS query, so it can be used while building an error
// message.
std::string addressText(const Address& address) {
  wchar_t host[NI_MAXHOST], serv[NI_MAXSERV];
  if (GetNameInfoW(socketAddress(address), static_cast<socklen_t>(address.size), host, NI_MAXHOST,
                   serv, NI_MAXSERV, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
    return "address";
  std::string h = narrow(host);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + narrow(serv);
}

// *sock is assigned only on success. *timedOut is only ever set to true, so the caller must clear
// it first.
bool connectOne(const Address& address, Deadline deadline, Socket* sock, bool* timedOut,
                std::string* err) {
  std::string where = "connect " + addressText(address) + ": ";
  Socket s(static_cast<intptr_t>(WSASocketW(address.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM,
                                            IPPROTO_TCP, nullptr, 0,
                                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)));
  if (!s.isOpen() || !setNonBlocking(raw(s))) {
    *err = where + lastError();
    return false;
  }
  if (connect(raw(s), socketAddress(address), static_cast<int>(address.size)) != 0) {
    // On a non-blocking socket this code means that the connection is under way; any other is a
    // real failure.
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      *err = where + lastError();
      return false;
    }
    std::string werr;
    if (!waitRaw(raw(s), true, deadline, &werr, timedOut)) {
      *err = where + werr;
      return false;
    }
    // The wait ends for a refused connection as well as for a made one. SO_ERROR tells them apart:
    // 0 means connected, anything else is the reason for the failure.
    int soErr = 0;
    int len = sizeof soErr;
    if (getsockopt(raw(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0)
      soErr = WSAGetLastError();
    if (soErr != 0) {
      *err = where + systemMessage(static_cast<DWORD>(soErr));
      return false;
    }
  }
  *sock = std::move(s);
  return true;
}

// The port is the socket's alone: no other socket may bind it, even one that
// asks to reuse addresses.
bool bindOne(const Address& address, bool andListen, Socket* sock, uint16_t* port,
             std::string* message) {
  Socket s(static_cast<intptr_t>(WSASocketW(address.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM,
                                            IPPROTO_TCP, nullptr, 0,
                                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)));
  BOOL exclusive = TRUE;
  sockaddr_storage ss{};
  int len = sizeof ss;
  // The chain stops at the first failing call, so lastError() describes that one. The exclusive
  // option must be set before bind to have effect, and getsockname comes after it to learn the
  // port the system chose when port 0 was asked for.
  if (!s.isOpen() || !setNonBlocking(raw(s)) ||
      setsockopt(raw(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                 sizeof exclusive) != 0 ||
      bind(raw(s), socketAddress(address), static_cast<int>(address.size)) != 0 ||
      (andListen && ::listen(raw(s), 128) != 0) ||
      getsockname(raw(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    *message = lastError();
    return false;
  }
  // sin_port and sin6_port lie at the same place.
  *port = ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  *sock = std::move(s);
  return true;
}

}  // namespace netsys

IoResult recvSome(Socket& sock, char* buf, size_t size, size_t* got, std::string* err) {
  // recv takes an int length, so a larger size is capped at 1 GiB: a 3 GiB buffer gets at most
  // 1073741824 bytes per call.
  int want = size > 1 << 30 ? 1 << 30 : static_cast<int>(size);
  int n = recv(raw(sock), buf, want, 0);
  if (n > 0) {
    *got = static_cast<size_t>(n);
    return IoResult::Ok;
  }
  // 0 bytes means that the peer has ended its side in order. *got is set only for Ok.
  if (n == 0) return IoResult::Closed;
  int code = WSAGetLastError();
  if (code == WSAEWOULDBLOCK) return IoResult::WouldBlock;
  *err = "read: " + systemMessage(static_cast<DWORD>(code));
  return IoResult::Error;
}

// May take fewer bytes than offered; the caller sends the rest, starting at buf + *sent.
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

// A passed deadline is reported like other failures, as false with the kTimedOut text in *err.
bool waitSocket(Socket& sock, bool forWrite, Deadline deadline, std::string* err) {
  return waitRaw(raw(sock), forWrite, deadline, err);
}

void Socket::close() {
  if (handle != -1) closesocket(static_cast<SOCKET>(handle));
  // Makes a second close() do nothing, so that a handle number the system has since reused is not
  // closed.
  handle = -1;
}

// Having no connection pending is an error here, not a separate result, so wait for the listener
// to become readable first.
bool acceptTcp(Socket& listener, Socket* conn, std::string* err) {
  Socket s(static_cast<intptr_t>(accept(raw(listener), nullptr, nullptr)));
  if (!s.isOpen() || !setNonBlocking(raw(s))) {
    *err = "accept: " + lastError();
    return false;
  }
  *conn = std::move(s);
  return true;
}

std::string interfaceName(uint32_t index) {
  char name[IF_NAMESIZE];
  return if_indextoname(index, name) != nullptr ? name : std::string();
}

}  // namespace platform
