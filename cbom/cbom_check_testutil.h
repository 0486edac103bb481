// The CBOMs the tests write, checked by their consumers: the official
// CycloneDX validator and, where it is installed, cdxgen's cdx-validate
// with the check of the complaints it may make (report/cdxgen/check.mjs).
#pragma once

#include <string>
#include <vector>

namespace cbom {

// Runs both over the CBOM files at once; each must accept every file.
// Builds without the validator (Windows, whose tests run without node and
// compare bytes with the Linux build's instead) check nothing; without
// cdxgen only the validator checks, and the test says so.
void expectValidCbomFiles(const std::vector<std::string>& paths);

}  // namespace cbom
