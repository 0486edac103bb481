// TCP sockets for the TLS probe: name resolution and connection under one
// deadline, non-blocking reads and writes, and waiting for readiness. The
// listening side exists for tests that start their own servers on loopback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/deadline.h"

namespace platform {

// A TCP socket (POSIX descriptor or Windows SOCKET), -1 when closed, that
// closes itself; it has one owner and moves.
struct Socket {
  intptr_t handle = -1;

  Socket() = default;
  explicit Socket(intptr_t h) : handle(h) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket(Socket&& other) noexcept : handle(std::exchange(other.handle, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      close();
      handle = std::exchange(other.handle, -1);
    }
    return *this;
  }
  ~Socket() { close(); }

  bool isOpen() const { return handle != -1; }
  void close();
};

// Resolves host and connects to each of its addresses in turn until one
// accepts, everything before deadline. An IP literal needs no lookup; an
// IPv6 literal may carry a zone, "fe80::1%eth0" or "fe80::1%3", which names
// the interface to dial on by its name or number. The socket is
// non-blocking. Errors are one line: "lookup <host>: ...", "connect
// <address>: ...", or a timeout naming the step that was under way. A host
// holding a NUL byte is refused without a lookup.
[[nodiscard]] bool dialTcp(const std::string& host, uint16_t port, Deadline deadline, Socket* sock,
                           std::string* err);

enum class IoResult { Ok, WouldBlock, Closed, Error };

// One non-blocking receive or send. Closed: the peer ended the stream
// (receive only). Sending never raises a signal.
IoResult recvSome(Socket& sock, char* buf, size_t size, size_t* got, std::string* err);
IoResult sendSome(Socket& sock, const char* buf, size_t size, size_t* sent, std::string* err);

// What a wait or a step that the deadline ended says, after the step's name.
inline constexpr std::string_view kTimedOut = "timed out";

// Waits until the socket can be read (or accepted from), or written when
// forWrite. Returns false with *err kTimedOut at the deadline, or with the
// system's message.
[[nodiscard]] bool waitSocket(Socket& sock, bool forWrite, Deadline deadline, std::string* err);

// Listens on an IP literal ("127.0.0.1", "::1") and an ephemeral port,
// which is returned in *port.
[[nodiscard]] bool listenTcp(const std::string& ip, Socket* listener, uint16_t* port,
                             std::string* err);

// Binds a TCP socket to an IP literal and an ephemeral port, returned in
// *port, without listening: while the socket is held, connecting to that
// port is refused and no other socket can take it. For tests that need a
// port where nothing answers.
[[nodiscard]] bool bindTcp(const std::string& ip, Socket* sock, uint16_t* port, std::string* err);

// Accepts one connection; the new socket is non-blocking.
[[nodiscard]] bool acceptTcp(Socket& listener, Socket* conn, std::string* err);

// The name of the network interface with that number, or empty.
std::string interfaceName(uint32_t index);

}  // namespace platform
