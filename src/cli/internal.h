// Pieces of the command layer shared by its sources: flag lookup over the
// command tree, help text and completion scripts.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"

namespace tr::cli::detail {

using Flag = Command::Flag;

// The flags a command accepts: its own, then the persistent flags of its
// ancestors, nearest first; a name already taken hides the farther flag.
struct FlagSet {
  std::vector<Flag*> local;
  std::vector<Flag*> inherited;
  Flag* byName(std::string_view name) const;
  Flag* byShorthand(char c) const;
};
FlagSet flagsOf(const Command& c);

// The subcommand whose name or alias is word, or null.
Command* findSub(const Command& c, std::string_view word);

// The built-in help flag, "-h, --help", on every command.
inline constexpr std::string_view kHelpName = "help";
inline constexpr char kHelpShorthand = 'h';

// Help writes the full help of a command; with externals, the root's
// lists the commands from outside the tree too, under a heading of their own.
std::string helpText(const Command& c, bool externals = false);

// The shells a completion script can be written for.
inline constexpr std::string_view kShells[] = {"bash", "zsh", "fish"};
// completionScript: a static completion script for the whole tree under root.
// shell is one of kShells.
std::string completionScript(const Command& root, std::string_view shell);

// shellWord: word can stand in a shell command line unquoted as one word and
// shows on a terminal as it is: ASCII letters, digits and "_@%+=:,./-", and
// UTF-8 text beyond ASCII without control characters.
bool shellWord(std::string_view word);
// quoteSh: s in single quotes, as bash and zsh read it back.
std::string quoteSh(const std::string& s);
// writeCandidates prints the answer of the hidden completion command: each
// candidate that begins with current and is a shellWord, once, as lead + word,
// with a tab and the first line of its description (terminal-safe) when it has
// one. A value the shell would read as a flag (a word of its own starting with "-",
// such as a record named "--server=http://elsewhere") is never offered, and
// at most kMaxCandidates are, so a huge listing cannot stall the shell.
inline constexpr std::size_t kMaxCandidates = 1000;
void writeCandidates(std::ostream& out, const Candidates& found, std::string_view current,
                     std::string_view lead);

}  // namespace tr::cli::detail
