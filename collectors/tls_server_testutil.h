// Test-only: a TLS server on a loopback address and an ephemeral port, run
// on its own thread with the same OpenSSL library, that records what each
// client offered. It can also answer in plain text, stay silent or play a
// script of raw bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "certs/test_certs.h"
#include "platform/net.h"

namespace tlstest {

enum class Mode { Tls, PlainText, Silent, Scripted };

struct ServerConfig {
  std::string ip = "127.0.0.1";
  Mode mode = Mode::Tls;
  std::vector<std::string> chain;  // DER, the server's own certificate first
  testcerts::Key key;              // the private key of chain[0]
  int minVersion = 0;              // 0x0301 ... 0x0304; 0: library default
  int maxVersion = 0;
  std::string tls12Ciphers;  // OpenSSL cipher list; empty: default
  std::string tls13Suites;   // empty: default
  std::string groups;        // empty: default
  std::string sigalgs;       // OpenSSL signature algorithm list; empty: default
  // Mode::Scripted: writes raw bytes of its own to each connection, which is
  // closed when it returns.
  std::function<void(platform::Socket&)> script;
  // Mode::Tls: further servers behind the same address, as behind a load
  // balancer. Connections are answered in turn: the first by this
  // configuration, the next by alternates[0], and so on around (only their
  // TLS settings, chains and keys count).
  std::vector<ServerConfig> alternates;
};

// What one client hello carried.
struct Hello {
  std::vector<uint16_t> ciphers;
  std::vector<int> extensions;
  std::vector<uint8_t> groups;     // supported_groups extension body
  std::vector<uint8_t> keyShares;  // key_share extension body
  std::vector<uint8_t> sigalgs;    // signature_algorithms extension body
  std::vector<uint8_t> versions;   // supported_versions extension body
};

struct Server {
  Server() = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() { stop(); }

  // Listens and serves connections one at a time until stop().
  bool start(const ServerConfig& config, std::string* err);
  void stop();

  uint16_t port = 0;

  // Per completed handshake, the server name the client sent ("-" for none).
  std::vector<std::string> serverNames();
  std::vector<Hello> hellos();
  // Connections that ended with the client's close_notify alert.
  int closeNotifies();

  // Internal.
  struct State;
  std::shared_ptr<State> state;
  std::thread thread;
};

// A server with a self-signed certificate for key (its common name cn).
ServerConfig selfSignedServer(const testcerts::Key& key, const std::string& cn = "srv.test");

// A server that accepts one key-exchange group only, given by OpenSSL's name
// ("X25519MLKEM768", "X25519", "P-384", ...), with a self-signed ECDSA P-256
// certificate; TLS 1.3 and 1.2 unless limited further.
ServerConfig singleGroupServer(const std::string& group);

// "127.0.0.1:<port>" or "[::1]:<port>" for the server.
std::string targetOf(const ServerConfig& config, const Server& server);

// A port on ip where connections are refused: bound, never listening, and
// kept from every other socket until this goes away. port is 0 on failure.
struct ClosedPort {
  platform::Socket socket;
  uint16_t port = 0;
};
ClosedPort closedPort(const std::string& ip);

}  // namespace tlstest
