// Parsing a command line against the command tree and running the command.
//
// The command is picked by walking the tree over the words that are not flags
// (the first word that names no subcommand ends the walk, so a positional
// argument is never taken for a command elsewhere in the tree). Every flag the
// picked command accepts (its own and its ancestors' persistent flags) is then
// read from the whole line, before or after the arguments.
//
// The hidden completion command reads the words the same way, but forgives:
// an unknown flag or a bad value is passed over, and nothing it meets is an
// error.
#include <ostream>

#include "base/error.h"
#include "base/suggest.h"
#include "cli/internal.h"
#include "render/render.h"

namespace tr::cli {

using detail::Flag;
using detail::FlagSet;

namespace {

std::string flagLabel(const Flag& f) {
  std::string label = f.shorthand ? std::string("-") + f.shorthand + ", " : std::string();
  return label + "--" + f.name;
}

bool isFlagWord(const std::string& a) { return a.size() > 1 && a[0] == '-' && a != "--"; }

// valueFollows: the flag word a, read against set, takes the next word as its
// value. Unknown flags are taken to stand alone.
bool valueFollows(const FlagSet& set, const std::string& a) {
  if (a.rfind("--", 0) == 0) {
    if (a.find('=') != std::string::npos) return false;
    const Flag* f = set.byName(a.substr(2));
    return f && f->TakesValue();
  }
  for (size_t j = 1; j < a.size(); ++j) {
    const Flag* f = set.byShorthand(a[j]);
    if (!f) return false;
    if (f->TakesValue()) return j + 1 == a.size();
    if (j + 1 < a.size() && a[j + 1] == '=') return false;
  }
  return false;
}

// valueFlag: the suggestion that word, a positional argument too many, was
// meant as the value of one of c's own flags ("--user alice@acme.test"): the
// one flag that takes a value of word's type, was not given and has no
// default; empty when none or several fit. A flag with a "NAME-stdin" twin
// takes a secret: the twin is named, and the word is not repeated.
std::string valueFlag(const Command& c, const std::string& word) {
  const Flag* fit = nullptr;
  for (const auto& f : c.Flags()) {
    if (f->TakesValue() && !f->changed && f->DefaultText().empty() && f->Accepts(word)) {
      if (fit) return "";
      fit = f.get();
    }
  }
  if (!fit) return "";
  const std::string stdinTwin = fit->name + "-stdin";
  for (const auto& f : c.Flags()) {
    if (f->name == stdinTwin) return "--" + stdinTwin;
  }
  return "--" + fit->name + " " + (detail::shellWord(word) ? word : detail::quoteSh(word));
}

void checkArgs(const Command& c, const std::vector<std::string>& args) {
  const Args& v = c.args;
  const int n = static_cast<int>(args.size());
  auto fail = [&](const std::string& msg) {
    // A word too many may be a flag's value without its flag.
    const bool tooMany = v.kind != Args::Kind::AtLeast && n > v.max;
    if (std::string flag = tooMany ? valueFlag(c, args[v.max]) : ""; !flag.empty()) {
      throw tr::Mistyped(msg, flag);
    }
    if (!c.argsHint.empty()) throw tr::Hinted(msg, c.argsHint);
    throw tr::Error(msg);
  };
  switch (v.kind) {
    case Args::Kind::Any: return;
    case Args::Kind::None:
      if (n > 0) {
        fail("unknown command " + render::Quote(args[0]) + " for " + render::Quote(c.Path()));
      }
      return;
    case Args::Kind::Exact:
      if (n != v.min) {
        fail("accepts " + std::to_string(v.min) + " arg(s), received " + std::to_string(n));
      }
      return;
    case Args::Kind::AtLeast:
      if (n < v.min) {
        fail("requires at least " + std::to_string(v.min) + " arg(s), only received " +
             std::to_string(n));
      }
      return;
    case Args::Kind::AtMost:
      if (n > v.max) {
        fail("accepts at most " + std::to_string(v.max) + " arg(s), received " +
             std::to_string(n));
      }
      return;
    case Args::Kind::Range:
      if (n < v.min || n > v.max) {
        fail("accepts between " + std::to_string(v.min) + " and " + std::to_string(v.max) +
             " arg(s), received " + std::to_string(n));
      }
      return;
  }
}

// unknownCommand: the error about word, which names no subcommand of c, with
// the closest subcommand name or alias as the suggestion.
tr::Mistyped unknownCommand(const Command& c, const std::string& word) {
  std::vector<std::vector<std::string>> names;
  for (const auto& sub : c.Commands()) {
    names.push_back({sub->Name()});
    names.back().insert(names.back().end(), sub->aliases.begin(), sub->aliases.end());
  }
  return tr::Mistyped("unknown command " + render::Quote(word) + " for " + render::Quote(c.Path()),
                      tr::Closest(word, names));
}

// unknownFlag: the error about --name, which the command does not accept,
// with the closest flag it does accept as the suggestion.
tr::Mistyped unknownFlag(const FlagSet& set, const std::string& name) {
  std::vector<std::vector<std::string>> names{{std::string(detail::kHelpName)}};
  for (const auto* flags : {&set.local, &set.inherited}) {
    for (const Flag* f : *flags) names.push_back({f->name});
  }
  const std::string closest = name.empty() ? std::string() : tr::Closest(name, names);
  return tr::Mistyped("unknown flag: --" + name, closest.empty() ? closest : "--" + closest);
}

}  // namespace

class Runner {
 public:
  Runner(Command& root, std::ostream& out) : root_(root), out_(out) {}

  void run(const std::vector<std::string>& args, const Command** picked) {
    AddBuiltins(root_);
    reset(root_);
    if (!args.empty() && args.front() == kCompleteCommand) {
      return complete({args.begin() + 1, args.end()});
    }
    std::vector<bool> commandWord(args.size(), false);
    size_t stop = args.size();
    Command& cmd = pick(args, commandWord, &stop);
    if (picked) *picked = &cmd;
    if (&cmd == &root_ && stop < args.size() && root_.external) {
      if (Command::RunFn external = root_.external(args[stop])) {
        // The root's flags before the word; the rest is the plugin's own.
        const std::vector<std::string> before(args.begin(), args.begin() + stop);
        Parsed p = parse(cmd, before, std::vector<bool>(before.size(), false));
        if (p.help) {
          out_ << detail::helpText(cmd, true);
          return;
        }
        external({args.begin() + stop + 1, args.end()});
        return;
      }
    }
    Parsed p = parse(cmd, args, commandWord);

    if (p.help) {
      out_ << detail::helpText(cmd, true);
      return;
    }
    switch (cmd.builtin_) {
      case Command::Builtin::Help: return help(p.positionals);
      case Command::Builtin::Completion: return completion(cmd, p.positionals);
      case Command::Builtin::None: break;
    }
    if (!cmd.run) {
      // A group: alone it shows its help; any other word is a mistyped command.
      rejectStray(cmd, p.positionals);
      out_ << detail::helpText(cmd, true);
      return;
    }
    checkArgs(cmd, p.positionals);
    for (const Command* c = &cmd; c; c = c->parent_) {
      if (c->beforeRun) {
        c->beforeRun(p.positionals);
        break;
      }
    }
    cmd.run(p.positionals);
  }

 private:
  struct Parsed {
    bool help = false;
    std::vector<std::string> positionals;
  };

  // rejectStray fails on the first positional word where the command takes
  // none: a group's mistyped subcommand, a help topic that is no command, a
  // word too many for a command without arguments. It runs before a mistyped
  // flag is reported, so a word that names no command reads as that first.
  static void rejectStray(const Command& c, const std::vector<std::string>& positionals) {
    if (positionals.empty() || c.builtin_ == Command::Builtin::Completion) return;
    if (c.builtin_ == Command::Builtin::Help) {
      helpTopic(*c.parent_, positionals);
      return;
    }
    if (!c.run) throw unknownCommand(c, positionals[0]);
    if (c.args.kind == Args::Kind::None) checkArgs(c, positionals);
  }

  // Every run starts from the defaults, so Changed tells about this run alone.
  static void reset(Command& c) {
    for (auto& f : c.flags_) f->Reset();
    for (auto& sub : c.subs_) reset(*sub);
  }

  // pick: the command the words lead to; stop, when given, receives the
  // index of the word that named no subcommand and ended the walk.
  Command& pick(const std::vector<std::string>& args, std::vector<bool>& commandWord,
                size_t* stop = nullptr) {
    Command* cur = &root_;
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "--") break;
      if (isFlagWord(a)) {
        if (valueFollows(detail::flagsOf(*cur), a)) ++i;
        continue;
      }
      Command* sub = detail::findSub(*cur, a);
      if (!sub) {
        if (stop) *stop = i;
        break;
      }
      commandWord[i] = true;
      cur = sub;
    }
    return *cur;
  }

  Parsed parse(Command& cmd, const std::vector<std::string>& args,
               const std::vector<bool>& commandWord) {
    const FlagSet set = detail::flagsOf(cmd);
    const bool ownHelp = set.byName(detail::kHelpName) != nullptr;
    const bool ownH = set.byShorthand(detail::kHelpShorthand) != nullptr;
    Parsed p;
    std::vector<std::pair<Flag*, std::string>> given;  // in command-line order
    auto take = [&given](Flag* f, std::string value) {
      f->changed = true;  // known at once to the advice about stray words
      given.emplace_back(f, std::move(value));
    };
    auto nextValue = [&](size_t& i, const std::string& label) {
      if (i + 1 >= args.size() || commandWord[i + 1]) {
        throw tr::Error("flag needs an argument: " + label);
      }
      return args[++i];
    };

    for (size_t i = 0; i < args.size(); ++i) {
      if (commandWord[i]) continue;
      const std::string& a = args[i];
      if (a == "--") {
        for (++i; i < args.size(); ++i) p.positionals.push_back(args[i]);
        break;
      }
      if (!isFlagWord(a)) {
        p.positionals.push_back(a);
        continue;
      }
      if (a[1] == '-') {
        auto eq = a.find('=');
        std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        if (name == detail::kHelpName && !ownHelp) {
          p.help = true;
          continue;
        }
        Flag* f = name.empty() ? nullptr : set.byName(name);
        if (!f) {
          rejectStray(cmd, p.positionals);
          throw unknownFlag(set, name);
        }
        if (eq != std::string::npos) {
          take(f, a.substr(eq + 1));
        } else if (f->TakesValue()) {
          take(f, nextValue(i, a));
        } else {
          take(f, "true");
        }
        continue;
      }
      // One or more shorthands: -v, -abc, -pvalue, -p=value, -p value.
      for (size_t j = 1; j < a.size(); ++j) {
        const char c = a[j];
        if (c == detail::kHelpShorthand && !ownH) {
          p.help = true;
          continue;
        }
        Flag* f = set.byShorthand(c);
        if (!f) {
          rejectStray(cmd, p.positionals);
          throw tr::Error(std::string("unknown shorthand flag: '") + c + "' in " + a);
        }
        const bool eq = j + 1 < a.size() && a[j + 1] == '=';
        if (!f->TakesValue()) {
          if (eq) {
            take(f, a.substr(j + 2));
            break;
          }
          take(f, "true");
          continue;
        }
        // "-p=x" means x, not "=x".
        std::string rest = a.substr(eq ? j + 2 : j + 1);
        if (rest.empty() && !eq) {
          rest = nextValue(i, std::string("'") + c + "' in -" + c);
        }
        take(f, rest);
        break;
      }
    }

    // The values go in once the whole line is read, in the order typed: a
    // mistyped flag anywhere is reported before a bad value.
    for (const auto& [f, v] : given) {
      try {
        f->Set(v);
      } catch (const tr::Error& e) {
        throw tr::Error("invalid argument " + render::Quote(v) + " for " +
                        render::Quote(flagLabel(*f)) + " flag: " + e.message());
      }
    }
    return p;
  }

  void help(const std::vector<std::string>& topic) {
    out_ << detail::helpText(helpTopic(root_, topic), true);
  }

  // helpTopic: the command the words of the help command name under root.
  static const Command& helpTopic(const Command& root, const std::vector<std::string>& topic) {
    const Command* cur = &root;
    for (const std::string& word : topic) {
      const Command* sub = detail::findSub(*cur, word);
      if (!sub) throw unknownCommand(*cur, word);
      cur = sub;
    }
    return *cur;
  }

  void completion(const Command& cmd, const std::vector<std::string>& args) {
    checkArgs(cmd, args);
    for (std::string_view shell : detail::kShells) {
      if (args[0] == shell) {
        out_ << detail::completionScript(root_, shell);
        return;
      }
    }
    throw tr::Error("unsupported shell " + render::Quote(args[0]) + "; use bash, zsh, or fish");
  }

  // ---- the hidden completion command ----------------------------------------------

  // What the words before the one being completed amount to.
  struct Typed {
    std::vector<std::string> positionals;
    Flag* pending = nullptr;   // a flag still waiting for its value: the word being completed
    bool afterDashes = false;  // "--" was typed: every later word is an argument
  };

  // complete answers the hidden command: words are the words typed after it,
  // the last one the word being completed. Nothing it meets is an error.
  void complete(std::vector<std::string> words) {
    std::string current;
    if (!words.empty()) {
      current = std::move(words.back());
      words.pop_back();
    }
    std::string lead;  // goes before every candidate: "--flag=" when completing such a word
    Candidates found;
    try {
      std::vector<bool> commandWord(words.size(), false);
      Command& cmd = pick(words, commandWord);
      const Typed typed = readTyped(cmd, words, commandWord);
      found = candidates(cmd, typed, current, lead);
    } catch (...) {
      // Completion stays silent: a shell prompt is no place for errors.
      return;
    }
    detail::writeCandidates(out_, found, current, lead);
  }

  // readTyped applies the flags among words (an unknown flag or a bad value is
  // passed over) and collects the positional arguments.
  static Typed readTyped(Command& cmd, const std::vector<std::string>& words,
                         const std::vector<bool>& commandWord) {
    const FlagSet set = detail::flagsOf(cmd);
    auto apply = [](Flag* f, const std::string& value) {
      try {
        f->Set(value);
      } catch (const std::exception&) {
        // A value still being typed, or mistyped: the flag keeps its default.
      }
    };
    Typed t;
    for (size_t i = 0; i < words.size(); ++i) {
      if (commandWord[i]) continue;
      const std::string& a = words[i];
      if (!t.afterDashes && a == "--") {
        t.afterDashes = true;
        continue;
      }
      if (t.afterDashes || !isFlagWord(a)) {
        t.positionals.push_back(a);
        continue;
      }
      const bool last = i + 1 == words.size();
      if (a[1] == '-') {
        const auto eq = a.find('=');
        Flag* f = set.byName(a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2));
        if (!f) continue;
        if (eq != std::string::npos) {
          apply(f, a.substr(eq + 1));
        } else if (!f->TakesValue()) {
          apply(f, "true");
        } else if (last) {
          t.pending = f;
        } else {
          apply(f, words[++i]);
        }
        continue;
      }
      for (size_t j = 1; j < a.size(); ++j) {
        Flag* f = set.byShorthand(a[j]);
        if (!f) break;
        const bool eq = j + 1 < a.size() && a[j + 1] == '=';
        if (!f->TakesValue()) {
          if (eq) {
            apply(f, a.substr(j + 2));
            break;
          }
          apply(f, "true");
          continue;
        }
        std::string rest = a.substr(eq ? j + 2 : j + 1);
        if (rest.empty() && !eq) {
          if (last) {
            t.pending = f;
            break;
          }
          rest = words[++i];
        }
        apply(f, rest);
        break;
      }
    }
    return t;
  }

  // candidates for current: a flag's value, or the next positional argument.
  Candidates candidates(const Command& cmd, const Typed& t, std::string& current,
                        std::string& lead) {
    if (t.pending) {
      return t.pending->complete ? t.pending->complete(t.positionals, current) : Candidates{};
    }
    if (!t.afterDashes && !current.empty() && current.front() == '-') {
      // Flag words come from the script itself; "--flag=value" and "-f=value"
      // ask for a value.
      const auto eq = current.find('=');
      if (eq == std::string::npos) return {};
      const FlagSet set = detail::flagsOf(cmd);
      const Flag* f = current[1] == '-' ? set.byName(current.substr(2, eq - 2))
                      : eq == 2         ? set.byShorthand(current[1])
                                        : nullptr;
      if (!f || !f->complete) return {};
      lead = current.substr(0, eq + 1);
      current.erase(0, eq + 1);
      return f->complete(t.positionals, current);
    }
    Candidates found;
    switch (cmd.builtin_) {
      case Command::Builtin::Help: {
        const Command* at = &root_;
        for (const std::string& word : t.positionals) {
          at = detail::findSub(*at, word);
          if (!at) return {};
        }
        for (const auto& sub : at->Commands()) found.push_back({sub->Name(), sub->shortText});
        return found;
      }
      case Command::Builtin::Completion:
        if (t.positionals.empty()) {
          for (std::string_view shell : detail::kShells) found.push_back({std::string(shell), ""});
        }
        return found;
      case Command::Builtin::None: break;
    }
    if (cmd.completeArgs) found = cmd.completeArgs(t.positionals, current);
    if (&cmd == &root_ && t.positionals.empty() && cmd.externals) {
      for (Candidate& c : cmd.externals()) found.push_back(std::move(c));
    }
    return found;
  }

  Command& root_;
  std::ostream& out_;
};

// AddBuiltins: the help command and the completion command join the tree
// once; Run calls it, and so do the generated documents.
void AddBuiltins(Command& root) {
  if (!detail::findSub(root, "help")) {
    auto help = std::make_unique<Command>("help [command]");
    help->shortText = "Help about any command";
    help->longText = "Help prints the help of any command in the tree.\nType " + root.Name() +
                     " help [path to command] for full details.";
    help->builtin_ = Command::Builtin::Help;
    root.Add(std::move(help));
  }
  if (!detail::findSub(root, "completion")) {
    const std::string name = root.Name();
    auto comp = std::make_unique<Command>("completion bash|zsh|fish");
    comp->shortText = "Generate a shell completion script";
    comp->longText =
        "Generate the completion script of " + name +
        " for the named shell: bash, zsh or fish.\n\n"
        "Load it into the current bash session:\n"
        "  source <(" + name + " completion bash)\n\n"
        "Install it for zsh (with compinit enabled):\n"
        "  " + name + " completion zsh > \"${fpath[1]}/_" + name + "\"\n\n"
        "Install it for fish:\n"
        "  " + name + " completion fish > ~/.config/fish/completions/" + name + ".fish";
    comp->args = Args::Exact(1);
    comp->builtin_ = Command::Builtin::Completion;
    root.Add(std::move(comp));
  }
}

void Run(Command& root, const std::vector<std::string>& args, std::ostream& out,
         std::ostream& /*err*/, const Command** picked) {
  Runner(root, out).run(args, picked);
}

}  // namespace tr::cli
