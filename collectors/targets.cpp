#include "collectors/targets.h"

#include <cstring>
#include <utility>

#include "text/text.h"

namespace collectors {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isIpv4(std::string_view s) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s[0] != '.') return false;
      s.remove_prefix(1);
    }
    size_t n = 0;
    int value = 0;
    while (n < s.size() && n < 4 && isDigit(s[n])) value = value * 10 + (s[n++] - '0');
    if (n == 0 || n > 3 || value > 255 || (n > 1 && s[0] == '0')) return false;
    s.remove_prefix(n);
  }
  return s.empty();
}

bool isIpv6(std::string_view s) {
  int groups = 0;
  int ellipsis = -1;
  if (s.starts_with("::")) {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return true;
  }
  while (groups < 8) {
    size_t n = 0;
    while (n < s.size() && n < 5 && isHex(s[n])) ++n;
    if (n < s.size() && s[n] == '.') {  // a dotted IPv4 tail takes two groups
      if ((ellipsis < 0 && groups != 6) || groups + 2 > 8 || !isIpv4(s)) return false;
      groups += 2;
      s = {};
      break;
    }
    if (n == 0 || n > 4) return false;
    ++groups;
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s[0] != ':' || s.size() == 1) return false;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = groups;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return false;
  return groups < 8 ? ellipsis >= 0 : ellipsis < 0;
}

}  // namespace

LineReader::LineReader(ReadFn read) : read_(std::move(read)), buf_(kMaxTargetLine) {}

bool LineReader::next(std::string_view* line) {
  if (!error_.empty()) return false;
  for (;;) {
    const char* base = buf_.data();
    if (const void* lf = std::memchr(base + start_, '\n', end_ - start_)) {
      size_t stop = static_cast<size_t>(static_cast<const char*>(lf) - base);
      size_t from = start_;
      start_ = stop + 1;
      if (stop > from && base[stop - 1] == '\r') --stop;
      *line = std::string_view(base + from, stop - from);
      return true;
    }
    if (eof_) {
      if (start_ == end_) return false;
      *line = std::string_view(base + start_, end_ - start_);
      start_ = end_;
      return true;
    }
    if (start_ > 0) {
      std::memmove(buf_.data(), base + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (end_ == buf_.size()) {
      error_ = "line longer than " + std::to_string(kMaxTargetLine) + " bytes";
      return false;
    }
    size_t got = 0;
    std::string err;
    if (!read_(buf_.data() + end_, buf_.size() - end_, &got, &err)) {
      error_ = err.empty() ? "read failed" : err;
      return false;
    }
    if (got == 0) eof_ = true;
    end_ += got;
  }
}

bool splitHostPort(std::string_view line, std::string* host, std::string* port) {
  size_t colon = line.rfind(':');
  if (colon == std::string_view::npos) return false;
  size_t openFrom = 0, closeFrom = 0;
  std::string_view h;
  if (!line.empty() && line[0] == '[') {
    size_t close = line.find(']');
    if (close == std::string_view::npos || close + 1 != colon) return false;
    h = line.substr(1, close - 1);
    openFrom = 1;
    closeFrom = close + 1;
  } else {
    h = line.substr(0, colon);
    if (h.find(':') != std::string_view::npos) return false;
  }
  if (line.find('[', openFrom) != std::string_view::npos) return false;
  if (line.find(']', closeFrom) != std::string_view::npos) return false;
  *host = std::string(h);
  *port = std::string(line.substr(colon + 1));
  return true;
}

bool parsePort(std::string_view text, uint16_t* port) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) value = 65536;  // saturate: out of range whatever follows
  }
  if (negative || value < 1 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

std::string targetText(std::string_view host, std::string_view portText) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  out.append(":").append(portText);
  return out;
}

bool isIpLiteral(std::string_view host) { return isIpv4(host) || isIpv6(host); }

TargetLine parseTargetLine(std::string_view line, Endpoint* endpoint) {
  line = text::trimSpace(line);
  if (line.empty() || line[0] == '#') return TargetLine::Ignored;
  std::string host, portText;
  if (!splitHostPort(line, &host, &portText) || host.empty()) return TargetLine::InvalidHostPort;
  uint16_t port = 0;
  if (!parsePort(portText, &port)) return TargetLine::InvalidPort;
  endpoint->target = targetText(host, portText);
  endpoint->host = std::move(host);
  endpoint->port = port;
  return TargetLine::Endpoint;
}

}  // namespace collectors
