#include "collectors/socket_bio.h"

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <climits>
#include <mutex>

namespace collectors {
namespace {

SocketBioState* stateOf(BIO* b) { return static_cast<SocketBioState*>(BIO_get_data(b)); }

int bioWrite(BIO* b, const char* data, int len) {
  BIO_clear_retry_flags(b);
  if (len <= 0) return 0;
  SocketBioState* st = stateOf(b);
  size_t sent = 0;
  switch (platform::sendSome(*st->sock, data, static_cast<size_t>(len), &sent, &st->error)) {
    case platform::IoResult::Ok:
      return static_cast<int>(sent);
    case platform::IoResult::WouldBlock:
      BIO_set_retry_write(b);
      return -1;
    case platform::IoResult::Closed:
    case platform::IoResult::Error:
      break;
  }
  return -1;
}

int bioRead(BIO* b, char* data, int len) {
  BIO_clear_retry_flags(b);
  if (len <= 0) return 0;
  SocketBioState* st = stateOf(b);
  size_t got = 0;
  switch (platform::recvSome(*st->sock, data, static_cast<size_t>(len), &got, &st->error)) {
    case platform::IoResult::Ok:
      return static_cast<int>(got);
    case platform::IoResult::WouldBlock:
      BIO_set_retry_read(b);
      return -1;
    case platform::IoResult::Closed:
      st->eof = true;
      return 0;
    case platform::IoResult::Error:
      break;
  }
  return -1;
}

int bioPuts(BIO* b, const char* s) {
  size_t n = 0;
  while (s[n] != '\0' && n < INT_MAX) ++n;
  return bioWrite(b, s, static_cast<int>(n));
}

long bioCtrl(BIO* b, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return stateOf(b)->eof ? 1 : 0;
    default:
      return 0;
  }
}

int bioCreate(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

int bioDestroy(BIO*) { return 1; }

// Made once and kept for the life of the process.
const BIO_METHOD* socketMethod() {
  static BIO_METHOD* method = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "platform socket");
    if (m == nullptr) return;
    BIO_meth_set_write(m, bioWrite);
    BIO_meth_set_read(m, bioRead);
    BIO_meth_set_puts(m, bioPuts);
    BIO_meth_set_ctrl(m, bioCtrl);
    BIO_meth_set_create(m, bioCreate);
    BIO_meth_set_destroy(m, bioDestroy);
    method = m;
  });
  return method;
}

}  // namespace

bio_st* newSocketBio(SocketBioState* state) {
  const BIO_METHOD* m = socketMethod();
  if (m == nullptr) return nullptr;
  BIO* b = BIO_new(m);
  if (b != nullptr) BIO_set_data(b, state);
  return b;
}

SslStep driveSsl(ssl_st* ssl, platform::Socket& sock, platform::Deadline deadline, int doneAt,
                 const std::function<int()>& op, int* sslError) {
  for (;;) {
    int r = op();
    if (r >= doneAt) return SslStep::Done;
    int e = SSL_get_error(ssl, r);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
      *sslError = e;
      return SslStep::Failed;
    }
    // A peer that keeps the socket readable must not keep the loop going.
    if (platform::Clock::now() >= deadline) return SslStep::TimedOut;
    std::string werr;
    if (!platform::waitSocket(sock, e == SSL_ERROR_WANT_WRITE, deadline, &werr)) {
      if (platform::Clock::now() >= deadline) return SslStep::TimedOut;
      *sslError = SSL_ERROR_SYSCALL;
      return SslStep::Failed;
    }
  }
}

}  // namespace collectors
