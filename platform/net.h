// TCP sockets for the TLS probe: name resolution and connection under one
// deadline, non-blocking reads and writes, and waiting for readiness. The
// listening side exists for tests that start their own servers on loopback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/deadline.h"

namespace platform {

// A TCP socket; -1 when closed (POSIX descriptor or Windows SOCKET).
struct Socket {
  intptr_t handle = -1;
};

// Resolves host (an IP literal without a lookup, an IPv6 zone allowed) and
// connects to each of its addresses in turn until one accepts, everything
// before deadline. The socket is non-blocking. Errors are one line:
// "lookup <host>: ...", "connect <address>: ...", or a timeout naming the
// step that was under way. A host holding a NUL byte is refused without a lookup.
bool dialTcp(const std::string& host, uint16_t port, Deadline deadline, Socket* sock,
             std::string* err);

enum class IoResult { Ok, WouldBlock, Closed, Error };

// One non-blocking receive or send. Closed: the peer ended the stream
// (receive only). Sending never raises a signal.
IoResult recvSome(Socket& sock, char* buf, size_t size, size_t* got, std::string* err);
IoResult sendSome(Socket& sock, const char* buf, size_t size, size_t* sent, std::string* err);

// Waits until the socket can be read (or accepted from), or written when
// forWrite. Returns false with *err "timed out" at the deadline, or with the
// system's message.
bool waitSocket(Socket& sock, bool forWrite, Deadline deadline, std::string* err);

void closeSocket(Socket& sock);

// Listens on an IP literal ("127.0.0.1", "::1") and an ephemeral port,
// which is returned in *port.
bool listenTcp(const std::string& ip, Socket* listener, uint16_t* port, std::string* err);

// Accepts one connection; the new socket is non-blocking.
bool acceptTcp(Socket& listener, Socket* conn, std::string* err);

}  // namespace platform
