// The printers of the four formats, their factory, and the sorting wrapper.
#include "render/printer.h"

#include <algorithm>
#include <deque>

#include "base/error.h"
#include "base/output.h"
#include "base/strings.h"
#include "render/filter.h"
#include "render/internal.h"

namespace tr::render {

namespace json = boost::json;

namespace {

// Collecting keeps what was added until it is written: a document (from the
// view) or an Item, whose forms are kept with it.
class Collecting : public Printer {
 public:
  void add(const json::value& item) override { entries_.push_back({&item, nullptr}); }
  void add(const Item& item) override {
    items_.push_back(item);
    entries_.push_back({item.document, &items_.back()});
  }

 protected:
  struct Entry {
    const json::value* document;  // may be null for an Item
    const Item* own;              // null for a document shown by the view
  };
  void forget() {
    entries_.clear();
    items_.clear();
  }
  std::vector<Entry> entries_;

 private:
  std::deque<Item> items_;  // they stay where they are as more come
};

// ---- table -------------------------------------------------------------------

class TablePrinter final : public Collecting {
 public:
  TablePrinter(const View& view, Options options, std::ostream& out, std::ostream& err)
      : view_(view), out_(out), err_(err) {
    layout_.headers = !options.noHeaders;
  }

  void flush() override {
    if (entries_.empty()) {
      if (!shown_ && view_.headerAlone) {
        columns();
      } else if (!shown_ && !view_.nothing.empty()) {
        err_ << view_.nothing << "\n";
      }
      shown_ = true;
    } else if (view_.cells) {
      columns();
    } else {
      for (const Entry& e : entries_) {
        if (e.own) {
          for (const std::string& line : e.own->lines) out_ << Visible(line) << "\n";
        } else if (view_.text) {
          view_.text(*e.document, out_);
        }
      }
      shown_ = true;
    }
    forget();
    out_.flush();
    CheckOutput(out_);
  }
  void end() override { flush(); }

 private:
  // columns writes the rows of the entries. Every cell is made before the
  // first line is written, so a lookup made by a cell never interleaves with
  // the table; later flushes line up under the first and write no header.
  void columns() {
    Cells cells;
    cells.reserve(entries_.size() * view_.headers.size());
    for (const Entry& e : entries_) view_.cells(*e.document, cells);
    Columns(out_, view_.headers, cells, layout_);
    layout_.headers = false;
    shown_ = true;
  }

  const View view_;
  std::ostream& out_;
  std::ostream& err_;
  TableLayout layout_;
  bool shown_ = false;  // a flush wrote rows, text or the nothing line
};

// ---- name --------------------------------------------------------------------

class NamePrinter final : public Collecting {
 public:
  NamePrinter(const View& view, std::ostream& out) : view_(view), out_(out) {}

  void flush() override {
    std::string lines;
    for (const Entry& e : entries_) {
      const std::string name = e.own ? e.own->name : view_.name(*e.document);
      if (name.empty()) continue;
      if (PlainText(name)) {
        lines.append(name).push_back('\n');
      } else {
        lines.append(Visible(name)).push_back('\n');
      }
    }
    forget();
    out_.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    out_.flush();
    CheckOutput(out_);
  }
  void end() override { flush(); }

 private:
  const View view_;
  std::ostream& out_;
};

// ---- documents ---------------------------------------------------------------

// DocumentPrinter is what json, yaml and a filter share: which documents are
// written when. A single view or a stream writes each document at the flush
// after it; otherwise every document is one list, written at end.
class DocumentPrinter : public Collecting {
 public:
  DocumentPrinter(const View& view, Options options, std::ostream& out)
      : view_(view), options_(options), out_(out) {}

  void flush() override {
    if (!view_.single && !options_.stream) return;
    for (const Entry& e : entries_) {
      if (!e.document) continue;
      if (options_.stream) {
        line(*e.document);
      } else {
        document(*e.document);
      }
    }
    forget();
    out_.flush();
    CheckOutput(out_);
  }

  void end() override {
    if (view_.single || options_.stream) {
      flush();
      return;
    }
    std::vector<const json::value*> items;
    items.reserve(entries_.size());
    for (const Entry& e : entries_) {
      if (e.document) items.push_back(e.document);
    }
    list(items);
    forget();
    out_.flush();
    CheckOutput(out_);
  }

 protected:
  // document writes one document; line one document of a stream; list the
  // list of the documents of items.
  virtual void document(const json::value& v) = 0;
  virtual void line(const json::value& v) = 0;
  virtual void list(const std::vector<const json::value*>& items) = 0;

  const View view_;
  const Options options_;
  std::ostream& out_;
};

class JsonPrinter final : public DocumentPrinter {
 public:
  using DocumentPrinter::DocumentPrinter;

 private:
  void document(const json::value& v) override {
    detail::StreamJSON(out_, v, view_.order, view_.urls);
  }
  void line(const json::value& v) override {
    out_ << WriteJSON(v, view_.order, false, view_.urls) << "\n";
  }
  void list(const std::vector<const json::value*>& items) override {
    detail::StreamJSONList(out_, items, view_.order, view_.urls);
  }
};

class YamlPrinter final : public DocumentPrinter {
 public:
  using DocumentPrinter::DocumentPrinter;

 private:
  // Several documents read back as one YAML stream: "---" between them.
  void document(const json::value& v) override {
    if (written_) out_ << "---\n";
    written_ = true;
    if (view_.yamlKeysLowerCase && v.is_object()) {
      json::object lower;
      for (const auto& kv : v.get_object()) lower[ToLowerASCII(kv.key())] = kv.value();
      detail::StreamYAML(out_, lower, view_.order, view_.urls);
      return;
    }
    detail::StreamYAML(out_, v, view_.order, view_.urls);
  }
  void line(const json::value& v) override { document(v); }
  void list(const std::vector<const json::value*>& items) override {
    detail::StreamYAMLList(out_, items, view_.order, view_.urls);
  }
  // A stream of manifests, each after its comments.
  void end() override {
    if (!view_.manifests) {
      DocumentPrinter::end();
      return;
    }
    for (const Entry& e : entries_) {
      if (!e.document) continue;
      if (written_) out_ << "---\n";
      written_ = true;
      if (e.own) {
        for (const std::string& c : e.own->comments) out_ << "# " << Visible(c) << "\n";
      }
      detail::StreamYAML(out_, *e.document, view_.order, view_.urls);
    }
    forget();
    out_.flush();
    CheckOutput(out_);
  }

  bool written_ = false;
};

// FilterPrinter runs the filter over each document a json printer would
// write, and writes its results instead.
class FilterPrinter final : public DocumentPrinter {
 public:
  FilterPrinter(const View& view, Options options, std::ostream& out, const Filter& filter)
      : DocumentPrinter(view, options, out), filter_(filter) {}

 private:
  void document(const json::value& v) override { filter_.Apply(out_, v, view_.order, view_.urls); }
  void line(const json::value& v) override { filter_.Apply(out_, v, view_.order, view_.urls); }
  void list(const std::vector<const json::value*>& items) override {
    filter_.Apply(out_, items, view_.order, view_.urls);
  }

  const Filter& filter_;
};

// ---- sorting -----------------------------------------------------------------

// sortRank: the order of the kinds of sort values; null goes last.
int sortRank(const json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: return 0;
    case boost::json::kind::string: return 1;
    case boost::json::kind::bool_: return 2;
    case boost::json::kind::array:
    case boost::json::kind::object: return 3;
    case boost::json::kind::null: return 4;
  }
  return 4;
}

// lessNumber compares two JSON numbers exactly when both are integers.
bool lessNumber(const json::value& a, const json::value& b) {
  using boost::json::kind;
  if (a.kind() != kind::double_ && b.kind() != kind::double_) {
    const bool aNeg = a.is_int64() && a.get_int64() < 0;
    const bool bNeg = b.is_int64() && b.get_int64() < 0;
    if (aNeg != bNeg) return aNeg;
    if (aNeg) return a.get_int64() < b.get_int64();
    auto magnitude = [](const json::value& v) {
      return v.is_uint64() ? v.get_uint64() : static_cast<std::uint64_t>(v.get_int64());
    };
    return magnitude(a) < magnitude(b);
  }
  return a.to_number<double>() < b.to_number<double>();
}

bool lessValue(const json::value& a, const json::value& b) {
  const int ra = sortRank(a), rb = sortRank(b);
  if (ra != rb) return ra < rb;
  switch (ra) {
    case 0: return lessNumber(a, b);
    case 1: return a.get_string() < b.get_string();  // byte-wise
    case 2: return !a.get_bool() && b.get_bool();
    case 3:
      return WriteJSON(a, KeyOrder::Sorted, false, URLs::Exact) <
             WriteJSON(b, KeyOrder::Sorted, false, URLs::Exact);
    default: return false;
  }
}

class SortedPrinter final : public Collecting {
 public:
  SortedPrinter(std::unique_ptr<Printer> inner, SortKey key)
      : inner_(std::move(inner)), key_(std::move(key)) {}

  void flush() override {
    handOn();
    inner_->flush();
  }
  void end() override {
    handOn();
    inner_->end();
  }

 private:
  // handOn gives inner the entries in the order of their keys, an entry
  // without a document last.
  void handOn() {
    static const json::value none;
    std::vector<std::pair<const json::value*, const Entry*>> keyed;
    keyed.reserve(entries_.size());
    for (const Entry& e : entries_) keyed.emplace_back(e.document ? &key_(*e.document) : &none, &e);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return lessValue(*a.first, *b.first); });
    for (const auto& [key, e] : keyed) {
      if (e->own) {
        inner_->add(*e->own);
      } else {
        inner_->add(*e->document);
      }
    }
    // The Items are copied by inner; the documents stay where they are.
    forget();
  }

  std::unique_ptr<Printer> inner_;
  SortKey key_;
};

// formatWord: what a refusal calls the output of a format.
std::string_view formatWord(Format f) {
  switch (f) {
    case Format::Table: return "tables";
    case Format::Json: return "JSON";
    case Format::Yaml: return "YAML";
    case Format::Name: return "kind/name lines";
  }
  return "";
}

// shows: the view has the form format f prints.
bool shows(const View& view, Format f) {
  switch (f) {
    case Format::Table: return view.hasTable();
    case Format::Json:
    case Format::Yaml: return view.documents;
    case Format::Name: return view.hasName();
  }
  return false;
}

}  // namespace

std::string_view ChangeName(Change c) {
  switch (c) {
    case Change::Added: return "ADDED";
    case Change::Modified: return "MODIFIED";
    case Change::Deleted: return "DELETED";
  }
  return "";
}

std::string Refusal(const View& view, Format f) {
  if (!view.refusal.empty()) return view.refusal;
  std::vector<std::string> others;
  for (Format g : kFormats) {
    if (g != f && g != view.preferred && shows(view, g)) {
      others.push_back("-o " + std::string(FormatName(g)));
    }
  }
  std::string use;
  for (size_t i = 0; i < others.size(); ++i) {
    if (i > 0) use += i + 1 == others.size() ? " or " : ", ";
    use += others[i];
  }
  if (!use.empty()) use = "use " + use;
  if (shows(view, view.preferred)) use += use.empty() ? "leave -o out" : ", or leave -o out";
  return view.command + " does not print " + std::string(formatWord(f)) + "; " + use;
}

std::unique_ptr<Printer> MakePrinter(Format f, const View& view, Options options,
                                     std::ostream& out, std::ostream& err, const Filter* filter) {
  if (filter && !view.documents) {
    throw Error("--jq filters JSON output; " + view.command + " prints none");
  }
  if (!shows(view, f)) throw Error(Refusal(view, f));
  switch (f) {
    case Format::Table: return std::make_unique<TablePrinter>(view, options, out, err);
    case Format::Name: return std::make_unique<NamePrinter>(view, out);
    case Format::Json:
      if (filter) return std::make_unique<FilterPrinter>(view, options, out, *filter);
      return std::make_unique<JsonPrinter>(view, options, out);
    case Format::Yaml: return std::make_unique<YamlPrinter>(view, options, out);
  }
  throw Error(Refusal(view, f));
}

bool SortsBefore(const json::value& a, const json::value& b) { return lessValue(a, b); }

std::unique_ptr<Printer> Sorted(std::unique_ptr<Printer> inner, SortKey key) {
  return std::make_unique<SortedPrinter>(std::move(inner), std::move(key));
}

View EventView(const View& records) {
  View events = records;
  auto object = [](const json::value& event) -> const json::value& {
    static const json::value none;
    const json::value* o = event.is_object() ? event.get_object().if_contains("object") : nullptr;
    return o ? *o : none;
  };
  auto deleted = [](const json::value& event) {
    const json::value* type = event.is_object() ? event.get_object().if_contains("type") : nullptr;
    return type && type->is_string() && type->get_string() == ChangeName(Change::Deleted);
  };
  if (records.cells) {
    auto phase = std::find(events.headers.begin(), events.headers.end(), "PHASE");
    const size_t column = static_cast<size_t>(phase - events.headers.begin());
    // A kind without a phase column shows a deletion in a column of its own.
    const bool extra = phase == events.headers.end();
    if (extra) events.headers.emplace_back();
    events.cells = [cells = records.cells, object, deleted, column, extra](
                       const json::value& event, Cells& row) {
      if (!deleted(event)) {
        cells(object(event), row);
        if (extra) row.add("");
        return;
      }
      Cells shown;
      cells(object(event), shown);
      if (extra) shown.add("");
      for (size_t i = 0; i < shown.size(); ++i) row.add(i == column ? "Deleted" : shown[i]);
    };
  }
  if (records.text) {
    events.text = [text = records.text, object](const json::value& event, std::ostream& out) {
      text(object(event), out);
    };
  }
  if (records.name) {
    events.name = [name = records.name, object](const json::value& event) {
      return name(object(event));
    };
  }
  events.single = false;
  return events;
}

}  // namespace tr::render
