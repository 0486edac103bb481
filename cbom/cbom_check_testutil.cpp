#include "cbom/cbom_check_testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "platform/process.h"

namespace cbom {

void expectValidCbomFiles(const std::vector<std::string>& paths) {
  const std::string validator = KORVANEL_CBOM_VALIDATOR;
  if (validator.empty() || paths.empty()) return;
  std::vector<std::string> args = {validator + "/validate.mjs"};
  args.insert(args.end(), paths.begin(), paths.end());
  std::string output, err;
  EXPECT_TRUE(platform::runLimited(std::chrono::seconds(120), "node", args, &output, &err))
      << err << "\n"
      << output;
  args[0] = KORVANEL_CDXGEN_CHECK;
  if (args[0].empty() || !std::filesystem::exists(args[0])) {
    std::fprintf(stderr, "cdx-validate left out: %s is not installed (scripts/setup --tests)\n",
                 args[0].c_str());
    return;
  }
  // It takes seconds a file, most of it starting node, and more on a
  // machine busy with the other tests: the limit is for a hung tool.
  EXPECT_TRUE(platform::runLimited(std::chrono::seconds(600), "node", args, &output, &err))
      << err << "\n"
      << output;
}

}  // namespace cbom
