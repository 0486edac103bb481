/*
 * Fills variables owned by the caller from command-line arguments. The add functions write each
 * default into its variable and record the address in the set, so they must run before parse,
 * which does not restore defaults. parse then walks the arguments once, looks up each name and
 * writes through the recorded pointer. The listing is built from the same set.
 */
#include "cli/flags.h"

#include <algorithm>
#include <string_view>

#include "cli/quote.h"

namespace cli {
namespace {

// The match is exact and case-sensitive, and the first declaration wins if a name occurs twice.
// The result points into set.flags, so it holds only while that vector is unchanged.
const Flag* findFlag(const FlagSet& set, std::string_view name) {
  for (const Flag& f : set.flags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

bool parseYesNo(std::string_view s, bool* value) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") {
    *value = true;
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") {
    *value = false;
    return true;
  }
  return false;
}

ParseResult failure(std::string message) {
  ParseResult r;
  r.status = ParseStatus::Error;
  r.error = std::move(message);
  return r;
}

}  // namespace

void addText(FlagSet* set, std::string* value, std::string name, std::string defaultValue,
             std::string usage) {
  *value = defaultValue;
  Flag f;
  f.name = std::move(name);
  f.kind = FlagKind::Text;
  f.usage = std::move(usage);
  f.textDefault = std::move(defaultValue);
  f.text = value;
  set->flags.push_back(std::move(f));
}

void addYesNo(FlagSet* set, bool* value, std::string name, bool defaultValue, std::string usage) {
  *value = defaultValue;
  Flag f;
  f.name = std::move(name);
  f.kind = FlagKind::YesNo;
  f.usage = std::move(usage);
  f.yesNoDefault = defaultValue;
  f.yesNo = value;
  set->flags.push_back(std::move(f));
}

ParseResult parse(const FlagSet& set, const std::vector<std::string>& args) {
  size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next];
    // An empty argument and a lone hyphen both fail the length test, which also guarantees that
    // arg[1] exists below. next still points at this argument, so it becomes the first of rest.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t hyphens = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--" ends the options and is consumed
        ++next;
        break;
      }
      hyphens = 2;
    }
    std::string_view name = std::string_view(arg).substr(hyphens);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return failure("bad flag syntax: " + arg);
    }
    ++next;

    bool hasValue = false;
    std::string_view value;
    // Only the first equals sign splits: out=a=b gives the name out and the value a=b. hasValue
    // keeps -out=, an empty value, apart from -out, which needs the next argument.
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }

    const Flag* flag = findFlag(set, name);
    if (!flag) {
      // Reached only when the lookup fails, so a declared h or help works as an ordinary option.
      if (name == "h" || name == "help") {
        ParseResult r;
        r.status = ParseStatus::Help;
        return r;
      }
      return failure("flag provided but not defined: -" + std::string(name));
    }

    if (flag->kind == FlagKind::YesNo) {
      // A bare option means true. Parsing into v leaves the caller's variable untouched when the
      // text is invalid.
      bool v = true;
      if (hasValue && !parseYesNo(value, &v)) {
        return failure("invalid boolean value " + quote(value) + " for -" + std::string(name) +
                       ": parse error");
      }
      *flag->yesNo = v;
    } else {
      if (!hasValue) {
        if (next == args.size()) return failure("flag needs an argument: -" + std::string(name));
        value = args[next++];
      }
      *flag->text = std::string(value);
    }
  }
  ParseResult r;
  r.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return r;
}

std::string usage(const FlagSet& set) {
  return "Usage of " + set.program + ":\n" + optionList(set);
}

std::string optionList(const FlagSet& set) {
  std::vector<const Flag*> sorted;
  for (const Flag& f : set.flags) sorted.push_back(&f);
  // Sorting pointers leaves the set itself in declaration order.
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });

  std::string out;
  for (const Flag* f : sorted) {
    out += "  -" + f->name;
    if (f->kind == FlagKind::Text) out += " string";
    out += "\n    \t" + f->usage;
    if (f->kind == FlagKind::Text && !f->textDefault.empty()) {
      out += " (default " + quote(f->textDefault) + ")";
    } else if (f->kind == FlagKind::YesNo && f->yesNoDefault) {
      out += " (default true)";
    }
    out += "\n";
  }
  return out;
}

std::string sameOutputError(std::initializer_list<OutputPath> outputs) {
  for (auto a = outputs.begin(); a != outputs.end(); ++a) {
    // Skipping an empty a is enough, since a non-empty path cannot equal an empty one.
    if (a->path.empty()) continue;
    for (auto b = a + 1; b != outputs.end(); ++b) {
      if (b->path == a->path) {
        return "-" + std::string(a->option) + " and -" + std::string(b->option) +
               " name the same file: " + std::string(a->path);
      }
    }
  }
  return "";
}

}  // namespace cli
