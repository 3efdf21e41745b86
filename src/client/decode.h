// Decoding of answer bodies: JSON text into a generic value, as forgiving as
// the platform's own decoders where they are forgiving and as strict where
// they are strict.
#pragma once

#include <boost/json.hpp>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <utility>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "render/tape.h"

namespace tr::client {

// Deeper than any record the platform keeps, shallow enough that a hostile
// answer cannot make printing or freeing it expensive.
inline constexpr std::size_t kMaxJSONDepth = 128;

// DecodeJSON reads one JSON text.
//  - A byte that is not part of a valid UTF-8 sequence reads as U+FFFD, one
//    per byte, and so does a \u escape of a surrogate without its partner: a
//    bad character costs that character, not the whole answer.
//  - A number beyond the range of a 64-bit float is refused:
//    "the answer holds a number beyond the range of a 64-bit float".
//  - Arrays and objects nested deeper than kMaxJSONDepth are refused:
//    "the answer nests arrays and objects deeper than 128 levels".
//  - Any other malformed text throws a SyntaxError: where the text goes wrong
//    and the decoder's reason ("line 1, column 2: syntax error", "incomplete
//    JSON").
// Throws tr::Error.
//
// The value is allocated from one arena that lives as long as the value or a
// part of it (moved elsewhere) does, and is freed whole: records are never
// freed piece by piece. Copies made into other storage own themselves.
boost::json::value DecodeJSON(std::string_view text);

// StreamDecoder decodes an answer while its pieces arrive, so decoding
// overlaps the transfer. finish gives exactly what DecodeJSON gives for the
// whole text (value or error): text that the quick road cannot take (bad
// bytes, an error to locate) is decoded again from the whole.
class StreamDecoder {
 public:
  // expected: the announced length of the text, or 0 when unknown.
  explicit StreamDecoder(size_t expected);
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;
  // feed hands over the next piece; it never throws.
  void feed(std::string_view piece) noexcept;
  // finish: whole is every piece fed, in order.
  boost::json::value finish(std::string_view whole);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// RecordPaths: the dotted key paths of a record that a printer reads
// ("name", "status.phase"). A record read through them (ListDecoder) keeps
// the value at each path whole and, on the way there, objects that hold only
// the keys leading to a path; any other value on the way reads as null. So
// render::At and render::Field give at every one of the paths what they give
// in the whole record, and nothing else is kept.
//
// Read as rows (AsRows), a record is instead its row: an array holding, for
// each path in the order of add, the value render::At gives at that path in
// the whole record (null where there is none), with no object built on the
// way. A path may lie inside another one ("status" and "status.phase").
class RecordPaths {
 public:
  RecordPaths() = default;
  RecordPaths(std::initializer_list<std::string_view> paths) {
    for (std::string_view p : paths) add(p);
  }
  // add: the path's place in a row; a path added again keeps its first one.
  std::size_t add(std::string_view dottedPath);
  // Whole: paths that keep every record whole.
  static RecordPaths Whole() {
    RecordPaths p;
    p.nodes_[0].whole = true;
    return p;
  }
  // AsRows: these paths, records read as rows. Whole paths have no rows:
  // their records stay whole.
  RecordPaths AsRows() const {
    RecordPaths p = *this;
    p.rows_ = !nodes_[0].whole;
    return p;
  }
  bool rows() const { return rows_; }
  // The paths in the order of add, each once.
  const std::vector<std::string>& paths() const { return paths_; }

  // The tree of the paths: node 0 is the record; a node is whole when a path
  // ends there (whatever follows it is kept too).
  struct Node {
    bool whole = false;
    std::vector<std::pair<std::string, std::size_t>> children;  // key, node
  };
  const Node& node(std::size_t i) const { return nodes_[i]; }
  std::size_t nodes() const { return nodes_.size(); }
  // child: the node under key of node i, or 0 when the key leads to no path.
  std::size_t child(std::size_t i, std::string_view key) const;

 private:
  std::vector<Node> nodes_{Node{}};
  std::vector<std::string> paths_;
  bool rows_ = false;
};

// ListDecoder reads a list of records while its pieces arrive, keeping of
// each record only what paths name (a null element reads as an empty record),
// or its row when paths are read as rows (a null element's row is all null),
// so a listing costs what it prints rather than a tree of the whole answer.
// It takes the common answer only: a JSON array of objects and nulls, valid
// UTF-8, every number finite. For anything else (another value, malformed
// text, bad bytes, nesting past kMaxJSONDepth) finish gives nothing and the
// caller decodes the whole text as before, which gives the value or the error
// it always gave.
class ListDecoder {
 public:
  // Each: with it, every record goes to it as soon as it is read, and is
  // gone once it returns, instead of being kept for finish. A record it
  // throws for ends the quick road like a malformed answer.
  using Each = std::function<void(const boost::json::value& record)>;
  explicit ListDecoder(const RecordPaths& paths, Each each = {});  // copies paths
  // EachTape: with it, every record is read whole onto a tape, instead of
  // into a value, and goes to it as Each's records go to each: a record
  // that is only written out again costs no tree. (The tape holds a
  // record's duplicate keys: see render::Tape.)
  using EachTape = std::function<void(const render::Tape& record)>;
  explicit ListDecoder(EachTape each);
  ~ListDecoder();
  ListDecoder(const ListDecoder&) = delete;
  ListDecoder& operator=(const ListDecoder&) = delete;
  // feed hands over the next piece; it never throws.
  void feed(std::string_view piece) noexcept;
  // finish: the records, once every piece was fed (none kept with each);
  // nothing when the answer is not one the quick road takes, after which
  // each may have seen some of the records.
  std::optional<boost::json::array> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// SyntaxError: the text is not JSON. line and column count from 1, columns in
// characters; the message is "line L, column C: reason".
class SyntaxError : public tr::Error {
 public:
  SyntaxError(size_t line, size_t column, std::string reason);
  std::shared_ptr<const tr::Error> clone() const override {
    return std::make_shared<SyntaxError>(*this);
  }
  size_t line, column;
  std::string reason;
};

// RepairText: text with every byte that does not belong to a valid UTF-8
// sequence replaced by U+FFFD, and every \u escape of a lone surrogate inside
// a JSON string replaced by \ufffd. Text that needs no repair comes back
// unchanged.
std::string RepairText(std::string_view text);

}  // namespace tr::client
