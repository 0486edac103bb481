#include "cli/options.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

TEST(OptionsTest, Defaults) {
  FlagSet set;
  Options o;
  o.SystemStore = false;
  o.Authorized = o.Version = true;
  declareOptions(&set, &o);
  ASSERT_EQ(parse(set, {}).status, ParseStatus::Ok);
  EXPECT_EQ(o.Out, "korvanel-evidence.json");
  EXPECT_EQ(o.Format, "json");
  EXPECT_EQ(o.PemDir, "");
  EXPECT_EQ(o.Targets, "");
  EXPECT_EQ(o.Cbom, "");
  EXPECT_FALSE(o.Authorized);
  EXPECT_TRUE(o.SystemStore);
  EXPECT_FALSE(o.Version);
}

TEST(OptionsTest, SystemStoreFalseAsASeparateWordKeepsTheStore) {
  FlagSet set;
  Options o;
  declareOptions(&set, &o);
  ParseResult r = parse(set, {"-system-store", "false", "-authorized"});
  ASSERT_EQ(r.status, ParseStatus::Ok);
  EXPECT_TRUE(o.SystemStore);
  EXPECT_FALSE(o.Authorized);
  EXPECT_EQ(r.rest, (std::vector<std::string>{"false", "-authorized"}));
}

TEST(OptionsTest, UsageListing) {
  FlagSet set;
  set.program = "./korvanel-agent";
  Options o;
  declareOptions(&set, &o);
  EXPECT_EQ(usage(set),
            "Usage of ./korvanel-agent:\n"
            "  -authorized\n"
            "    \tConfirm authorization before any network TLS probe\n"
            "  -cbom string\n"
            "    \tAlso write a CycloneDX 1.7 CBOM of this run to this local path; never "
            "overwrites an existing file\n"
            "  -format string\n"
            "    \tjson or csv; use .csv extension for CSV output (default \"json\")\n"
            "  -out string\n"
            "    \tLocal output path; never overwrites an existing file "
            "(default \"korvanel-evidence.json\")\n"
            "  -pem-dir string\n"
            "    \tExplicitly authorized directory containing public certificates "
            "(.pem/.crt/.cer)\n"
            "  -system-store\n"
            "    \tInventory public certificates in local OS stores (read-only) (default true)\n"
            "  -targets string\n"
            "    \tPlain text file of explicitly authorized TLS host:port endpoints, max 100\n"
            "  -version\n"
            "    \tPrint version\n");
}

}  // namespace
}  // namespace cli
