// A command-line option parser: text and yes/no options, "-name value",
// "-name=value" and "--name" forms, and a usage listing.
//
// Parsing stops at the first argument that is not an option ("-" alone or a
// word without a leading hyphen) or after "--"; the remaining arguments are
// returned untouched. A yes/no option never takes the following argument as
// its value; a text option always does. The last of repeated options wins.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

enum class FlagKind { Text, YesNo };

// One declared option. The parser writes its value through the pointer that
// matches its kind; the caller owns the storage.
struct Flag {
  std::string name;
  FlagKind kind = FlagKind::Text;
  std::string usage;
  std::string textDefault;
  bool yesNoDefault = false;
  std::string* text = nullptr;
  bool* yesNo = nullptr;
};

struct FlagSet {
  std::string program;  // shown in "Usage of <program>:"
  std::vector<Flag> flags;
};

// Declares an option and stores its default into *value.
void addText(FlagSet* set, std::string* value, std::string name, std::string defaultValue,
             std::string usage);
void addYesNo(FlagSet* set, bool* value, std::string name, bool defaultValue, std::string usage);

enum class ParseStatus {
  Ok,     // options parsed; rest holds the arguments after them
  Help,   // -h or -help: show the usage listing, succeed
  Error,  // error holds the message: show it and the usage listing, fail
};

struct ParseResult {
  ParseStatus status = ParseStatus::Ok;
  std::string error;
  std::vector<std::string> rest;
};

// Parses args, the command-line arguments after the program name. Values of
// options parsed before an error or a help request stay set.
ParseResult parse(const FlagSet& set, const std::vector<std::string>& args);

// The usage listing: "Usage of <program>:" and then optionList.
std::string usage(const FlagSet& set);

// Two lines per option, in byte order of the names, each line ending in a
// line feed: "  -name" (with " string" for a text option), then four
// blanks, a tab and its usage text with its default, if any.
std::string optionList(const FlagSet& set);

// An output file named by an option, for the check that no two options
// name the same one.
struct OutputPath {
  std::string_view option;  // "cbom"
  std::string_view path;    // as given; empty when the option is not used
};

// The option error for the first two outputs given the same path (the same
// text: "-cbom and -html name the same file: PATH"), or "" when all differ.
std::string sameOutputError(std::initializer_list<OutputPath> outputs);

}  // namespace cli
