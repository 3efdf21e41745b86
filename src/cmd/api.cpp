// api: one raw request to the platform, for what no command covers. The
// request goes to the context's server with its token, and only there: the
// path is read as a path under the API base, never as a URL, and a path that
// would climb out of the base is refused before anything is sent.
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/input.h"
#include "base/strings.h"
#include "base/yaml_value.h"
#include "cmd/api.h"
#include "cmd/app.h"
#include "cmd/commands.h"
#include "render/render.h"
#include "resource/manifest.h"

namespace tr::cmd {

namespace json = boost::json;

namespace {

constexpr std::string_view kBase = "/api/v1";

bool hexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// percentDecoded: text with every %XX that is a byte written out.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) &&
        hexDigit(text[i + 2])) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// jsonBlank: a blank JSON allows around a value.
bool jsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// jsonNumber: text is a number as JSON writes one:
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool jsonNumber(std::string_view text) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > from;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

}  // namespace

std::string apiRequestPath(std::string_view typed) {
  const std::string_view text = TrimSpace(typed);
  const std::string shown = render::Quote(typed);
  if (text.empty()) throw Error("api needs a path under the API base, such as /projects");
  if (text.find("://") != std::string_view::npos || StartsWith(text, "//")) {
    throw Error(shown + " is a URL; give a path under the API base, such as /projects "
                        "(requests go to the context's server only)");
  }
  std::string path(text);
  if (path.front() != '/') path.insert(0, "/");
  // A path copied with the API base in front means the same request.
  if (path == kBase) {
    path = "/";
  } else if (StartsWith(path, std::string(kBase) + "/")) {
    path.erase(0, kBase.size());
  }

  const size_t query = path.find('?');
  const std::string_view route = std::string_view(path).substr(0, query);
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '#' || c == '\\') {
      throw Error(shown + " holds a blank, a control character, \"#\" or \"\\\"; "
                          "percent-encode it (%20 for a blank)");
    }
  }
  size_t start = 1;
  while (start <= route.size()) {
    const size_t slash = std::min(route.find('/', start), route.size());
    const std::string segment = percentDecoded(route.substr(start, slash - start));
    if (segment == "." || segment == ".." || segment.find_first_of("/\\") != std::string::npos) {
      throw Error(shown + " leaves the API base; \".\", \"..\" and encoded slashes are refused");
    }
    start = slash + 1;
  }
  return path;
}

std::string apiMethod(std::string_view typed) {
  const std::string method = ToUpperASCII(TrimSpace(typed));
  bool letters = !method.empty();
  for (char c : method) letters = letters && c >= 'A' && c <= 'Z';
  if (!letters) {
    throw Error(render::Quote(typed) + " is not an HTTP method; use GET, POST, PUT, PATCH or DELETE");
  }
  return method;
}

std::string apiBodyRefused(std::string_view method, std::string_view from) {
  if (method != "GET" && method != "HEAD") return "";
  return "a " + std::string(method) + " request carries no body; leave out " + std::string(from) +
         ", or pass -X POST, PUT or PATCH";
}

std::string apiFieldsBody(const std::vector<std::string>& fields) {
  // Written here rather than built as a JSON value: a value holds a number
  // as a 64-bit integer or float, which would lose digits typed beyond them
  // (123456789012345678901234567890) and the sign of -0.
  std::string body = "{";
  std::vector<std::string_view> keys;
  for (const std::string& field : fields) {
    const size_t eq = field.find('=');
    if (eq == std::string::npos || eq == 0) {
      throw Error("-F wants key=value, got " + render::Quote(field));
    }
    const std::string_view key = std::string_view(field).substr(0, eq);
    const std::string_view value = std::string_view(field).substr(eq + 1);
    // JSON is UTF-8 text; the value may be a secret, so it is never shown.
    if (!ValidUTF8(key)) throw Error("-F: a key is not UTF-8 text");
    if (!ValidUTF8(value)) throw Error("-F " + render::Quote(key) + ": not UTF-8 text");
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) {
      throw Error("-F " + render::Quote(key) + " is given twice");
    }
    keys.push_back(key);
    // true, false, null and JSON numbers keep their type, written as typed
    // but for the blanks around them; the rest is text.
    size_t from = 0, to = value.size();
    while (from < to && jsonBlank(value[from])) ++from;
    while (to > from && jsonBlank(value[to - 1])) --to;
    const std::string bare(value.substr(from, to - from));
    const bool number = jsonNumber(bare);
    // The platform reads a number as a 64-bit float, and a JSON reader takes
    // no exponent beyond what one can hold, even of a zero.
    if (number) {
      boost::system::error_code ec;
      const json::value read = json::parse(bare, ec);
      if (ec || (read.is_double() && !std::isfinite(read.get_double()))) {
        throw Error("-F " + render::Quote(key) + ": a number beyond the range of a 64-bit float");
      }
    }
    if (body.size() > 1) body += ',';
    body += json::serialize(json::string_view(key.data(), key.size()));
    body += ':';
    body += number || bare == "true" || bare == "false" || bare == "null"
                ? bare
                : json::serialize(json::string_view(value.data(), value.size()));
  }
  return body + "}";
}

json::value apiInputBody(std::string_view bytes) {
  boost::system::error_code ec;
  json::value v = json::parse(bytes, ec);
  if (!ec) return v;
  std::vector<YAML::Node> nodes;
  try {
    nodes = resource::loadYAML(std::string(bytes));
  } catch (const YAML::Exception& e) {
    throw Error((e.mark.is_null() ? "" : "line " + std::to_string(e.mark.line + 1) + ", column " +
                                             std::to_string(e.mark.column + 1) + ": ") +
                "not JSON or YAML: " + e.msg);
  }
  if (nodes.size() != 1) throw Error("the body must be one JSON or YAML document");
  return yaml::ToJSON(nodes.front());
}

CommandPtr apiCommand(App& app) {
  struct Flags {
    std::string method;
    std::string input;
    std::vector<std::string> fields;
  };
  auto flags = std::make_shared<Flags>();

  auto cmd = std::make_unique<cli::Command>("api PATH");
  cmd->shortText = "Send one request to the platform's API";
  cmd->longText =
      "Send one request to the platform's API, for what no command covers, with the\n"
      "server and token of the context. PATH is under the API base (/api/v1), with an\n"
      "optional query; a URL, or a path that climbs out of the base, is refused.\n"
      "\n"
      "The answer is printed as JSON (-o yaml for YAML, --jq to filter it); an answer\n"
      "outside 2xx fails with the platform's message and exit status 1.";
  cmd->example =
      "  # The signed-in account\n"
      "  tessarune-cli api /auth/session\n"
      "\n"
      "  # A body from fields: true, false, null and numbers keep their type\n"
      "  tessarune-cli api -X PUT /settings/observability -F retentionSeconds=86400 \\\n"
      "    -F logRetentionSeconds=3600 -F requestRetentionSeconds=3600\n"
      "\n"
      "  # A body from a JSON or YAML file, or from standard input\n"
      "  tessarune-cli api -X POST /projects --input project.yaml";
  cmd->args = cli::Args::Exact(1);
  cmd->StringFlag("method", 'X', &flags->method, "",
                  "HTTP method (default: GET, or POST when a body is given)");
  cmd->StringFlag("input", 0, &flags->input, "",
                  "JSON or YAML file to send as the body (- for standard input)");
  cmd->StringsFlag("field", 'F', &flags->fields,
                   "key=value of a JSON object body (repeatable)");

  cmd->run = [&app, flags](const std::vector<std::string>& args) {
    const std::string path = apiRequestPath(args.at(0));
    if (!flags->input.empty() && !flags->fields.empty()) {
      throw Error("--input and -F cannot be combined; put every field in the input");
    }
    std::string method = flags->method.empty() ? "" : apiMethod(flags->method);
    const bool withBody = !flags->input.empty() || !flags->fields.empty();
    if (withBody) {
      if (std::string refused = apiBodyRefused(method, flags->fields.empty() ? "--input" : "-F");
          !refused.empty()) {
        throw Error(refused);
      }
    }

    // The format is checked before the body is read or anything is sent.
    render::View view;
    view.command = "api";
    view.single = true;
    view.order = render::KeyOrder::Declared;  // the platform's key order, as the answer has it
    view.preferred = render::Format::Json;
    view.refusal = "api prints the answer as JSON or YAML; use -o json or -o yaml";
    auto printer = app.printer(view);

    std::optional<std::string> fields;
    std::optional<json::value> body;
    if (!flags->fields.empty()) fields = apiFieldsBody(flags->fields);
    if (!flags->input.empty()) {
      const bool stdinInput = flags->input == "-";
      const std::string where = stdinInput ? "standard input" : flags->input;
      const std::string bytes = stdinInput ? ReadCapped(app.in, kMaxManifestInput)
                                           : ReadWholeFile(flags->input, kMaxManifestInput);
      try {
        body = apiInputBody(bytes);
      } catch (const Error& e) {
        throw Wrap(where + ": ", e);
      }
    }
    if (method.empty()) method = withBody ? "POST" : "GET";

    const json::value answer = fields ? app.api().Do(method, path, *fields)
                                      : app.api().Do(method, path, body ? &*body : nullptr);
    if (!answer.is_null()) printDocument(*printer, answer);
  };
  return cmd;
}

}  // namespace tr::cmd
