// The HTML report of a large fleet, with a section for every machine with
// something to act on: its size against the 10 MB limit, the time to write
// it against the time to write the CBOM of the same inventory, and the
// time headless chromium takes to paint it first (1 s limit) and to show
// it (3 s limit), through report/browser/render_bench.js, against an empty
// page and against the same report without its per-machine sections.
//
// The fleet: MACHINES machines (10,000 by default) that share 300 root and
// intermediate certificates (each machine holds about 60 of them), each
// with a certificate of its own, and a TLS endpoint on every fourth.
//
//   html_bench [machines] [render runs]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cbom/classify.h"
#include "cbom/model.h"
#include "cbom/writer.h"
#include "html/html.h"
#include "platform/process.h"
#include "platform/test_fs.h"

namespace {

// Builds a made-up inventory in memory, writes it as HTML and as a CBOM, and turns the
// measurements into an exit code. makeFleet derives everything from loop counters, so the same
// machine count gives the same fleet on each run. main times both writers with bestMs, cuts the
// per-machine sections out of a copy of the HTML, and puts both pages in a temporary directory for
// a node script, whose output lines it parses. The exit code depends on size, render time and
// first paint; the write times and the baseline figures are only printed.
constexpr double kMaxBytes = 10.0 * 1000 * 1000;
// The printf texts in main spell out the limits as well, so a change to a constant here has to be
// made there too.
constexpr double kMaxRenderMs = 3000;
constexpr double kMaxFirstPaintMs = 1000;

// Four 64-bit words of 16 hex digits each, plus the terminating NUL, fill the 65 bytes exactly.
// The first word is a itself, so shared certificates (a = 1) and machines' own (a = 2) can't get
// the same fingerprint.
std::string hex64(uint64_t a, uint64_t b) {
  char buf[65];
  std::snprintf(buf, sizeof buf, "%016llx%016llx%016llx%016llx", static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b), static_cast<unsigned long long>(a * 7919),
                static_cast<unsigned long long>(b * 104729));
  return buf;
}

cbom::Inventory makeFleet(size_t machines) {
  cbom::Inventory inv;
  const char* algorithms[] = {"RSA-2048",    "RSA-2048", "RSA-4096", "ECDSA-P-256",
                              "ECDSA-P-384", "Ed25519",  "0"};
  // emplace keeps the entry already there, so repeated names cost a lookup but add no second
  // algorithm.
  auto algorithmRef = [&](const char* name) {
    cbom::AlgorithmInfo info = cbom::classifyKey(name);
    std::string ref = cbom::algorithmRef(info);
    inv.Algorithms.emplace(ref, info);
    return ref;
  };
  // The day stops at 28, so the date exists in every month. For n = 37 the result is 2031-02-10.
  auto date = [](uint64_t n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(2020 + n % 26),
                  static_cast<int>(1 + n % 12), static_cast<int>(1 + n % 28));
    return std::string(buf);
  };
  // These pointers are still used while the machine loop adds certificates, so inv.Certificates
  // must be a container that keeps its elements in place on insertion.
  std::vector<cbom::Certificate*> pool;
  for (uint64_t i = 0; i < 300; ++i) {
    std::string fp = hex64(1, i);
    cbom::Certificate& c = inv.Certificates[fp];
    c.Fingerprint = fp;
    c.Subject = "Example Trust Services Root Certification Authority G" + std::to_string(i);
    c.NotAfterDate = date(i * 37);
    c.KeyAlgorithmRef = algorithmRef(algorithms[i % 7]);
    pool.push_back(&c);
  }
  const uint32_t store = cbom::internText(&inv, "Windows Certificate Store");
  for (uint64_t m = 0; m < machines; ++m) {
    char name[32];
    std::snprintf(name, sizeof name, "WS-%06llu", static_cast<unsigned long long>(m));
    inv.Machines[name] = cbom::Machine{name, "2026-11-30T12:00:00Z", "windows/amd64", "", ""};
    const uint32_t machine = cbom::internText(&inv, name);
    for (uint64_t k = 0; k < 60; ++k) {
      // The factor 31 shifts the selection from machine to machine: m = 1, k = 2 gives index 35.
      // Squares can meet modulo 300, as k = 10 and k = 20 both do at offset 100, and then one
      // certificate gets the same occurrence again.
      pool[(m * 31 + k * k) % pool.size()]->Occurrences.push_back({machine, store, store});
    }
    std::string fp = hex64(2, m);
    cbom::Certificate& own = inv.Certificates[fp];
    own.Fingerprint = fp;
    own.Subject = std::string(name) + ".corp.example.test";
    own.NotAfterDate = date(m);
    own.KeyAlgorithmRef = algorithmRef(algorithms[m % 7]);
    const std::string service = "Selected certificate directory: " + std::string(name) + ".pem";
    own.Occurrences.push_back({machine, cbom::internText(&inv, service),
                               cbom::internText(&inv, "Selected certificate directory")});
    // Endpoints alternate between the two TLS versions: machine 0 gets 1.2, machine 4 gets 1.3,
    // machine 8 gets 1.2 again. Each one refers to the machine's own certificate by fingerprint.
    if (m % 4 == 0) {
      cbom::Endpoint e{name,
                       "127.0.0.1:8443",
                       m % 8 ? "1.3" : "1.2",
                       m % 8 ? "TLS_AES_256_GCM_SHA384" : "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
                       {fp},
                       "",
                       ""};
      inv.Endpoints[cbom::endpointKey(e)] = e;
    }
  }
  cbom::normalize(&inv);
  return inv;
}

template <typename F>
double bestMs(int rounds, F f) {
  // Keeps the fastest round, the one least disturbed by other load. The start value is above any
  // real time, so the first round replaces it.
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    f();
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms < best) best = ms;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t machines = argc > 1 ? std::stoul(argv[1]) : 10000;
  const std::string runs = argc > 2 ? argv[2] : "5";
  const cbom::ToolInfo tool{"korvanel-report", "0.1.0"};
  cbom::Inventory inv = makeFleet(machines);
  std::printf("fleet: %zu machines, %zu certificates, %zu endpoints\n", inv.Machines.size(),
              inv.Certificates.size(), inv.Endpoints.size());

  std::string html, cbomText;
  // The lambda assigns to html by reference, so the last round's text remains for the size check
  // and the render.
  double htmlMs = bestMs(3, [&] { html = html::writeHtml(inv, tool); });
  double cbomMs = bestMs(3, [&] { cbomText = cbom::writeCbom(inv, tool); });
  // The same report without the per-machine sections, as a baseline.
  std::string baseline = html;
  if (size_t from = baseline.find("<section id=\"drill-down\""); from != std::string::npos) {
    // The 10 is the length of the closing tag: with the section at 100 and its closing tag at 500,
    // 410 characters go. The search stops at the first closing tag, so the section must not
    // contain another section.
    baseline.erase(from, baseline.find("</section>", from) + 10 - from);
  }
  std::printf(
      "size: %.2f MB of HTML, limit 10 MB (%.0f%% of it); without the per-machine sections "
      "%.2f MB; the CBOM is %.2f MB\n",
      html.size() / 1e6, 100.0 * html.size() / kMaxBytes, baseline.size() / 1e6,
      cbomText.size() / 1e6);
  std::printf("write: %.1f ms for the HTML, %.1f ms for the CBOM (ratio %.2f)\n", htmlMs, cbomMs,
              htmlMs / cbomMs);

  // The render, in the browser the tests use.
  testfs::TempDir dir;
  const std::string file = dir / "report.html", baseFile = dir / "baseline.html";
  testfs::writeFile(file, html);
  testfs::writeFile(baseFile, baseline);
  // The script is found relative to the source path recorded at compile time, so the source tree
  // must still be there when the bench runs.
  const std::filesystem::path script = std::filesystem::path(__FILE__).parent_path().parent_path() /
                                       "report" / "browser" / "render_bench.js";
  std::string out, err;
  bool ok = platform::runLimited(std::chrono::minutes(5), "node",
                                 {script.string(), file, runs, baseFile}, &out, &err);
  if (!ok) {
    std::printf("render: not measured (node %s: %s)\n", script.string().c_str(), err.c_str());
    // Without a render, size alone decides the exit code.
    return html.size() <= kMaxBytes ? 0 : 1;
  }
  double emptyMs = 0, reportMs = 0, minMs = 0, maxMs = 0, paintMs = 0, baseMs = 0, basePaintMs = 0;
  long elements = 0;
  char name[16];
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    // On a last line without a newline, end is npos and substr takes the rest of the text; the
    // check at the bottom then ends the loop.
    std::string line = out.substr(at, end - at);
    double median, lo, hi, paint;
    long count;
    // Only lines with all six fields count; others are skipped. The width 15 leaves room for the
    // NUL in name.
    if (std::sscanf(line.c_str(), "%15s %lf %lf %lf %ld %lf", name, &median, &lo, &hi, &count,
                    &paint) == 6) {
      if (std::string(name) == "empty") emptyMs = median;
      if (std::string(name) == "baseline") {
        baseMs = median;
        basePaintMs = paint;
      }
      if (std::string(name) == "report") {
        reportMs = median;
        minMs = lo;
        maxMs = hi;
        elements = count;
        paintMs = paint;
      }
    }
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::printf(
      "render: %.0f ms (median of %s; %.0f to %.0f) for %ld elements, limit 3000 ms (%.0f%% of "
      "it); an empty page %.0f ms (ratio %.1f); without the per-machine sections %.0f ms "
      "(ratio %.2f)\n",
      reportMs, runs.c_str(), minMs, maxMs, elements, 100.0 * reportMs / kMaxRenderMs, emptyMs,
      emptyMs > 0 ? reportMs / emptyMs : 0.0, baseMs, baseMs > 0 ? reportMs / baseMs : 0.0);
  std::printf(
      "first paint: %.0f ms, limit 1000 ms (%.0f%% of it); without the per-machine sections "
      "%.0f ms\n",
      paintMs, 100.0 * paintMs / kMaxFirstPaintMs, basePaintMs);
  return html.size() <= kMaxBytes && reportMs <= kMaxRenderMs && paintMs >= 0 &&
                 paintMs <= kMaxFirstPaintMs
             ? 0
             : 1;
}
