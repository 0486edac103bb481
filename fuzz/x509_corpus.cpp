// Writes seed certificates for x509_fuzz into the directory given as the
// only argument: generated certificates of every key kind, and hand-built
// ones that reach the extension and name readers, and near misses of them.
#include <cstdio>

#include "cert_seeds.h"
#include "seed_files.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: x509_corpus DIRECTORY\n");
    return 2;
  }
  return fuzzseeds::writeSeeds("x509_corpus", argv[1], fuzzseeds::certificatesAndNearMisses(),
                               ".der")
             ? 0
             : 1;
}
