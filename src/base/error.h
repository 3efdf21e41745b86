// Errors travel up the call chain as exceptions of type tr::Error. Context is
// added by wrapping: the wrapper's text carries the prefix and the inner text,
// and the inner error stays reachable through cause(), so callers can still ask
// what kind of failure lies underneath (for example an API answer with 401).
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace tr {

class Error : public std::exception {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, std::shared_ptr<const Error> cause)
      : message_(std::move(message)), cause_(std::move(cause)) {}
  ~Error() override = default;

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }
  // The wrapped error, or null.
  const std::shared_ptr<const Error>& cause() const noexcept { return cause_; }
  // A copy of the most derived object, kept when the error is wrapped.
  virtual std::shared_ptr<const Error> clone() const { return std::make_shared<Error>(*this); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

// Hinted is an error that comes with advice: the entry point prints
// "Hint: %s" on a line of its own after the error line, wherever in the chain
// of causes the Hinted error sits.
class Hinted : public Error {
 public:
  Hinted(std::string message, std::string hint)
      : Error(std::move(message)), hint_(std::move(hint)) {}
  const std::string& hint() const noexcept { return hint_; }
  std::shared_ptr<const Error> clone() const override { return std::make_shared<Hinted>(*this); }

 private:
  std::string hint_;
};

// Wrap returns an error whose text is prefix followed by inner's text and whose
// cause is inner ("cannot reach %s: %w" is Wrap("cannot reach " + s + ": ", e)).
inline Error Wrap(const std::string& prefix, const Error& inner) {
  return Error(prefix + inner.message(), inner.clone());
}

// WrapAny: Wrap for whatever a caller caught. A tr::Error stays the cause as
// the type it is (an API answer under it can still be found); any other
// exception becomes an Error of its text.
inline Error WrapAny(const std::string& prefix, const std::exception& inner) {
  if (const auto* err = dynamic_cast<const Error*>(&inner)) return Wrap(prefix, *err);
  return Wrap(prefix, Error(inner.what()));
}

// Find walks the chain of causes from e and returns the first error of type T.
template <typename T>
const T* Find(const std::exception& e) {
  if (auto* hit = dynamic_cast<const T*>(&e)) return hit;
  auto* err = dynamic_cast<const Error*>(&e);
  for (const Error* cur = err ? err->cause().get() : nullptr; cur; cur = cur->cause().get()) {
    if (auto* hit = dynamic_cast<const T*>(cur)) return hit;
  }
  return nullptr;
}

}  // namespace tr
