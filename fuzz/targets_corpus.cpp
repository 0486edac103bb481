// Writes seed targets files for targets_fuzz into the directory given as
// the only argument: the inputs that once broke the read-back property, and
// the edges of the line, comment, bracket, zone and port rules.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  using namespace std::string_literals;
  const std::vector<std::string> seeds = {
      // Found from an empty corpus: a bracketed "#" host, whose target text
      // "#:2" is a comment line.
      ":\n[#]:2\n[:]:1\n\xff"s,
      "[#]:8\n[ #]:8\n[#x]:443\n[a#]:443\n"s,
      // Bracketed hosts that trimming or line ends would change.
      "[\r]:4\n[ ]:4\n[\xc2\xa0x]:4\n[x\t]:4\r\n"s,
      // Zones, with and without a number, and the forms around them.
      "[fe80::1%eth0]:443\n[::1%lo]:443\n[::1%1]:443\n[::1%]:443\n[%1]:443\n[fe80::1%25eth0]:8443"s,
      // Ports at and past their limits, signs and leading zeros.
      "a:0\na:1\na:65535\na:65536\na:+443\na:-1\na:0443\na:\na:4294967297\n"s,
      // Brackets out of place, a byte order mark and a missing last line
      // feed.
      "\xef\xbb\xbf# comment\n[::1]x:1\n[::1:1\n::1]:1\n[[::1]]:1\na]:1\n[]:443\n:443\nhost"s,
      "example.test.:443\r\n  localhost:443  \n\n#\n\t# tab comment\n[2001:db8::1]:443"s,
  };
  for (size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream f(std::string(argv[1]) + "/seed" + std::to_string(i), std::ios::binary);
    f << seeds[i];
  }
  return 0;
}
