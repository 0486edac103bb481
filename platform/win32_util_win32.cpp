/*
 * Converts names between UTF-8 and UTF-16 and builds on that to open files and word system errors.
 * Paths go in through widenPath, which refuses what it cannot map exactly, and names come out
 * through narrow; the two are inverses, so a name from a listing can be used to open the same
 * file. widen is the lenient conversion. Error texts pass from FormatMessageW through narrow to
 * oneLineMessage.
 */
#include <climits>
#include <cstdint>

#include "platform/path_nul.h"
#include "platform/win32_util.h"
#include "platform/win32_util_text.h"

namespace platform {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  if (utf8.size() > static_cast<size_t>(INT_MAX)) return std::wstring();
  int in = static_cast<int>(utf8.size());
  // The first call only counts the code units needed; the second fills a buffer of just that size.
  // Input longer than INT_MAX, which the API cannot take, gives an empty string.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, out.data(), n);
  return out;
}

// Encodes by hand because the system's own conversion would replace an unpaired surrogate. The
// pair D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written F0 9F 98 80.
std::string narrow(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t c = static_cast<uint16_t>(wide[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
      uint32_t low = static_cast<uint16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // An unpaired surrogate lands here too: D800 gives ED A0 80.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

namespace {

// Appends the UTF-16 form of valid UTF-8; false on any invalid sequence.
bool appendStrict(std::string_view utf8, std::wstring* wide) {
  if (utf8.empty()) return true;
  // The cast cannot overflow, since widenPath has already refused anything longer than INT_MAX.
  int in = static_cast<int>(utf8.size());
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, nullptr, 0);
  if (n <= 0) return false;
  size_t at = wide->size();
  wide->resize(at + static_cast<size_t>(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), in, wide->data() + at,
                             n) == n;
}

// The three bytes narrow writes for an unpaired surrogate: ED A0..BF 80..BF.
// Valid UTF-8 never holds them, since ED always leads a sequence there and
// may only be followed by 80..9F.
bool isSurrogateAt(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  return i + 2 < s.size() && byte(i) == 0xED && byte(i + 1) >= 0xA0 && byte(i + 1) <= 0xBF &&
         byte(i + 2) >= 0x80 && byte(i + 2) <= 0xBF;
}

}  // namespace

// Converts the valid runs between surrogate triples strictly and each triple by hand. On false,
// *wide may hold the part converted so far and must not be used.
bool widenPath(std::string_view utf8, std::wstring* wide) {
  wide->clear();
  if (utf8.empty() || utf8.size() > static_cast<size_t>(INT_MAX) ||
      utf8.find('\0') != std::string_view::npos)
    return false;
  size_t start = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (!isSurrogateAt(utf8, i)) continue;
    if (!appendStrict(utf8.substr(start, i - start), wide)) return false;
    auto b1 = static_cast<unsigned char>(utf8[i + 1]), b2 = static_cast<unsigned char>(utf8[i + 2]);
    // ED A0 80 gives 0xD000 | (0x20 << 6) | 0 = D800, and ED B0 80 gives DC00.
    wchar_t unit = static_cast<wchar_t>(0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F));
    // narrow writes a pair as one four-byte sequence, never as two halves.
    if (unit >= 0xDC00 && !wide->empty() && wide->back() >= 0xD800 && wide->back() <= 0xDBFF)
      return false;
    wide->push_back(unit);
    i += 2;
    start = i + 1;
  }
  return appendStrict(utf8.substr(start), wide);
}

bool widenPathToOpen(const std::string& path, std::wstring* wide, std::string* err) {
  // Tested first so that a NUL gets its own message; widenPath would refuse it as well, but only
  // as an invalid name.
  if (!checkPathNul("open", path, err)) return false;
  if (!widenPath(path, wide)) {
    *err = "open " + path + ": " + systemMessage(ERROR_INVALID_NAME);
    return false;
  }
  return true;
}

HANDLE openForRead(const std::string& path, std::string* err) {
  std::wstring wide;
  if (!widenPathToOpen(path, &wide, err)) return INVALID_HANDLE_VALUE;
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) *err = "open " + path + ": " + systemMessage(GetLastError());
  return h;
}

std::string systemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in buf, hence the cast and
  // the LocalFree. Inserts are ignored because no arguments are passed; their marks stay in the
  // text for oneLineMessage to remove.
  DWORD len = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                             reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (len > 0 && buf != nullptr) text = narrow(std::wstring_view(buf, len));
  if (buf != nullptr) LocalFree(buf);
  return oneLineMessage(text, code);
}

}  // namespace platform
