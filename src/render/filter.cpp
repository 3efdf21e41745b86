#include "render/filter.h"

extern "C" {
#include <jq.h>
#include <jv.h>
}

#include <string>
#include <vector>

#include "base/error.h"
#include "base/strings.h"

namespace tr::render {

namespace {

// Owned: one jv reference, released on every way out.
class Owned {
 public:
  explicit Owned(jv v) : v_(v) {}
  ~Owned() { jv_free(v_); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  jv get() const { return v_; }
  jv copy() const { return jv_copy(v_); }

 private:
  jv v_;
};

// text: the text of a jv string, or its JSON form for any other value.
std::string text(jv v) {
  if (jv_get_kind(v) == JV_KIND_STRING) {
    return std::string(jv_string_value(v), static_cast<size_t>(jv_string_length_bytes(jv_copy(v))));
  }
  Owned dumped(jv_dump_string(jv_copy(v), 0));
  return jv_get_kind(dumped.get()) == JV_KIND_STRING ? jv_string_value(dumped.get()) : "";
}

// firstLine: a compiler complaint without the "jq: error: " prefix, the
// echoed expression below it, and the colon that introduces that echo.
std::string firstLine(std::string message) {
  constexpr std::string_view prefix = "jq: error: ";
  if (StartsWith(message, prefix)) message.erase(0, prefix.size());
  if (auto nl = message.find('\n'); nl != std::string::npos) message.resize(nl);
  while (!message.empty() && (message.back() == ':' || message.back() == ' ')) message.pop_back();
  return message;
}

void collect(void* data, jv message) {
  auto* messages = static_cast<std::vector<std::string>*>(data);
  messages->push_back(text(message));
  jv_free(message);
}

void ignore(void*, jv message) { jv_free(message); }

// noInput answers input and inputs: the command's document is the only input.
jv noInput(jq_state*, void*) {
  return jv_invalid_with_msg(jv_string("no more inputs: --jq reads the one document of the command"));
}

Error failure(const std::string& reason) { return Error("--jq: " + reason); }

}  // namespace

std::unique_ptr<Filter> Filter::Compile(std::string_view expression) {
  if (TrimSpace(expression).empty()) {
    throw Error("--jq needs an expression, for example --jq '.[].name'");
  }
  if (expression.find('\0') != std::string_view::npos) {
    throw failure("the expression holds a NUL character");
  }
  jq_state* jq = jq_init();
  if (!jq) throw failure("out of memory");
  std::unique_ptr<Filter> filter(new Filter(jq));
  // The library leaves these unset; they are read while the filter runs.
  jq_set_input_cb(jq, noInput, nullptr);
  jq_set_debug_cb(jq, ignore, nullptr);
  std::vector<std::string> messages;
  jq_set_error_cb(jq, collect, &messages);
  const std::string program(expression);
  const bool compiled = jq_compile(jq, program.c_str()) != 0;
  jq_set_error_cb(jq, ignore, nullptr);
  if (!compiled) {
    throw failure(messages.empty() ? "the expression does not compile" : firstLine(messages.front()));
  }
  return filter;
}

Filter::~Filter() { jq_teardown(&jq_); }

void Filter::Apply(std::ostream& out, const boost::json::value& v, KeyOrder order) const {
  const std::string json = WriteJSON(v, order, false);
  jv input = jv_parse_sized(json.data(), static_cast<int>(json.size()));
  if (!jv_is_valid(input)) {
    Owned bad(input);
    throw failure("the document cannot be read as JSON");
  }
  jq_start(jq_, input, 0);
  while (true) {
    Owned result(jq_next(jq_));
    if (jv_is_valid(result.get())) {
      if (jv_get_kind(result.get()) == JV_KIND_STRING) {
        out << Visible(text(result.get())) << "\n";
      } else {
        out << text(result.get()) << "\n";
      }
      continue;
    }
    if (jq_halted(jq_)) {
      Owned message(jq_get_error_message(jq_));
      // halt, or halt_error with a null message, ends the output quietly.
      if (!jv_is_valid(message.get()) || jv_get_kind(message.get()) == JV_KIND_NULL) return;
      std::string reason = text(message.get());
      while (!reason.empty() && reason.back() == '\n') reason.pop_back();
      throw failure(reason);
    }
    if (jv_invalid_has_msg(result.copy())) {
      Owned message(jv_invalid_get_msg(result.copy()));
      throw failure(text(message.get()));
    }
    return;
  }
}

}  // namespace tr::render
