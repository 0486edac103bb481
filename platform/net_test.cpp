#include "platform/net.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

#include "platform/process.h"

namespace platform {
namespace {

using std::chrono::milliseconds;

// The deadlines here are far beyond what the calls need, so that a loaded
// machine, where a thread may wait long to run, does not fail them.
TEST(CallBeforeTest, ResultInTime) {
  int out = 0;
  EXPECT_EQ(callBefore<int>([] { return 42; }, nullptr, Clock::now() + milliseconds(20000), &out),
            CallResult::Done);
  EXPECT_EQ(out, 42);
}

// The work blocks until the test releases it after callBefore has returned,
// so that returning at all shows the call was abandoned. The bounds are on
// the order of events: not before the deadline, and the result discarded
// only once the work has finished; the upper bound catches waits many times
// the deadline (a wrong unit, a join), not scheduling delays.
TEST(CallBeforeTest, AbandonsASlowCallAtTheDeadlineAndDiscardsItsResultLater) {
  auto discarded = std::make_shared<std::atomic<int>>(0);
  auto release = std::make_shared<std::atomic<bool>>(false);
  int out = 0;
  const auto start = Clock::now();
  const Deadline deadline = start + milliseconds(200);
  CallResult r = callBefore<int>(
      [release] {
        while (!*release) std::this_thread::sleep_for(milliseconds(5));
        return 7;
      },
      [discarded](int& v) { *discarded = v; }, deadline, &out);
  const auto returned = Clock::now();
  EXPECT_EQ(r, CallResult::TimedOut);
  EXPECT_GE(returned, deadline);
  EXPECT_LT(returned - start, milliseconds(20000));
  EXPECT_EQ(out, 0);
  EXPECT_EQ(*discarded, 0);
  *release = true;
  const Deadline giveUp = Clock::now() + milliseconds(20000);
  while (*discarded == 0 && Clock::now() < giveUp) std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(*discarded, 7);
  EXPECT_EQ(out, 0);
}

struct Listener {
  Socket sock;
  uint16_t port = 0;
};

TEST(NetTest, DialAcceptAndExchangeBytes) {
  struct Case {
    std::string listenOn, dial;
  } cases[] = {{"127.0.0.1", "127.0.0.1"}, {"::1", "::1"}, {"127.0.0.1", "localhost"}};
  for (const auto& c : cases) {
    Listener l;
    std::string err;
    ASSERT_TRUE(listenTcp(c.listenOn, &l.sock, &l.port, &err)) << err;
    Socket client, server;
    ASSERT_TRUE(dialTcp(c.dial, l.port, Clock::now() + milliseconds(5000), &client, &err))
        << c.dial << ": " << err;
    ASSERT_TRUE(waitSocket(l.sock, false, Clock::now() + milliseconds(2000), &err)) << err;
    ASSERT_TRUE(acceptTcp(l.sock, &server, &err)) << err;

    char buf[16];
    size_t n = 0;
    EXPECT_EQ(recvSome(server, buf, sizeof buf, &n, &err), IoResult::WouldBlock);
    EXPECT_EQ(sendSome(client, "ping", 4, &n, &err), IoResult::Ok);
    EXPECT_EQ(n, 4u);
    ASSERT_TRUE(waitSocket(server, false, Clock::now() + milliseconds(2000), &err)) << err;
    EXPECT_EQ(recvSome(server, buf, sizeof buf, &n, &err), IoResult::Ok);
    EXPECT_EQ(std::string(buf, n), "ping");
    client.close();
    ASSERT_TRUE(waitSocket(server, false, Clock::now() + milliseconds(2000), &err)) << err;
    EXPECT_EQ(recvSome(server, buf, sizeof buf, &n, &err), IoResult::Closed);
    // Writing to a peer that has gone away is an error, not a signal.
    IoResult r = IoResult::Ok;
    for (int i = 0; i < 100 && r == IoResult::Ok; ++i) {
      r = sendSome(server, "x", 1, &n, &err);
      std::this_thread::sleep_for(milliseconds(2));
    }
    EXPECT_EQ(r, IoResult::Error);
    server.close();
    EXPECT_EQ(server.handle, -1);
  }
}

TEST(NetTest, DialErrorsAreOneLine) {
  // A port bound but not listening, held for the whole test so that no
  // other program's server can take it meanwhile.
  Socket held;
  uint16_t closed = 0;
  std::string err;
  ASSERT_TRUE(bindTcp("127.0.0.1", &held, &closed, &err)) << err;

  struct Case {
    std::string host;
    int deadlineMs;
    std::string prefix;
  } cases[] = {
      {"127.0.0.1", 5000, "connect 127.0.0.1:" + std::to_string(closed) + ": "},
      {"127.0.0.1", 0, "connect 127.0.0.1:" + std::to_string(closed) + ": timed out"},
      {"localhost", -1, "lookup localhost: timed out"},
  };
  for (const auto& c : cases) {
    Socket s;
    std::string e;
    EXPECT_FALSE(dialTcp(c.host, closed, Clock::now() + milliseconds(c.deadlineMs), &s, &e))
        << c.host;
    EXPECT_EQ(e.rfind(c.prefix, 0), 0u) << e;
    EXPECT_EQ(e.find('\n'), std::string::npos) << e;
    EXPECT_EQ(s.handle, -1);
  }
}

// Listening and binding take IP literals only, without a lookup, and say
// which step failed and for what, with the system's text.
TEST(NetTest, ListenAndBindErrorsNameTheStepAndTheAddress) {
  struct Case {
    bool listen;
    std::string ip;
  } cases[] = {
      {true, "localhost"},
      {false, "localhost"},
      {true, "999.1.1.1"},
      {false, "127.0.0.1:80"},
  };
  for (const Case& c : cases) {
    Socket s;
    uint16_t port = 7;
    std::string err;
    bool ok = c.listen ? listenTcp(c.ip, &s, &port, &err) : bindTcp(c.ip, &s, &port, &err);
    EXPECT_FALSE(ok) << c.ip;
    const std::string prefix = std::string(c.listen ? "listen " : "bind ") + c.ip + ": ";
    EXPECT_EQ(err.rfind(prefix, 0), 0u) << err;
    EXPECT_GT(err.size(), prefix.size()) << err;
    EXPECT_EQ(err.find('\n'), std::string::npos) << err;
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(port, 7) << c.ip;
  }
}

TEST(NetTest, DialsAnIpv6LiteralWithAZone) {
  Listener l;
  std::string err;
  if (!listenTcp("::1", &l.sock, &l.port, &err)) GTEST_SKIP() << "no IPv6 loopback: " << err;
  // Interface 1 is the loopback on Linux and Windows.
  const std::string name = interfaceName(1);
  if (name.empty()) GTEST_SKIP() << "no interface 1";
  for (const std::string& host : {"::1%" + name, std::string("::1%1")}) {
    Socket client, server;
    ASSERT_TRUE(dialTcp(host, l.port, Clock::now() + milliseconds(2000), &client, &err))
        << host << ": " << err;
    ASSERT_TRUE(waitSocket(l.sock, false, Clock::now() + milliseconds(2000), &err)) << err;
    ASSERT_TRUE(acceptTcp(l.sock, &server, &err)) << err;
  }
}

// A link-local address exists only on its interface: without the zone's
// interface number a connection to it is refused. The test runs itself
// again inside a network namespace of its own, whose loopback gets the
// address fe80::1; it is skipped where no namespace can be made.
TEST(NetTest, LinkLocalAddressIsDialledOnTheZonesInterface) {
  if (std::getenv("KORVANEL_IN_NETNS") == nullptr) {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) GTEST_SKIP() << "no /proc/self/exe";
    std::string output, err;
    bool ok = runLimited(
        std::chrono::milliseconds(20000), "unshare",
        {"-n", "sh", "-c",
         "ip link set lo up && ip addr add fe80::1/64 dev lo nodad && echo netns-ready && "
         "exec env KORVANEL_IN_NETNS=1 \"$0\" "
         "--gtest_filter=NetTest.LinkLocalAddressIsDialledOnTheZonesInterface",
         self.string()},
        &output, &err);
    if (output.find("netns-ready") == std::string::npos)
      GTEST_SKIP() << "no network namespace: " << err;
    EXPECT_TRUE(ok) << err << "\n" << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    return;
  }
  Listener l;
  std::string err;
  ASSERT_TRUE(listenTcp("fe80::1%lo", &l.sock, &l.port, &err)) << err;
  // The namespace's loopback is its only interface, number 1.
  for (std::string host : {"fe80::1%lo", "fe80::1%1"}) {
    Socket client, server;
    ASSERT_TRUE(dialTcp(host, l.port, Clock::now() + milliseconds(2000), &client, &err))
        << host << ": " << err;
    ASSERT_TRUE(waitSocket(l.sock, false, Clock::now() + milliseconds(2000), &err)) << err;
    ASSERT_TRUE(acceptTcp(l.sock, &server, &err)) << err;
  }
  Socket s;
  EXPECT_FALSE(dialTcp("fe80::1", l.port, Clock::now() + milliseconds(2000), &s, &err));
  EXPECT_EQ(err.rfind("connect [fe80::1]:" + std::to_string(l.port) + ": ", 0), 0u) << err;
}

TEST(NetTest, ZonesAreReadWithoutALookup) {
  // A deadline already passed: any name lookup would end as "timed out".
  struct Case {
    std::string host, error;
  } cases[] = {
      {"::1%no-such-if0", "lookup ::1%no-such-if0: no network interface no-such-if0"},
      {"fe80::1%", "lookup fe80::1%: empty zone"},
      {"::1%4294967296", "lookup ::1%4294967296: interface number 4294967296 out of range"},
      {"::1%99999999999999999999",
       "lookup ::1%99999999999999999999: interface number "
       "99999999999999999999 out of range"},
      {"127.0.0.1%1", "lookup 127.0.0.1%1: a zone may only follow an IPv6 address"},
      {"localhost%1", "lookup localhost%1: a zone may only follow an IPv6 address"},
      {"fe80::zz%1", "lookup fe80::zz%1: a zone may only follow an IPv6 address"},
      {"%1", "lookup %1: a zone may only follow an IPv6 address"},
      {"::1%1", "connect [::1%1]:443: timed out"},
  };
  for (const auto& c : cases) {
    Socket s;
    std::string err;
    EXPECT_FALSE(dialTcp(c.host, 443, Clock::now() - milliseconds(1), &s, &err)) << c.host;
    EXPECT_EQ(err, c.error) << c.host;
    EXPECT_FALSE(s.isOpen()) << c.host;
  }
}

TEST(NetTest, SocketsCloseThemselvesAndMove) {
  Listener l;
  std::string err;
  ASSERT_TRUE(listenTcp("127.0.0.1", &l.sock, &l.port, &err)) << err;
  Socket server;
  {
    Socket client;
    ASSERT_TRUE(dialTcp("127.0.0.1", l.port, Clock::now() + milliseconds(2000), &client, &err))
        << err;
    ASSERT_TRUE(waitSocket(l.sock, false, Clock::now() + milliseconds(2000), &err)) << err;
    ASSERT_TRUE(acceptTcp(l.sock, &server, &err)) << err;
    Socket moved(std::move(client));
    EXPECT_FALSE(client.isOpen());
    ASSERT_TRUE(moved.isOpen());
    Socket assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(moved.isOpen());
    EXPECT_TRUE(assigned.isOpen());
  }  // the client's socket closes here, once
  char buf[4];
  size_t n = 0;
  ASSERT_TRUE(waitSocket(server, false, Clock::now() + milliseconds(2000), &err)) << err;
  EXPECT_EQ(recvSome(server, buf, sizeof buf, &n, &err), IoResult::Closed);
}

TEST(NetTest, HostHoldingANulByteIsRefused) {
  Listener l;
  std::string err;
  ASSERT_TRUE(listenTcp("127.0.0.1", &l.sock, &l.port, &err)) << err;
  Socket s;
  EXPECT_FALSE(dialTcp(std::string("127.0.0.1\0.test", 15), l.port,
                       Clock::now() + milliseconds(2000), &s, &err));
  EXPECT_EQ(err.rfind("lookup", 0), 0u) << err;
  EXPECT_EQ(s.handle, -1);
}

TEST(NetTest, WaitTimesOut) {
  Listener l;
  std::string err;
  ASSERT_TRUE(listenTcp("127.0.0.1", &l.sock, &l.port, &err)) << err;
  auto start = Clock::now();
  EXPECT_FALSE(waitSocket(l.sock, false, start + milliseconds(100), &err));
  EXPECT_EQ(err, "timed out");
  EXPECT_GE(Clock::now() - start, milliseconds(95));
}

}  // namespace
}  // namespace platform
