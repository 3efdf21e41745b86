// The command layer: nested commands with aliases, persistent and
// local flags, positional-argument validators, generated help, a help command
// and shell completion. Run functions throw tr::Error; nothing here prints an
// error: Run throws, and the caller prints.
//
// Shell completion has two halves: the scripts of the completion command
// offer the commands and flags of the tree by themselves, and for values
// (positional arguments, flag values) they run the hidden command
//   PROGRAM __complete WORD... CURRENT
// which reads the words typed so far as far as it can (the flags among them
// are applied, so the program's settings see them), finds the command and
// prints the candidates for CURRENT, one a line, each maybe followed by a tab
// and a description. It never fails: any error leaves it silent, with no
// candidates and status 0.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tr::cli {

class Runner;

// The hidden completion command; never shown in help or in the scripts'
// command lists.
inline constexpr std::string_view kCompleteCommand = "__complete";

// One completion candidate: the word and an optional one-line description.
struct Candidate {
  std::string word;
  std::string description;
};
using Candidates = std::vector<Candidate>;

// CompleteFn gives the candidates for the word being typed (toComplete, maybe
// empty) after the positional arguments args. It runs only inside the hidden
// completion command, after the flags typed so far were applied; whatever it
// throws is swallowed. The layer keeps the candidates that begin with
// toComplete and that a shell can take as one word unquoted (letters, digits,
// printable non-ASCII text and "_@%+=:,./-"), each once.
using CompleteFn =
    std::function<Candidates(const std::vector<std::string>& args, const std::string& toComplete)>;

// Positional-argument validators, with the messages the user sees:
//   None        "unknown command %q for %q"  (the argument, the command path)
//   Exact(n)    "accepts %d arg(s), received %d"
//   AtLeast(n)  "requires at least %d arg(s), only received %d"
//   AtMost(n)   "accepts at most %d arg(s), received %d"
//   Range(a,b)  "accepts between %d and %d arg(s), received %d"
struct Args {
  enum class Kind { Any, None, Exact, AtLeast, AtMost, Range };
  Kind kind = Kind::Any;
  int min = 0;
  int max = 0;
  static Args Any() { return {Kind::Any, 0, 0}; }
  static Args None() { return {Kind::None, 0, 0}; }
  static Args Exact(int n) { return {Kind::Exact, n, n}; }
  static Args AtLeast(int n) { return {Kind::AtLeast, n, 0}; }
  static Args AtMost(int n) { return {Kind::AtMost, 0, n}; }
  static Args Range(int a, int b) { return {Kind::Range, a, b}; }
};

// A section of the manual pages beyond the ones written from the flags and
// texts: a title ("ENVIRONMENT"), an opening paragraph (may be empty) and
// entries, each a term and its description.
struct ManSection {
  std::string title;
  std::string intro;
  std::vector<std::pair<std::string, std::string>> entries;
};

class Command {
 public:
  using RunFn = std::function<void(const std::vector<std::string>& args)>;

  // use: the use line; its first word is the command's name ("get RESOURCE [NAME...]").
  explicit Command(std::string use);
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;
  std::string shortText;
  std::string longText;
  std::string example;  // shown under "Examples:", lines indented as given
  std::vector<std::string> aliases;
  Args args = Args::Any();
  // manSections: shown, in order, at the end of the manual page of this
  // command and of every command below it; a section with the same title on a
  // command nearer the page replaces the farther one in its place.
  std::vector<ManSection> manSections;
  // argsHint: advice shown ("Hint: ...") after the validator's error when the
  // positional arguments do not fit; empty for none.
  std::string argsHint;
  // offerAliases, read on the root: whether the completion scripts offer
  // the aliases of the commands beside their names from the start; when not,
  // they offer them only once a prefix is typed. Either way an alias typed
  // is followed like the name.
  bool offerAliases = true;
  RunFn run;  // empty for a group: alone it prints its help
  // Read on the root: commands from outside the tree (plugins), which a word
  // that names no subcommand of the root may name. externals lists them, a
  // name and a description each, for help and completion; external gives
  // the run of the one word names, or an empty function. A command of the
  // tree always wins. The flags typed before the word are the root's and
  // are read as such; every word after it goes to the run as it is.
  std::function<Candidates()> externals;
  std::function<RunFn(const std::string& word)> external;
  CompleteFn completeArgs;  // candidates for the positional arguments; may be empty
  // beforeRun: called with the picked command's arguments once its flags and
  // arguments are checked, just before its run function; the nearest one on
  // the way from the command up to the root is called. Empty: none.
  RunFn beforeRun;
  // The exit status when this command fails, framework errors about its own
  // flags and arguments included.
  int failureStatus = 1;

  std::string Name() const;
  // The names from the root down to this command, joined by blanks.
  std::string Path() const;

  // Flags. name is the long name without dashes; shorthand 0 for none. The
  // target receives the default at once and the parsed value on use.
  // Persistent flags are accepted by every command below this one, before or
  // after its arguments.
  void StringFlag(const std::string& name, char shorthand, std::string* target,
                  const std::string& def, const std::string& help, bool persistent = false);
  // Boolean: --flag sets true, --flag=false / --flag=true sets the value.
  void BoolFlag(const std::string& name, char shorthand, bool* target, bool def,
                const std::string& help, bool persistent = false);
  void IntFlag(const std::string& name, char shorthand, long long* target, long long def,
               const std::string& help, bool persistent = false);
  // Duration in the grammar of render::ParseDuration; the default shows in help
  // in the duration text form.
  void DurationFlag(const std::string& name, char shorthand, std::chrono::nanoseconds* target,
                    std::chrono::nanoseconds def, const std::string& help,
                    bool persistent = false);
  // Repeatable text list: each use adds one value; values are never split at commas.
  void StringsFlag(const std::string& name, char shorthand, std::vector<std::string>* target,
                   const std::string& help, bool persistent = false);

  // CompleteFlag sets the candidates for the value of this command's own flag
  // name (a persistent flag offers them below this command too).
  void CompleteFlag(const std::string& name, CompleteFn fn);

  // Changed: the flag was given on the command line of this run.
  bool Changed(const std::string& name) const;

  // Add a subcommand; returns it.
  Command& Add(std::unique_ptr<Command> sub);
  const std::vector<std::unique_ptr<Command>>& Commands() const { return subs_; }
  Command* Parent() const { return parent_; }

  struct Flag;
  const std::vector<std::unique_ptr<Flag>>& Flags() const { return flags_; }

  // The flag of that long name on this command, or the nearest persistent flag
  // of that name on an ancestor; null when there is none.
  const Flag* LookupFlag(const std::string& name) const;

 private:
  friend class Runner;
  friend void AddBuiltins(Command& root);
  enum class Builtin { None, Help, Completion };
  Flag& addFlag(std::unique_ptr<Flag> f);
  Builtin builtin_ = Builtin::None;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> subs_;
  std::vector<std::unique_ptr<Flag>> flags_;
};

struct Command::Flag {
  enum class Type { String, Bool, Int, Duration, Strings };
  std::string name;     // long name, without dashes
  char shorthand = 0;   // 0: none
  Type type = Type::String;
  std::string help;
  bool persistent = false;
  bool changed = false;  // given on the command line of this run

  // Where the value goes, by type.
  std::string* stringTarget = nullptr;
  bool* boolTarget = nullptr;
  long long* intTarget = nullptr;
  std::chrono::nanoseconds* durationTarget = nullptr;
  std::vector<std::string>* stringsTarget = nullptr;
  CompleteFn complete;  // candidates for the value; may be empty

  std::string defString;
  bool defBool = false;
  long long defInt = 0;
  std::chrono::nanoseconds defDuration{0};

  // TakesValue: every type but Bool reads a value.
  bool TakesValue() const { return type != Type::Bool; }
  // The value's type name in help ("string", "int", "duration", "stringArray";
  // empty for Bool).
  std::string TypeName() const;
  // The default as help shows it, empty when it is the type's zero value.
  std::string DefaultText() const;
  // Reset puts the default into the target and clears changed.
  void Reset();
  // Set applies one value as typed on the command line: Strings appends, the
  // others replace. Throws tr::Error with the reason when the text is not of
  // the flag's type.
  void Set(const std::string& text);
  // Accepts: text is a value of the flag's type; nothing is set.
  bool Accepts(const std::string& text) const;
};

// AddBuiltins adds the framework's own commands, help and completion, to the
// root when they are not there yet. Run does it before parsing; whoever
// documents the tree does it first so they show.
void AddBuiltins(Command& root);

// Reference documents written from the same command fields as help (use,
// shortText, longText, example, aliases, flags), for the tree under root
// with its built-in commands added:
//   ManPages: one section-1 manual page per command, by file name
//             ("tessarune-cli.1", "tessarune-cli-config-view.1");
//   Reference: a Markdown reference of every command, holding each
//             command's help text as --help prints it.
std::map<std::string, std::string> ManPages(Command& root);
std::string Reference(Command& root);

// Run parses args (without the program name) against the tree under root,
// picks the command, checks flags and argument count and calls its run
// function. Help (-h/--help, the help command) and completion scripts go to
// out. Throws tr::Error for every failure, framework errors included. When
// picked is given it receives the command the words named, before its flags
// are read, so a caller can tell whose failure it was.
void Run(Command& root, const std::vector<std::string>& args, std::ostream& out,
         std::ostream& err, const Command** picked = nullptr);

}  // namespace tr::cli
