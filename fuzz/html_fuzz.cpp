// Feeds arbitrary texts into the HTML report of a small inventory wherever
// evidence puts outside text (machine, subject, service, source, target,
// version, suite, a skipped file and its error) and checks that none of
// them made markup: the report must be valid UTF-8, made only of the
// writer's own elements and attributes (fuzz/html_check), and of the same
// shape as the report of the same inventory with every text replaced by a
// harmless one-to-one stand-in (hex), which leaves out the marks of text
// with direction controls. The escaper alone must round-trip: decoding its
// references gives the input with invalid bytes and control characters
// replaced by U+FFFD.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cbom/classify.h"
#include "cbom/model.h"
#include "cbom/tier.h"
#include "html/html.h"
#include "html/html_escape.h"
#include "html_check.h"
#include "text/text.h"

namespace {

constexpr size_t kFields = 11;

void check(bool ok) {
  if (!ok) std::abort();
}

// Length-prefixed fields: one byte of length, then that many bytes.
std::vector<std::string> fields(const uint8_t* data, size_t size, size_t count) {
  std::vector<std::string> out;
  out.reserve(count);
  size_t at = 0;
  while (out.size() < count) {
    size_t n = at < size ? data[at++] : 0;
    n = std::min(n, size - std::min(at, size));
    out.emplace_back(reinterpret_cast<const char*>(data) + std::min(at, size), n);
    at += n;
  }
  return out;
}

std::string standIn(const std::string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "v";
  for (unsigned char c : s) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

cbom::Inventory inventory(const std::vector<std::string>& f) {
  cbom::Inventory inv;
  cbom::AlgorithmInfo rsa = cbom::classifyKey("RSA-2048");
  cbom::AlgorithmInfo unknown = cbom::classifyKey("0");
  inv.Algorithms[cbom::algorithmRef(rsa)] = rsa;
  inv.Algorithms[cbom::algorithmRef(unknown)] = unknown;
  for (const std::string& m : {f[0], f[1]}) inv.Machines[m] = cbom::Machine{m, "", "", "", ""};
  const char* prints[] = {"1111111111111111111111111111111111111111111111111111111111111111",
                          "2222222222222222222222222222222222222222222222222222222222222222"};
  for (int i = 0; i < 2; ++i) {
    cbom::Certificate& c = inv.Certificates[prints[i]];
    c.Fingerprint = prints[i];
    c.Subject = f[2 + i];
    c.NotAfterDate = i == 0 ? "2031-01-01" : "2027-05-05";
    c.KeyAlgorithmRef = cbom::algorithmRef(i == 0 ? rsa : unknown);
    c.Occurrences.push_back(
        {cbom::internText(&inv, f[i]), cbom::internText(&inv, f[4]), cbom::internText(&inv, f[5])});
  }
  cbom::Endpoint e{f[0], f[6], f[7], f[8], {prints[0]}, "", ""};
  inv.Endpoints[cbom::endpointKey(e)] = e;
  inv.Skipped.push_back({f[9], f[10]});
  cbom::normalize(&inv);
  return inv;
}

// The harmless prefix that gives a suite's stand-in the faults the suite
// has: "" for none, else a prefix with only those faults ahead of the hex.
std::string suiteFaultStandIn(const std::string& suite) {
  cbom::Endpoint e{"", "", "", suite, {}, "", ""};
  cbom::Assessment a = cbom::assessEndpoint(e);
  if (a.Level != cbom::Tier::BrokenNow) return "";
  const std::string fault = a.Reason.substr(std::min(a.Reason.size(), suite.size() + 2));
  if (fault == "broken cipher") return "_NULL_";
  if (fault == "no forward secrecy") return "TLS_RSA_WITH_";
  check(fault == "broken cipher, no forward secrecy");
  return "TLS_RSA_WITH_NULL_";
}

// Undoes the five references the escaper writes.
std::string unescape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out.push_back(s[i++]);
      continue;
    }
    size_t end = s.find(';', i);
    check(end != std::string::npos);
    std::string_view ref(s.data() + i, end + 1 - i);
    if (ref == "&amp;")
      out.push_back('&');
    else if (ref == "&lt;")
      out.push_back('<');
    else if (ref == "&gt;")
      out.push_back('>');
    else if (ref == "&quot;")
      out.push_back('"');
    else if (ref == "&#39;")
      out.push_back('\'');
    else
      std::abort();
    i = end + 1;
  }
  return out;
}

std::string expectedText(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 3);
  while (!s.empty()) {
    size_t n;
    char32_t cp = text::decodeRune(s, &n);
    bool control = (cp < 0x20 && cp != '\t' && cp != '\n') || (cp >= 0x7F && cp <= 0x9F);
    if ((cp == text::kReplacementChar && n == 1) || control) {
      text::appendUtf8(&out, text::kReplacementChar);
    } else {
      out.append(s.substr(0, n));
    }
    s.remove_prefix(n);
  }
  return out;
}

}  // namespace

// libFuzzer's entropic scheduling costs about an eighth of this target's
// time, more than it gains on inputs that are a handful of short fields:
// it is off unless the command line asks for it.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  bool given = false;
  for (int i = 0; i < *argc; ++i) {
    given = given || std::string_view((*argv)[i]).starts_with("-entropic=");
    args.push_back((*argv)[i]);
  }
  if (given) return 0;
  static char off[] = "-entropic=0";
  args.push_back(off);
  args.push_back(nullptr);
  *argc = static_cast<int>(args.size()) - 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);
  std::string escaped = html::htmlText(raw);
  check(text::isValidUtf8(escaped));
  check(escaped.find_first_of("<>\"'") == std::string::npos);
  check(unescape(escaped) == expectedText(raw));

  std::vector<std::string> f = fields(data, size, kFields);
  const cbom::ToolInfo tool{"korvanel-report", "0.1.0"};
  std::string html = html::writeHtml(inventory(f), tool);
  // The stand-ins' report depends only on which texts are equal, so its
  // shape is kept per pattern of equal fields: most inputs share one with
  // an earlier input. A suite the table knows decides the endpoint's key
  // exchange, and so the patterns its chart draws; it holds no markup, stays
  // as it is and is part of the pattern. Any other suite may still name a
  // broken cipher or a key exchange without forward secrecy, which puts the
  // endpoint among those broken now: its stand-in names the same faults.
  const bool known = cbom::classifySuite(f[8]).has_value();
  const std::string suiteKey = known ? f[8] : suiteFaultStandIn(f[8]);
  static std::map<std::pair<std::array<uint8_t, kFields>, std::string>, fuzzcheck::HtmlShape>
      shapes;
  std::pair<std::array<uint8_t, kFields>, std::string> pattern{{}, suiteKey};
  for (size_t i = 0; i < f.size(); ++i) {
    pattern.first[i] = static_cast<uint8_t>(std::find(f.begin(), f.end(), f[i]) - f.begin());
  }
  auto it = shapes.find(pattern);
  if (it == shapes.end()) {
    std::vector<std::string> safe;
    for (const std::string& s : f) safe.push_back(standIn(s));
    safe[8] = known ? f[8] : suiteKey + safe[8];
    it =
        shapes.emplace(pattern, fuzzcheck::checkHtml(html::writeHtml(inventory(safe), tool))).first;
  }
  check(fuzzcheck::checkHtml(html) == it->second);
  return 0;
}
