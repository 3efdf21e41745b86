// Completion candidates from the kinds table, the platform and the context file,
// for the callbacks the command families attach to their arguments and flags.
// They run only inside the hidden completion command (cli/cli.h): the
// platform gets kCompletionBudget in all to answer, and any failure (no
// context, an unreachable or slow platform, a refused token) means no
// candidates, never a message.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.h"
#include "cmd/app.h"

namespace tr::cmd {

inline constexpr std::chrono::milliseconds kCompletionBudget{2000};
// No limit on the number of arguments a callback serves.
inline constexpr std::size_t kAnyNumber = std::numeric_limits<std::size_t>::max();

// recordsOf: the records of kind, listed in the effective project for a
// project kind, within the completion budget.
Records recordsOf(App& app, const Kind& kind);

// namesOf: the labels (name, e-mail, ...) of the records of kind, listed in
// the effective project for a project kind.
cli::Candidates namesOf(App& app, const Kind& kind);

// kindCandidates: the words of the kinds of, for a kind word being typed: their
// plurals in the order given, and unless pluralsOnly (nothing typed yet) the
// singulars after them and the short words last, each described by its
// plural, so the canonical words come first.
cli::Candidates kindCandidates(const std::vector<const Kind*>& of, bool pluralsOnly);

// completeNames offers the names of the kind plural for the first maxArgs
// positional arguments.
cli::CompleteFn completeNames(App& app, std::string_view plural, std::size_t maxArgs = 1);

// completeKindArgs serves "KIND NAME..." commands (get, describe, delete): the
// first argument is a kind word (all plurals while nothing is typed, every
// word of a kind once a prefix is), or KIND/NAME once a slash is typed; the
// later arguments are names of that kind not yet given, maxNames of them at
// most. writableOnly leaves out the kinds that cannot be written (builds,
// releases). mixed serves delete, whose later words may be KIND/NAME words
// of other kinds (targets() in listing.h): after a first KIND/NAME word, a
// word with a slash is completed as KIND/NAME of its own kind, and a word
// without one as a name of the kind of the word before it.
cli::CompleteFn completeKindArgs(App& app, std::size_t maxNames, bool writableOnly,
                                 bool mixed = false);

// completeFieldPaths offers the dotted paths of the values in the records of
// the kind kindOf names for the arguments typed (for --sort-by), or, when no
// kind is known yet or nothing is listed, the paths most records have.
cli::CompleteFn completeFieldPaths(
    App& app, std::function<const Kind*(const std::vector<std::string>&)> kindOf);

// completeChoices offers a fixed set of values (a flag's choices).
cli::CompleteFn completeChoices(std::span<const std::string_view> values);

// choiceText reads a set of values as a list for help text: "a or b",
// "a, b, or c".
std::string choiceText(std::span<const std::string_view> values);

// The values of the global flags: project names, tenant names, the contexts
// of the context file (for the first maxArgs arguments), the output formats.
cli::CompleteFn completeProjects(App& app);
cli::CompleteFn completeTenants(App& app);
cli::CompleteFn completeContexts(App& app, std::size_t maxArgs);
cli::CompleteFn completeFormats();

}  // namespace tr::cmd
