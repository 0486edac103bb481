// What dialTcp, listenTcp and bindTcp need from each system: the name
// lookup, the interface table, address texts, one connection attempt and one
// bound socket. The flow that joins them (net.cpp) is the same everywhere. Only platform/ includes
// this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/deadline.h"
#include "platform/net.h"

namespace platform::netsys {

// One address to connect to, in the system's own socket-address form
// (sockaddr_in or sockaddr_in6).
struct Address {
  alignas(8) unsigned char bytes[128] = {};
  size_t size = 0;
  bool ipv6 = false;
};

enum class LookupStatus { Ok, NotNumeric, Failed };

struct Lookup {
  LookupStatus status = LookupStatus::Failed;
  std::vector<Address> addresses;
  std::string error;  // Failed and NotNumeric: the system's text
};

// Appends the addresses of a lookup's result list (addrinfo or ADDRINFOW,
// whose members have the same names), in its order; one too large for
// Address is passed over. inet6 is the system's AF_INET6.
template <typename Info>
void appendAddresses(const Info* list, int inet6, std::vector<Address>* out) {
  for (const Info* ai = list; ai != nullptr; ai = ai->ai_next) {
    Address a;
    if (ai->ai_addrlen > sizeof a.bytes) continue;
    std::memcpy(a.bytes, ai->ai_addr, ai->ai_addrlen);
    a.size = ai->ai_addrlen;
    a.ipv6 = ai->ai_family == inet6;
    out->push_back(a);
  }
}

// Whatever the system needs before its first socket call.
[[nodiscard]] bool startNetwork(std::string* err);

// The addresses of host for port, in the system's order. numericOnly takes
// IP literals only and answers NotNumeric for anything else, without a
// query; otherwise the call may block for as long as the resolver takes.
Lookup lookupHost(const std::string& host, uint16_t port, bool numericOnly);

// The number of the interface of that name in the system's interface
// table, or 0.
uint32_t interfaceIndex(const std::string& name);

// Sets the scope (the interface number) of an IPv6 address.
void setScopeId(Address* address, uint32_t index);

// "127.0.0.1:443" or "[::1]:443".
std::string addressText(const Address& address);

// Connects one new non-blocking socket to address before deadline. Errors
// are "connect <address>: ..."; *timedOut is set when the deadline ended
// the attempt.
[[nodiscard]] bool connectOne(const Address& address, Deadline deadline, Socket* sock,
                              bool* timedOut, std::string* err);

// A new non-blocking socket bound to address (an ephemeral port when its
// port is 0), listening when andListen, with the port it was given in *port.
// *message is the system's text on failure.
[[nodiscard]] bool bindOne(const Address& address, bool andListen, Socket* sock, uint16_t* port,
                           std::string* message);

}  // namespace platform::netsys
