#include "client/decode.h"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <new>
#include <utility>

#include "base/error.h"
#include "base/pages.h"

namespace tr::client {

namespace json = boost::json;

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// utf8Length: the length of the valid UTF-8 sequence at s[i] (1 for ASCII),
// or 0 when the byte there does not start one (overlong forms, surrogates,
// code points beyond U+10FFFF and truncated sequences included).
size_t utf8Length(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = at(i);
  if (b < 0x80) return 1;
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return n;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// escapedUnit: the code unit of the escape \uXXXX at s[i], or -1 when there is
// no complete one.
long escapedUnit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int d = hexDigit(s[k]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

bool highSurrogate(long u) { return u >= 0xD800 && u <= 0xDBFF; }
bool lowSurrogate(long u) { return u >= 0xDC00 && u <= 0xDFFF; }

// finite: every number in v is finite. Nesting is bounded by the parser's
// depth limit, so the recursion is too.
bool finite(const json::value& v) {
  switch (v.kind()) {
    case json::kind::double_:
      return std::isfinite(v.get_double());
    case json::kind::array:
      for (const auto& e : v.get_array())
        if (!finite(e)) return false;
      return true;
    case json::kind::object:
      for (const auto& kv : v.get_object())
        if (!finite(kv.value())) return false;
      return true;
    default:
      return true;
  }
}

// Where offset lies in text: line and column, from 1, columns in characters
// (a byte that starts no UTF-8 sequence counts as one, as it reads as U+FFFD).
std::pair<size_t, size_t> position(std::string_view text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b == '\n') {
      ++line;
      column = 1;
    } else if ((b & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {line, column};
}

}  // namespace

// Named rather than anonymous: StreamDecoder::State holds a Reader.
namespace detail {

// StockLimits: the sizes a parser handler takes, those of the library's own
// values (the parser asks its handler for them).
struct StockLimits {
  static constexpr std::size_t max_object_size = json::object::max_size();
  static constexpr std::size_t max_array_size = json::array::max_size();
  static constexpr std::size_t max_key_size = json::string::max_size();
  static constexpr std::size_t max_string_size = json::string::max_size();
};

// exactDouble: the number whose text is number followed by last, read with
// std::from_chars, which rounds correctly; beyond the range of a double the
// stock value d stands (an infinity, refused later, or zero). number is
// cleared.
double exactDouble(std::string& number, double d, json::string_view last) {
  number.append(last.data(), last.size());
  double exact = 0;
  auto [end, err] = std::from_chars(number.data(), number.data() + number.size(), exact);
  if (err == std::errc() && end == number.data() + number.size()) d = exact;
  number.clear();
  return d;
}

// Builder is the stock parser's value builder with one change: a number
// with a fraction or an exponent, or an integer beyond 64 bits, is read again
// from its text with std::from_chars, which rounds correctly. The stock
// reader is off by a unit in the last place for some of them
// (123456789012345680000 read as 1.2345678901234567e20), so a printed answer
// would not hold the number that was sent.
class Builder : public StockLimits {
 public:

  // The value is allocated from sp; buffer is scratch for the parser's stack.
  Builder(unsigned char* buffer, std::size_t size, json::storage_ptr sp)
      : stack_(json::storage_ptr(), buffer, size) {
    stack_.reset(std::move(sp));
  }

  json::value release() { return stack_.release(); }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) { return true; }
  bool on_object_end(std::size_t n, json::error_code&) {
    stack_.push_object(n);
    return true;
  }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(std::size_t n, json::error_code&) {
    stack_.push_array(n);
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    stack_.push_chars(s);
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    stack_.push_key(s);
    return true;
  }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    stack_.push_chars(s);
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code&) {
    stack_.push_string(s);
    return true;
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, json::string_view, json::error_code&) {
    number_.clear();
    stack_.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, json::string_view, json::error_code&) {
    number_.clear();
    stack_.push_uint64(u);
    return true;
  }
  bool on_double(double d, json::string_view s, json::error_code&) {
    stack_.push_double(exactDouble(number_, d, s));
    return true;
  }
  bool on_bool(bool b, json::error_code&) {
    stack_.push_bool(b);
    return true;
  }
  bool on_null(json::error_code&) {
    stack_.push_null();
    return true;
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  json::value_stack stack_;
  std::string number_;  // the text of a number given in parts
};

using Reader = json::basic_parser<Builder>;

}  // namespace detail

namespace {

using detail::Reader;

json::parse_options options() {
  json::parse_options opts;
  opts.max_depth = kMaxJSONDepth;
  return opts;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// parse reads text into a value allocated from sp; on failure ec is set and
// offset is where the reader stopped.
json::value parse(std::string_view text, const json::storage_ptr& sp, json::error_code& ec,
                  size_t& offset) {
  unsigned char buffer[BOOST_JSON_STACK_BUFFER_SIZE];
  Reader p(options(), buffer, sizeof buffer, sp);
  offset = p.write_some(false, text.data(), text.size(), ec);
  if (!ec && offset < text.size()) {
    // Only blanks may follow the value.
    while (offset < text.size() && blank(text[offset])) ++offset;
    if (offset < text.size()) ec = json::error::extra_data;
  }
  if (ec) return nullptr;
  return p.handler().release();
}

std::string reasonOf(const boost::system::error_code& ec) {
  if (ec == json::error::extra_data) return "syntax error";
  return ec.message();
}

}  // namespace

SyntaxError::SyntaxError(size_t l, size_t c, std::string why)
    : tr::Error("line " + std::to_string(l) + ", column " + std::to_string(c) + ": " + why),
      line(l),
      column(c),
      reason(std::move(why)) {}

std::string RepairText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      size_t n = utf8Length(text, i);
      if (n == 0) {
        out.append(kReplacement);
        ++i;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    if (c == '"') {
      inString = !inString;
    } else if (inString && c == '\\' && i + 1 < text.size()) {
      long unit = escapedUnit(text, i);
      if (highSurrogate(unit) && lowSurrogate(escapedUnit(text, i + 6))) {
        out.append(text.substr(i, 12));
        i += 12;
        continue;
      }
      if (highSurrogate(unit) || lowSurrogate(unit)) {
        out.append("\\ufffd");
        i += 6;
        continue;
      }
      // Any other escape: its second character can be neither a quote that
      // ends the string nor the start of another escape.
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

namespace {

// LargePages hands the arenas of large answers their blocks (base/pages.h).
class LargePages final : public json::memory_resource {
  void* do_allocate(size_t n, size_t) override { return MapLarge(n); }
  void do_deallocate(void* p, size_t n, size_t) override { UnmapLarge(p, n); }
  bool do_is_equal(const json::memory_resource& other) const noexcept override {
    return this == &other;
  }
};

LargePages& largePages() {
  static LargePages pages;
  return pages;
}

// One arena per answer: allocation is a pointer bump, and the whole value goes
// in one free when its last part does. An answer of a megabyte or more gets
// its arena from LargePages, sized for the value it will become (about three
// times its text).
json::storage_ptr arena(size_t expected) {
  if (expected < kLargeBlock) return json::make_shared_resource<json::monotonic_resource>();
  return json::make_shared_resource<json::monotonic_resource>(expected * 3, &largePages());
}

void checkFinite(const json::value& v) {
  if (!finite(v)) throw Error("the answer holds a number beyond the range of a 64-bit float");
}

}  // namespace

namespace {

// feedParser hands piece to parser, unless it failed before; it fails once
// the parser errs or anything but blanks follows the value, in this piece or
// later ones.
template <class Parser>
void feedParser(Parser& parser, bool& failed, std::string_view piece) noexcept {
  if (failed) return;
  json::error_code ec;
  size_t n = parser.write_some(true, piece.data(), piece.size(), ec);
  while (!ec && n < piece.size() && blank(piece[n])) ++n;
  if (ec || n < piece.size()) failed = true;
}

}  // namespace

struct StreamDecoder::State {
  State(size_t expected) : reader(options(), buffer, sizeof buffer, arena(expected)) {}
  unsigned char buffer[BOOST_JSON_STACK_BUFFER_SIZE];
  Reader reader;
  bool failed = false;
};

StreamDecoder::StreamDecoder(size_t expected) : state_(std::make_unique<State>(expected)) {}

StreamDecoder::~StreamDecoder() = default;

void StreamDecoder::feed(std::string_view piece) noexcept {
  feedParser(state_->reader, state_->failed, piece);
}

json::value StreamDecoder::finish(std::string_view whole) {
  State& st = *state_;
  if (!st.failed) {
    json::error_code ec;
    st.reader.write_some(false, nullptr, 0, ec);
    if (!ec && st.reader.done()) {
      json::value v = st.reader.handler().release();
      checkFinite(v);
      return v;
    }
  }
  return DecodeJSON(whole);
}

json::value DecodeJSON(std::string_view text) {
  json::storage_ptr sp = arena(text.size());
  json::error_code ec;
  size_t offset = 0;
  json::value v = parse(text, sp, ec, offset);
  std::string repaired;
  if (ec && ec != json::error::too_deep) {
    // Bad bytes and lone surrogates are errors to the parser; repaired, the
    // text may read. Clean text is parsed once only.
    repaired = RepairText(text);
    if (repaired != text) {
      ec.clear();
      v = parse(repaired, sp, ec, offset);
    } else {
      repaired.clear();
    }
  }
  if (ec == json::error::too_deep) {
    throw Error("the answer nests arrays and objects deeper than " +
                std::to_string(kMaxJSONDepth) + " levels");
  }
  if (ec) {
    // Repairs keep lines and characters where they were, so the position in
    // the repaired text is the position in the answer.
    auto [line, column] = position(repaired.empty() ? text : std::string_view(repaired), offset);
    throw SyntaxError(line, column, reasonOf(ec));
  }
  checkFinite(v);
  return v;
}

// ---- listings read as they arrive -------------------------------------------------

std::size_t RecordPaths::add(std::string_view dottedPath) {
  const auto known = std::find(paths_.begin(), paths_.end(), dottedPath);
  if (known != paths_.end()) return static_cast<std::size_t>(known - paths_.begin());
  paths_.emplace_back(dottedPath);
  std::size_t at = 0;
  while (true) {
    const auto dot = dottedPath.find('.');
    const std::string_view key = dottedPath.substr(0, dot);
    std::size_t next = child(at, key);
    if (next == 0) {
      next = nodes_.size();
      nodes_[at].children.emplace_back(std::string(key), next);
      nodes_.emplace_back();
    }
    at = next;
    if (dot == std::string_view::npos) break;
    dottedPath.remove_prefix(dot + 1);
  }
  nodes_[at].whole = true;
  return paths_.size() - 1;
}

std::size_t RecordPaths::child(std::size_t i, std::string_view key) const {
  // Keys are short: compared here, byte by byte, rather than by a call.
  for (const auto& [name, next] : nodes_[i].children) {
    if (name.size() != key.size()) continue;
    std::size_t k = 0;
    while (k < key.size() && name[k] == key[k]) ++k;
    if (k == key.size()) return next;
  }
  return 0;
}

namespace detail {

// Sieve is a parser handler that builds, for each element of a top-level
// array, the record that RecordPaths keeps of it, or its row, or puts the
// whole record on a tape, and appends it to the list or hands it on. Every
// event returns false (the parser stops) on what the quick road does not
// take; the caller then decodes the whole text.
//
// For rows no record is built. The value at each whole node reached through
// objects only (an anchor) goes straight into the row when one place of the
// row reads it whole, else it is held until the record ends. A row stays from
// record to record, so its texts keep their room. A key met again drops what
// its earlier value left under it: the last of duplicate keys stands, as in a
// decoded object.
class Sieve : public StockLimits {
 public:

  // With each, every record goes to it and its memory is reused for the next;
  // with eachTape, every record goes to it whole, on a tape (paths are
  // whole), and the tape is cleared for the next.
  Sieve(const RecordPaths& paths, ListDecoder::Each each, ListDecoder::EachTape eachTape = {})
      : paths_(paths), rows_(paths_.rows()), each_(std::move(each)),
        eachTape_(std::move(eachTape)), taped_(static_cast<bool>(eachTape_)),
        recordArena_(arenaBuffer_, sizeof arenaBuffer_),
        sp_(each_ ? json::storage_ptr(&recordArena_)
                  : json::make_shared_resource<json::monotonic_resource>()),
        stack_(json::storage_ptr(), buffer_, sizeof buffer_), records_(sp_) {
    if (rows_) planRows();
  }

  bool done() const { return done_; }
  json::array& records() { return records_; }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }

  bool on_object_begin(json::error_code& ec) {
    const Slot s = slot();
    switch (s.what) {
      case What::Keep:
        if (taped_) tape_.beginObject();
        keep(s.node);
        return true;
      case What::Pick: frames_.push_back({Frame::Pick, s.node, 0}); return true;
      case What::Skip: frames_.push_back({Frame::Skip, 0, 0}); return true;
      case What::Record:
        if (taped_) {
          tape_.clear();
          tape_.beginObject();
        } else if (!rows_) {
          stack_.reset(sp_);
        }
        frames_.push_back({paths_.node(0).whole ? Frame::WholeRecord : Frame::Record, 0, 0});
        return true;
      case What::Document: break;
    }
    return refuse(ec);
  }
  bool on_object_end(std::size_t n, json::error_code& ec) {
    const Frame f = frames_.back();
    frames_.pop_back();
    switch (f.kind) {
      case Frame::Keep: endKept(n, true); break;
      case Frame::Anchor:
        stack_.push_object(n);
        given(f.node) = stack_.release();
        break;
      case Frame::Pick:
        if (!rows_) stack_.push_object(f.kept);
        break;
      case Frame::Record:
        if (rows_) return row(ec);
        stack_.push_object(f.kept);
        return record(stack_.release(), ec);
      case Frame::WholeRecord:
        if (taped_) {
          tape_.end(n);
          return taped(ec);
        }
        stack_.push_object(n);
        return record(stack_.release(), ec);
      default: break;
    }
    return true;
  }
  bool on_array_begin(json::error_code& ec) {
    const Slot s = slot();
    switch (s.what) {
      case What::Keep:
        if (taped_) tape_.beginArray();
        keep(s.node);
        return true;
      case What::Pick: frames_.push_back({Frame::Nulled, 0, 0}); return true;
      case What::Skip: frames_.push_back({Frame::Skip, 0, 0}); return true;
      case What::Document: frames_.push_back({Frame::Top, 0, 0}); return true;
      case What::Record: break;
    }
    return refuse(ec);
  }
  bool on_array_end(std::size_t n, json::error_code&) {
    const Frame f = frames_.back();
    frames_.pop_back();
    switch (f.kind) {
      case Frame::Keep: endKept(n, false); break;
      case Frame::Anchor:
        stack_.push_array(n);
        given(f.node) = stack_.release();
        break;
      case Frame::Nulled:
        if (!rows_) stack_.push_null();
        break;
      case Frame::Top: done_ = true; break;
      default: break;
    }
    return true;
  }

  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    switch (frames_.back().kind) {
      case Frame::Keep:
      case Frame::Anchor:
      case Frame::WholeRecord:
        if (taped_) {
          tape_.textPart(s);
        } else {
          stack_.push_chars(s);
        }
        break;
      case Frame::Pick:
      case Frame::Record: key_.append(s.data(), s.size()); break;
      default: break;
    }
    return true;
  }
  // Inlined into the parser, as it is for every key: left to itself, the
  // compiler calls it.
  [[gnu::always_inline]] bool on_key(json::string_view s, std::size_t, json::error_code&) {
    Frame& f = frames_.back();
    switch (f.kind) {
      case Frame::Keep:
      case Frame::Anchor:
      case Frame::WholeRecord:
        if (taped_) {
          tape_.key(s);
        } else {
          stack_.push_key(s);
        }
        return true;
      case Frame::Pick:
      case Frame::Record: break;
      default: return true;
    }
    // A key given whole is read where it is.
    std::string_view key(s.data(), s.size());
    if (!key_.empty()) {
      key_.append(s.data(), s.size());
      key = key_;
    }
    const std::size_t next = paths_.child(f.node, key);
    if (next == 0) {
      pending_ = {What::Skip, 0};
    } else {
      pending_ = {paths_.node(next).whole ? What::Keep : What::Pick, next};
      if (rows_) {
        // Met before in this record: a duplicate key, whose earlier value's
        // anchors no longer stand.
        if (met_[next] == record_) {
          for (std::size_t n : under_[next]) given_[n] = 0;
        }
        met_[next] = record_;
      } else {
        stack_.push_key(key);
        ++f.kept;
      }
    }
    key_.clear();
    return true;
  }

  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    if (slot().what != What::Keep) return true;
    if (anchors()) {
      json::string& text = textOf(pending_.node);
      if (!textOpen_) text.clear();
      text.append(s);
      textOpen_ = true;
    } else if (taped_) {
      tape_.textPart(s);
    } else {
      stack_.push_chars(s);
    }
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
    return scalar(
        ec, [&] { taped_ ? tape_.text(s) : stack_.push_string(s); },
        [&](json::value& v) {
          json::string& text = textOf(v);
          if (textOpen_) {
            text.append(s);
          } else {
            text.assign(s);
          }
          textOpen_ = false;
        });
  }
  bool on_number_part(json::string_view s, json::error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, json::string_view, json::error_code& ec) {
    number_.clear();
    return scalar(
        ec, [&] { taped_ ? tape_.number(i) : stack_.push_int64(i); }, [&](json::value& v) { v = i; });
  }
  bool on_uint64(std::uint64_t u, json::string_view, json::error_code& ec) {
    number_.clear();
    return scalar(
        ec, [&] { taped_ ? tape_.number(u) : stack_.push_uint64(u); }, [&](json::value& v) { v = u; });
  }
  bool on_double(double d, json::string_view s, json::error_code& ec) {
    d = exactDouble(number_, d, s);
    // Refused wherever it stands, printed or not, as the whole answer would be.
    if (!std::isfinite(d)) return refuse(ec);
    return scalar(
        ec, [&] { taped_ ? tape_.number(d) : stack_.push_double(d); }, [&](json::value& v) { v = d; });
  }
  bool on_bool(bool b, json::error_code& ec) {
    return scalar(
        ec, [&] { taped_ ? tape_.boolean(b) : stack_.push_bool(b); }, [&](json::value& v) { v = b; });
  }
  bool on_null(json::error_code& ec) {
    if (slot().what == What::Record) {
      if (taped_) {  // an empty record
        tape_.clear();
        tape_.beginObject();
        tape_.end(0);
        return taped(ec);
      }
      return rows_ ? row(ec) : record(json::object(sp_), ec);
    }
    return scalar(
        ec, [&] { taped_ ? tape_.null() : stack_.push_null(); }, [&](json::value& v) { v = nullptr; });
  }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  // What becomes of the value that starts now.
  enum class What : std::uint8_t { Keep, Pick, Skip, Record, Document };
  struct Slot {
    What what;
    std::size_t node;
  };
  // An open array or object: kept whole (an anchor: kept whole for a row),
  // picked from (kept: its members kept), a record (picked from at the
  // paths' root), skipped, stood for by null (an array where an object on the
  // way to a path was expected), or the list itself.
  struct Frame {
    enum Kind : std::uint8_t { Keep, Anchor, Pick, Record, WholeRecord, Skip, Nulled, Top } kind;
    std::size_t node;
    std::size_t kept;
  };
  // A place in a row: the anchor on its path, and the keys from there to the
  // path's end (none when the anchor ends it). alone: the one place that
  // reads the anchor, and whole, so the anchor's value goes straight there.
  struct Place {
    std::size_t anchor;
    std::vector<std::string> rest;
    bool alone;
  };

  Slot slot() const {
    if (frames_.empty()) return {What::Document, 0};
    switch (frames_.back().kind) {
      case Frame::Keep:
      case Frame::Anchor:
      case Frame::WholeRecord: return {What::Keep, 0};
      case Frame::Pick:
      case Frame::Record: return pending_;
      case Frame::Top: return {What::Record, 0};
      default: return {What::Skip, 0};
    }
  }

  // anchors: for rows, a value kept whole now is an anchor's value.
  bool anchors() const {
    return rows_ && (frames_.back().kind == Frame::Pick || frames_.back().kind == Frame::Record);
  }
  // given: where the value of anchor node goes, now given in this record.
  json::value& given(std::size_t node) {
    given_[node] = record_;
    return inRow_[node] ? row_.get_array()[inRow_[node] - 1] : held_[node];
  }
  json::string& textOf(json::value& v) { return v.is_string() ? v.get_string() : v.emplace_string(); }
  json::string& textOf(std::size_t node) { return textOf(given(node)); }
  // keep: an array or object kept whole starts, the value of node when it is
  // an anchor's.
  void keep(std::size_t node) {
    if (anchors()) {
      stack_.reset();
      frames_.push_back({Frame::Anchor, node, 0});
    } else {
      frames_.push_back({Frame::Keep, 0, 0});
    }
  }

  // scalar: a text, number, boolean or null ends here; push pushes it on
  // the stack, set sets an anchor's value to it.
  template <class Push, class Set>
  bool scalar(json::error_code& ec, Push push, Set set) {
    switch (slot().what) {
      case What::Keep:
        if (anchors()) {
          set(given(pending_.node));
        } else {
          push();
        }
        return true;
      case What::Pick:  // on the way to a path
        if (!rows_) stack_.push_null();
        return true;
      case What::Skip: return true;
      default: return refuse(ec);
    }
  }

  bool refuse(json::error_code& ec) {
    ec = json::error::syntax;
    return false;
  }

  // planRows: the places of a row and, for each node, the anchors at or
  // under it.
  void planRows() {
    const std::size_t nodes = paths_.nodes();
    held_.resize(nodes);
    given_.assign(nodes, 0);
    met_.assign(nodes, 0);
    inRow_.assign(nodes, 0);
    under_.resize(nodes);
    // Every node was added after its parent, so walking the nodes backwards
    // meets each one's children first.
    for (std::size_t i = nodes; i-- > 0;) {
      if (paths_.node(i).whole) {
        under_[i] = {i};
        continue;
      }
      for (const auto& [key, next] : paths_.node(i).children) {
        under_[i].insert(under_[i].end(), under_[next].begin(), under_[next].end());
      }
    }
    std::vector<std::size_t> readers(nodes, 0);
    for (const std::string& path : paths_.paths()) {
      Place place{0, {}, false};
      bool anchored = false;
      for (std::string_view rest = path;;) {
        const auto dot = rest.find('.');
        const std::string_view key = rest.substr(0, dot);
        if (anchored) {
          place.rest.emplace_back(key);
        } else {
          place.anchor = paths_.child(place.anchor, key);
          anchored = paths_.node(place.anchor).whole;
        }
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
      }
      ++readers[place.anchor];
      places_.push_back(std::move(place));
    }
    row_ = json::array(places_.size());
    for (std::size_t i = 0; i < places_.size(); ++i) {
      Place& p = places_[i];
      p.alone = p.rest.empty() && readers[p.anchor] == 1;
      if (p.alone) inRow_[p.anchor] = i + 1;
    }
  }

  // row: the row of the record that ends here, the places no value was given
  // null.
  bool row(json::error_code& ec) {
    json::array& values = row_.get_array();
    for (std::size_t i = 0; i < places_.size(); ++i) {
      const Place& p = places_[i];
      if (p.alone) {
        if (given_[p.anchor] != record_) values[i] = nullptr;
        continue;
      }
      const json::value* v = given_[p.anchor] == record_ ? &held_[p.anchor] : nullptr;
      for (const std::string& key : p.rest) {
        const json::object* o = v ? v->if_object() : nullptr;
        v = o ? o->if_contains(key) : nullptr;
      }
      if (v) {
        values[i] = *v;
      } else {
        values[i] = nullptr;
      }
    }
    ++record_;
    return handOn(row_, true, ec);  // the row stays, for the next record
  }

  // record: one record read whole or in part: kept, or handed to each_ and
  // then gone, its memory taken back for the next one.
  bool record(json::value v, json::error_code& ec) {
    if (!handOn(v, false, ec)) return false;
    if (each_) {
      v = nullptr;
      recordArena_.release();
    }
    return true;
  }

  // taped: the record on the tape handed to eachTape_.
  bool taped(json::error_code& ec) {
    return guarded(ec, [&] { eachTape_(tape_); });
  }

  // handOn: v handed to each_, or kept in the list (moved there unless it
  // stays).
  bool handOn(json::value& v, bool stays, json::error_code& ec) {
    if (!each_) {
      if (stays) {
        records_.push_back(v);
      } else {
        records_.push_back(std::move(v));
      }
      return true;
    }
    return guarded(ec, [&] { each_(v); });
  }

  // guarded: hand runs a caller's callback; a throw from it ends the quick
  // road.
  template <class Hand>
  bool guarded(json::error_code& ec, Hand hand) {
    try {
      hand();
    } catch (...) {
      return refuse(ec);
    }
    return true;
  }

  // endKept: a kept array or object (object) of n ends.
  void endKept(std::size_t n, bool object) {
    if (taped_) {
      tape_.end(n);
    } else if (object) {
      stack_.push_object(n);
    } else {
      stack_.push_array(n);
    }
  }

  const RecordPaths paths_;  // a copy: a decoder may outlive what it was given
  const bool rows_;
  ListDecoder::Each each_;
  ListDecoder::EachTape eachTape_;
  const bool taped_;
  render::Tape tape_;  // the record being read, with eachTape_
  unsigned char arenaBuffer_[16 * 1024];  // a record's memory, with each_
  json::monotonic_resource recordArena_;
  json::storage_ptr sp_;
  unsigned char buffer_[BOOST_JSON_STACK_BUFFER_SIZE];
  json::value_stack stack_;
  json::array records_;
  std::vector<Frame> frames_;
  Slot pending_{What::Skip, 0};
  std::string key_;     // the text of a key given in parts
  std::string number_;  // the text of a number given in parts
  bool done_ = false;
  // For rows: the row; the places; of each node, the place + 1 of a row
  // its anchor's value goes to (0: held), the anchors at or under it, its
  // held value, the record that last gave it one and the record its key was
  // last met in (records count from 1, so 0 is none); whether an anchor's
  // text has come in part.
  json::value row_;
  std::vector<Place> places_;
  std::vector<std::size_t> inRow_;
  std::vector<std::vector<std::size_t>> under_;
  std::vector<json::value> held_;
  std::vector<std::uint64_t> given_;
  std::vector<std::uint64_t> met_;
  std::uint64_t record_ = 1;
  bool textOpen_ = false;
};

}  // namespace detail

struct ListDecoder::State {
  State(const RecordPaths& paths, Each each, EachTape eachTape = {})
      : reader(options(), paths, std::move(each), std::move(eachTape)) {}
  json::basic_parser<detail::Sieve> reader;
  bool failed = false;
};

ListDecoder::ListDecoder(const RecordPaths& paths, Each each)
    : state_(std::make_unique<State>(paths, std::move(each))) {}

ListDecoder::ListDecoder(EachTape each)
    : state_(std::make_unique<State>(RecordPaths::Whole(), nullptr, std::move(each))) {}

ListDecoder::~ListDecoder() = default;

void ListDecoder::feed(std::string_view piece) noexcept {
  feedParser(state_->reader, state_->failed, piece);
}

std::optional<json::array> ListDecoder::finish() {
  State& st = *state_;
  if (st.failed) return std::nullopt;
  json::error_code ec;
  st.reader.write_some(false, nullptr, 0, ec);
  if (ec || !st.reader.done() || !st.reader.handler().done()) return std::nullopt;
  return std::move(st.reader.handler().records());
}

}  // namespace tr::client
