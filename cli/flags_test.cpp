/*
 * Checks option parsing, the usage listing and the clash test for output paths, mostly with tables
 * of cases. The parsing tests share one route: declare binds a Values to a new set and fills in
 * the defaults, parse writes through those pointers, and the test then compares the status with
 * the values, the remaining arguments or the error text.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

// A small option set with one option of each kind and default.
struct Values {
  std::string out;
  bool auth = false;
  bool store = false;
};

// The set keeps pointers into *v, so v must outlive every parse that uses it. Declaring also
// overwrites all three fields, with d.json, false and true.
FlagSet declare(Values* v) {
  FlagSet set;
  set.program = "prog";
  addText(&set, &v->out, "out", "d.json", "Output path");
  addYesNo(&set, &v->auth, "auth", false, "Authorize");
  addYesNo(&set, &v->store, "store", true, "Use the store");
  return set;
}

using Args = std::vector<std::string>;

// Each row gives the arguments, then the expected out, auth, store and remaining arguments. In the
// row with two lone double hyphens, the first is dropped and the second stays in rest.
TEST(FlagsTest, ParsesOptionsUntilTheFirstNonOption) {
  struct Case {
    Args args;
    std::string out;
    bool auth, store;
    Args rest;
  } cases[] = {
      {{}, "d.json", false, true, {}},
      {{"-auth", "-store=false", "-out", "x"}, "x", true, false, {}},
      // A word or a lone "-" ends the options; what follows is left alone.
      {{"word", "-auth"}, "d.json", false, true, {"word", "-auth"}},
      {{"-", "-auth"}, "d.json", false, true, {"-", "-auth"}},
      {{"", "-auth"}, "d.json", false, true, {"", "-auth"}},
      {{"-auth", "word", "-out", "x"}, "d.json", true, true, {"word", "-out", "x"}},
      // "--" is consumed and ends the options; two hyphens equal one.
      {{"--", "-auth"}, "d.json", false, true, {"-auth"}},
      {{"--auth", "--out=y", "--", "--"}, "y", true, true, {"--"}},
      // The value is everything after the first "=".
      {{"-out=a=b"}, "a=b", false, true, {}},
      {{"-out="}, "", false, true, {}},
      // A yes/no option never takes the next argument.
      {{"-store", "false"}, "d.json", false, true, {"false"}},
      {{"-auth", "-out", "z"}, "z", true, true, {}},
      // A text option takes the next argument, whatever it looks like.
      {{"-out", "-auth"}, "-auth", false, true, {}},
      {{"-out", "--"}, "--", false, true, {}},
      {{"-out", ""}, "", false, true, {}},
      // The last of repeated options wins.
      {{"-out", "a", "-out=b"}, "b", false, true, {}},
      {{"-store=false", "-store"}, "d.json", false, true, {}},
      {{"-auth=true", "-auth=0"}, "d.json", false, true, {}},
  };
  for (const auto& c : cases) {
    // New values and a new set for each row keep one row's options from leaking into the next.
    Values v;
    FlagSet set = declare(&v);
    ParseResult r = parse(set, c.args);
    std::string trace = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, ParseStatus::Ok) << trace << ": " << r.error;
    EXPECT_EQ(v.out, c.out) << trace;
    EXPECT_EQ(v.auth, c.auth) << trace;
    EXPECT_EQ(v.store, c.store) << trace;
    EXPECT_EQ(r.rest, c.rest) << trace;
  }
}

TEST(FlagsTest, AcceptsExactlyTheTwelveBooleanSpellings) {
  struct Case {
    std::string value;
    bool result;
  } cases[] = {
      {"1", true},    {"t", true},      {"T", true},      {"true", true},
      {"TRUE", true}, {"True", true},   {"0", false},     {"f", false},
      {"F", false},   {"false", false}, {"FALSE", false}, {"False", false},
  };
  for (const auto& c : cases) {
    Values v;
    v.auth = !c.result;
    FlagSet set = declare(&v);
    // Declaring has just reset auth to false, so the opposite of the expected result has to be set
    // after it. Without this the six false spellings would pass even if parse wrote nothing.
    v.auth = !c.result;
    ParseResult r = parse(set, {"-auth=" + c.value});
    EXPECT_EQ(r.status, ParseStatus::Ok) << c.value;
    EXPECT_EQ(v.auth, c.result) << c.value;
  }
}

// Syntax errors repeat the argument as typed, while the other messages show the bare name after
// one hyphen, so --x=1 is reported as -x. The -store= row shows that an empty value is an error
// and not the same as a bare -store.
TEST(FlagsTest, ReportsErrors) {
  struct Case {
    Args args;
    std::string error;
  } cases[] = {
      {{"---auth"}, "bad flag syntax: ---auth"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-H"}, "flag provided but not defined: -H"},
      {{"-Out", "a"}, "flag provided but not defined: -Out"},
      {{"-out"}, "flag needs an argument: -out"},
      {{"--out"}, "flag needs an argument: -out"},
      {{"-auth", "-out"}, "flag needs an argument: -out"},
      {{"-store=no"}, "invalid boolean value \"no\" for -store: parse error"},
      {{"--store=yes"}, "invalid boolean value \"yes\" for -store: parse error"},
      {{"-store="}, "invalid boolean value \"\" for -store: parse error"},
      {{"-store= true"}, "invalid boolean value \" true\" for -store: parse error"},
      {{"-auth=a\"b\\\n\xff"},
       "invalid boolean value \"a\\\"b\\\\\\n\\xff\" for -auth: parse error"},
      // Parsing stops at the first error.
      {{"-y", "-z"}, "flag provided but not defined: -y"},
  };
  for (const auto& c : cases) {
    Values v;
    FlagSet set = declare(&v);
    ParseResult r = parse(set, c.args);
    EXPECT_EQ(r.status, ParseStatus::Error) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(FlagsTest, HelpIsRequestedByHOrHelpWhenNotDeclared) {
  // -h=x counts as help because the value is cut off before the name is compared. The last case
  // shows that help is still recognised after a valid option.
  for (Args args : {Args{"-h"}, Args{"-help"}, Args{"--help"}, Args{"-h=x"}, Args{"-auth", "-h"}}) {
    Values v;
    FlagSet set = declare(&v);
    ParseResult r = parse(set, args);
    EXPECT_EQ(r.status, ParseStatus::Help) << ::testing::PrintToString(args);
    EXPECT_EQ(r.error, "");
  }
  // After the options end, -h is an ordinary argument.
  Values v;
  FlagSet set = declare(&v);
  EXPECT_EQ(parse(set, {"word", "-h"}).status, ParseStatus::Ok);
}

// The options are declared as out, auth, store, quoted, empty, but listed by name. A false or
// empty default adds no text, and the quoted one appears with its quote and tab escaped.
TEST(FlagsTest, UsageListsOptionsByNameWithNonZeroDefaults) {
  Values v;
  FlagSet set = declare(&v);
  std::string q;
  addText(&set, &q, "quoted", "a\"b\tc", "Quoted default");
  std::string e;
  addText(&set, &e, "empty", "", "Empty default");
  set.program = "./bin/prog name";
  EXPECT_EQ(usage(set),
            "Usage of ./bin/prog name:\n"
            "  -auth\n"
            "    \tAuthorize\n"
            "  -empty string\n"
            "    \tEmpty default\n"
            "  -out string\n"
            "    \tOutput path (default \"d.json\")\n"
            "  -quoted string\n"
            "    \tQuoted default (default \"a\\\"b\\tc\")\n"
            "  -store\n"
            "    \tUse the store (default true)\n");
}

// Two options may not name one output file; an option left out names none.
TEST(SameOutputError, NamesTheFirstTwoOptionsGivenTheSamePath) {
  // The columns follow the order in which the outputs are passed. With x in all three, out and
  // cbom are reported because that pair is met first. X and x count as different because paths are
  // compared as exact text.
  struct Case {
    std::string out, cbom, html;
    std::string want;
  } cases[] = {
      {"e.json", "c.json", "r.html", ""},
      {"e.json", "", "", ""},
      {"", "", "", ""},
      {"x", "x", "", "-out and -cbom name the same file: x"},
      {"e.json", "x", "x", "-cbom and -html name the same file: x"},
      {"x", "c.json", "x", "-out and -html name the same file: x"},
      {"x", "x", "x", "-out and -cbom name the same file: x"},
      {"X", "x", "", ""},
  };
  for (const Case& c : cases) {
    // OutputPath holds only views, so the strings in c must live until the call returns, as they
    // do here.
    EXPECT_EQ(sameOutputError({{"out", c.out}, {"cbom", c.cbom}, {"html", c.html}}), c.want)
        << c.out << " " << c.cbom << " " << c.html;
  }
}

}  // namespace
}  // namespace cli
