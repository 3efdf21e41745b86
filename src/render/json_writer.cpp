// The JSON writer: indented or compact, keys sorted or in declared order.
#include <algorithm>
#include <array>
#include <cmath>
#include <ostream>

#include "base/error.h"
#include "render/internal.h"
#include "render/render.h"

namespace tr::render {

namespace json = boost::json;

namespace {

// The depth a document usually stays within; deeper lines are indented too.
constexpr size_t kMaxDepth = 128;

// kPlain: the ASCII bytes a JSON text holds as they are.
constexpr auto kPlain = [] {
  std::array<bool, 128> t{};
  for (int b = 0x20; b < 0x80; ++b) t[b] = b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
  return t;
}();

class JsonWriter {
 public:
  // Writes to the end of out; with a sink, hands it the text as it grows
  // and leaves in out what was not handed over yet.
  JsonWriter(std::string& out, KeyOrder order, bool indent, std::ostream* sink = nullptr)
      : order_(order), indent_(indent), sink_(sink), out_(out) {}

  void value(const json::value& v, int depth) {
    switch (v.kind()) {
      case json::kind::null:
        out_.append("null");
        return;
      case json::kind::bool_:
        out_.append(v.get_bool() ? "true" : "false");
        return;
      case json::kind::int64:
        detail::AppendInt(out_, v.get_int64());
        return;
      case json::kind::uint64:
        detail::AppendUint(out_, v.get_uint64());
        return;
      case json::kind::double_: {
        double d = v.get_double();
        if (!std::isfinite(d)) throw Error("cannot encode " + Number(d) + " as JSON");
        detail::AppendShortest(out_, d, false);
        return;
      }
      case json::kind::string:
        string(v.get_string());
        return;
      case json::kind::array:
        array(v.get_array(), depth);
        return;
      case json::kind::object:
        object(v.get_object(), depth);
        return;
    }
  }

 private:
  // spill hands what is written so far to the sink once it is large enough,
  // so a document never has to fit in memory as text.
  void spill() {
    if (!sink_ || out_.size() < detail::kSpillBytes) return;
    sink_->write(out_.data(), static_cast<std::streamsize>(out_.size()));
    out_.clear();
  }

  void newline(int depth) {
    if (!indent_) return;
    // A line break and the indentation of depth, in one append.
    static const std::string breaks = "\n" + std::string(2 * (kMaxDepth + 1), ' ');
    const size_t n = 1 + static_cast<size_t>(depth) * 2;
    if (n <= breaks.size()) {
      out_.append(breaks.data(), n);
    } else {
      out_.push_back('\n');
      out_.append(n - 1, ' ');
    }
  }

  void array(const json::array& a, int depth) {
    if (a.empty()) {
      out_.append("[]");
      return;
    }
    out_.push_back('[');
    bool first = true;
    for (const auto& e : a) {
      if (!first) out_.push_back(',');
      first = false;
      newline(depth + 1);
      value(e, depth + 1);
      spill();
    }
    newline(depth);
    out_.push_back(']');
  }

  void member(const json::key_value_pair& kv, int depth) {
    newline(depth + 1);
    string(kv.key());
    out_.append(indent_ ? ": " : ":");
    value(kv.value(), depth + 1);
    spill();
  }

  void object(const json::object& o, int depth) {
    if (o.empty()) {
      out_.append("{}");
      return;
    }
    out_.push_back('{');
    bool first = true;
    auto each = [&](const json::key_value_pair& kv) {
      if (!first) out_.push_back(',');
      first = false;
      member(kv, depth);
    };
    if (order_ == KeyOrder::Declared) {
      for (const auto& kv : o) each(kv);
    } else {
      detail::SortedMembers(o, each);
    }
    newline(depth);
    out_.push_back('}');
  }

  // Texts: quotes, backslashes and control characters escaped; <, > and &
  // escaped so the output is safe inside HTML; line and paragraph separators
  // escaped for script readers; bytes that are not UTF-8 become U+FFFD.
  void string(std::string_view s) {
    // Most texts hold nothing to escape: one pass finds out, one append writes.
    size_t plain = 0;
    while (plain < s.size()) {
      const auto b = static_cast<unsigned char>(s[plain]);
      if (b >= 0x80 || !kPlain[b]) break;
      ++plain;
    }
    if (plain == s.size()) {
      out_.push_back('"');
      out_.append(s);
      out_.push_back('"');
      return;
    }
    out_.push_back('"');
    size_t run = 0;  // start of the pending span of bytes copied as they are
    size_t i = 0;
    auto flush = [&] { out_.append(s.data() + run, i - run); };
    while (i < s.size()) {
      auto b = static_cast<unsigned char>(s[i]);
      if (b < 0x80) {
        if (kPlain[b]) {
          ++i;
          continue;
        }
        flush();
        switch (b) {
          case '"': out_.append("\\\""); break;
          case '\\': out_.append("\\\\"); break;
          case '\n': out_.append("\\n"); break;
          case '\r': out_.append("\\r"); break;
          case '\t': out_.append("\\t"); break;
          default:
            out_.append("\\u00");
            detail::AppendHex(out_, b, 2);
        }
        run = ++i;
        continue;
      }
      char32_t cp = 0;
      size_t n = detail::DecodeRune(s, i, &cp);
      if (n == 0) {
        flush();
        out_.append("\\ufffd");
        run = ++i;
      } else if (cp == 0x2028 || cp == 0x2029 || cp <= 0x9F) {
        // C1 controls are escaped too: the data stays the same, and a
        // terminal showing the document never sees them.
        flush();
        out_.append("\\u");
        detail::AppendHex(out_, static_cast<uint32_t>(cp), 4);
        run = i += n;
      } else {
        i += n;
      }
    }
    flush();
    out_.push_back('"');
  }

  KeyOrder order_;
  bool indent_;
  std::ostream* sink_;
  std::string& out_;
};

// checkFinite throws the writer's error for the first number in v that JSON
// cannot hold, before anything is written.
void checkFinite(const json::value& v) {
  switch (v.kind()) {
    case json::kind::double_:
      if (!std::isfinite(v.get_double())) {
        throw Error("cannot encode " + Number(v.get_double()) + " as JSON");
      }
      return;
    case json::kind::array:
      for (const auto& e : v.get_array()) checkFinite(e);
      return;
    case json::kind::object:
      for (const auto& kv : v.get_object()) checkFinite(kv.value());
      return;
    default:
      return;
  }
}

}  // namespace

std::string WriteJSON(const json::value& v, KeyOrder order, bool indent) {
  std::string out;
  JsonWriter w(out, order, indent);
  w.value(v, 0);
  return out;
}

namespace detail {

void JSONElement(std::string& out, const json::value& v, KeyOrder order, bool first) {
  checkFinite(v);  // so nothing is written for an element that is refused
  out.append(first ? "\n  " : ",\n  ");
  JsonWriter w(out, order, true);
  w.value(v, 1);
}

void StreamJSON(std::ostream& out, const json::value& v, KeyOrder order) {
  checkFinite(v);
  std::string rest;
  JsonWriter w(rest, order, true, &out);
  w.value(v, 0);
  rest.push_back('\n');
  out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
}

}  // namespace detail

}  // namespace tr::render
