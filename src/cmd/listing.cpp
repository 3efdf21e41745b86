#include "cmd/listing.h"

#include <algorithm>
#include <map>
#include <new>
#include <optional>
#include <ostream>
#include <set>

#include "base/error.h"
#include "base/interrupt.h"
#include "base/output.h"
#include "base/pages.h"
#include "base/strings.h"
#include "cmd/complete.h"
#include "render/render.h"
#include "render/tape.h"

namespace tr::cmd {

Target target(const std::vector<std::string>& args) {
  if (args.empty()) throw Error("a resource kind is required");
  const std::string& head = args.front();
  std::string word = head;
  std::vector<std::string> names;
  if (auto slash = head.find('/'); slash != std::string::npos && slash != 0) {
    word = head.substr(0, slash);
    names.push_back(head.substr(slash + 1));
  }
  names.insert(names.end(), args.begin() + 1, args.end());
  return Target{&kindFor(word), std::move(names)};
}

namespace {

// kindAndName splits a KIND/NAME word; a word without a slash after its first
// byte gives no kind.
std::pair<std::string, std::string> kindAndName(const std::string& word) {
  const auto slash = word.find('/');
  if (slash == std::string::npos || slash == 0) return {"", word};
  return {word.substr(0, slash), word.substr(slash + 1)};
}

// appendNameLine appends the -o name line of a record labelled label: the
// kind's singular, a slash and the label, made Visible, and a line break.
void appendNameLine(LargeText& lines, const Kind& kind, std::string_view label) {
  if (render::PlainText(label)) {  // as Visible leaves it
    ReserveFor(lines, kind.singular.size() + label.size() + 2);
    lines.append(kind.singular).append(1, '/').append(label).push_back('\n');
    return;
  }
  const std::string line = render::Visible(kind.singular + "/" + std::string(label));
  ReserveFor(lines, line.size() + 1);
  lines.append(line).push_back('\n');
}

}  // namespace

std::vector<Target> targets(const std::vector<std::string>& args) {
  if (args.empty() || kindAndName(args.front()).first.empty()) return {target(args)};
  std::vector<Target> out;
  for (const std::string& word : args) {
    auto [kindWord, name] = kindAndName(word);
    if (kindWord.empty()) {
      out.back().names.push_back(name);
      continue;
    }
    const Kind* kind = &kindFor(kindWord);
    if (out.empty() || out.back().kind != kind) out.push_back(Target{kind, {}});
    out.back().names.push_back(std::move(name));
  }
  return out;
}

const client::RecordPaths& labelPaths() {
  static const client::RecordPaths paths = [] {
    client::RecordPaths p;
    for (const char* key : Kind::kLabelKeys) p.add(key);
    return p;
  }();
  return paths;
}

Fetched fetch(App& app, const Kind& kind, const std::vector<std::string>& names,
              const client::RecordPaths* keep) {
  client::Client& c = app.api();
  std::string projectID;
  if (kind.projectScoped()) projectID = app.resolver().resolveProject("");
  if (names.empty()) {
    // Moved, not assigned: the listing stays in the storage it was decoded
    // into instead of being copied record by record.
    const std::string path = kind.listPath(projectID);
    return Fetched{std::move(projectID), keep ? c.GetList(path, *keep) : c.GetList(path)};
  }
  Fetched f{std::move(projectID), {}};
  for (const std::string& name : names) f.records.push_back(app.resolver().findObject(kind, f.projectID, name));
  return f;
}

void printObjects(App& app, const Kind& kind, const std::string& projectID, Records records,
                  bool single) {
  render::TableLayout layout;
  printObjects(app, kind, projectID, std::move(records), single, layout);
}

void printObjects(App& app, const Kind& kind, const std::string& projectID, Records records,
                  bool single, render::TableLayout& layout) {
  render::Format format = app.outputFormat();
  switch (format) {
    case render::Format::Name: {
      LargeText lines;
      for (const auto& v : records) appendNameLine(lines, kind, kind.label(asRecord(v)));
      app.out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
      return;
    }
    case render::Format::Json:
    case render::Format::Yaml:
      if (single && records.size() == 1) {
        app.printDocument(records.front());
      } else {
        app.printDocument(boost::json::value(std::move(records)));
      }
      return;
    case render::Format::Table:
      break;
  }
  if (records.empty()) {
    if (!projectID.empty()) {
      app.errOut << "No " << kind.plural << " found in project " << render::Visible(projectID) << ".\n";
    } else {
      app.errOut << "No " << kind.plural << " found.\n";
    }
    return;
  }
  // Every cell is built before the first line is written, so a lookup made
  // by a column never interleaves with the table.
  render::Cells cells;
  cells.reserve(records.size() * kind.columns.size());
  for (const auto& v : records) {
    for (const Cell& cell : kind.columns) cells.add(cell(app.resolver(), projectID, asRecord(v)));
  }
  render::Columns(app.out, kind.headers, cells, layout);
}

// ---- sorting ---------------------------------------------------------------------

std::string sortPath(std::string_view typed) {
  std::string_view path = TrimSpace(typed);
  if (path.size() >= 2 && path.front() == '{' && path.back() == '}') {
    path = TrimSpace(path.substr(1, path.size() - 2));
  }
  if (!path.empty() && path.front() == '.') path.remove_prefix(1);
  if (path.empty()) throw Error("--sort-by needs a field path, for example --sort-by createdAt");
  for (std::string_view rest = path;;) {
    const auto dot = rest.find('.');
    if (rest.substr(0, dot).empty()) {
      throw Error("--sort-by " + render::Quote(typed) +
                  ": a field path is names joined by dots, for example spec.replicas");
    }
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return std::string(path);
}

namespace {

// The order of the kinds of sort values; missing values go last.
int sortRank(const boost::json::value& v) {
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
bool lessNumber(const boost::json::value& a, const boost::json::value& b) {
  using boost::json::kind;
  if (a.kind() != kind::double_ && b.kind() != kind::double_) {
    const bool aNeg = a.is_int64() && a.get_int64() < 0;
    const bool bNeg = b.is_int64() && b.get_int64() < 0;
    if (aNeg != bNeg) return aNeg;
    if (aNeg) return a.get_int64() < b.get_int64();
    auto magnitude = [](const boost::json::value& v) {
      return v.is_uint64() ? v.get_uint64() : static_cast<std::uint64_t>(v.get_int64());
    };
    return magnitude(a) < magnitude(b);
  }
  return a.to_number<double>() < b.to_number<double>();
}

bool lessValue(const boost::json::value& a, const boost::json::value& b) {
  const int ra = sortRank(a), rb = sortRank(b);
  if (ra != rb) return ra < rb;
  switch (ra) {
    case 0: return lessNumber(a, b);
    case 1: return a.get_string() < b.get_string();  // byte-wise
    case 2: return !a.get_bool() && b.get_bool();
    case 3:
      return render::WriteJSON(a, render::KeyOrder::Sorted, false) <
             render::WriteJSON(b, render::KeyOrder::Sorted, false);
    default: return false;
  }
}

}  // namespace

void sortRecords(Records& records, std::string_view path) {
  static const boost::json::value none;
  std::vector<const boost::json::value*> keys;
  keys.reserve(records.size());
  for (const auto& v : records) keys.push_back(v.is_object() ? &render::At(v.get_object(), path) : &none);
  std::vector<size_t> order(records.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return lessValue(*keys[a], *keys[b]); });
  Records sorted;
  sorted.reserve(records.size());
  for (size_t i : order) sorted.push_back(std::move(records[i]));
  records = std::move(sorted);
}

// ---- the listing flags and their run ----------------------------------------------

namespace {

// keepOnly drops the records keep does not keep, in place.
void keepOnly(Records& records, const std::function<bool(const boost::json::value&)>& keep) {
  records.erase(std::remove_if(records.begin(), records.end(),
                               [&](const boost::json::value& v) { return !keep(v); }),
                records.end());
}

}  // namespace

void addListingFlags(App& app, cli::Command& cmd, ListingFlags& flags, KindOf kindOf) {
  cmd.BoolFlag("no-headers", 0, &flags.noHeaders, false, "print the table without its header line");
  cmd.StringFlag("sort-by", 0, &flags.sortBy, "",
                 "order the records by a field path, for example createdAt or spec.replicas");
  cmd.BoolFlag("watch", 'w', &flags.watch, false,
               "after the listing, print every change every 2 seconds until Ctrl-C");
  cmd.CompleteFlag("sort-by", completeFieldPaths(app, std::move(kindOf)));
  flags.command = &cmd;
}

namespace {

// How a listing reads its answer. Each: as it arrives, each record turned
// into what the format prints of it as soon as it is read, and then dropped:
// for -o name its line and for a table its cells (reading, of a record, only
// the row of values its label or its cells read), for json and yaml the
// record read whole into the document. Whole: the records whole, for named
// records, --sort-by, --watch, a keep filter and --jq, which may read any key
// or need every record at once, and for an --output value that is not valid,
// which fails after the records were fetched as it always did. This is the
// one place that decides how a listing is read.
struct Reading {
  enum How { Whole, Each } how = Whole;
  client::RecordPaths paths = client::RecordPaths::Whole();
  render::Format format = render::Format::Table;
  // For a table read as rows: the place of each column's value in a row.
  std::vector<size_t> places;
};

// reading: how a listing of kind is read; format is the output format, none
// when the --output value is not valid.
Reading reading(App& app, const Kind& kind, const std::vector<std::string>& names, bool sorted,
                const ListingFlags& flags, std::optional<render::Format> format) {
  Reading r;
  if (!names.empty() || sorted || flags.watch || flags.keep || !format) return r;
  r.format = *format;
  switch (r.format) {
    case render::Format::Name:
      r.paths = labelPaths().AsRows();
      r.how = Reading::Each;
      break;
    case render::Format::Table:
      r.paths = {};
      for (const Cell& cell : kind.columns) r.places.push_back(r.paths.add(cell.path));
      r.paths = r.paths.AsRows();
      r.how = Reading::Each;
      break;
    case render::Format::Json:
    case render::Format::Yaml:
      if (app.opts.jq.empty()) r.how = Reading::Each;
      break;
  }
  return r;
}

// printCells writes the table of cells read as the answer arrived, the
// cells of related records empty, and their identifiers in ids, in row
// order: the names of related records, one cell a row for each column that
// shows one, are looked up now. Rows mostly share the records they name:
// each identifier of a column is looked up once when its name was found (a
// collection that could not be read is asked again for the next row, as
// ever).
void printCells(App& app, const Kind& kind, const std::string& projectID,
                const render::Cells& cells, const Texts& ids,
                render::TableLayout& layout) {
  if (ids.size() == 0) {
    render::Columns(app.out, kind.headers, cells, layout);
    return;
  }
  const size_t ncols = kind.columns.size();
  std::vector<size_t> related;  // the columns that show one
  std::vector<bool> fromNames(ncols, false);
  for (size_t column = 0; column < ncols; ++column) {
    if (kind.columns[column].lookup.empty()) continue;
    related.push_back(column);
    fromNames[column] = true;
  }
  std::vector<std::map<std::string, std::string, std::less<>>> found(ncols);
  render::Cells names;
  names.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    const size_t column = related[i % related.size()];
    const std::string_view id = ids[i];
    auto& seen = found[column];
    if (auto it = seen.find(id); it != seen.end()) {
      names.add(it->second);
      continue;
    }
    std::string name = kind.columns[column].named(app.resolver(), projectID, std::string(id));
    names.add(name);
    if (name != id) seen.emplace(id, std::move(name));
  }
  render::Columns(app.out, kind.headers, cells, names, fromNames, layout);
}

// printEach prints the collection of kind as its records arrive
// (Reading::Each) and gives nothing; or, when the answer could not be read
// that way, gives the records whole, to be printed as any listing is. What a
// record prints is made as it arrives and written once the answer was read
// whole: a table's names of related records are looked up then, from the
// identifiers its cells kept.
std::optional<Fetched> printEach(App& app, const Kind& kind, const Reading& how,
                                 render::TableLayout layout) {
  client::Client& c = app.api();
  std::string projectID;
  if (kind.projectScoped()) projectID = app.resolver().resolveProject("");
  std::optional<render::ListDocument> doc;
  LargeText lines;
  render::Cells cells;
  // The identifiers of a table's related records, as the answer holds them,
  // in the order of their cells (which stay empty until the names are known).
  Texts ids;
  size_t rows = 0;
  std::function<void(const boost::json::value&)> each;
  // A record of a document is only written out again: read onto a tape, not
  // into a value.
  std::function<void(const render::Tape&)> eachTape;
  switch (how.format) {
    case render::Format::Json:
    case render::Format::Yaml:
      doc.emplace(how.format);
      eachTape = [&](const render::Tape& record) { doc->add(record); };
      break;
    case render::Format::Name:
      each = [&, spare = std::string()](const boost::json::value& row) mutable {
        appendNameLine(lines, kind, Kind::labelOf(row.as_array(), spare));
      };
      break;
    case render::Format::Table:
      // A record arrives as its row: the value at each path, a column's at
      // the place of its path.
      each = [&, &resolver = app.resolver()](const boost::json::value& record) {
        const boost::json::array& row = record.as_array();
        for (size_t column = 0; column < kind.columns.size(); ++column) {
          const Cell& cell = kind.columns[column];
          const boost::json::value& value = row[how.places[column]];
          if (cell.field) {
            cells.addText(value);
          } else if (cell.lookup.empty()) {
            cells.add(cell.text(resolver, projectID, value));
          } else {
            std::string spare;
            if (!ids.add(render::TextOf(value, spare))) throw Error("the table is larger than 4 GiB");
            cells.add("");
          }
        }
        ++rows;
      };
      break;
  }
  // A large answer makes a large document, or many lines: they take huge
  // pages from the start, not the heap's pages one fault at a time.
  const std::function<void(size_t)> sized = [&](size_t bytes) {
    if (doc) doc->expect(bytes);
    if (how.format != render::Format::Name || bytes < kLargeBlock) return;
    try {
      lines.reserve(kHugePage - 1);  // with its terminator, one huge page
    } catch (const std::bad_alloc&) {
      // A hint: the lines grow as they would without it.
    }
  };
  const std::string path = kind.listPath(projectID);
  std::optional<Records> whole = eachTape ? c.EachListed(path, eachTape, &sized)
                                          : c.EachListed(path, each, &how.paths, &sized);
  if (whole) return Fetched{std::move(projectID), std::move(*whole)};
  switch (how.format) {
    case render::Format::Json:
    case render::Format::Yaml:
      doc->write(app.out);
      break;
    case render::Format::Name:
      app.out.write(lines.data(), static_cast<std::streamsize>(lines.size()));
      break;
    case render::Format::Table:
      if (rows == 0) return Fetched{std::move(projectID), {}};
      printCells(app, kind, projectID, cells, ids, layout);
      break;
  }
  return std::nullopt;
}

}  // namespace

void list(App& app, const Kind& kind, const std::vector<std::string>& names, bool single,
          const ListingFlags& flags) {
  const bool sorted = flags.command && flags.command->Changed("sort-by");
  const std::string sortBy = sorted ? sortPath(flags.sortBy) : std::string();
  // A format that cannot be printed is refused once the records are read.
  std::optional<render::Format> format;
  try {
    format = app.outputFormat();
  } catch (const Error&) {
  }
  const Reading how = reading(app, kind, names, sorted, flags, format);
  // The names a table of the whole listing shows for related records travel
  // with the listing.
  if (names.empty() && format == render::Format::Table) {
    const std::string projectID = kind.projectScoped() ? app.resolver().resolveProject("") : "";
    for (const std::string& plural : cells::lookedUp(kind.columns)) {
      app.resolver().prefetchNames(mustKind(plural), projectID);
    }
  }
  // Constructed in place, never assigned: a list assigned to one of other
  // storage would be copied whole.
  render::TableLayout layout;
  layout.headers = !flags.noHeaders;
  std::optional<Fetched> fetched =
      how.how == Reading::Each ? printEach(app, kind, how, layout) : fetch(app, kind, names);
  if (!fetched) return;
  Fetched& f = *fetched;
  if (flags.keep) keepOnly(f.records, flags.keep);
  if (!sortBy.empty()) sortRecords(f.records, sortBy);
  if (!flags.watch) {
    printObjects(app, kind, f.projectID, std::move(f.records), single, layout);
    return;
  }
  Records shown = f.records;
  std::vector<std::string> ids;
  if (!names.empty()) {
    for (const auto& v : shown) ids.push_back(render::Field(v, "id"));
  }
  // A header already written is not written again; after an empty listing
  // the first change brings it.
  const bool headerWritten = layout.headers && !shown.empty();
  printObjects(app, kind, f.projectID, std::move(f.records), single, layout);
  app.out.flush();
  if (headerWritten) layout.headers = false;
  watchRecords(app, kind, f.projectID, std::move(shown), ids, sortBy, std::move(layout),
               flags.keep);
}

// ---- watch -----------------------------------------------------------------------

namespace {

enum class Change { Added, Modified, Deleted };

const char* changeName(Change c) {
  switch (c) {
    case Change::Added: return "ADDED";
    case Change::Modified: return "MODIFIED";
    case Change::Deleted: return "DELETED";
  }
  return "";
}

struct Event {
  Change change;
  const Record* record;
};

// recordKey: what tells one record from another across polls.
std::string recordKey(const Kind& kind, const Record& r) {
  std::string id = render::Field(r, "id");
  return id.empty() ? kind.label(r) : id;
}

// changes: the records of now that are new or changed since before, in the
// order of now, then the records of before that are gone, in their order.
std::vector<Event> changes(const Kind& kind, const Records& before, const Records& now) {
  std::map<std::string, const Record*> old;
  for (const auto& v : before) {
    if (v.is_object()) old.emplace(recordKey(kind, v.get_object()), &v.get_object());
  }
  std::vector<Event> out;
  std::set<std::string> seen;
  for (const auto& v : now) {
    if (!v.is_object()) continue;
    const Record& r = v.get_object();
    const std::string key = recordKey(kind, r);
    seen.insert(key);
    auto it = old.find(key);
    if (it == old.end()) {
      out.push_back({Change::Added, &r});
    } else if (*it->second != r) {
      out.push_back({Change::Modified, &r});
    }
  }
  for (const auto& v : before) {
    if (v.is_object() && !seen.count(recordKey(kind, v.get_object()))) {
      out.push_back({Change::Deleted, &v.get_object()});
    }
  }
  return out;
}

void printTableEvents(App& app, const Kind& kind, const std::string& projectID,
                      const std::vector<Event>& events, render::TableLayout& layout) {
  std::vector<std::string> headers = kind.headers;
  const auto phase = std::find(headers.begin(), headers.end(), "PHASE");
  const size_t phaseColumn = static_cast<size_t>(phase - headers.begin());
  // A kind without a phase column shows the deletion in a column of its own.
  if (phase == headers.end()) headers.emplace_back();
  render::Cells cells;
  cells.reserve(events.size() * headers.size());
  std::vector<std::string> row;
  for (const Event& e : events) {
    row.clear();
    for (const Cell& cell : kind.columns) row.push_back(cell(app.resolver(), projectID, *e.record));
    row.resize(headers.size());
    if (e.change == Change::Deleted) row[phaseColumn] = "Deleted";
    for (const std::string& text : row) cells.add(text);
  }
  render::Columns(app.out, headers, cells, layout);
  layout.headers = false;
}

void printEvents(App& app, const Kind& kind, const std::string& projectID,
                 const std::vector<Event>& events, render::TableLayout& layout) {
  switch (app.outputFormat()) {
    case render::Format::Table:
      printTableEvents(app, kind, projectID, events, layout);
      break;
    case render::Format::Name:
      for (const Event& e : events) {
        app.out << render::Visible(kind.singular + "/" + kind.label(*e.record)) << "\n";
      }
      break;
    case render::Format::Json:
    case render::Format::Yaml:
      for (const Event& e : events) {
        app.printEvent(boost::json::object{{"type", changeName(e.change)}, {"object", *e.record}});
      }
      break;
  }
  app.out.flush();
  CheckOutput(app.out);
}

}  // namespace

void watchRecords(App& app, const Kind& kind, const std::string& projectID, Records shown,
                  const std::vector<std::string>& ids, const std::string& sortBy,
                  render::TableLayout layout,
                  const std::function<bool(const boost::json::value&)>& keep) {
  client::Client& c = app.api();
  InterruptGuard guard;
  const std::string path = kind.listPath(projectID);
  while (true) {
    if (InterruptGuard::Caught()) return;
    app.clock.sleep(kWatchPoll);
    if (InterruptGuard::Caught()) return;
    Records now = c.GetList(path);
    if (!ids.empty()) {
      Records mine;
      for (auto& v : now) {
        if (std::find(ids.begin(), ids.end(), render::Field(v, "id")) != ids.end()) {
          mine.push_back(std::move(v));
        }
      }
      now = std::move(mine);
    }
    if (keep) keepOnly(now, keep);
    if (!sortBy.empty()) sortRecords(now, sortBy);
    const std::vector<Event> events = changes(kind, shown, now);
    if (!events.empty()) printEvents(app, kind, projectID, events, layout);
    shown = std::move(now);
  }
}

}  // namespace tr::cmd
