// Manual pages and the Markdown reference, written from the command tree.
//
// The pages take the same fields help prints, so a command documented in one
// place reads the same in --help, man and the reference. Both outputs are
// fixed functions of the tree (no dates, no build paths), so committed copies
// can be compared with a fresh generation.
#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/internal.h"

namespace tr::cli {

using detail::Flag;

namespace {

std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
  return s;
}

// Every command under c, c first, then its subcommands by name as help lists them.
void walk(const Command& c, std::vector<const Command*>& all) {
  all.push_back(&c);
  std::vector<const Command*> subs;
  for (const auto& s : c.Commands()) subs.push_back(s.get());
  std::sort(subs.begin(), subs.end(),
            [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  for (const Command* s : subs) walk(*s, all);
}

std::string pageName(const Command& c) {
  std::string name = c.Path();
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

// The use line as help shows it.
std::string usageLine(const Command& c) {
  std::string line = c.Parent() ? c.Parent()->Path() + " " + c.use : c.use;
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

// ---- roff ----------------------------------------------------------------------

// roff text: backslashes and hyphens escaped, and a line that would read as a
// request (a leading dot or quote) guarded.
std::string roff(std::string_view text) {
  std::string out;
  bool lineStart = true;
  for (char ch : text) {
    if (lineStart && (ch == '.' || ch == '\'')) out += "\\&";
    if (ch == '\\') {
      out += "\\e";
    } else if (ch == '-') {
      out += "\\-";
    } else {
      out += ch;
    }
    lineStart = ch == '\n';
  }
  return out;
}

// Paragraphs: blank lines become paragraph breaks; a run of lines indented
// by two blanks (a table, a command) keeps its lines and blanks as written.
std::string roffParagraphs(const std::string& text) {
  std::string out;
  std::istringstream in(trimRight(text));
  std::string line;
  bool verbatim = false;
  while (std::getline(in, line)) {
    const bool indented = line.compare(0, 2, "  ") == 0;
    if (indented != verbatim) out += indented ? ".PP\n.RS\n.nf\n" : ".fi\n.RE\n";
    verbatim = indented;
    out += line.empty() ? ".PP\n" : roff(indented ? line.substr(2) : line) + "\n";
  }
  if (verbatim) out += ".fi\n.RE\n";
  return out;
}

std::string roffFlag(const Flag& f) {
  std::string head = f.shorthand ? std::string("\\fB\\-") + f.shorthand + "\\fP, " : "";
  head += "\\fB" + roff("--" + f.name) + "\\fP";
  if (std::string type = f.TypeName(); !type.empty()) head += " \\fI" + roff(type) + "\\fP";
  std::string help = f.help;
  if (std::string def = f.DefaultText(); !def.empty()) help += " (default " + def + ")";
  return ".TP\n" + head + "\n" + roff(help) + "\n";
}

// The flag list, sorted by name as help sorts it; withHelp adds the built-in
// help flag (its shorthand only when no flag took -h).
std::string roffFlags(const std::vector<Flag*>& flags, bool withHelp, const Command& c) {
  std::vector<const Flag*> sorted(flags.begin(), flags.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });
  const bool shortH = !detail::flagsOf(c).byShorthand(detail::kHelpShorthand);
  const std::string helpFlag = std::string(".TP\n") + (shortH ? "\\fB\\-h\\fP, " : "") +
                               "\\fB\\-\\-help\\fP\nhelp for " + roff(c.Name()) + "\n";
  std::string out;
  bool helpDone = !withHelp;
  for (const Flag* f : sorted) {
    if (!helpDone && f->name > detail::kHelpName) {
      out += helpFlag;
      helpDone = true;
    }
    out += roffFlag(*f);
  }
  if (!helpDone) out += helpFlag;
  return out;
}

// The extra sections of c's page: the root's first, each replaced by a
// nearer command's section of the same title, then the titles that only
// nearer commands add.
std::vector<const ManSection*> sectionsOf(const Command& c) {
  std::vector<const Command*> chain;
  for (const Command* at = &c; at; at = at->Parent()) chain.insert(chain.begin(), at);
  std::vector<const ManSection*> out;
  for (const Command* at : chain) {
    for (const ManSection& s : at->manSections) {
      auto same = std::find_if(out.begin(), out.end(),
                               [&](const ManSection* o) { return o->title == s.title; });
      if (same != out.end()) {
        *same = &s;
      } else {
        out.push_back(&s);
      }
    }
  }
  return out;
}

std::string roffSection(const ManSection& s) {
  std::string out = ".SH " + roff(s.title) + "\n";
  if (!s.intro.empty()) out += roffParagraphs(s.intro);
  for (const auto& [term, text] : s.entries) {
    out += ".TP\n\\fB" + roff(term) + "\\fP\n" + roffParagraphs(text);
  }
  return out;
}

std::string manPage(const Command& c) {
  std::ostringstream out;
  std::string upper = pageName(c);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
  const Command* root = &c;
  while (root->Parent()) root = root->Parent();

  out << ".TH \"" << roff(upper) << "\" \"1\" \"\" \"" << roff(root->Name()) << "\" \""
      << "User Commands\"\n";
  out << ".nh\n";  // flag names and variables are never hyphenated
  out << ".SH NAME\n" << roff(pageName(c)) << " \\- " << roff(c.shortText) << "\n";
  out << ".SH SYNOPSIS\n";
  const bool group = !c.Commands().empty();
  if (c.run || !group) out << ".B " << roff(usageLine(c)) << "\n.br\n";
  if (group) out << ".B " << roff(c.Path() + " [command]") << "\n";
  out << ".SH DESCRIPTION\n" << roffParagraphs(c.longText.empty() ? c.shortText : c.longText);
  if (!c.aliases.empty()) {
    std::string names = c.Name();
    for (const auto& a : c.aliases) names += ", " + a;
    out << ".SH ALIASES\n" << roff(names) << "\n";
  }
  const detail::FlagSet set = detail::flagsOf(c);
  out << ".SH OPTIONS\n" << roffFlags(set.local, !set.byName(detail::kHelpName), c);
  if (!set.inherited.empty()) {
    out << ".SH OPTIONS INHERITED FROM PARENT COMMANDS\n" << roffFlags(set.inherited, false, c);
  }
  for (const ManSection* s : sectionsOf(c)) out << roffSection(*s);
  if (std::string example = trimRight(c.example); !example.empty()) {
    out << ".SH EXAMPLES\n.PP\n.RS\n.nf\n" << roff(example) << "\n.fi\n.RE\n";
  }
  std::vector<std::string> related;
  if (c.Parent()) related.push_back(pageName(*c.Parent()));
  std::vector<const Command*> subs;
  for (const auto& s : c.Commands()) subs.push_back(s.get());
  std::sort(subs.begin(), subs.end(),
            [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  for (const Command* s : subs) related.push_back(pageName(*s));
  if (!related.empty()) {
    out << ".SH SEE ALSO\n";
    for (size_t i = 0; i < related.size(); ++i) {
      out << "\\fB" << roff(related[i]) << "\\fP(1)" << (i + 1 < related.size() ? ",\n" : "\n");
    }
  }
  return out.str();
}

// ---- Markdown -------------------------------------------------------------------

// A heading anchor as common Markdown renderers make it: lower case, blanks
// to hyphens, other punctuation dropped.
std::string anchor(const std::string& heading) {
  std::string out;
  for (unsigned char ch : heading) {
    if (std::isalnum(ch) || ch == '-' || ch == '_') {
      out += static_cast<char>(std::tolower(ch));
    } else if (ch == ' ') {
      out += '-';
    }
  }
  return out;
}

// A fence longer than any run of backticks inside the text.
std::string fenceFor(const std::string& text) {
  size_t longest = 0, run = 0;
  for (char ch : text) {
    run = ch == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return std::string(std::max<size_t>(3, longest + 1), '`');
}

}  // namespace

std::map<std::string, std::string> ManPages(Command& root) {
  AddBuiltins(root);
  std::vector<const Command*> all;
  walk(root, all);
  std::map<std::string, std::string> pages;
  for (const Command* c : all) pages[pageName(*c) + ".1"] = manPage(*c);
  return pages;
}

std::string Reference(Command& root) {
  AddBuiltins(root);
  std::vector<const Command*> all;
  walk(root, all);
  std::ostringstream out;
  out << "# " << root.Name() << " command reference\n\n"
      << "Every command with the help it prints (`" << root.Name() << " help COMMAND`\n"
      << "or `--help`). This file and the manual pages under `docs/man` are generated\n"
      << "from the command tree; do not edit them by hand.\n\n";
  for (const Command* c : all) {
    out << "- [" << c->Path() << "](#" << anchor(c->Path()) << "): " << c->shortText << "\n";
  }
  for (const Command* c : all) {
    const std::string help = detail::helpText(*c);
    const std::string fence = fenceFor(help);
    out << "\n## " << c->Path() << "\n\n" << fence << "text\n" << help << fence << "\n";
  }
  return out.str();
}

}  // namespace tr::cli
