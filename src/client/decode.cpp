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
// would not hold the number that was sent. It also notes a number beyond the
// range of a double, which the decoders refuse.
class Builder : public StockLimits {
 public:

  // The value is allocated from sp; buffer is scratch for the parser's stack.
  Builder(unsigned char* buffer, std::size_t size, json::storage_ptr sp)
      : stack_(json::storage_ptr(), buffer, size) {
    stack_.reset(std::move(sp));
  }

  json::value release() { return stack_.release(); }
  // infinite: a number read was beyond the range of a double.
  bool infinite() const { return infinite_; }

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
    const double exact = exactDouble(number_, d, s);
    if (!std::isfinite(exact)) infinite_ = true;
    stack_.push_double(exact);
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
  bool infinite_ = false;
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

void refuseInfinite(const detail::Builder& b) {
  if (b.infinite()) throw Error("the answer holds a number beyond the range of a 64-bit float");
}

// parse reads text into a value allocated from sp; on failure ec is set and
// offset is where the reader stopped. A number beyond the range of a double
// is refused here, after the text was read.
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
  refuseInfinite(p.handler());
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

// HugeArena is the arena of a large answer: a monotonic resource whose first
// block takes whole huge pages (base/pages.h), as many as the value it will
// become (about 2.7 times its text) fills, and whose later blocks come from
// the heap, so a page holds what it was made for and the last huge page is
// not left mostly empty.
class HugeArena final : public json::memory_resource {
 public:
  explicit HugeArena(size_t expected)
      : arena_(std::max(kHugePage, expected * 5 / 2 / kHugePage * kHugePage), &blocks_) {}

 private:
  // Blocks: the first one mapped, the others from the heap.
  class Blocks final : public json::memory_resource {
    void* do_allocate(size_t n, size_t align) override {
      if (!mapped_) {
        mapped_ = MapLarge(n);
        size_ = n;
        return mapped_;
      }
      return ::operator new(n, std::align_val_t(align));
    }
    // The arena may hand back a block with another size than it asked
    // for: the sizes it was given are the ones freed.
    void do_deallocate(void* p, size_t, size_t align) override {
      if (p == mapped_) {
        UnmapLarge(p, size_);
        mapped_ = nullptr;
        return;
      }
      ::operator delete(p, std::align_val_t(align));
    }
    bool do_is_equal(const json::memory_resource& other) const noexcept override {
      return this == &other;
    }
    void* mapped_ = nullptr;
    size_t size_ = 0;
  };

  void* do_allocate(size_t n, size_t align) override { return arena_.allocate(n, align); }
  void do_deallocate(void*, size_t, size_t) override {}
  bool do_is_equal(const json::memory_resource& other) const noexcept override {
    return this == &other;
  }

  Blocks blocks_;  // made first: the arena's blocks come from it
  json::monotonic_resource arena_;
};

}  // namespace

}  // namespace tr::client

namespace boost::json {
// Freeing a HugeArena's memory does nothing: values in it are never visited
// when they go.
template <>
struct is_deallocate_trivial<tr::client::HugeArena> {
  static constexpr bool value = true;
};
}  // namespace boost::json

namespace tr::client {

namespace {

// One arena per answer: allocation is a pointer bump, and the whole value goes
// in one free when its last part does. An answer of a megabyte or more gets a
// HugeArena.
json::storage_ptr arena(size_t expected) {
  if (expected < kLargeBlock) return json::make_shared_resource<json::monotonic_resource>();
  return json::make_shared_resource<HugeArena>(expected);
}

// ownedArena: an arena of that size for a caller to hold (Arena), and the
// storage of values in it, which are never visited when they go.
std::pair<Arena, json::storage_ptr> ownedArena(size_t expected) {
  if (expected < kLargeBlock) {
    auto small = std::make_unique<json::monotonic_resource>();
    json::storage_ptr sp(small.get());
    return {std::move(small), std::move(sp)};
  }
  auto large = std::make_unique<HugeArena>(expected);
  json::storage_ptr sp(large.get());
  return {std::move(large), std::move(sp)};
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
  // An owned arena is made first: the reader's values live in it.
  State(size_t expected, bool owned)
      : own(owned ? ownedArena(expected) : std::pair<Arena, json::storage_ptr>()),
        reader(options(), buffer, sizeof buffer, own.first ? own.second : arena(expected)) {}
  std::pair<Arena, json::storage_ptr> own;
  unsigned char buffer[BOOST_JSON_STACK_BUFFER_SIZE];
  Reader reader;
  bool failed = false;
};

StreamDecoder::StreamDecoder(size_t expected, bool owned)
    : state_(std::make_unique<State>(expected, owned)) {}

StreamDecoder::~StreamDecoder() = default;

void StreamDecoder::feed(std::string_view piece) noexcept {
  feedParser(state_->reader, state_->failed, piece);
}

json::value StreamDecoder::finish(std::string_view whole, Arena* arena) {
  State& st = *state_;
  if (!st.failed) {
    json::error_code ec;
    st.reader.write_some(false, nullptr, 0, ec);
    if (!ec && st.reader.done()) {
      refuseInfinite(st.reader.handler());
      json::value v = st.reader.handler().release();
      if (arena) *arena = std::move(st.own.first);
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
  return v;
}

}  // namespace tr::client
