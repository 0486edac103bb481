// A reader of PEM blocks (RFC 7468) in text that may hold anything else
// around them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace certs {

struct PemBlock {
  std::string label;  // between "-----BEGIN " and "-----", e.g. "CERTIFICATE"
  std::string data;   // the decoded content
};

// Finds the next well-formed block in *text, stores it in *block and moves
// *text past its closing line. Returns false, with *text empty and *block
// unspecified, when no further well-formed block is found.
//
// Boundary lines must start at the beginning of a line ("\n" ends a line)
// and read "-----BEGIN <label>-----" or "-----END <label>-----" with a label
// of RFC 7468's grammar; trailing white space, a carriage return included,
// is ignored. Between them, white space (blank, tab, CR, LF, VT, FF) is
// dropped anywhere and the rest must be strict Base64: standard alphabet,
// mandatory padding, nothing after it. Lines outside blocks are skipped.
// A block is skipped when its content is not such Base64 (header lines
// such as "Proc-Type: 4,ENCRYPTED" included), when its END label differs
// from its BEGIN label, and when another BEGIN line comes before its END
// line, in which case that BEGIN line opens the next block. Each byte of
// the text is looked at a bounded number of times.
[[nodiscard]] bool readPemBlock(std::string_view* text, PemBlock* block);

// Every well-formed block of text, in order.
std::vector<PemBlock> readPemBlocks(std::string_view text);

}  // namespace certs
