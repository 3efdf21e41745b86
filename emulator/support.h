// Small helpers of the emulator: identifiers, secrets, hashes, time texts and
// the checked reading of request bodies.
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tr::emulator {

// An answer outside 2xx, thrown by the request handlers and turned into
// {"error": message} with the status.
struct HttpError {
  int status;
  std::string message;
};

[[noreturn]] void Fail(int status, std::string message);

// RandomHex: n random bytes from OpenSSL as 2n lower-case hexadecimal digits.
std::string RandomHex(size_t bytes);
// NewID: a platform identifier, 32 lower-case hexadecimal digits.
inline std::string NewID() { return RandomHex(16); }
// SHA256Hex: the SHA-256 digest of text in lower-case hexadecimal.
std::string SHA256Hex(std::string_view text);

using TimePoint = std::chrono::system_clock::time_point;
// RFC3339: UTC with microseconds, fixed width, so texts sort as times do
// ("2025-03-07T09:05:01.123456Z").
std::string RFC3339(TimePoint t);

// Lower: ASCII lower case. SameName: equal ignoring ASCII case.
std::string Lower(std::string_view s);
bool SameName(std::string_view a, std::string_view b);
std::string Trim(std::string_view s);
// Quote: s in double quotes, for messages.
std::string Quote(std::string_view s);

// ParseBody reads a request body as a JSON object. An empty body is an empty
// object unless required; anything else that is not an object is a 400.
boost::json::object ParseBody(const std::string& body, bool required);

// Checked readers of body keys; a value of the wrong type is a 400 naming key.
// Text: absent or null gives "". RequiredText: absent, null or blank is a 400.
std::string Text(const boost::json::object& o, std::string_view key);
std::string RequiredText(const boost::json::object& o, std::string_view key);
bool Bool(const boost::json::object& o, std::string_view key);
// Truthy: a boolean, or a text "1", "y", "on", "yes" or "true" in any case.
bool Truthy(const boost::json::value* v);
// Object: absent or null gives an empty object.
boost::json::object Object(const boost::json::object& o, std::string_view key);
// TextMap: an object whose values are all texts (secret values, credentials).
boost::json::object TextMap(const boost::json::object& o, std::string_view key);
// Integer: absent or null gives def; a number with a fraction is a 400.
long long Integer(const boost::json::object& o, std::string_view key, long long def);

// Reason: the system's text for an error number, starting in lower case.
std::string Reason(int err);

// ReadRegularFile: the whole content of the file at path, or nothing when
// there is no such file. Throws tr::Error "PATH: REASON" for a file that
// cannot be read, "PATH: not a regular file" for anything else (a directory,
// a named pipe: it never waits on one), and "PATH: larger than CAP bytes".
std::optional<std::string> ReadRegularFile(const std::string& path, size_t cap);

// Field: the text under key of a record, or "".
std::string Field(const boost::json::object& o, std::string_view key);

}  // namespace tr::emulator
