// Name-based UUIDs (version 5: SHA-1 over a namespace and a name), so that
// a document's serial number is a function of its content: the same bytes
// give the same "urn:uuid:" every time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace cbom {

// SHA-1 over bytes that arrive in pieces. Here only for name-based UUIDs,
// which the UUID format defines over SHA-1; never a security judgement.
// OpenSSL's, which is several times faster, where the library gives one;
// else (or when asked, for the tests) a plain one of the same result.
class Sha1 {
 public:
  explicit Sha1(bool plain = false);
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;
  void update(std::string_view data);
  // The digest of everything given so far. Ends the hash: call it once.
  std::array<uint8_t, 20> finish();
  // Whether the library failed, so that the digest is not of the bytes.
  bool failed() const { return failed_; }

 private:
  void block(const uint8_t* p);
  evp_md_ctx_st* ctx_ = nullptr;
  bool failed_ = false;
  std::array<uint32_t, 5> h_;
  std::array<uint8_t, 64> buf_{};
  size_t used_ = 0;
  uint64_t total_ = 0;
};

// A UUID's 16 bytes, in network order.
using Uuid = std::array<uint8_t, 16>;

// "6ba7b810-9dad-11d1-80b4-00c04fd430c8" as bytes; false when the text is
// not of that form.
bool parseUuid(std::string_view text, Uuid* out);

// The version-5 UUID of a name in a namespace, from a hash that was given
// the namespace's 16 bytes and then the name: the digest's first 16 bytes
// with version 5 and the variant set.
Uuid uuidV5(Sha1* hashOfNamespaceAndName);
Uuid uuidV5(const Uuid& ns, std::string_view name);

// The lower-case 8-4-4-4-12 text of a UUID.
std::string uuidText(const Uuid& uuid);

}  // namespace cbom
