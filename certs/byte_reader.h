// A forward-only cursor over untrusted bytes for binary formats with
// big-endian numbers and length-prefixed runs (TLS messages and the like).
// Every read either succeeds and moves past what it read, or fails and
// leaves the reader empty and unusable for further reads, so that a caller
// can chain reads and check once. It never reads past its span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace certs {

using Bytes = std::span<const uint8_t>;

class ByteReader {
 public:
  ByteReader() = default;
  explicit ByteReader(Bytes data) : data_(data) {}

  bool empty() const { return data_.empty(); }
  size_t remaining() const { return data_.size(); }
  // What is left to read.
  Bytes rest() const { return data_; }

  // The next n bytes.
  [[nodiscard]] bool readBytes(size_t n, Bytes* out);
  [[nodiscard]] bool skip(size_t n);
  // An unsigned big-endian number of width bytes, 1 to 8.
  [[nodiscard]] bool readUint(size_t width, uint64_t* value);
  [[nodiscard]] bool readU8(uint8_t* value);
  [[nodiscard]] bool readU16(uint16_t* value);
  [[nodiscard]] bool readU24(uint32_t* value);
  // A run of bytes preceded by its length as a big-endian number of width
  // bytes, 1 to 4.
  [[nodiscard]] bool readPrefixed(size_t width, Bytes* out);
  [[nodiscard]] bool readPrefixed(size_t width, ByteReader* out);

 private:
  bool fail();

  Bytes data_;
  bool failed_ = false;
};

}  // namespace certs
