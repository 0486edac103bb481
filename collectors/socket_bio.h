// OpenSSL I/O over a non-blocking platform socket, and the loop that drives
// a non-blocking handshake or shutdown to its end under a deadline. Used by
// the TLS probe and by the servers that tests start.
#pragma once

#include <functional>
#include <string>

#include "platform/net.h"

struct bio_st;
struct ssl_st;

namespace collectors {

// What the BIO reads and writes through. The BIO does not own the socket;
// it keeps the text of the last transport error and whether the peer ended
// the stream, for messages.
struct SocketBioState {
  platform::Socket* sock = nullptr;
  std::string error;
  bool eof = false;
};

// A new BIO over state (which must outlive it), or null when out of memory.
bio_st* newSocketBio(SocketBioState* state);

enum class SslStep { Done, Failed, TimedOut };

// Calls op (SSL_connect, SSL_accept, SSL_shutdown, ... on ssl) until it
// returns at least doneAt, waiting for the socket whenever OpenSSL wants to
// read or write, until deadline. Failed: *sslError is SSL_get_error's code.
SslStep driveSsl(ssl_st* ssl, platform::Socket& sock, platform::Deadline deadline, int doneAt,
                 const std::function<int()>& op, int* sslError);

}  // namespace collectors
