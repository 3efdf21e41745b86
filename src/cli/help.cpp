// Generated help of a command.
#include <algorithm>
#include <sstream>

#include "cli/internal.h"
#include "render/render.h"

namespace tr::cli::detail {

namespace {

// Takes a copy and strips only the end, so leading indentation survives and a row with an empty
// description loses its padding.
std::string trimRight(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
  return s;
}

struct FlagLine {
  std::string name;  // sort key
  // Holds the shorthand, long name and value type already laid out; its length sets the column for
  // the help texts.
  std::string left;  // "  -p, --project string"
  std::string help;
};

FlagLine lineOf(const Flag& f) {
  FlagLine l;
  l.name = f.name;
  // Six blanks stand in for a missing "  -p, ", so long names line up with or without a shorthand.
  l.left = f.shorthand ? std::string("  -") + f.shorthand + ", --" + f.name : "      --" + f.name;
  if (std::string type = f.TypeName(); !type.empty()) l.left += " " + type;
  l.help = f.help;
  // The default goes after the whole text, so with a help of several lines it ends up on the last
  // one.
  if (std::string def = f.DefaultText(); !def.empty()) l.help += " (default " + def + ")";
  return l;
}

// Flag lines sorted by name, their texts in one column; a help text of
// several lines keeps that column.
void writeFlags(std::ostream& out, std::vector<FlagLine> lines) {
  std::sort(lines.begin(), lines.end(),
            [](const FlagLine& a, const FlagLine& b) { return a.name < b.name; });
  size_t width = 0;
  for (const auto& l : lines) width = std::max(width, l.left.size());
  for (const auto& l : lines) {
    std::string text = l.help;
    // Each later line gets width + 3 blanks: with a longest left part of 20, every text line
    // starts after 23 characters. The search resumes past the newline just handled, so the loop
    // ends.
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
      text.insert(at + 1, std::string(width + 3, ' '));
    }
    // width is the maximum over these same lines, so the unsigned subtraction cannot wrap below
    // zero.
    out << trimRight(l.left + std::string(width - l.left.size() + 3, ' ') + text) << "\n";
  }
}

}  // namespace

std::string helpText(const Command& c, bool externals) {
  std::ostringstream out;
  const FlagSet set = flagsOf(c);
  const bool group = !c.Commands().empty();
  const std::string path = c.Path();

  std::string about = trimRight(c.longText.empty() ? c.shortText : c.longText);
  if (!about.empty()) out << about << "\n\n";

  out << "Usage:\n";
  // A command with subcommands but no run shows only the [command] line; one with both shows two
  // lines, and a leaf always shows its use line.
  if (c.run || !group) {
    std::string line = c.Parent() ? c.Parent()->Path() + " " + c.use : c.use;
    if (line.find("[flags]") == std::string::npos) line += " [flags]";
    out << "  " << line << "\n";
  }
  if (group) out << "  " << path << " [command]\n";

  if (!c.aliases.empty()) {
    out << "\nAliases:\n  " << c.Name();
    for (const auto& a : c.aliases) out << ", " << a;
    out << "\n";
  }

  if (std::string example = trimRight(c.example); !example.empty()) {
    out << "\nExamples:\n" << example << "\n";
  }

  if (group) {
    // Sorts a list of pointers, leaving the order of the command tree itself untouched.
    std::vector<const Command*> subs;
    for (const auto& s : c.Commands()) subs.push_back(s.get());
    std::sort(subs.begin(), subs.end(),
              [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
    size_t width = 0;
    for (const auto* s : subs) width = std::max(width, s->Name().size());
    out << "\nAvailable Commands:\n";
    for (const auto* s : subs) {
      std::string name = s->Name();
      out << trimRight("  " + name + std::string(width - name.size() + 2, ' ') + s->shortText)
          << "\n";
    }
  }
  // Only the root lists these, and the callback is tested before it is called; an empty result
  // prints no heading.
  if (externals && !c.Parent() && c.externals) {
    const Candidates found = c.externals();
    size_t width = 0;
    for (const auto& f : found) width = std::max(width, f.word.size());
    if (!found.empty()) out << "\nPlugins:\n";
    for (const auto& f : found) {
      out << trimRight("  " + render::Visible(f.word) +
                       std::string(width - f.word.size() + 2, ' ') + render::Visible(f.description))
          << "\n";
    }
  }

  std::vector<FlagLine> local;
  for (const Flag* f : set.local) local.push_back(lineOf(*f));
  // The built-in entry gives way to a declared flag of the same name, and drops -h when another
  // flag holds it. Added before writeFlags, it is sorted among the others.
  if (!set.byName(kHelpName)) {
    FlagLine h;
    h.name = std::string(kHelpName);
    h.left = set.byShorthand(kHelpShorthand) ? "      --help" : "  -h, --help";
    h.help = "help for " + c.Name();
    local.push_back(h);
  }
  out << "\nFlags:\n";
  writeFlags(out, local);

  if (!set.inherited.empty()) {
    std::vector<FlagLine> inherited;
    for (const Flag* f : set.inherited) inherited.push_back(lineOf(*f));
    out << "\nGlobal Flags:\n";
    writeFlags(out, inherited);
  }

  const Command* root = &c;
  while (root->Parent()) root = root->Parent();
  // A group points to its own subcommands, a leaf back to the root: "app db" prints "app db
  // [command] --help", while its leaf "app db list" prints "app [command] --help".
  out << "\nUse \"" << (group ? path : root->Name())
      << " [command] --help\" for more information about a command.\n";
  return out.str();
}

}  // namespace tr::cli::detail
