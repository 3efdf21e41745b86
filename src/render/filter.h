// Filter: a jq expression run over the JSON document a command prints
// (--jq). Results print one a line: any value but a text as compact JSON, a
// text as itself, so that tabs and line breaks split it as the expression
// means (@tsv); on a terminal a text shows as log text does there
// (LogForTerminal, render/log.h), so a value from the platform cannot drive
// the terminal.
//
// The expression is compiled once, before anything is sent, so a mistake in
// it costs no request. Errors are one line, "--jq: " and the reason.
//
// The filter is exactly the expression typed: no start-up file of the user's
// is loaded, no library search path is set, and modules (import, include)
// are refused. It sees no environment: $ENV and env are {}, so no variable
// (the access token among them) can reach the output. Each run happens in a
// child process whose memory is bounded, so a filter that grows without end
// fails with an error line instead of taking the program down.
#pragma once

#include <boost/json.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "render/render.h"

struct jq_state;

namespace tr::render {

class Filter {
 public:
  // The memory a run may use beyond what the program already holds.
  static constexpr std::size_t kMemoryLimit = std::size_t{1} << 30;

  // Compile throws tr::Error("--jq: <the compiler's first complaint>") for an
  // expression that does not compile, "--jq: modules are not supported" for
  // one that imports or includes a module, and "--jq needs an expression ..."
  // for a blank one. memoryLimit bounds each run (see Apply).
  static std::unique_ptr<Filter> Compile(std::string_view expression,
                                         std::size_t memoryLimit = kMemoryLimit);
  ~Filter();
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // Apply runs the expression over v (its object keys in the given order) and
  // writes every result. A run-time error (or halt_error) throws
  // tr::Error("--jq: <reason>") after the results before it were written;
  // halt ends the output quietly. The reason never quotes the document: jq's
  // words are kept where they name only kinds of values or what the
  // expression itself spells out; any other message becomes "the filter
  // failed ...". A run that needs more than memoryLimit bytes (or overflows
  // its stack) throws "--jq: the filter used more than <N> MiB of memory".
  // The first failed write to out stops the run and throws tr::WriteError
  // "writing standard output: <reason>" (as CheckOutput does). While an
  // InterruptGuard is alive (base/interrupt.h), Ctrl-C ends a run at once
  // and throws tr::Interrupted("interrupted").
  // The filter reads the document as the printers write it: urls says
  // whether passwords in URLs are hidden. Texts are written raw, tabs and
  // line breaks as they are (so @tsv splits), or on a terminal (ToTerminal)
  // as log text shows there.
  void Apply(std::ostream& out, const boost::json::value& v, KeyOrder order,
             URLs urls = URLs::Hidden) const;
  // Apply over the list of the values items point to, as over an array of them.
  void Apply(std::ostream& out, const std::vector<const boost::json::value*>& items,
             KeyOrder order, URLs urls = URLs::Hidden) const;
  // ToTerminal: the results go to a terminal.
  void ToTerminal(bool on) { terminal_ = on; }

 private:
  Filter(jq_state* jq, std::string expression, std::size_t memoryLimit)
      : jq_(jq), expression_(std::move(expression)), memoryLimit_(memoryLimit) {}
  // The JSON text of the document a run reads, made in the child.
  using Input = std::function<std::string()>;
  void run(std::ostream& out, const Input& input) const;
  // runChild: the run, in the child process of program; results go to the
  // descriptor results, how it ended to status.
  [[noreturn]] void runChild(int program, int results, int status, const Input& input) const;
  jq_state* jq_;
  std::string expression_;
  std::size_t memoryLimit_;
  bool terminal_ = false;
};

}  // namespace tr::render
