/*
 * Runs a test server on a background thread and records what its clients send. Starting it builds
 * one SSL_CTX per TLS configuration, opens the listener and then launches the accept loop, which
 * serves one connection at a time in the configured mode. The loop and the accessors share a
 * single state object, with the recorded results behind its mutex. Stopping joins the thread and
 * drops that state, so results have to be read before then.
 */
#include "collectors/tls_server_testutil.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>

#include "collectors/socket_bio.h"

namespace tlstest {

// mu guards names, hellos, closeNotifies and held. ctxs and turn need no lock: start fills ctxs
// before the thread exists, and afterwards only the serving thread uses them.
struct Server::State {
  ServerConfig config;
  std::vector<SSL_CTX*> ctxs;  // the configuration's, then its alternates'
  size_t turn = 0;             // which of them answers the next connection
  platform::Socket listener;
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::vector<std::string> names;
  std::vector<Hello> hellos;
  int closeNotifies = 0;
  std::vector<platform::Socket> held;  // silent connections, closed at stop
  ~State() {
    for (SSL_CTX* ctx : ctxs) SSL_CTX_free(ctx);
  }
};

namespace {

using std::chrono::milliseconds;

// The pointer OpenSSL returns is into the ClientHello and is good only during the callback, hence
// the copy. An absent extension and one with an empty body both give an empty vector.
std::vector<uint8_t> extBody(SSL* ssl, unsigned type) {
  const unsigned char* p = nullptr;
  size_t len = 0;
  if (SSL_client_hello_get0_ext(ssl, type, &p, &len) != 1) return {};
  return std::vector<uint8_t>(p, p + len);
}

// OpenSSL calls this before it negotiates, so a hello is recorded even when the handshake then
// fails.
int recordHello(SSL* ssl, int*, void* arg) {
  auto* st = static_cast<Server::State*>(arg);
  Hello h;
  const unsigned char* c = nullptr;
  size_t n = SSL_client_hello_get0_ciphers(ssl, &c);
  // Suites are big-endian byte pairs: 0x13 0x01 becomes 0x1301. The i + 1 bound ignores an odd
  // trailing byte.
  for (size_t i = 0; i + 1 < n; i += 2)
    h.ciphers.push_back(static_cast<uint16_t>(c[i] << 8 | c[i + 1]));
  int* exts = nullptr;
  size_t count = 0;
  if (SSL_client_hello_get1_extensions_present(ssl, &exts, &count) == 1) {
    h.extensions.assign(exts, exts + count);
    OPENSSL_free(exts);
  }
  h.groups = extBody(ssl, TLSEXT_TYPE_supported_groups);
  h.keyShares = extBody(ssl, TLSEXT_TYPE_key_share);
  h.sigalgs = extBody(ssl, TLSEXT_TYPE_signature_algorithms);
  h.versions = extBody(ssl, TLSEXT_TYPE_supported_versions);
  std::lock_guard<std::mutex> lock(st->mu);
  st->hellos.push_back(std::move(h));
  return SSL_CLIENT_HELLO_SUCCESS;
}

bool makeContext(Server::State* st, const ServerConfig& c, std::string* err) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // Stored before any setup, so State's destructor frees the context even if a later step fails.
  if (ctx != nullptr) st->ctxs.push_back(ctx);
  if (ctx == nullptr) {
    *err = "SSL_CTX_new failed";
    return false;
  }
  // Level 0 lets tests use old protocols and small keys that higher levels refuse.
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_num_tickets(ctx, 0);
  SSL_CTX_set_client_hello_cb(ctx, recordHello, st);
  bool ok = true;
  // Zero or empty fields keep OpenSSL's defaults. After the first failure, ok short-circuits the
  // remaining calls.
  if (c.minVersion) ok = ok && SSL_CTX_set_min_proto_version(ctx, c.minVersion);
  if (c.maxVersion) ok = ok && SSL_CTX_set_max_proto_version(ctx, c.maxVersion);
  if (!c.tls12Ciphers.empty()) ok = ok && SSL_CTX_set_cipher_list(ctx, c.tls12Ciphers.c_str());
  if (!c.tls13Suites.empty()) ok = ok && SSL_CTX_set_ciphersuites(ctx, c.tls13Suites.c_str());
  if (!c.groups.empty()) ok = ok && SSL_CTX_set1_groups_list(ctx, c.groups.c_str());
  if (!c.sigalgs.empty()) ok = ok && SSL_CTX_set1_sigalgs_list(ctx, c.sigalgs.c_str());
  for (size_t i = 0; ok && i < c.chain.size(); ++i) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(c.chain[i].data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(c.chain[i].size()));
    if (x == nullptr) {
      ok = false;
      break;
    }
    // Entry 0 is the leaf and the rest are its chain. Both calls take their own reference, so x is
    // freed either way.
    ok = i == 0 ? SSL_CTX_use_certificate(ctx, x) == 1 : SSL_CTX_add1_chain_cert(ctx, x) == 1;
    X509_free(x);
  }
  // Set after the certificate, so OpenSSL rejects a key that doesn't match it.
  if (ok && c.key.pkey)
    ok = SSL_CTX_use_PrivateKey(ctx, static_cast<EVP_PKEY*>(c.key.pkey.get())) == 1;
  if (!ok) {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    *err = std::string("server setup: ") + buf;
    ERR_clear_error();
  }
  return ok;
}

void serveTls(Server::State* st, platform::Socket& conn) {
  // Round robin: with three contexts, successive connections get 0, 1, 2, then 0 again.
  SSL* ssl = SSL_new(st->ctxs[st->turn++ % st->ctxs.size()]);
  collectors::SocketBioState io;
  io.sock = &conn;
  BIO* bio = collectors::newSocketBio(&io);
  // One BIO serves both directions and SSL_free releases it. It points at io and conn, which must
  // outlive ssl.
  SSL_set_bio(ssl, bio, bio);
  SSL_set_accept_state(ssl);
  int e = 0;
  auto deadline = platform::Clock::now() + milliseconds(5000);
  if (collectors::driveSsl(
          ssl, conn, deadline, 1, [&] { return SSL_accept(ssl); }, &e) ==
      collectors::SslStep::Done) {
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    {
      std::lock_guard<std::mutex> lock(st->mu);
      st->names.push_back(name != nullptr ? name : "-");
    }
    // Wait for the client's close_notify, then answer it.
    char buf[256];
    collectors::driveSsl(
        ssl, conn, platform::Clock::now() + milliseconds(2000), 1,
        [&] { return SSL_read(ssl, buf, sizeof buf); }, &e);
    // This code means the peer sent close_notify; a bare TCP close gives a different one and isn't
    // counted.
    if (e == SSL_ERROR_ZERO_RETURN) {
      std::lock_guard<std::mutex> lock(st->mu);
      ++st->closeNotifies;
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ERR_clear_error();
}

// Discards one read of up to 4096 bytes, and replies even if nothing arrived within two seconds.
void servePlain(platform::Socket& conn) {
  std::string err;
  if (platform::waitSocket(conn, false, platform::Clock::now() + milliseconds(2000), &err)) {
    char buf[4096];
    size_t got = 0;
    platform::recvSome(conn, buf, sizeof buf, &got, &err);
  }
  const char reply[] = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
  size_t sent = 0;
  platform::sendSome(conn, reply, sizeof reply - 1, &sent, &err);
}

// Holding the shared_ptr by value keeps the state alive for the thread. The 50 ms wait bounds how
// long an idle loop takes to notice stopping.
void serve(std::shared_ptr<Server::State> st) {
  while (!st->stopping) {
    std::string err;
    if (!platform::waitSocket(st->listener, false, platform::Clock::now() + milliseconds(50), &err))
      continue;
    platform::Socket conn;
    if (!platform::acceptTcp(st->listener, &conn, &err)) continue;
    switch (st->config.mode) {
      case Mode::Tls:
        serveTls(st.get(), conn);
        break;
      case Mode::PlainText:
        servePlain(conn);
        break;
      case Mode::Scripted:
        if (st->config.script) st->config.script(conn);
        break;
      case Mode::Silent: {
        std::lock_guard<std::mutex> lock(st->mu);
        st->held.push_back(std::move(conn));  // kept open until stop
        break;
      }
    }
  }
}

}  // namespace

// Alternates supply only TLS settings; address and mode come from the main configuration. The
// thread starts last, so a failed start leaves none running.
bool Server::start(const ServerConfig& config, std::string* err) {
  state = std::make_shared<State>();
  state->config = config;
  if (config.mode == Mode::Tls) {
    if (!makeContext(state.get(), config, err)) return false;
    for (const ServerConfig& alternate : config.alternates) {
      if (!makeContext(state.get(), alternate, err)) return false;
    }
  }
  if (!platform::listenTcp(config.ip, &state->listener, &port, err)) return false;
  thread = std::thread(serve, state);
  return true;
}

// The flag must be set before the join, which waits for any connection still being served. The
// checks allow a call before start or a second call.
void Server::stop() {
  if (state) state->stopping = true;
  if (thread.joinable()) thread.join();
  state.reset();
}

// One entry per completed handshake, in order, with "-" for a client that sent no server name.
std::vector<std::string> Server::serverNames() {
  std::lock_guard<std::mutex> lock(state->mu);
  return state->names;
}

std::vector<Hello> Server::hellos() {
  std::lock_guard<std::mutex> lock(state->mu);
  return state->hellos;
}

int Server::closeNotifies() {
  std::lock_guard<std::mutex> lock(state->mu);
  return state->closeNotifies;
}

ServerConfig selfSignedServer(const testcerts::Key& key, const std::string& cn) {
  testcerts::CertProfile profile;
  profile.subject = {{"CN", cn}};
  ServerConfig c;
  c.chain = {testcerts::makeCert(profile, key)};
  c.key = key;
  return c;
}

// An unknown group name isn't caught here; it makes start fail.
ServerConfig singleGroupServer(const std::string& group) {
  ServerConfig c = selfSignedServer(testcerts::ecKey("P-256"));
  c.groups = group;
  return c;
}

// Brackets keep an IPv6 address apart from the port: "::1" with port 4433 gives "[::1]:4433". The
// server must have started, since that sets the port.
std::string targetOf(const ServerConfig& config, const Server& server) {
  std::string host = config.ip.find(':') != std::string::npos ? "[" + config.ip + "]" : config.ip;
  return host + ":" + std::to_string(server.port);
}

// The result carries the bound socket, so the port stays taken while the caller keeps it. Port 0
// signals that binding failed.
ClosedPort closedPort(const std::string& ip) {
  ClosedPort closed;
  std::string err;
  if (!platform::bindTcp(ip, &closed.socket, &closed.port, &err)) closed.port = 0;
  return closed;
}

}  // namespace tlstest
