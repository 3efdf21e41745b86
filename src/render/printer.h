// Printers: the one road from what a command prints to standard output, one
// class per format (table, name, json, yaml), made by MakePrinter.
//
// A command says first what it prints (a View), before it sends any request,
// so a format that cannot show it is refused at once with one line naming
// what the command takes. Then it hands the printer its items one by one
// (add), and flush and end write them. --no-headers and a stream of events
// (a watch) are options of every printer; sorting (Sorted) and --jq (a
// Filter in place of the json printer) are wrappers. A new format is one
// class and one value of Format: MakePrinter's switch is the one place that
// names every format.
#pragma once

#include <boost/json.hpp>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "render/render.h"

namespace tr::render {

class Filter;  // render/filter.h

// View: the forms the items of a command take, apart from the format. An item
// is a document (a record, a report) shown by the functions of the view, or
// an Item that carries its own forms. A form the view does not give is one the
// command does not print, and a format that needs it is refused.
struct View {
  // The command, as help names it ("delete", "token create"): refusals name it.
  std::string command;

  // The table form, as aligned columns: the headers and the cells of an item
  // (made Visible by Cells) ...
  std::vector<std::string> headers;
  std::function<void(const boost::json::value& item, Cells& row)> cells;
  // ... or as text: the lines an item shows.
  std::function<void(const boost::json::value& item, std::ostream& out)> text;
  // The table form of a flush that shows nothing, before any item was shown:
  // this line on standard error ("No hosts found."); or, with headerAlone,
  // the header line.
  std::string nothing;
  bool headerAlone = false;

  // The name form: the kind/name line of an item.
  std::function<std::string(const boost::json::value& item)> name;

  // The items are Items, which carry their own table line and name.
  bool own = false;

  // The document form (json, yaml, --jq): the item itself. False: the
  // command prints none.
  bool documents = true;
  KeyOrder order = KeyOrder::Sorted;
  // Passwords in URLs are hidden in every document, unless the user asked
  // to see the secrets (config view --show-token).
  URLs urls = URLs::Hidden;
  // One item flushed alone prints as a document of its own, not as a list
  // of one (a named record, each outcome of apply).
  bool single = false;
  // The YAML form writes the keys of the top-level object in lower case, as
  // these records (the cluster, the settings) have always been written.
  bool yamlKeysLowerCase = false;
  // The items are manifests: in YAML a list of them is a stream of
  // documents, "---" between them, each after the comment lines of its Item,
  // as apply reads them back (JSON keeps the list).
  bool manifests = false;

  // The format when -o is not given (api: json; export: yaml).
  Format preferred = Format::Table;
  // The refusal of a format the view cannot show, when the command words it
  // itself; empty: MakePrinter words it.
  std::string refusal;

  bool hasTable() const { return own || cells || text; }
  bool hasName() const { return own || static_cast<bool>(name); }
};

// Item: an item that carries its own table and name forms: a confirmation
// ("build/web-7 started ..."), a report entry of diff.
struct Item {
  const boost::json::value* document = nullptr;  // what json and yaml print; null: nothing
  // The table form: its lines, each shown through Visible (a line break in
  // a text from the platform shows as \n, so it cannot forge a line).
  std::vector<std::string> lines = {};
  std::string name = {};  // the name form; empty: nothing
  // Lines the YAML form of a manifest writes as comments before it (View::manifests).
  std::vector<std::string> comments = {};
};

// How a printer writes, besides its view.
struct Options {
  bool noHeaders = false;  // a table without its header line
  // Every item is a document of its own, written at the flush that follows
  // it: json as one compact line, yaml after a "---" line. A watch prints so.
  bool stream = false;
};

class Printer {
 public:
  virtual ~Printer() = default;
  // add: the next item. What it refers to must stay alive and unchanged
  // until it is written: until the next flush, or for a list document (the
  // json or yaml of several items) until end.
  virtual void add(const boost::json::value& item) = 0;
  virtual void add(const Item& item) = 0;
  // flush writes what the items added so far make and nothing more is
  // waited for: table rows (aligned with those of earlier flushes, the
  // header only once), name lines, the document of a single view, the lines
  // of a stream; then flushes out, so a later failure hides nothing done.
  // A list document waits for end.
  virtual void flush() = 0;
  // end: no item follows; writes what is still due.
  virtual void end() = 0;
};

// Refusal: the error of a format that view cannot show, before anything is
// sent ("delete does not print JSON; use -o name, or leave -o out").
std::string Refusal(const View& view, Format f);

// MakePrinter: the printer of format f for view, writing to out (a table's
// nothing line to err). With a filter (--jq), the filter runs over the json
// documents in place of the json printer. Throws tr::Error(Refusal(...)) when
// the view has no form for f, and "--jq filters JSON output; COMMAND prints
// none" for a filter over a view without documents.
std::unique_ptr<Printer> MakePrinter(Format f, const View& view, Options options,
                                     std::ostream& out, std::ostream& err,
                                     const Filter* filter = nullptr);

// SortsBefore: the order of sort values: numbers numerically (integers
// exactly), then texts byte-wise, then booleans (false first), then lists and
// objects by their compact JSON with sorted keys; null goes last.
bool SortsBefore(const boost::json::value& a, const boost::json::value& b);

// Sorted: a printer that hands inner the items of each flush (and of end)
// ordered by their keys (SortsBefore), a stable sort that moves none of them.
// key gives an item's key, which must live as long as the item; each is
// asked for once.
using SortKey = std::function<const boost::json::value&(const boost::json::value& item)>;
std::unique_ptr<Printer> Sorted(std::unique_ptr<Printer> inner, SortKey key);

// The change of a record that a watch prints, and its name in a document.
enum class Change { Added, Modified, Deleted };
std::string_view ChangeName(Change c);  // "ADDED", "MODIFIED", "DELETED"

// EventView: the view of the events of a watch over records shown by
// records: each item is {"type": ChangeName, "object": record}; its table
// row is the record's, with "Deleted" in its PHASE column (or in a column
// of its own after the last, for a view without one) when it is gone, and
// its name is the record's.
View EventView(const View& records);

}  // namespace tr::render
