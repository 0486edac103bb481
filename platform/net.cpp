// The flows of dialTcp, listenTcp and bindTcp, the same on every system:
// numeric addresses and zones without a lookup, a name lookup on its own
// thread under the deadline, then each address in turn; an IP literal read
// without a lookup, then one bound socket. net_system.h lists what each
// system supplies.
#include "platform/net.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/net_system.h"

namespace platform {
namespace {

using netsys::Address;
using netsys::Lookup;
using netsys::LookupStatus;

// A zone written as a number: decimal digits only. *overflow is set for a
// number beyond 32 bits.
bool zoneNumber(std::string_view zone, uint32_t* index, bool* overflow) {
  uint64_t value = 0;
  for (char c : zone) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) {
      *overflow = true;
      value = UINT32_MAX + uint64_t{1};  // saturate: out of range whatever follows
    }
  }
  *index = static_cast<uint32_t>(value);
  return !zone.empty();
}

// An IPv6 literal, a "%" and a zone: the address is read without a lookup
// and the zone through the interface table, so that every system dials the
// same interface for the same text (resolvers differ in the zones they
// take, and a name query for such a text would make no sense).
bool resolveScoped(const std::string& host, size_t percent, uint16_t port, Address* out,
                   std::string* err) {
  const std::string where = "lookup " + host + ": ";
  const std::string address = host.substr(0, percent);
  const std::string zone = host.substr(percent + 1);
  Lookup lookup;
  if (address.find(':') != std::string::npos) lookup = netsys::lookupHost(address, port, true);
  if (lookup.status != LookupStatus::Ok || lookup.addresses.empty() || !lookup.addresses[0].ipv6) {
    *err = where + "a zone may only follow an IPv6 address";
    return false;
  }
  if (zone.empty()) {
    *err = where + "empty zone";
    return false;
  }
  uint32_t index = 0;
  bool overflow = false;
  if (!zoneNumber(zone, &index, &overflow)) {
    index = netsys::interfaceIndex(zone);
    if (index == 0) {
      *err = where + "no network interface " + zone;
      return false;
    }
  } else if (overflow) {
    *err = where + "interface number " + zone + " out of range";
    return false;
  }
  *out = lookup.addresses[0];
  netsys::setScopeId(out, index);
  return true;
}

bool resolve(const std::string& host, uint16_t port, Deadline deadline,
             std::vector<Address>* addresses, std::string* err) {
  if (size_t percent = host.find('%'); percent != std::string::npos) {
    addresses->resize(1);
    return resolveScoped(host, percent, port, &addresses->front(), err);
  }
  Lookup lookup = netsys::lookupHost(host, port, true);
  if (lookup.status == LookupStatus::NotNumeric) {
    CallResult r = CallResult::TimedOut;
    if (Clock::now() < deadline)
      r = callBefore<Lookup>([host, port] { return netsys::lookupHost(host, port, false); },
                             nullptr, deadline, &lookup);
    if (r == CallResult::TimedOut) {
      *err = "lookup " + host + ": " + std::string(kTimedOut);
      return false;
    }
    if (r == CallResult::NoThread) {
      *err = "lookup " + host + ": no thread for the lookup";
      return false;
    }
  }
  if (lookup.status != LookupStatus::Ok) {
    *err = "lookup " + host + ": " + lookup.error;
    return false;
  }
  *addresses = std::move(lookup.addresses);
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
  if (!netsys::startNetwork(err)) return false;
  std::vector<Address> addresses;
  if (!resolve(host, port, deadline, &addresses, err)) return false;
  std::string lastErr = "lookup " + host + ": no addresses";
  for (const Address& address : addresses) {
    if (Clock::now() >= deadline) {
      lastErr = "connect " + netsys::addressText(address) + ": " + std::string(kTimedOut);
      break;
    }
    Socket s;
    bool timedOut = false;
    if (netsys::connectOne(address, deadline, &s, &timedOut, &lastErr)) {
      *sock = std::move(s);
      return true;
    }
    if (timedOut) break;
  }
  *err = lastErr;
  return false;
}

namespace {

// A socket bound to ip and an ephemeral port, listening when andListen;
// what names the step in errors.
bool bindEphemeral(const std::string& ip, bool andListen, const char* what, Socket* sock,
                   uint16_t* port, std::string* err) {
  const std::string where = std::string(what) + " " + ip + ": ";
  if (!netsys::startNetwork(err)) return false;
  Lookup lookup = netsys::lookupHost(ip, 0, true);
  if (lookup.status != LookupStatus::Ok || lookup.addresses.empty()) {
    *err = where + (lookup.error.empty() ? "no address" : lookup.error);
    return false;
  }
  std::string message;
  if (!netsys::bindOne(lookup.addresses.front(), andListen, sock, port, &message)) {
    *err = where + message;
    return false;
  }
  return true;
}

}  // namespace

bool listenTcp(const std::string& ip, Socket* listener, uint16_t* port, std::string* err) {
  return bindEphemeral(ip, true, "listen", listener, port, err);
}

bool bindTcp(const std::string& ip, Socket* sock, uint16_t* port, std::string* err) {
  return bindEphemeral(ip, false, "bind", sock, port, err);
}

}  // namespace platform
