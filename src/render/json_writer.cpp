// The JSON writer: indented or compact, keys sorted or in declared order.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <ostream>

#include "base/error.h"
#include "render/internal.h"
#include "render/render.h"

namespace tr::render {

namespace json = boost::json;

namespace {

// kPlain: the bytes a JSON text holds as they are: ASCII only.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int b = 0x20; b < 0x80; ++b) t[b] = b != '"' && b != '\\' && b != '<' && b != '>' && b != '&';
  return t;
}();

// putPlain copies the bytes at the start of s that a JSON text holds as
// they are (kPlain) to out, and tells how many there were. A text longer
// than out's buffer goes a buffer at a time.
size_t putPlain(detail::Out& out, std::string_view s) {
  size_t done = 0;
  while (true) {
    const std::string_view part = s.substr(done, detail::Out::kSize);
    char* to = out.reserve(part.size());
    size_t i = 0;
    for (; i < part.size() && kPlain[static_cast<unsigned char>(part[i])]; ++i) to[i] = part[i];
    out.advance(i);
    done += i;
    if (i < part.size() || done == s.size()) return done;
  }
}

// JsonWriter writes values as JSON.
class JsonWriter {
 public:
  // Writes to the end of out; with a sink, hands it the text as it grows
  // and leaves in out what was not handed over yet.
  JsonWriter(std::string& out, KeyOrder order, bool indent, URLs urls, std::ostream* sink = nullptr)
      : order_(order), indent_(indent), hide_(urls == URLs::Hidden), sink_(sink), out_(out) {}

  // write writes v, at depth; everything it wrote is in out when it returns.
  void write(const json::value& v, int depth) {
    value(v, depth);
    out_.flush();
  }
  // list writes the list of the values items point to, as array writes an
  // array of them, at depth 0.
  void list(const std::vector<const json::value*>& items) {
    elements(items.size(), [&](size_t i) -> const json::value& { return *items[i]; }, 0);
    out_.flush();
  }

 private:
  void value(const json::value& v, int depth) {
    switch (v.kind()) {
      case json::kind::null:
        out_.put("null");
        return;
      case json::kind::bool_:
        out_.put(v.get_bool() ? std::string_view("true") : std::string_view("false"));
        return;
      case json::kind::int64:
        out_.number(v.get_int64());
        return;
      case json::kind::uint64:
        out_.number(v.get_uint64());
        return;
      case json::kind::double_: {
        double d = v.get_double();
        if (!std::isfinite(d)) throw Error("cannot encode " + Number(d) + " as JSON");
        detail::AppendShortest(out_.text(), d, false);
        return;
      }
      case json::kind::string:
        string(v.get_string());
        return;
      case json::kind::array:
        array(v, depth);
        return;
      case json::kind::object:
        object(v, depth);
        return;
    }
  }

 private:
  // spill hands what is written so far to the sink once it is large enough,
  // so a document never has to fit in memory as text.
  void spill() {
    if (!sink_ || out_.size() < detail::kSpillBytes) return;
    std::string& text = out_.text();
    sink_->write(text.data(), static_cast<std::streamsize>(text.size()));
    text.clear();
  }

  void newline(int depth) {
    if (!indent_) return;
    out_.put('\n');
    out_.blanks(2 * static_cast<size_t>(depth));
  }

  void array(const json::value& a, int depth) {
    const json::array& items = a.get_array();
    elements(items.size(), [&](size_t i) -> const json::value& { return items[i]; },
             depth);
  }

  // elements writes the n values at(0) ... at(n - 1) as an array at depth.
  template <class At>
  void elements(size_t n, const At& at, int depth) {
    if (n == 0) {
      out_.put("[]");
      return;
    }
    out_.put('[');
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) out_.put(',');
      newline(depth + 1);
      value(at(i), depth + 1);
      spill();
    }
    newline(depth);
    out_.put(']');
  }

  void member(std::string_view key, const json::value& v, int depth) {
    newline(depth + 1);
    string(key);
    out_.put(indent_ ? std::string_view(": ") : std::string_view(":"));
    value(v, depth + 1);
    spill();
  }

  void object(const json::value& v, int depth) {
    const json::object& o = v.get_object();
    if (o.empty()) {
      out_.put("{}");
      return;
    }
    out_.put('{');
    bool first = true;
    auto each = [&](const json::key_value_pair& kv) {
      if (!first) out_.put(',');
      first = false;
      member(kv.key(), kv.value(), depth);
    };
    if (order_ == KeyOrder::Declared) {
      for (const auto& kv : o) each(kv);
    } else {
      detail::SortedMembers(o, each);
    }
    newline(depth);
    out_.put('}');
  }

  // Texts: quotes, backslashes and control characters escaped; <, > and &
  // escaped so the output is safe inside HTML; line and paragraph separators
  // escaped for script readers; bytes that are not UTF-8 become U+FFFD.
  void string(std::string_view s) {
    if (hide_ && detail::MayHoldPassword(s)) {
      const std::string shown = HidePassword(s);
      if (shown != s) {
        plainOrEscaped(shown);
        return;
      }
    }
    plainOrEscaped(s);
  }

  void plainOrEscaped(std::string_view s) {
    // Most texts hold nothing to escape: copied as they are checked.
    out_.put('"');
    const size_t plain = putPlain(out_, s);
    if (plain == s.size()) {
      out_.put('"');
      return;
    }
    escaped(s, plain);
  }

  // escaped writes the rest of s from plain on, escaping what must be, and
  // the closing quote. Kept out of string, so the common road keeps s in
  // registers.
  [[gnu::noinline]] void escaped(std::string_view s, size_t plain) {
    size_t run = plain;  // start of the pending span of bytes copied as they are
    size_t i = plain;
    auto flush = [&] { out_.put(s.substr(run, i - run)); };
    while (i < s.size()) {
      auto b = static_cast<unsigned char>(s[i]);
      if (b < 0x80) {
        if (kPlain[b]) {
          ++i;
          continue;
        }
        flush();
        switch (b) {
          case '"': out_.put("\\\""); break;
          case '\\': out_.put("\\\\"); break;
          case '\n': out_.put("\\n"); break;
          case '\r': out_.put("\\r"); break;
          case '\t': out_.put("\\t"); break;
          default:
            out_.put("\\u00");
            detail::AppendHex(out_.text(), b, 2);
        }
        run = ++i;
        continue;
      }
      char32_t cp = 0;
      size_t n = detail::DecodeRune(s, i, &cp);
      if (n == 0) {
        flush();
        out_.put("\\ufffd");
        run = ++i;
      } else if (cp == 0x2028 || cp == 0x2029 || cp <= 0x9F) {
        // C1 controls are escaped too: the data stays the same, and a
        // terminal showing the document never sees them.
        flush();
        out_.put("\\u");
        detail::AppendHex(out_.text(), static_cast<uint32_t>(cp), 4);
        run = i += n;
      } else {
        i += n;
      }
    }
    flush();
    out_.put('"');
  }

  KeyOrder order_;
  bool indent_;
  bool hide_;  // URLs::Hidden
  std::ostream* sink_;
  detail::Out out_;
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
      for (const json::value& e : v.get_array()) checkFinite(e);
      return;
    case json::kind::object:
      for (const auto& kv : v.get_object()) checkFinite(kv.value());
      return;
    default:
      return;
  }
}

}  // namespace

std::string WriteJSON(const json::value& v, KeyOrder order, bool indent, URLs urls) {
  std::string out;
  JsonWriter w(out, order, indent, urls);
  w.write(v, 0);
  return out;
}

namespace detail {

void StreamJSON(std::ostream& out, const json::value& v, KeyOrder order, URLs urls) {
  checkFinite(v);
  std::string rest;
  JsonWriter w(rest, order, true, urls, &out);
  w.write(v, 0);
  rest.push_back('\n');
  out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
}

std::string WriteJSONList(const std::vector<const json::value*>& items, KeyOrder order,
                          URLs urls) {
  std::string out;
  JsonWriter w(out, order, false, urls);
  w.list(items);
  return out;
}

void StreamJSONList(std::ostream& out, const std::vector<const json::value*>& items,
                    KeyOrder order, URLs urls) {
  for (const json::value* v : items) checkFinite(*v);
  std::string rest;
  JsonWriter w(rest, order, true, urls, &out);
  w.list(items);
  rest.push_back('\n');
  out.write(rest.data(), static_cast<std::streamsize>(rest.size()));
}

}  // namespace detail

}  // namespace tr::render
