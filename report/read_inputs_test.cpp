// Reading the inputs on many threads: the work is spread, the results are
// taken in order, and korvanel-report writes the same bytes and says the
// same things in the same order on one thread and on many.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "certs/test_certs.h"
#include "platform/cpus.h"
#include "platform/cpus_testutil.h"
#include "platform/process.h"
#include "platform/test_fs.h"
#include "report/ordered_work.h"
#include "report/run.h"

namespace report {
namespace {

TEST(RunInOrder, TakesEveryItemInOrderWithinItsWindow) {
  struct Case {
    size_t count, threads, window;
  } cases[] = {
      {0, 4, 8},   {1, 4, 8},   {1, 1, 1},   {50, 1, 2},   {200, 4, 8},
      {200, 8, 1}, {200, 3, 2}, {7, 16, 32}, {500, 6, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.count << " items, " << c.threads << " threads, window " << c.window);
    std::vector<size_t> result(c.window, SIZE_MAX);  // by slot: the item worked on
    std::vector<size_t> taken;
    std::atomic<size_t> inFlight{0}, most{0}, wrongSlot{0}, overwritten{0};
    std::mt19937 seed(static_cast<unsigned>(c.count * 31 + c.threads));
    std::vector<int> delay(c.count);
    for (int& d : delay) d = static_cast<int>(seed() % 200);
    runInOrder(
        c.count, c.threads, c.window,
        [&](size_t item, size_t slot) {
          size_t now = ++inFlight;
          size_t seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          if (slot != item % c.window) ++wrongSlot;
          // Items finish out of order.
          std::this_thread::sleep_for(std::chrono::microseconds(delay[item]));
          if (result[slot] != SIZE_MAX) ++overwritten;  // a slot not taken yet
          result[slot] = item;
        },
        [&](size_t item, size_t slot) {
          EXPECT_EQ(result[slot], item);
          result[slot] = SIZE_MAX;
          taken.push_back(item);
          --inFlight;
        });
    std::vector<size_t> all(c.count);
    for (size_t i = 0; i < c.count; ++i) all[i] = i;
    EXPECT_EQ(taken, all);
    EXPECT_LE(most.load(), c.window);
    EXPECT_EQ(wrongSlot.load(), 0u);
    EXPECT_EQ(overwritten.load(), 0u);
  }
}

// One thread starts none: the work runs on the caller, item by item.
TEST(RunInOrder, OneThreadWorksOnTheCaller) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::string> steps;
  runInOrder(
      3, 1, 4,
      [&](size_t item, size_t) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        steps.push_back("work " + std::to_string(item));
      },
      [&](size_t item, size_t) { steps.push_back("take " + std::to_string(item)); });
  EXPECT_EQ(steps,
            (std::vector<std::string>{"work 0", "take 0", "work 1", "take 1", "work 2", "take 2"}));
}

// With no number of threads asked for, one per processor the process may
// run on: under taskset -c 0-1 two, not one per core of the machine.
TEST(RunInOrder, DefaultThreadsAreTheProcessorsGiven) {
  for (size_t cpus : {size_t(1), size_t(2)}) {
    if (cpus > platform::usableCpus()) continue;
    SCOPED_TRACE(cpus);
    size_t threads = 0;
    std::string err;
    ASSERT_TRUE(platform::runWithCpus(
        cpus, [&] { threads = defaultThreads(); }, &err))
        << err;
    EXPECT_EQ(threads, cpus);
  }
}

std::string agentPath() {
  return testfs::buildTreePath(std::string(KORVANEL_BINARY_DIR) + "/korvanel-agent" +
                               (testfs::builtForWindows() ? ".exe" : ""));
}

std::string hexOf(uint64_t a, uint64_t b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint64_t v : {a, b, a * 31 + b, b * 17 + a}) {
    for (int j = 0; j < 16; ++j) s += kHex[(v >> (4 * j)) & 0xF];
  }
  return s;
}

std::string certRecord(const std::string& service, const std::string& fp, size_t n,
                       const char* algorithm) {
  return "{\"service\":\"" + service +
         "\",\"protocol\":\"X.509 certificate\",\"suite\":\"Not applicable\",\"algorithm\":\"" +
         algorithm + "\",\"source\":\"Windows Certificate Store\",\"fingerprint\":\"" + fp +
         "\",\"evidence\":\"public-certificate; subject=CN=Shared " + std::to_string(n) +
         "; not-after=2031-0" + std::to_string(1 + n % 9) + "-15; trust=not-verified\"}";
}

std::string endpointRecords(const std::string& target, const std::string& leaf) {
  return "{\"service\":\"" + target +
         "\",\"protocol\":\"TLS 1.3\",\"suite\":\"TLS_AES_256_GCM_SHA384\",\"algorithm\":\"ECDSA-"
         "P-256\",\"source\":\"Authorized TLS target\",\"fingerprint\":\"" +
         leaf +
         "\",\"evidence\":\"public-certificate; subject=CN=leaf; not-after=2030-01-01; "
         "trust=not-verified\"},{\"service\":\"" +
         target +
         "\",\"protocol\":\"TLS 1.3\",\"suite\":\"TLS_AES_256_GCM_SHA384\",\"algorithm\":\"TLS_"
         "AES_256_GCM_SHA384\",\"source\":\"Authorized TLS target\",\"fingerprint\":\"\","
         "\"evidence\":\"observed-negotiated-cipher; trust=not-verified; "
         "active-probe=explicitly-authorized\"}";
}

// A fleet with everything whose order could show: certificates shared by
// many machines under different subjects and keys, files of very different
// sizes (so that later ones are read first), CSV, bad inputs of each kind
// here and there, byte-identical copies, superseded scans of one machine,
// an agent run (evidence and its CBOM) with a second, older CBOM, and the
// report's own CBOM.
class ReadInOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    fleet_ = dir_ / "fleet";
    ASSERT_TRUE(testfs::makeDir(fleet_));
    std::mt19937_64 rng(2026);
    const char* algorithms[] = {"RSA-2048", "ECDSA-P-256", "0", "RSA-4096"};
    for (size_t m = 0; m < 48; ++m) {
      std::string records;
      size_t count = m % 5 == 0 ? 2000 : 3 + m % 7;
      for (size_t i = 0; i < count; ++i) {
        size_t shared = rng() % 40;
        if (!records.empty()) records += ',';
        // The same certificate, seen by another machine with another
        // subject and key text: what wins must not depend on who is first.
        records += certRecord("Windows Certificate Store", hexOf(shared, 1), shared + m % 3,
                              algorithms[(shared + m) % 4]);
      }
      records += "," + endpointRecords("10.0.0." + std::to_string(m % 4) + ":443", hexOf(m, 2));
      char name[32];
      std::snprintf(name, sizeof name, "HOST%02zu.json", m);
      ASSERT_TRUE(testfs::writeFile(testfs::join(fleet_, name), evidence(m, records)));
      if (m % 9 == 4) {
        // The same bytes under another name: read once.
        std::snprintf(name, sizeof name, "COPY%02zu.json", m);
        ASSERT_TRUE(testfs::writeFile(testfs::join(fleet_, name), evidence(m, records)));
      }
      if (m % 11 == 3) {
        // Bad inputs between the good ones.
        std::snprintf(name, sizeof name, "HOST%02zu-bad.json", m);
        ASSERT_TRUE(
            testfs::writeFile(testfs::join(fleet_, name), evidence(m, records).substr(0, 100 + m)));
        std::snprintf(name, sizeof name, "HOST%02zu-other.json", m);
        ASSERT_TRUE(testfs::writeFile(testfs::join(fleet_, name), "{\"tool\":\"Other\"}"));
      }
    }
    ASSERT_TRUE(testfs::writeFile(
        testfs::join(fleet_, "TABLE.csv"),
        "service,protocol,suite,algorithm,source,fingerprint,evidence\nWindows Certificate "
        "Store,X.509 certificate,Not applicable,RSA-2048,Windows Certificate Store," +
            hexOf(7, 1) +
            ",public-certificate; subject=CN=Csv; not-after=2032-02-02; "
            "trust=not-verified\n"));
    ASSERT_TRUE(testfs::writeFile(testfs::join(fleet_, "empty.csv"), ""));
    // Three scans of one machine, each in a folder named after it.
    for (int month = 1; month <= 3; ++month) {
      std::string scan = testfs::join(fleet_, "scan" + std::to_string(month));
      std::string site = testfs::join(scan, "WEB01");
      ASSERT_TRUE(testfs::makeDir(scan));
      ASSERT_TRUE(testfs::makeDir(site));
      ASSERT_TRUE(testfs::writeFile(
          testfs::join(site, "korvanel-evidence.json"),
          "{\"tool\":\"Korvanel Local Agent\",\"version\":\"0.1.0\",\"scannedAt\":\"2026-0" +
              std::to_string(month) +
              "-01T00:00:00Z\",\"platform\":\"windows/amd64\",\"assets\":[" +
              certRecord("Windows Certificate Store", hexOf(month, 9), 3, "RSA-2048") + "]}\n"));
    }
  }

  std::string evidence(size_t m, const std::string& records) {
    return "{\"tool\":\"Korvanel Local Agent\",\"version\":\"0.1.0\",\"scannedAt\":\"2026-12-" +
           std::string(m % 2 ? "01" : "02") +
           "T10:00:00Z\",\"platform\":\"windows/amd64\",\"assets\":[" + records +
           "],\"warnings\":[" + (m % 6 == 1 ? "\"Windows certificate store read failed: x\"" : "") +
           "]}\n";
  }

  // An agent run over a certificate folder, with its CBOM, into fleet/AGENT,
  // and the CBOM of an earlier run of the same machine.
  void addAgentRuns() {
    std::string certs = dir_ / "certs";
    ASSERT_TRUE(testfs::makeDir(certs));
    testcerts::CertProfile ca;
    ca.subject = {{"CN", "Agent Root"}};
    ca.ca = true;
    ASSERT_TRUE(
        testfs::writeFile(testfs::join(certs, "ca.pem"),
                          testcerts::toPem(testcerts::makeCert(ca, testcerts::ecKey("P-256")))));
    std::string agent = testfs::join(fleet_, "AGENT");
    ASSERT_TRUE(testfs::makeDir(agent));
    for (const char* name : {"OLD", "AGENT01"}) {
      std::string out, err;
      std::vector<std::string> args = {"-system-store=false",
                                       "-pem-dir",
                                       certs,
                                       "-out",
                                       testfs::join(agent, std::string(name) + ".json"),
                                       "-cbom",
                                       testfs::join(agent, std::string(name) + ".cdx.json")};
      ASSERT_TRUE(platform::runLimited(std::chrono::seconds(120), agentPath(), args, &out, &err))
          << err;
      // Another certificate for the second run.
      ca.subject = {{"CN", "Agent Root 2"}};
      ASSERT_TRUE(
          testfs::writeFile(testfs::join(certs, "ca2.pem"),
                            testcerts::toPem(testcerts::makeCert(ca, testcerts::rsaKey(2048)))));
    }
  }

  struct Outcome {
    int status = -1;
    std::string cbom, html, worklist, stderrText;
  };

  Outcome run(size_t threads, const std::vector<std::string>& operands,
              FleetAtEnd atEnd = FleetAtEnd::Free) {
    Outcome o;
    std::string cbom = dir_ / ("out" + std::to_string(runs_) + ".cdx.json");
    std::string html = dir_ / ("out" + std::to_string(runs_) + ".html");
    std::string worklist = dir_ / ("out" + std::to_string(runs_++) + ".csv");
    std::vector<std::string> args = {"korvanel-report", "-skip-bad", "-cbom",     cbom,
                                     "-html",           html,        "-worklist", worklist};
    args.insert(args.end(), operands.begin(), operands.end());
    testing::internal::CaptureStderr();
    o.status = runReport(args, threads, atEnd);
    o.stderrText = testing::internal::GetCapturedStderr();
    o.cbom = testfs::readFile(cbom);
    o.html = testfs::readFile(html);
    o.worklist = testfs::readFile(worklist);
    return o;
  }

  testfs::TempDir dir_;
  std::string fleet_;
  int runs_ = 0;
};

TEST_F(ReadInOrder, ManyThreadsWriteTheSameBytesAsOne) {
  addAgentRuns();
  // The report's own CBOM among the inputs, passed over with a note.
  Outcome first = run(1, {fleet_});
  ASSERT_EQ(first.status, 0) << first.stderrText;
  ASSERT_TRUE(testfs::writeFile(testfs::join(fleet_, "report.cdx.json"), first.cbom));

  // Machines named as a service and a source are: the texts the threads
  // meet in any order must number alike.
  const std::vector<std::string> operands = {
      fleet_, "NAMED=" + testfs::join(fleet_, "HOST07.json"),
      "Windows Certificate Store=" + testfs::join(fleet_, "HOST10.json"),
      "10.0.0.1:443=" + testfs::join(fleet_, "HOST11.json")};
  Outcome one = run(1, operands);
  ASSERT_EQ(one.status, 0) << one.stderrText;
  ASSERT_FALSE(one.cbom.empty());
  ASSERT_FALSE(one.html.empty());
  ASSERT_FALSE(one.worklist.empty());
  for (const char* says :
       {"Bad input: ", "Same input twice: ", "Superseded scan: ", "Passed over: "}) {
    EXPECT_NE(one.stderrText.find(says), std::string::npos) << says << "\n" << one.stderrText;
  }
  for (size_t threads : {2, 3, 8, 0}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    // The program leaves its fleet to the exit: the second such run frees
    // the first's.
    for (int round = 0; round < 3; ++round) {
      Outcome many =
          run(threads, operands, round == 0 ? FleetAtEnd::Free : FleetAtEnd::LeaveToExit);
      EXPECT_EQ(many.status, 0);
      EXPECT_TRUE(many.cbom == one.cbom) << "the CBOMs differ";
      EXPECT_TRUE(many.html == one.html) << "the reports differ";
      EXPECT_TRUE(many.worklist == one.worklist) << "the work lists differ";
      if (!testfs::builtForWindows()) {
        EXPECT_EQ(many.stderrText, one.stderrText);
      }
    }
  }
}

// Without -skip-bad a bad input fails the run on many threads as on one,
// with the same messages in the same order, and nothing is written.
TEST_F(ReadInOrder, BadInputsFailTheRunAlike) {
  std::string cbom = dir_ / "fail.cdx.json";
  std::vector<std::string> texts;
  for (size_t threads : {1, 8}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(runReport({"korvanel-report", "-cbom", cbom, fleet_}, threads), 1);
    texts.push_back(testing::internal::GetCapturedStderr());
    EXPECT_FALSE(std::filesystem::exists(cbom));
  }
  if (!testfs::builtForWindows()) {
    EXPECT_EQ(texts[0], texts[1]);
  }
}

// What addInputs tells, input by input: in the order the inputs were
// gathered, the same on any number of threads as addInput one by one.
TEST_F(ReadInOrder, EachInputIsToldInTheGatheredOrder) {
  std::vector<std::string> errors;
  std::vector<Input> inputs = gatherInputs({fleet_}, &errors);
  ASSERT_TRUE(errors.empty());
  ASSERT_GT(inputs.size(), 50u);
  std::vector<std::string> want;
  {
    Fleet fleet;
    Reader reader;
    std::string buffer;
    for (const Input& in : inputs) {
      std::string err, note;
      bool ok = addInput(in, &reader, &buffer, &fleet, &err, &note);
      want.push_back(in.Path + (ok ? " ok " + note : " bad " + err));
    }
  }
  size_t bad = 0;
  for (const std::string& w : want) bad += w.find(" bad ") != std::string::npos;
  EXPECT_EQ(bad, 11u);  // HOST03, 14, 25, 36, 47: two each, and empty.csv
  for (size_t threads : {1, 4, 16}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    Fleet fleet;
    std::vector<std::string> got;
    addInputs(inputs, threads, &fleet,
              [&](const Input& in, bool ok, const InputFault& fault, const std::string& note) {
                got.push_back(in.Path + (ok ? " ok " + note : " bad " + faultText(fault)));
              });
    EXPECT_EQ(got, want);
  }
}

}  // namespace
}  // namespace report
