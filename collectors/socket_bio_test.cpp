#include "collectors/socket_bio.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <string>

#include "collectors/tls_probe.h"
#include "platform/net.h"

namespace collectors {
namespace {

using std::chrono::milliseconds;

// A connected pair of loopback sockets.
struct Pair {
  platform::Socket listener, client, server;
  bool open(std::string* err) {
    uint16_t port = 0;
    auto until = platform::Clock::now() + milliseconds(2000);
    return platform::listenTcp("127.0.0.1", &listener, &port, err) &&
           platform::dialTcp("127.0.0.1", port, until, &client, err) &&
           platform::waitSocket(listener, false, until, err) &&
           platform::acceptTcp(listener, &server, err);
  }
};

TEST(DriveSslTest, EndsAtTheDeadlineWhileThePeerKeepsSending) {
  Pair pair;
  std::string err;
  ASSERT_TRUE(pair.open(&err)) << err;
  TlsClient client;
  ASSERT_TRUE(newTlsClient(&client, &err)) << err;
  SSL* ssl = SSL_new(client.ctx.get());
  ASSERT_NE(ssl, nullptr);
  SocketBioState io;
  io.sock = &pair.client;
  BIO* bio = newSocketBio(&io);
  ASSERT_NE(bio, nullptr);
  SSL_set_bio(ssl, bio, bio);
  SSL_set_connect_state(ssl);

  // Each time the handshake waits for the server, one more record of hello
  // requests (which a client skips) is already on its way, for three
  // seconds.
  const std::string record = {22, 3, 3, 0, 4, 0, 0, 0, 0};
  const auto feedUntil = platform::Clock::now() + milliseconds(3000);
  auto op = [&] {
    int r = SSL_connect(ssl);
    size_t sent = 0;
    std::string sendErr;
    if (platform::Clock::now() < feedUntil)
      platform::sendSome(pair.server, record.data(), record.size(), &sent, &sendErr);
    return r;
  };
  int sslError = 0;
  const auto start = platform::Clock::now();
  SslStep step = driveSsl(ssl, pair.client, start + milliseconds(300), 1, op, &sslError);
  const auto elapsed = platform::Clock::now() - start;
  SSL_free(ssl);
  EXPECT_EQ(step, SslStep::TimedOut);
  EXPECT_LT(elapsed, milliseconds(1500));
}

}  // namespace
}  // namespace collectors
