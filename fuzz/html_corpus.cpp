// Writes seed inputs for html_fuzz into the directory given as the only
// argument: the eleven length-prefixed texts filled with what strangers
// put into certificates and file names (markup, quotes, references,
// direction controls, control characters, long and broken UTF-8).
#include <fstream>
#include <string>
#include <vector>

constexpr char kControls[] = "nul\0cr\rbell\x07 del\x7F c1\xC2\x85";

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::vector<std::string> texts = {
      "<script>alert(1)</script>",
      "\"><img src=x onerror=alert(1)>",
      "' onmouseover='x",
      "</text></svg><iframe>",
      "A&B &amp; &#60; &lt",
      "\xE2\x80\xAEgnp.exe",
      "\xE2\x81\xA7\xD7\xA9\xE2\x81\xA9 \xE2\x80\x8F",
      std::string(kControls, sizeof kControls - 1),
      "\xFF\xFE\xC0\xAF\xED\xA0\x80\xE2\x82",
      "\xEF\xBF\xBD\xEF\xBB\xBF\xEF\xBF\xBE\xF4\x8F\xBF\xBF",
      std::string(140, 'A'),
  };
  for (size_t first = 0; first < texts.size(); ++first) {
    std::string seed;
    for (size_t i = 0; i < 11; ++i) {
      std::string t = texts[(first + i) % texts.size()].substr(0, 255);
      seed.push_back(static_cast<char>(t.size()));
      seed += t;
    }
    std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(first), std::ios::binary) << seed;
  }
  return 0;
}
