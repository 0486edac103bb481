// SHA-256 over bytes that arrive in pieces, for a file written piece by
// piece: the same digest sha256Hex gives for the whole.
#pragma once

#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace certs {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view data);
  // The digest of everything given so far as 64 lower-case hex digits; ""
  // when the library failed. Ends the hash: call it once.
  std::string hex();

 private:
  evp_md_ctx_st* ctx_;
  bool ok_;
};

}  // namespace certs
