// Shell completion scripts generated from the command tree, and the answer of
// the hidden completion command they run for values.
//
// Each script finds the command the words typed so far lead to, the way the
// parser does (flags skipped together with the value they take; the first word
// that names no subcommand ends the walk; the pieces bash splits a word into
// at ":" and "=" joined again), and offers that command's subcommands (their
// aliases too, or, when the root says not to offer them, only once a prefix is
// typed), or its flags when the word starts with "-".
// For everything else (positional arguments, flag values) it runs the program
// as typed (falling back to its name) with the hidden command, the words typed
// so far and the current word, standard input and standard error closed off,
// and adds the candidates printed; a program that is missing or fails adds
// none.
#include <ostream>
#include <set>
#include <sstream>

#include "base/strings.h"
#include "cli/internal.h"
#include "render/render.h"

namespace tr::cli::detail {

namespace {

struct Node {
  const Command* cmd;
  std::string path;
};

void collect(const Command& c, std::vector<Node>& nodes) {
  nodes.push_back({&c, c.Path()});
  for (const auto& sub : c.Commands()) collect(*sub, nodes);
}

std::vector<std::string> namesOf(const Command& c) {
  std::vector<std::string> names{c.Name()};
  names.insert(names.end(), c.aliases.begin(), c.aliases.end());
  return names;
}

bool rootOffersAliases(const Command& c) {
  const Command* root = &c;
  while (root->Parent()) root = root->Parent();
  return root->offerAliases;
}

// offeredNames: the words the scripts offer for c while nothing is typed: its
// name, and its aliases when the root offers them.
std::vector<std::string> offeredNames(const Command& c) {
  return rootOffersAliases(c) ? namesOf(c) : std::vector<std::string>{c.Name()};
}

// laterAliases: the aliases of c offered only once a prefix is typed (when
// the root does not offer them from the start).
std::vector<std::string> laterAliases(const Command& c) {
  return rootOffersAliases(c) ? std::vector<std::string>{} : c.aliases;
}

std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// 'text' for fish.
std::string quoteFish(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

std::string identifier(const std::string& name) {
  std::string id;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    id += ok ? c : '_';
  }
  return id;
}

struct FlagWord {
  std::string word;  // --name or -c
  std::string help;
  const Flag* flag;  // null for the help flag
};

std::vector<FlagWord> flagWords(const Command& c) {
  std::vector<FlagWord> words;
  const FlagSet set = flagsOf(c);
  for (const auto* list : {&set.local, &set.inherited}) {
    for (const Flag* f : *list) {
      words.push_back({"--" + f->name, firstLine(f->help), f});
      if (f->shorthand && set.byShorthand(f->shorthand) == f) {
        words.push_back({std::string("-") + f->shorthand, firstLine(f->help), f});
      }
    }
  }
  if (!set.byName(kHelpName)) words.push_back({"--help", "help for " + c.Name(), nullptr});
  if (!set.byShorthand(kHelpShorthand)) words.push_back({"-h", "help for " + c.Name(), nullptr});
  return words;
}

// Every flag word, anywhere in the tree, that takes the next word as its value.
std::vector<std::string> valueFlagWords(const std::vector<Node>& nodes) {
  std::set<std::string> words;
  for (const auto& n : nodes) {
    for (const auto& f : n.cmd->Flags()) {
      if (!f->TakesValue()) continue;
      words.insert("--" + f->name);
      if (f->shorthand) words.insert(std::string("-") + f->shorthand);
    }
  }
  return {words.begin(), words.end()};
}

std::string joinWords(const std::vector<std::string>& words, const std::string& sep) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : sep) + w;
  return out;
}

// The walk over the typed words, shared by bash and zsh (both read this case
// syntax); i runs over the words before the current one, and a flag that
// takes a value skips the word after it.
void writeShWalk(std::ostream& out, const std::vector<Node>& nodes, const std::string& indent) {
  auto valueWords = valueFlagWords(nodes);
  out << indent << "case \"$word\" in\n";
  if (!valueWords.empty()) {
    out << indent << "    " << joinWords(valueWords, "|") << ") ((i++)); continue ;;\n";
  }
  out << indent << "    -*) continue ;;\n";
  out << indent << "esac\n";
  out << indent << "case \"$cmdpath/$word\" in\n";
  for (const auto& n : nodes) {
    if (!n.cmd->Parent()) continue;
    std::vector<std::string> keys;
    for (const auto& name : namesOf(*n.cmd)) {
      keys.push_back(quoteSh(n.cmd->Parent()->Path() + "/" + name));
    }
    out << indent << "    " << joinWords(keys, "|") << ") cmdpath=" << quoteSh(n.path)
        << " ;;\n";
  }
  out << indent << "    *) break ;;\n";
  out << indent << "esac\n";
}

std::string bashScript(const Command& root, const std::vector<Node>& nodes) {
  const std::string name = root.Name();
  const auto valueWords = valueFlagWords(nodes);
  const std::string fn = "__" + identifier(name) + "_complete";
  std::ostringstream out;
  out << "# bash completion for " << name << "\n"
      << "# Load it with: source <(" << name << " completion bash)\n\n"
      << fn << "() {\n"
      // bash splits the line at the characters of COMP_WORDBREAKS, ":" and
      // "=" among them, so "http://host:8080" and "--flag=value" reach the
      // function as several words: the pieces that touch in the line join
      // again into the words the program reads. cur: the word being
      // completed, up to the cursor.
      << "    local -a words=()\n"
      << "    local line=\"$COMP_LINE\" at=0 start=0 word space i\n"
      << "    for ((i = 0; i <= COMP_CWORD; i++)); do\n"
      << "        word=\"${COMP_WORDS[i]}\"\n"
      << "        space=\"${line:at}\"\n"
      << "        space=\"${space%%[![:space:]]*}\"\n"
      << "        if [[ \"${line:at+${#space}:${#word}}\" != \"$word\" ]]; then\n"
      << "            # Not the line the words came from: take them as they are.\n"
      << "            words=(\"${COMP_WORDS[@]:0:COMP_CWORD+1}\")\n"
      << "            start=-1\n"
      << "            break\n"
      << "        fi\n"
      << "        if ((i > 1 && ${#space} == 0)) &&\n"
      << "            [[ -n \"$word\" && -n \"${COMP_WORDS[i-1]}\" ]] &&\n"
      << "            [[ \"$word\" != *[!:=]* || \"${COMP_WORDS[i-1]}\" != *[!:=]* ]]; then\n"
      << "            words[-1]+=\"$word\"\n"
      << "        else\n"
      << "            words+=(\"$word\")\n"
      << "            start=$((at + ${#space}))\n"
      << "        fi\n"
      << "        at=$((at + ${#space} + ${#word}))\n"
      << "    done\n"
      << "    local cur=\"${words[-1]}\" cmdpath=" << quoteSh(name) << "\n"
      << "    ((start >= 0 && COMP_POINT >= start && COMP_POINT < at)) &&\n"
      << "        cur=\"${line:start:COMP_POINT-start}\"\n"
      << "    for ((i = 1; i < ${#words[@]} - 1; i++)); do\n"
      << "        word=\"${words[i]}\"\n";
  writeShWalk(out, nodes, "        ");
  out << "    done\n"
      << "    local commands=\"\" aliases=\"\" flags=\"\"\n"
      << "    case \"$cmdpath\" in\n";
  for (const auto& n : nodes) {
    std::vector<std::string> commands, aliases, flags;
    for (const auto& sub : n.cmd->Commands()) {
      for (const auto& w : offeredNames(*sub)) commands.push_back(w);
      for (const auto& w : laterAliases(*sub)) aliases.push_back(w);
    }
    for (const auto& f : flagWords(*n.cmd)) flags.push_back(f.word);
    out << "        " << quoteSh(n.path) << ")\n"
        << "            commands=" << quoteSh(joinWords(commands, " ")) << "\n"
        << "            aliases=" << quoteSh(joinWords(aliases, " ")) << "\n"
        << "            flags=" << quoteSh(joinWords(flags, " ")) << " ;;\n";
  }
  out << "    esac\n"
      // The words for the hidden command. A current word "--flag=value", or
      // a flag that takes a value right before the current word, makes it a
      // value: no commands, no flags.
      << "    local -a request=(\"${words[@]:1:${#words[@]}-2}\")\n"
      << "    local valueonly=0\n"
      << "    if [[ \"$cur\" == -*=* ]]; then\n"
      << "        valueonly=1\n";
  if (!valueWords.empty()) {
    out << "    elif ((${#request[@]})); then\n"
        << "        case \"${request[-1]}\" in\n"
        << "            " << joinWords(valueWords, "|") << ") valueonly=1 ;;\n"
        << "        esac\n";
  }
  out << "    fi\n"
      << "    if ((!valueonly)) && [[ \"$cur\" == -* ]]; then\n"
      << "        COMPREPLY=($(compgen -W \"$flags\" -- \"$cur\"))\n"
      << "        return\n"
      << "    fi\n"
      << "    local program=\"${words[0]}\" value\n"
      << "    [[ \"$program\" == \"~/\"* ]] && program=\"$HOME/${program#\"~/\"}\"\n"
      << "    type -P -- \"$program\" >/dev/null 2>&1 || program=" << quoteSh(name) << "\n"
      << "    local -a values=()\n"
      << "    while IFS= read -r value; do\n"
      << "        values+=(\"${value%%$'\\t'*}\")\n"
      << "    done < <(\"$program\" " << kCompleteCommand
      << " \"${request[@]}\" \"$cur\" 2>/dev/null </dev/null)\n"
      << "    if ((valueonly)); then\n"
      << "        COMPREPLY=(\"${values[@]}\")\n"
      << "    else\n"
      << "        [[ -n \"$cur\" ]] && commands+=\" $aliases\"\n"
      << "        COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\") \"${values[@]}\")\n"
      << "    fi\n"
      // bash replaces only the text after the last word break of the word
      // (the "eu" of "prod:eu"); what comes before it stays as typed, so it
      // comes off every candidate.
      << "    local breaks=\"${COMP_WORDBREAKS//[!:=]/}\" kept\n"
      << "    if [[ -n \"$breaks\" && \"$cur\" == *[\"$breaks\"]* ]]; then\n"
      << "        kept=\"${cur%\"${cur##*[\"$breaks\"]}\"}\"\n"
      << "        COMPREPLY=(\"${COMPREPLY[@]#\"$kept\"}\")\n"
      << "    fi\n"
      << "}\n\n"
      << "complete -o default -F " << fn << " " << name << "\n";
  return out.str();
}

std::string zshEntry(const std::string& word, const std::string& help) {
  std::string escaped;
  for (char c : word) {
    if (c == ':') escaped += '\\';
    escaped += c;
  }
  return quoteSh(escaped + (help.empty() ? "" : ":" + help));
}

std::string zshScript(const Command& root, const std::vector<Node>& nodes) {
  const std::string name = root.Name();
  const auto valueWords = valueFlagWords(nodes);
  const std::string fn = "_" + name;
  std::ostringstream out;
  out << "#compdef " << name << "\n"
      << "# zsh completion for " << name << "\n\n"
      << fn << "() {\n"
      << "    local cmdpath=" << quoteSh(name) << " word i\n"
      << "    for ((i = 2; i < CURRENT; i++)); do\n"
      << "        word=\"${words[i]}\"\n";
  writeShWalk(out, nodes, "        ");
  out << "    done\n"
      << "    local -a commands aliases flags\n"
      << "    case \"$cmdpath\" in\n";
  for (const auto& n : nodes) {
    out << "        " << quoteSh(n.path) << ")\n"
        << "            commands=(";
    std::string sep;
    for (const auto& sub : n.cmd->Commands()) {
      for (const auto& w : offeredNames(*sub)) {
        out << sep << zshEntry(w, firstLine(sub->shortText));
        sep = " ";
      }
    }
    out << ")\n            aliases=(";
    sep.clear();
    for (const auto& sub : n.cmd->Commands()) {
      for (const auto& w : laterAliases(*sub)) {
        out << sep << zshEntry(w, firstLine(sub->shortText));
        sep = " ";
      }
    }
    out << ")\n            flags=(";
    sep.clear();
    for (const auto& f : flagWords(*n.cmd)) {
      out << sep << zshEntry(f.word, f.help);
      sep = " ";
    }
    out << ") ;;\n";
  }
  out << "    esac\n"
      << "    local cur=\"${words[CURRENT]}\" valueonly=\"\" line desc output\n"
      << "    local program=\"${words[1]/#\\~/$HOME}\"\n"
      << "    local -a request values\n"
      << "    request=(\"${(@)words[2,CURRENT-1]}\")\n"
      << "    [[ \"$cur\" == -*=* ]] && valueonly=1\n";
  if (!valueWords.empty()) {
    out << "    if (( ${#request} )); then\n"
        << "        case \"${request[-1]}\" in\n"
        << "            " << joinWords(valueWords, "|") << ") valueonly=1 ;;\n"
        << "        esac\n"
        << "    fi\n";
  }
  out << "    if [[ -z \"$valueonly\" && \"$cur\" == -* ]]; then\n"
      << "        _describe -t flags 'flag' flags\n"
      << "        return\n"
      << "    fi\n"
      << "    [[ -x \"$program\" ]] ||\n"
      << "        [[ \"$program\" != */* && -n \"$(whence -p -- \"$program\")\" ]] ||\n"
      << "        program="
      << quoteSh(name) << "\n"
      << "    output=\"$(\"$program\" " << kCompleteCommand
      << " \"${request[@]}\" \"$cur\" 2>/dev/null </dev/null)\"\n"
      << "    for line in \"${(@f)output}\"; do\n"
      << "        [[ -z \"$line\" ]] && continue\n"
      << "        word=\"${line%%$'\\t'*}\"\n"
      << "        desc=\"\"\n"
      << "        [[ \"$line\" == *$'\\t'* ]] && desc=\"${line#*$'\\t'}\"\n"
      << "        values+=(\"${word//:/\\\\:}${desc:+:$desc}\")\n"
      << "    done\n"
      << "    local ret=1\n"
      << "    [[ -n \"$cur\" ]] && commands+=(\"${aliases[@]}\")\n"
      << "    [[ -z \"$valueonly\" ]] && _describe -t commands 'command' commands && ret=0\n"
      << "    (( ${#values} )) && _describe -t values 'value' values && ret=0\n"
      << "    (( ret == 0 )) || _files\n"
      << "}\n\n"
      << "if [ \"$funcstack[1]\" = " << quoteSh(fn) << " ]; then\n"
      << "    " << fn << " \"$@\"\n"
      << "else\n"
      << "    compdef " << fn << " " << name << "\n"
      << "fi\n";
  return out.str();
}

std::string fishScript(const Command& root, const std::vector<Node>& nodes) {
  const std::string name = root.Name();
  const std::string id = identifier(name);
  const std::string pathFn = "__" + id + "_cmdpath";
  const std::string atFn = "__" + id + "_at";
  const std::string valuesFn = "__" + id + "_values";
  std::ostringstream out;
  out << "# fish completion for " << name << "\n\n"
      << "function " << pathFn << "\n"
      << "    set -l cmdpath " << quoteFish(name) << "\n"
      << "    set -l skip 0\n"
      << "    set -l words (commandline -opc)\n"
      << "    set -e words[1]\n"
      << "    for word in $words\n"
      << "        if test $skip = 1\n"
      << "            set skip 0\n"
      << "            continue\n"
      << "        end\n"
      << "        switch $word\n";
  auto valueWords = valueFlagWords(nodes);
  if (!valueWords.empty()) {
    out << "            case";
    for (const auto& w : valueWords) out << " " << quoteFish(w);
    out << "\n                set skip 1\n                continue\n";
  }
  out << "            case '-*'\n"
      << "                continue\n"
      << "        end\n"
      << "        switch \"$cmdpath/$word\"\n";
  for (const auto& n : nodes) {
    if (!n.cmd->Parent()) continue;
    out << "            case";
    for (const auto& w : namesOf(*n.cmd)) {
      out << " " << quoteFish(n.cmd->Parent()->Path() + "/" + w);
    }
    out << "\n                set cmdpath " << quoteFish(n.path) << "\n";
  }
  out << "            case '*'\n"
      << "                break\n"
      << "        end\n"
      << "    end\n"
      << "    echo $cmdpath\n"
      << "end\n\n"
      << "function " << atFn << "\n"
      << "    test (" << pathFn << ") = \"$argv[1]\"\n"
      << "end\n\n"
      << "function " << valuesFn << "\n"
      << "    set -l words (commandline -opc)\n"
      << "    set -l program $words[1]\n"
      << "    set -e words[1]\n"
      << "    command -q -- $program; or set program " << quoteFish(name) << "\n"
      // fish completes the value of "--flag=value" by itself: the program
      // sees the flag and the value as two words and answers with values.
      << "    set -l cur (commandline -ct)\n"
      << "    if string match -q -- '--*=*' $cur\n"
      << "        set cur (string split -m 1 = -- $cur)\n"
      << "    end\n"
      << "    $program " << kCompleteCommand
      << " $words $cur 2>/dev/null </dev/null\n"
      << "end\n\n"
      << "complete -c " << name << " -f -a " << quoteFish("(" + valuesFn + ")") << "\n";
  for (const auto& n : nodes) {
    const std::string cond = quoteFish(atFn + " " + quoteFish(n.path));
    for (const auto& sub : n.cmd->Commands()) {
      for (const auto& w : offeredNames(*sub)) {
        out << "complete -c " << name << " -n " << cond << " -f -a " << quoteFish(w) << " -d "
            << quoteFish(firstLine(sub->shortText)) << "\n";
      }
      // An alias only once a prefix is typed.
      for (const auto& w : laterAliases(*sub)) {
        out << "complete -c " << name << " -n "
            << quoteFish(atFn + " " + quoteFish(n.path) +
                         "; and string length -q -- (commandline -ct)")
            << " -f -a " << quoteFish(w) << " -d " << quoteFish(firstLine(sub->shortText))
            << "\n";
      }
    }
    for (const auto& f : flagWords(*n.cmd)) {
      out << "complete -c " << name << " -n " << cond;
      if (f.word.rfind("--", 0) == 0) {
        out << " -l " << f.word.substr(2);
      } else {
        out << " -s " << f.word.substr(1);
      }
      // A value the program has candidates for comes from it, not from files.
      if (f.flag && f.flag->TakesValue()) {
        out << (f.flag->complete ? " -x -a " + quoteFish("(" + valuesFn + ")") : " -r");
      }
      out << " -d " << quoteFish(f.help) << "\n";
    }
  }
  return out.str();
}

}  // namespace

std::string quoteSh(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool shellWord(std::string_view word) {
  if (word.empty()) return false;
  for (unsigned char c : word) {
    if (c >= 0x80) continue;  // checked as a whole below
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("_@%+=:,./-").find(static_cast<char>(c)) !=
                           std::string_view::npos;
    if (!plain) return false;
  }
  // Visible changes exactly the control characters and the bytes that are not UTF-8.
  return render::Visible(word) == word;
}

void writeCandidates(std::ostream& out, const Candidates& found, std::string_view current,
                     std::string_view lead) {
  std::set<std::string> seen;
  for (const Candidate& c : found) {
    if (seen.size() >= kMaxCandidates) break;
    if (!StartsWith(c.word, current) || !shellWord(c.word)) continue;
    if (lead.empty() && StartsWith(c.word, "-")) continue;  // the shell would read a flag
    if (!seen.insert(c.word).second) continue;
    out << lead << c.word;
    if (std::string about = firstLine(c.description); !about.empty()) {
      out << "\t" << render::Visible(about);
    }
    out << "\n";
  }
}

std::string completionScript(const Command& root, std::string_view shell) {
  std::vector<Node> nodes;
  collect(root, nodes);
  if (shell == "bash") return bashScript(root, nodes);
  if (shell == "zsh") return zshScript(root, nodes);
  return fishScript(root, nodes);
}

}  // namespace tr::cli::detail
