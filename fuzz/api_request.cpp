// Fuzz target: the arguments of the api command (cmd/api.h).
//
// The input's first line is the method typed, its second the path, and every
// further line one -F field; the whole input is an --input body too. Whatever
// they hold, each piece is refused with a tr::Error or built, and then:
//  - the path is under the API base: it starts with "/", holds no blank,
//    control, "#" or "\", and no segment of it, percent-decoded, is "." or
//    ".." or holds a slash;
//  - the method is upper-case letters, and a body with it is refused exactly
//    when it is GET or HEAD;
//  - the fields' body is one JSON object of the fields' keys in the order
//    given; a field's value reads back as the text typed, or, when the value
//    (blanks around it aside) is true, false, null or a JSON number, as that,
//    a number with exactly the digits typed;
//  - an --input body is UTF-8 text as JSON.
#include <boost/json/basic_parser_impl.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checks.h"
#include "base/error.h"
#include "cmd/api.h"

namespace {

namespace json = boost::json;

using tr::fuzz::check;

// A value of the body as it is written: a text, a literal, or a number with
// its digits.
struct Written {
  enum Kind { Text, Literal, Number } kind;
  std::string text;
};

// Reader: the keys and values of a flat JSON object, numbers as their text.
struct Reader {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  std::vector<std::string> keys;
  std::vector<Written> values;
  std::string part;
  int depth = 0;
  bool flat = true;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_array_begin(json::error_code&) { return flat = false; }
  bool on_array_end(std::size_t, json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) {
    flat = flat && depth++ == 0;
    return flat;
  }
  bool on_object_end(std::size_t, json::error_code&) { return true; }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    part.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    values.push_back({Written::Text, part + std::string(s)});
    part.clear();
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    part.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    keys.push_back(part + std::string(s));
    part.clear();
    return true;
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    part.append(s.data(), s.size());
    return true;
  }
  bool number(json::string_view s) {
    values.push_back({Written::Number, part + std::string(s)});
    part.clear();
    return true;
  }
  bool on_int64(std::int64_t, json::string_view s, json::error_code&) { return number(s); }
  bool on_uint64(std::uint64_t, json::string_view s, json::error_code&) { return number(s); }
  bool on_double(double, json::string_view s, json::error_code&) { return number(s); }
  bool on_bool(bool b, json::error_code&) {
    values.push_back({Written::Literal, b ? "true" : "false"});
    return true;
  }
  bool on_null(json::error_code&) {
    values.push_back({Written::Literal, "null"});
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return false; }
  bool on_comment(json::string_view, json::error_code&) { return false; }
};

std::vector<std::string> linesOf(std::string_view text) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from <= text.size()) {
    const size_t to = std::min(text.find('\n', from), text.size());
    out.emplace_back(text.substr(from, to - from));
    from = to + 1;
  }
  return out;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void checkPath(const std::string& path) {
  check(!path.empty() && path[0] == '/', "the path does not start with a slash", path);
  for (char c : path) {
    const auto b = static_cast<unsigned char>(c);
    check(b > 0x20 && b != 0x7f && c != '#' && c != '\\', "the path holds a byte it may not",
          path);
  }
  const std::string route = path.substr(0, path.find('?'));
  size_t from = 1;
  while (from <= route.size()) {
    const size_t to = std::min(route.find('/', from), route.size());
    std::string segment;
    for (size_t i = from; i < to; ++i) {
      if (route[i] == '%' && i + 2 < to && hex(route[i + 1]) >= 0 && hex(route[i + 2]) >= 0) {
        segment += static_cast<char>(hex(route[i + 1]) * 16 + hex(route[i + 2]));
        i += 2;
      } else {
        segment += route[i];
      }
    }
    check(segment != "." && segment != ".." &&
              segment.find_first_of("/\\") == std::string::npos,
          "a segment of the path climbs out of the base", path);
    from = to + 1;
  }
}

void checkFields(const std::vector<std::string>& fields, const std::string& body) {
  Reader reader;
  json::basic_parser<Reader> parser(json::parse_options{});
  json::error_code ec;
  parser.write_some(false, body.data(), body.size(), ec);
  check(!ec && parser.done(), "the body is not JSON", body);
  Reader& got = parser.handler();
  check(got.flat && got.keys.size() == fields.size() && got.values.size() == fields.size(),
        "the body is not an object of the fields", body);
  for (size_t i = 0; i < fields.size(); ++i) {
    const size_t eq = fields[i].find('=');
    const std::string key = fields[i].substr(0, eq);
    const std::string value = fields[i].substr(eq + 1);
    check(got.keys[i] == key, "a key reads back as another", body);
    const Written& w = got.values[i];
    if (w.kind == Written::Text) {
      check(w.text == value, "a text reads back as another", body);
    } else {
      check(w.text == trimmed(value), "a typed value reads back with other digits", body);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = linesOf(input);
  const std::vector<std::string> fields(lines.begin() + std::min<size_t>(2, lines.size()),
                                        lines.end());

  std::string method;
  try {
    method = tr::cmd::apiMethod(lines[0]);
    check(!method.empty() && method.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") ==
                                 std::string::npos,
          "the method is not upper-case letters", method);
    const bool refused = !tr::cmd::apiBodyRefused(method, "-F").empty();
    check(refused == (method == "GET" || method == "HEAD"),
          "a body is refused with another method than GET or HEAD", method);
  } catch (const tr::Error&) {
  }
  if (lines.size() > 1) {
    try {
      checkPath(tr::cmd::apiRequestPath(lines[1]));
    } catch (const tr::Error&) {
    }
  }
  try {
    checkFields(fields, tr::cmd::apiFieldsBody(fields));
  } catch (const tr::Error&) {
  }
  try {
    const std::string body = json::serialize(tr::cmd::apiInputBody(input));
    check(tr::fuzz::validUTF8(body), "an --input body is not UTF-8 text", body);
  } catch (const tr::Error&) {
  }
  return 0;
}
