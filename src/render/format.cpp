// Output formats and whole documents.
#include <iterator>

#include "base/error.h"
#include "base/strings.h"
#include "render/internal.h"
#include "render/render.h"
#include "render/tape.h"

namespace tr::render {

std::string_view FormatName(Format f) {
  switch (f) {
    case Format::Table: return "table";
    case Format::Json: return "json";
    case Format::Yaml: return "yaml";
    case Format::Name: return "name";
  }
  return "table";
}

std::string FormatNames(bool orLast) {
  std::string out;
  const size_t n = std::size(kFormats);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += (orLast && i + 1 == n) ? ", or " : ", ";
    out += FormatName(kFormats[i]);
  }
  return out;
}

Format Parse(std::string_view typed) {
  std::string word = ToLowerASCII(TrimSpace(typed));
  // Words kept for scripts written for other tools: the table is the wide one.
  if (word.empty() || word == "wide") return Format::Table;
  if (word == "yml") return Format::Yaml;
  for (Format f : kFormats) {
    if (word == FormatName(f)) return f;
  }
  throw Error("unsupported output " + Quote(typed) + "; use " + FormatNames(true));
}

namespace {

// element appends to out the text of a list's element in format f.
template <class V>
void element(std::string& out, Format f, const V& v, KeyOrder order, bool first) {
  if (f == Format::Json) {
    detail::JSONElement(out, v, order, first);
  } else {
    detail::YAMLElement(out, v, order);
  }
}

}  // namespace

// An element's text is made in a buffer kept from one element to the next,
// then copied where it belongs (place).
void ListDocument::add(const boost::json::value& v) {
  scratch_.clear();
  element(scratch_, format_, v, order_, count_ == 0);
  place();
}

void ListDocument::add(const Tape& tape) {
  scratch_.clear();
  element(scratch_, format_, tape.root(), order_, count_ == 0);
  place();
}

void ListDocument::place() {
  const std::string& text = scratch_;
  // A piece is never grown past what it was given: an element that does not
  // fit starts the next one. The first two pieces come from the heap, for
  // the common short and middling lists (together half a megabyte); the
  // others take a huge page each (or what the element needs), and so does
  // every piece of a list expected to be large.
  if (pieces_.empty() || pieces_.back().size() + text.size() > pieces_.back().capacity()) {
    const size_t room = large_                ? kHugePage
                        : pieces_.empty()     ? kSmallContainer
                        : pieces_.size() == 1 ? 7 * kSmallContainer
                                              : kHugePage;
    pieces_.emplace_back();
    pieces_.back().reserve(std::max(room, text.size()));
  }
  pieces_.back().append(text);
  ++count_;
}

void ListDocument::write(std::ostream& out) const {
  const bool json = format_ == Format::Json;
  if (count_ == 0) {
    out << "[]\n";  // an empty list is "[]" in both
    return;
  }
  if (json) out << '[';
  for (const LargeText& p : pieces_) out.write(p.data(), static_cast<std::streamsize>(p.size()));
  if (json) out << "\n]\n";
}

void Document(std::ostream& out, Format f, const boost::json::value& v, KeyOrder order) {
  // Written as produced: a large document never sits whole in memory as text.
  switch (f) {
    case Format::Json:
      detail::StreamJSON(out, v, order);
      return;
    // A table or name run that prints a document (an answer without rows)
    // prints it as YAML.
    case Format::Table:
    case Format::Name:
    case Format::Yaml:
      detail::StreamYAML(out, v, order);
      return;
  }
}

}  // namespace tr::render
