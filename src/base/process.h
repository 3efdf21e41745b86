// Other programs the run starts: an editor, a plugin, the command that
// prints a context's token. None goes through a shell: a command line is
// split into words here, the program is found on the PATH of the run's
// environment, and it gets exactly that environment.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/env.h"

namespace tr {

// SplitWords: the words of a command line as a person types it. Blanks
// separate words; '...' keeps what it holds as it is; "..." does too, but
// for \" and \\; a backslash outside quotes keeps the character after it.
// Nothing is expanded, so what only a shell would do is refused rather than
// passed on as a word: an unquoted |, &, ;, <, >, (, ), `, $ and a ~ that
// begins a word. Throws tr::Error ("an unclosed ' quote", "| needs a shell,
// and the command runs without one; ...").
std::vector<std::string> SplitWords(std::string_view line);

// JoinWords: the words as one line that SplitWords reads back as the same
// words, each quoted only when it has to be.
std::string JoinWords(const std::vector<std::string>& words);

// FindProgram: the file that running name means: name itself when it holds
// a slash, else the first executable regular file of that name in the
// directories of path (a PATH value, entries separated by ":"; empty
// entries are passed over); empty when there is none.
std::string FindProgram(std::string_view name, std::string_view path);

// ProgramsNamed: the executable regular files of the directories of path
// whose names begin with prefix and go on after it, as (the rest of the
// name, the file), a name found in an earlier directory hiding the same
// name later on; ordered by name.
std::vector<std::pair<std::string, std::string>> ProgramsNamed(std::string_view prefix,
                                                               std::string_view path);

// What a program run by RunCaptured did.
struct Captured {
  enum class End {
    Exited,     // status: its exit status
    Signalled,  // status: the signal that ended it
    TimedOut,   // still running at the limit; it was killed
    TooLong,    // wrote more than the most allowed; it was killed
  };
  End end = End::Exited;
  int status = 0;
  std::string output;  // what it wrote on standard output (up to the most allowed)
};

// RunCaptured runs the file program with argv (argv[0] first) and env,
// standard input from /dev/null, standard error the run's own, and reads
// its standard output: at most most bytes, for at most limit. A program
// that has ended is not waited on for a child of it that still holds its
// output open. Throws tr::Error "cannot run PROGRAM: REASON" when it cannot
// be started.
Captured RunCaptured(const std::string& program, const std::vector<std::string>& argv,
                     const Env& env, std::chrono::milliseconds limit, std::size_t most);

// RunInteractive runs the file program with argv and env on the run's own
// standard input, output and error, waits for it, and returns its exit
// status, or 128 + N when signal N ended it. Meanwhile the keys that
// interrupt and quit reach the program alone: this process ignores them
// until it has ended.
// Throws tr::Error "cannot run PROGRAM: REASON" when it cannot be started.
int RunInteractive(const std::string& program, const std::vector<std::string>& argv,
                   const Env& env);

}  // namespace tr
