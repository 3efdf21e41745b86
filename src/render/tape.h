// Tape: one JSON value kept as the flat run of its parts, in the order a
// parser meets them, instead of as a tree. A record read from an answer only
// to be written out again (a json or yaml listing) is put on a tape: no
// object is built, no key copied twice, and once the tape has grown to a
// record's size the next record costs no allocation. The writers take a
// tape's value (Tape::Node) as they take a boost::json::value, and write the
// same bytes for the same value.
//
// A tape is filled with the events of one value, in order (a text or key may
// come in parts before its last piece), and read once it is complete. What
// the tape holds is what a decoded value would hold, with one difference
// the writers make up for: an object keeps every member, duplicate keys
// included, where a decoded object keeps the last of duplicate keys only, in
// the place of the first (detail::EachMember gives what it would).
//
// Counts and places on a tape are 32-bit: a tape holds a value read from a
// text of less than 4 GiB (every part stands for at least a byte of it).
#pragma once

#include <boost/json.hpp>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/pages.h"

namespace tr::render {

class Tape {
 private:
  // A part: a scalar (payload: its bits), a text or key (payload: where its
  // bytes start in texts_, count: how many), or an array or object (payload:
  // the index of the part after its last, count: its elements or members).
  struct Part {
    std::uint64_t payload;
    std::uint32_t count;
    boost::json::kind kind;
  };

 public:
  // ---- filling: the events of one value, in the order they come ----------
  void clear() {
    parts_.clear();
    used_ = 0;
    open_.clear();
    partial_ = 0;
  }
  void null() { parts_.push_back({0, 0, boost::json::kind::null}); }
  void boolean(bool b) { parts_.push_back({b ? 1u : 0u, 0, boost::json::kind::bool_}); }
  void number(std::int64_t i) { parts_.push_back({static_cast<std::uint64_t>(i), 0, boost::json::kind::int64}); }
  void number(std::uint64_t u) { parts_.push_back({u, 0, boost::json::kind::uint64}); }
  void number(double d) {
    std::uint64_t bits;
    static_assert(sizeof bits == sizeof d);
    std::memcpy(&bits, &d, sizeof bits);
    parts_.push_back({bits, 0, boost::json::kind::double_});
  }
  // textPart: a piece of a text or key whose last piece comes with text or
  // key. A text's length fits 32 bits: the parser refuses longer ones.
  void textPart(std::string_view s) {
    put(s);
    partial_ += s.size();
  }
  void text(std::string_view last) {
    put(last);
    const std::size_t size = partial_ + last.size();
    parts_.push_back({used_ - size, static_cast<std::uint32_t>(size), boost::json::kind::string});
    partial_ = 0;
  }
  // key: the key of the next member (its value follows).
  void key(std::string_view last) { text(last); }
  void beginArray() { begin(boost::json::kind::array); }
  void beginObject() { begin(boost::json::kind::object); }
  // end: the innermost open array or object ends, holding n elements or
  // members.
  void end(std::size_t n) {
    Part& p = parts_[open_.back()];
    open_.pop_back();
    p.count = static_cast<std::uint32_t>(n);
    p.payload = parts_.size();  // the part after its last
  }

  // ---- reading -----------------------------------------------------------
  // Node: a value on the tape, read with the names boost::json::value reads
  // with; get_ of another kind than the node's gives nonsense, as there.
  class Node {
   public:
    Node() = default;
    Node(const Tape& t, std::size_t i) : t_(&t), p_(t.parts_.data() + i) {}
    boost::json::kind kind() const { return p_->kind; }
    bool get_bool() const { return p_->payload != 0; }
    std::int64_t get_int64() const { return static_cast<std::int64_t>(p_->payload); }
    std::uint64_t get_uint64() const { return p_->payload; }
    double get_double() const {
      double d;
      std::memcpy(&d, &p_->payload, sizeof d);
      return d;
    }
    std::string_view get_string() const { return t_->textOf(*p_); }
    // empty: an array or object without elements or members.
    bool empty() const { return p_->count == 0; }

    // elements calls f with each element of an array.
    template <class F>
    void elements(F&& f) const {
      const Part* at = p_ + 1;
      for (std::uint32_t n = p_->count; n > 0; --n) {
        f(Node(t_, at));
        at = t_->after(at);
      }
    }
    // entries calls f(key, value) for each member of an object as it came,
    // duplicate keys included.
    template <class F>
    void entries(F&& f) const {
      const Part* at = p_ + 1;
      for (std::uint32_t n = p_->count; n > 0; --n) {
        f(t_->textOf(*at), Node(t_, at + 1));
        at = t_->after(at + 1);
      }
    }
    // size: the elements or members of an array or object (entries).
    std::size_t size() const { return p_->count; }
    // index: where the node is on its tape; at: the node at index i there.
    std::size_t index() const { return static_cast<std::size_t>(p_ - t_->parts_.data()); }
    Node at(std::size_t i) const { return Node(*t_, i); }

   private:
    Node(const Tape* t, const Part* p) : t_(t), p_(p) {}
    const Tape* t_ = nullptr;
    const Part* p_ = nullptr;
  };

  // root: the value, once it is complete; the tape must not be empty.
  Node root() const { return Node(*this, 0); }

 private:
  // put appends s to the texts' bytes: a copy, unless they must grow.
  void put(std::string_view s) {
    if (s.size() > texts_.size() - used_) grow(s.size());
    CopyBytes(texts_.data() + used_, s.data(), s.size());
    used_ += s.size();
  }
  [[gnu::noinline]] void grow(std::size_t n) {
    texts_.resize(std::max({used_ + n, 2 * texts_.size(), std::size_t{256}}));
  }
  void begin(boost::json::kind k) {
    open_.push_back(parts_.size());
    parts_.push_back({0, 0, k});
  }
  std::string_view textOf(const Part& p) const {
    return std::string_view(texts_.data() + p.payload, p.count);
  }
  // after: the part that follows the value at p.
  const Part* after(const Part* p) const {
    return p->kind == boost::json::kind::array || p->kind == boost::json::kind::object
               ? parts_.data() + p->payload
               : p + 1;
  }

  std::vector<Part> parts_;
  std::string texts_;  // the texts' bytes end to end, the first used_ of them
  std::size_t used_ = 0;
  std::vector<std::size_t> open_;  // the arrays and objects not ended yet
  std::size_t partial_ = 0;        // bytes of a text given in parts so far
};

}  // namespace tr::render
