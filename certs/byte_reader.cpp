#include "certs/byte_reader.h"

namespace certs {

bool ByteReader::fail() {
  failed_ = true;
  data_ = Bytes();
  return false;
}

bool ByteReader::readBytes(size_t n, Bytes* out) {
  if (failed_ || data_.size() < n) return fail();
  *out = data_.first(n);
  data_ = data_.subspan(n);
  return true;
}

bool ByteReader::skip(size_t n) {
  Bytes ignored;
  return readBytes(n, &ignored);
}

bool ByteReader::readUint(size_t width, uint64_t* value) {
  Bytes b;
  if (width == 0 || width > 8 || !readBytes(width, &b)) return fail();
  uint64_t v = 0;
  for (uint8_t byte : b) v = v << 8 | byte;
  *value = v;
  return true;
}

bool ByteReader::readU8(uint8_t* value) {
  uint64_t v = 0;
  if (!readUint(1, &v)) return false;
  *value = static_cast<uint8_t>(v);
  return true;
}

bool ByteReader::readU16(uint16_t* value) {
  uint64_t v = 0;
  if (!readUint(2, &v)) return false;
  *value = static_cast<uint16_t>(v);
  return true;
}

bool ByteReader::readU24(uint32_t* value) {
  uint64_t v = 0;
  if (!readUint(3, &v)) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

bool ByteReader::readPrefixed(size_t width, Bytes* out) {
  uint64_t n = 0;
  if (width > 4 || !readUint(width, &n)) return fail();
  return readBytes(static_cast<size_t>(n), out);
}

bool ByteReader::readPrefixed(size_t width, ByteReader* out) {
  Bytes b;
  if (!readPrefixed(width, &b)) return false;
  *out = ByteReader(b);
  return true;
}

}  // namespace certs
