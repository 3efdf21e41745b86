// Filter: a jq expression run over the JSON document a command prints
// (--jq). Results print one a line: a text as itself, through Visible, so a
// value from the platform cannot drive the terminal; any other value as
// compact JSON.
//
// The expression is compiled once, before anything is sent, so a mistake in
// it costs no request. Errors are one line, "--jq: " and the reason.
#pragma once

#include <boost/json.hpp>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "render/render.h"

struct jq_state;

namespace tr::render {

class Filter {
 public:
  // Compile throws tr::Error("--jq: <the compiler's first complaint>") for an
  // expression that does not compile, and "--jq needs an expression ..." for
  // a blank one.
  static std::unique_ptr<Filter> Compile(std::string_view expression);
  ~Filter();
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;

  // Apply runs the expression over v (its object keys in the given order) and
  // writes every result. A run-time error (or halt_error) throws
  // tr::Error("--jq: <message>") after the results before it were written;
  // halt ends the output quietly.
  void Apply(std::ostream& out, const boost::json::value& v, KeyOrder order) const;

 private:
  explicit Filter(jq_state* jq) : jq_(jq) {}
  jq_state* jq_;
};

}  // namespace tr::render
