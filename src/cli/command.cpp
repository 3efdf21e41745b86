// Commands and their flags.
#include <charconv>

#include "base/error.h"
#include "cli/internal.h"
#include "render/render.h"

namespace tr::cli {

// Builds the tree of commands and holds the flags each one declares. A declared flag keeps a bare
// pointer to the caller's variable, which gets the default at once and the parsed text later
// through Set, so that variable must outlive the command's use. Parents own their subcommands,
// while the link back up is a plain pointer that paths and flag lookups climb. Lookups let the
// nearest flag win: the command's own first, then persistent ones from the parent up to the root.
Command::Command(std::string useLine) : use(std::move(useLine)) {}
Command::~Command() = default;

// Without a blank, find gives npos and substr returns the whole use line; "get RESOURCE [NAME...]"
// gives "get".
std::string Command::Name() const {
  auto end = use.find(' ');
  return use.substr(0, end);
}

std::string Command::Path() const {
  return parent_ ? parent_->Path() + " " + Name() : Name();
}

// The tree takes ownership. The returned reference stays good when more subcommands are added,
// since the vector moves only the pointers.
Command& Command::Add(std::unique_ptr<Command> sub) {
  sub->parent_ = this;
  subs_.push_back(std::move(sub));
  return *subs_.back();
}

Command::Flag& Command::addFlag(std::unique_ptr<Flag> f) {
  // Two flags of one name on one command are a programming mistake; the
  // second would never be reachable.
  for (const auto& have : flags_) {
    // Shorthand 0 means none, so it is ruled out first; otherwise two flags without a shorthand
    // would clash. Only this command's flags are compared: a name also used by an ancestor is
    // allowed and hides the ancestor's flag here.
    if (have->name == f->name || (f->shorthand && have->shorthand == f->shorthand)) {
      throw tr::Error("command " + Name() + ": flag --" + f->name + " defined twice");
    }
  }
  // The variable holds its default from the declaration on, even when nothing is ever parsed;
  // whatever it held before is overwritten.
  f->Reset();
  flags_.push_back(std::move(f));
  return *flags_.back();
}

namespace {
std::unique_ptr<Command::Flag> newFlag(const std::string& name, char shorthand,
                                       Command::Flag::Type type, const std::string& help,
                                       bool persistent) {
  auto f = std::make_unique<Command::Flag>();
  f->name = name;
  f->shorthand = shorthand;
  f->type = type;
  f->help = help;
  f->persistent = persistent;
  return f;
}
}  // namespace

void Command::StringFlag(const std::string& name, char shorthand, std::string* target,
                         const std::string& def, const std::string& help, bool persistent) {
  auto f = newFlag(name, shorthand, Flag::Type::String, help, persistent);
  f->stringTarget = target;
  f->defString = def;
  // Target and default must be in place before this call, because addFlag copies the one into the
  // other through Reset.
  addFlag(std::move(f));
}

void Command::BoolFlag(const std::string& name, char shorthand, bool* target, bool def,
                       const std::string& help, bool persistent) {
  auto f = newFlag(name, shorthand, Flag::Type::Bool, help, persistent);
  f->boolTarget = target;
  f->defBool = def;
  addFlag(std::move(f));
}

void Command::IntFlag(const std::string& name, char shorthand, long long* target, long long def,
                      const std::string& help, bool persistent) {
  auto f = newFlag(name, shorthand, Flag::Type::Int, help, persistent);
  f->intTarget = target;
  f->defInt = def;
  addFlag(std::move(f));
}

void Command::DurationFlag(const std::string& name, char shorthand,
                           std::chrono::nanoseconds* target, std::chrono::nanoseconds def,
                           const std::string& help, bool persistent) {
  auto f = newFlag(name, shorthand, Flag::Type::Duration, help, persistent);
  f->durationTarget = target;
  f->defDuration = def;
  addFlag(std::move(f));
}

void Command::StringsFlag(const std::string& name, char shorthand,
                          std::vector<std::string>* target, const std::string& help,
                          bool persistent) {
  auto f = newFlag(name, shorthand, Flag::Type::Strings, help, persistent);
  f->stringsTarget = target;
  addFlag(std::move(f));
}

// The command's own flags match whether persistent or not; on ancestors a flag that is not
// persistent is passed over and the climb goes on.
const Command::Flag* Command::LookupFlag(const std::string& name) const {
  for (const auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  for (const Command* up = parent_; up; up = up->parent_) {
    for (const auto& f : up->flags_) {
      if (f->persistent && f->name == name) return f.get();
    }
  }
  return nullptr;
}

// The flag must already be declared on this very command; inherited flags are not searched, and an
// unknown name throws.
void Command::CompleteFlag(const std::string& name, CompleteFn fn) {
  for (auto& f : flags_) {
    if (f->name == name) {
      f->complete = std::move(fn);
      return;
    }
  }
  throw tr::Error("command " + Name() + ": no flag --" + name + " to complete");
}

// An unknown name gives false, just like a flag that was not used.
bool Command::Changed(const std::string& name) const {
  const Flag* f = LookupFlag(name);
  return f && f->changed;
}

// ---- flag values ---------------------------------------------------------------

std::string Command::Flag::TypeName() const {
  switch (type) {
    case Type::String: return "string";
    case Type::Bool: return "";
    case Type::Int: return "int";
    case Type::Duration: return "duration";
    case Type::Strings: return "stringArray";
  }
  return "";
}

std::string Command::Flag::DefaultText() const {
  switch (type) {
    case Type::String: return defString.empty() ? "" : render::Quote(defString);
    case Type::Bool: return defBool ? "true" : "";
    case Type::Int: return defInt == 0 ? "" : std::to_string(defInt);
    case Type::Duration:
      return defDuration.count() == 0 ? "" : render::FormatDuration(defDuration);
    case Type::Strings: return "";
  }
  return "";
}

void Command::Flag::Reset() {
  changed = false;
  if (stringTarget) *stringTarget = defString;
  if (boolTarget) *boolTarget = defBool;
  if (intTarget) *intTarget = defInt;
  if (durationTarget) *durationTarget = defDuration;
  // Set appends to a list, so without clearing it the values of an earlier parse would remain.
  if (stringsTarget) stringsTarget->clear();
}

namespace {
// Only these exact spellings count, so "yes" and "tRUE" are refused. On false, out is left
// untouched.
bool parseBool(const std::string& s, bool* out) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (s == t) return *out = true, true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (s == f) return *out = false, true;
  }
  return false;
}

long long parseInt(const std::string& s) {
  std::string_view digits = s;
  // from_chars reads a minus but no plus, so one leading plus is dropped: "+5" gives 5. "+-5"
  // keeps its plus and is refused below, rather than being read as -5.
  if (digits.size() > 1 && digits.front() == '+' && digits[1] != '-') digits.remove_prefix(1);
  long long v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc::result_out_of_range) throw tr::Error("value out of range");
  // from_chars stops at the first character it cannot use, so "12x" yields 12 with end at the x;
  // comparing end refuses such leftovers. Empty text fails through ec.
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    throw tr::Error("not an integer");
  }
  return v;
}
}  // namespace

// Each value is parsed before anything is written, so text that throws leaves both the target and
// changed as they were.
void Command::Flag::Set(const std::string& text) {
  switch (type) {
    case Type::String:
      if (stringTarget) *stringTarget = text;
      break;
    case Type::Bool: {
      bool v = false;
      if (!parseBool(text, &v)) throw tr::Error("not a boolean; use true or false");
      if (boolTarget) *boolTarget = v;
      break;
    }
    case Type::Int: {
      long long v = parseInt(text);
      if (intTarget) *intTarget = v;
      break;
    }
    case Type::Duration: {
      auto v = render::ParseDuration(text);
      if (durationTarget) *durationTarget = v;
      break;
    }
    case Type::Strings:
      if (stringsTarget) stringsTarget->push_back(text);
      break;
  }
  changed = true;
}

// Runs the text through Set on a throwaway flag, so the check cannot drift from real parsing.
// String and Strings take any text.
bool Command::Flag::Accepts(const std::string& text) const {
  Flag probe;  // no targets: Set only reads the text
  probe.type = type;
  try {
    probe.Set(text);
    return true;
  } catch (const tr::Error&) {
    return false;
  }
}

// ---- lookups over the tree ----------------------------------------------------------

namespace detail {

Flag* FlagSet::byName(std::string_view name) const {
  for (const auto* list : {&local, &inherited}) {
    for (Flag* f : *list) {
      if (f->name == name) return f;
    }
  }
  return nullptr;
}

// c must not be 0, which would match the first flag that has no shorthand.
Flag* FlagSet::byShorthand(char c) const {
  for (const auto* list : {&local, &inherited}) {
    for (Flag* f : *list) {
      if (f->shorthand == c) return f;
    }
  }
  return nullptr;
}

// The pointers are borrowed from the tree and stay mutable although c is const, so values can be
// set through them. Inherited flags are added nearest ancestor first, the order byName and
// byShorthand rely on.
FlagSet flagsOf(const Command& c) {
  FlagSet set;
  for (const auto& f : c.Flags()) set.local.push_back(f.get());
  for (const Command* up = c.Parent(); up; up = up->Parent()) {
    for (const auto& f : up->Flags()) {
      // A shorthand taken nearer stays with the nearer flag: byShorthand
      // searches nearest first.
      if (f->persistent && !set.byName(f->name)) set.inherited.push_back(f.get());
    }
  }
  return set;
}

// Looks at direct children only, in the order they were added, testing a child's name and aliases
// before moving on; an earlier child's alias therefore wins over a later child's name.
Command* findSub(const Command& c, std::string_view word) {
  for (const auto& sub : c.Commands()) {
    if (sub->Name() == word) return sub.get();
    for (const auto& alias : sub->aliases) {
      if (alias == word) return sub.get();
    }
  }
  return nullptr;
}

}  // namespace detail
}  // namespace tr::cli
