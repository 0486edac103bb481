// The flow of writeNewFile and the temporary name, the same on every system.
#include "platform/new_file.h"

#include "platform/new_file_parts.h"

namespace platform {

std::string tempPathFor(std::string_view path, uint64_t random) {
  size_t start = path.find_last_of("/\\:");
  start = start == std::string_view::npos ? 0 : start + 1;
  std::string_view name = path.substr(start);
  if (name.size() > kTempNameKeep) {
    size_t keep = kTempNameKeep;
    // Back off to the start of a UTF-8 sequence (a byte that is not
    // 10xxxxxx), so that a valid name gives a valid temporary name.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    name = name.substr(0, keep);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits(16, '0');
  for (int i = 15; i >= 0; --i, random >>= 4) digits[static_cast<size_t>(i)] = kHex[random & 0xF];
  std::string tmp(path.substr(0, start));
  tmp += '.';
  tmp += name;
  tmp += '.';
  tmp += digits;
  tmp += ".tmp";
  return tmp;
}

bool writeNewFile(const std::string& path, const FileContent& content, std::string* err) {
  if (!checkNewFile(path, err)) return false;
  File file;
  std::string tmp;
  std::string message;
  CreateResult created = CreateResult::Exists;
  for (int i = 0; i < kTempNameTries && created == CreateResult::Exists; ++i) {
    tmp = tempPathFor(path, tempRandom());
    created = createTemp(tmp, &file, &message);
  }
  if (created != CreateResult::Created) {
    *err = "open " + path + ": " + (created == CreateResult::Exists ? existsMessage() : message);
    return false;
  }

  bool ok = true;
  uint64_t written = 0;
  uint64_t handedOn = 0;  // the bytes before this are on their way to the disk
  content([&](std::string_view bytes) {
    if (ok && writeFile(file, bytes, &message) != bytes.size()) ok = false;
    written += bytes.size();
    if (ok && written - handedOn >= kWritebackStep) {
      startWriteback(file, handedOn, written - handedOn);
      handedOn = written;
    }
    return ok;
  });
  if (!ok || !syncAndClose(file, &message)) {
    closeFile(file);
    removeTemp(tmp);
    *err = "write " + path + ": " + message;
    return false;
  }
  switch (moveNoReplace(tmp, path, &message)) {
    case CreateResult::Created:
      return true;
    case CreateResult::Exists:
      message = existsMessage();
      break;
    case CreateResult::Failed:
      break;
  }
  removeTemp(tmp);
  *err = "open " + path + ": " + message;
  return false;
}

bool writeNewFile(const std::string& path, std::string_view text, std::string* err) {
  return writeNewFile(
      path, [text](const PutBytes& put) { put(text); }, err);
}

}  // namespace platform
