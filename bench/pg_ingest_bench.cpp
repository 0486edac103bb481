// Many korvanel-report processes ingesting into one PostgreSQL server at
// once, against one SQLite writer ingesting the whole fleet in the same run.
// The main figure is the case of fleets whose evidence lands on several
// collector hosts: each of `ingesters` processes ingests its own share of
// the fleet (every ingesters-th file), all at once, and the throughput is
// the fleet's bytes over the time until the last is done. Beside it, one
// ingester of the whole fleet, and the contention case: every ingester
// given the whole fleet at once, so that all but one find each scan there
// already. The bench starts its own server, as the store's end-to-end test
// does (initdb in a temporary folder, a Unix socket only, as nobody when
// run as root, stopped at the end), and says why it skips where it cannot.
// Each round gives every PostgreSQL workload a new database, and the SQLite
// writer a new file; every database must then hold each scan once. The
// medians are printed as ratios against the SQLite writer. Another build's
// korvanel-report can be timed beside this one's, in the same rounds, from
// the same fleet. Linux only.
//
//   pg_ingest_bench [files] [rounds] [ingesters] [OTHER-KORVANEL-REPORT]
//
// The fleet: N JSON evidence files (default 1,500), each with 60
// certificates from a shared pool of 500, 5 of its own and one TLS
// endpoint; every fourth has a warning. It is laid out as one folder per
// collector (share0, share1, ...); a whole-fleet ingest is given them all.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "platform/test_fs.h"
#include "report/run.h"

namespace {

using bench::hex64;

// The command that stops the server, run however the bench ends.
std::string gStopServer;

void stopServer() {
  if (!gStopServer.empty() && std::system(gStopServer.c_str()) != 0) {
    std::fprintf(stderr, "could not stop the server: %s\n", gStopServer.c_str());
  }
}

std::string evidence(size_t machine, const std::vector<std::string>& pool) {
  std::vector<std::string> fps;
  for (size_t i = 0; i < 60; ++i) fps.push_back(pool[(machine * 7 + i * 13) % pool.size()]);
  std::mt19937_64 own(machine * 1000 + 1);
  for (int i = 0; i < 5; ++i) fps.push_back(hex64(own));
  std::sort(fps.begin(), fps.end());
  fps.erase(std::unique(fps.begin(), fps.end()), fps.end());
  std::string doc =
      "{\"tool\":\"Korvanel Local Agent\",\"version\":\"0.1.0\",\"scannedAt\":\"2027-01-" +
      std::string(machine % 28 < 9 ? "0" : "") + std::to_string(1 + machine % 28) +
      "T10:00:00Z\",\"platform\":\"windows/amd64\",";
  doc += "\"assets\":[";
  for (size_t i = 0; i < fps.size(); ++i) {
    doc += (i ? "," : "");
    doc +=
        "{\"service\":\"Windows Certificate Store\",\"protocol\":\"X.509 certificate\","
        "\"suite\":\"Not applicable\",\"algorithm\":\"" +
        std::string(i % 3 ? "RSA-2048" : "ECDSA-P-256") +
        "\",\"source\":\"Windows Certificate Store\",\"fingerprint\":\"" + fps[i] +
        "\",\"evidence\":\"public-certificate; subject=CN=c" + fps[i].substr(0, 8) +
        "; not-after=2030-01-01; trust=not-verified\"}";
  }
  doc += ",{\"service\":\"10.0." + std::to_string(machine % 50) +
         ".1:443\",\"protocol\":\"TLS 1.3\",\"suite\":\"TLS_AES_128_GCM_SHA256\","
         "\"algorithm\":\"TLS_AES_128_GCM_SHA256\",\"source\":\"Authorized TLS target\","
         "\"fingerprint\":\"\",\"evidence\":\"observed-negotiated-cipher; trust=not-verified; "
         "active-probe=explicitly-authorized\"}";
  doc += "]";
  if (machine % 4 == 0) {
    doc += ",\"warnings\":[\"TLS endpoint unavailable: 10.9.9.9:443 (connection refused)\"]";
  }
  return doc + "}\n";
}

// The server's own programs: the newest installed version's.
std::string serverBin() {
  FILE* p = popen("ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n1", "r");
  if (!p) return "";
  char line[512] = {};
  std::string bin = std::fgets(line, sizeof line, p) ? line : "";
  pclose(p);
  while (!bin.empty() && bin.back() == '\n') bin.pop_back();
  return bin;
}

// The first line a shell command prints; empty when it fails.
std::string firstLine(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  char line[512] = {};
  std::string out = std::fgets(line, sizeof line, p) ? line : "";
  if (pclose(p) != 0) return "";
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Ingesters into address at once, each a process of its own given its
// inputs (inputs[i] the folders of the i-th): this build's (a child that
// runs the report) or, with program, that program. The seconds from the
// first start to the last end.
double ingestAtOnce(const std::vector<std::vector<std::string>>& inputs, const std::string& address,
                    const std::string& program) {
  auto a = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (const std::vector<std::string>& in : inputs) {
    std::vector<std::string> args = {"korvanel-report", "-db", address};
    args.insert(args.end(), in.begin(), in.end());
    pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      std::exit(1);
    }
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      if (!program.empty()) {
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
      }
      _exit(report::runReport(args, 0));
    }
    pids.push_back(pid);
  }
  bool failed = false;
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  auto b = std::chrono::steady_clock::now();
  if (failed) {
    std::fprintf(stderr, "an ingester into %s failed\n", address.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1500;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const int ingesters = argc > 3 ? std::atoi(argv[3]) : 8;
  const std::string other = argc > 4 ? argv[4] : "";
  const std::string bin = serverBin();
  if (bin.empty() || access((bin + "/initdb").c_str(), X_OK) != 0) {
    std::printf("SKIPPED: no PostgreSQL server binaries (scripts/setup --tests installs them)\n");
    return 0;
  }
  testfs::TempDir dir;
  chmod(dir.path().c_str(), 0755);
  const std::string pgdata = dir / "pg", fleet = dir / "fleet";
  testfs::makeDir(pgdata);
  const bool root = geteuid() == 0;
  const std::string asOwner = root ? "runuser -u nobody -- " : "";
  if (root && chown(pgdata.c_str(), 65534, 65534) != 0) {
    std::printf("SKIPPED: cannot give the server's folder to nobody\n");
    return 0;
  }
  if (std::system((asOwner + bin + "/initdb -D " + pgdata + " -A trust -U korvanel >" +
                   dir / "initdb.log 2>&1")
                      .c_str()) != 0) {
    std::printf("SKIPPED: initdb could not run (%s)\n", (dir / "initdb.log").c_str());
    return 0;
  }
  const std::string pgctl = asOwner + bin + "/pg_ctl -D " + pgdata;
  if (std::system((pgctl + " -w -l " + pgdata + "/log -o \"-c listen_addresses='' -k " + pgdata +
                   "\" start >/dev/null 2>&1")
                      .c_str()) != 0) {
    std::printf("SKIPPED: the server did not start\n");
    return 0;
  }
  gStopServer = pgctl + " -m fast stop >/dev/null 2>&1";
  std::atexit(stopServer);
  const std::string psql = bin + "/psql -X -q -t -A -h " + pgdata + " -U korvanel -d ";
  std::mt19937_64 rng(22);
  std::vector<std::string> pool;
  for (int i = 0; i < 500; ++i) pool.push_back(hex64(rng));
  testfs::makeDir(fleet);
  // One folder per collector, each with every ingesters-th file.
  std::vector<std::vector<std::string>> shares(static_cast<size_t>(ingesters));
  std::vector<std::string> whole;
  for (int c = 0; c < ingesters; ++c) {
    const std::string share = testfs::join(fleet, "share" + std::to_string(c));
    testfs::makeDir(share);
    shares[static_cast<size_t>(c)] = {share};
    whole.push_back(share);
  }
  double bytes = 0;
  for (size_t m = 0; m < files; ++m) {
    std::string doc = evidence(m, pool);
    bytes += static_cast<double>(doc.size());
    testfs::writeFile(testfs::join(whole[m % whole.size()], "HOST" + std::to_string(m) + ".json"),
                      doc);
  }
  const std::vector<std::vector<std::string>> one(1, whole);
  const std::vector<std::vector<std::string>> same(static_cast<size_t>(ingesters), whole);
  struct Workload {
    const char* name;
    const std::vector<std::vector<std::string>>* inputs;
    std::string program;
    std::vector<double> seconds = {};
  };
  std::vector<Workload> pg = {
      {"shares", &shares, ""},
      {"one", &one, ""},
      {"same", &same, ""},
  };
  if (!other.empty()) {
    pg.push_back({"shares", &shares, other});
    pg.push_back({"one", &one, other});
    pg.push_back({"same", &same, other});
  }
  std::vector<double> sqlite;
  int db = 0;
  // A new database, its address, and after the run whether it holds each
  // scan once.
  auto newDb = [&] {
    const std::string name = "r" + std::to_string(db++);
    if (std::system((psql + "postgres -c 'CREATE DATABASE " + name + "'").c_str()) != 0) {
      std::fprintf(stderr, "CREATE DATABASE failed\n");
      std::exit(1);
    }
    return name;
  };
  auto check = [&](const std::string& name) {
    const std::string n =
        firstLine(psql + name + " -c 'SELECT count(DISTINCT sha256), count(*) FROM scan'");
    if (n != std::to_string(files) + "|" + std::to_string(files)) {
      std::fprintf(stderr, "%s holds scans %s, not %zu once each\n", name.c_str(), n.c_str(),
                   files);
      std::exit(1);
    }
  };
  auto url = [&](const std::string& name) {
    return "postgresql:///" + name + "?host=" + pgdata + "&user=korvanel";
  };
  for (int r = 0; r < rounds; ++r) {
    sqlite.push_back(ingestAtOnce(one, dir / ("inv" + std::to_string(r) + ".db"), ""));
    for (Workload& w : pg) {
      const std::string name = newDb();
      w.seconds.push_back(ingestAtOnce(*w.inputs, url(name), w.program));
      check(name);
    }
  }
  const double s = bench::median(sqlite);
  std::printf("fleet: %zu files, %.1f MB; %d rounds; medians\n", files, bytes / 1e6, rounds);
  std::printf("%-53s %7.3f s %7.1f MB/s  (baseline)\n", "SQLite, one writer of the whole fleet", s,
              bytes / 1e6 / s);
  for (const Workload& w : pg) {
    const double t = bench::median(w.seconds);
    std::string what = w.inputs == &one ? "one ingester of the whole fleet"
                       : w.inputs == &shares
                           ? std::to_string(ingesters) + " collectors, each its share, at once"
                           : std::to_string(ingesters) + " ingesters of the whole fleet at once";
    if (!w.program.empty()) what = "  OTHER: " + what;
    std::printf("%-53s %7.3f s %7.1f MB/s  %5.2f x the baseline's time", what.c_str(), t,
                bytes / 1e6 / t, t / s);
    if (!w.program.empty()) {
      for (const Workload& mine : pg) {
        if (mine.program.empty() && mine.inputs == w.inputs)
          std::printf(", %5.2f x this build's", t / bench::median(mine.seconds));
      }
    }
    std::printf("\n");
  }
  stopServer();
  gStopServer.clear();
  return 0;
}
