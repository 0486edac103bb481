// File names and contents as the certificate directory collector sees
// them: arbitrary bytes through the private-key marker test and the
// base-name and extension rules, each checked against its definition.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "collectors/pem_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  bool naive = false;
  for (std::string_view marker :
       {"-----BEGIN PRIVATE KEY", "-----BEGIN RSA PRIVATE KEY", "-----BEGIN EC PRIVATE KEY"}) {
    naive = naive || in.find(marker) != std::string_view::npos;
  }
  if (collectors::mentionsPrivateKey(in) != naive) __builtin_trap();

  // The base name is a separator-free piece of the path.
  std::string base = collectors::baseName(in);
  if (base.find_first_of("/\\") != std::string::npos) __builtin_trap();
  if (!base.empty() && in.find(base) == std::string_view::npos) __builtin_trap();

  // The extension is empty or starts with the final element's last ".".
  std::string ext = collectors::fileExtension(in);
  if (!ext.empty() && ext[0] != '.') __builtin_trap();
  size_t sep = in.find_last_of("/\\");
  std::string_view name = sep == std::string_view::npos ? in : in.substr(sep + 1);
  if (ext.empty() != (name.find('.') == std::string_view::npos)) __builtin_trap();
  // The name rule, which passes over most names without decoding them,
  // agrees with the extension.
  bool certName = ext == ".pem" || ext == ".crt" || ext == ".cer";
  if (collectors::isCertificateFileName(in) != certName) __builtin_trap();
  return 0;
}
