#include "cmd/listing.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <ostream>

#include "base/error.h"
#include "base/interrupt.h"
#include "base/strings.h"
#include "base/suggest.h"
#include "client/decode.h"
#include "cmd/complete.h"
#include "render/render.h"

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

Fetched fetch(App& app, const Kind& kind, const std::vector<std::string>& names) {
  std::string projectID;
  if (kind.projectScoped()) projectID = app.resolver().resolveProject("");
  if (names.empty()) {
    client::Client::Listing listed = app.api().GetListing(kind.listPath(projectID));
    return Fetched{std::move(projectID), std::move(listed.arena), std::move(listed.records)};
  }
  Fetched f{std::move(projectID), nullptr, {}};
  for (const std::string& name : names) f.records.push_back(app.resolver().findObject(kind, f.projectID, name));
  return f;
}

render::View recordsView(App& app, const Kind& kind, const std::string& projectID, bool single) {
  render::View view;
  view.command = "get";
  view.headers = kind.headers;
  view.cells = [&app, &kind, projectID](const boost::json::value& v, render::Cells& row) {
    const Record& record = asRecord(v);
    for (const Cell& cell : kind.columns) {
      if (cell.field) {
        row.addText(render::At(record, cell.path));
      } else {
        row.add(cell(app.resolver(), projectID, record));
      }
    }
  };
  view.nothing = "No " + kind.plural + " found" +
                 (projectID.empty() ? "" : " in project " + render::Visible(projectID)) + ".";
  view.name = [&kind](const boost::json::value& v) {
    std::string spare;
    const std::string_view label = Kind::labelOf(asRecord(v), spare);
    std::string line;
    line.reserve(kind.singular.size() + 1 + label.size());
    line.append(kind.singular).append(1, '/').append(label);
    return line;
  };
  view.single = single;
  return view;
}

void printRecords(App& app, const Kind& kind, const std::string& projectID,
                  const Records& records, bool single) {
  auto printer = app.printer(recordsView(app, kind, projectID, single));
  for (const auto& v : records) printer->add(v);
  printer->end();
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

// addPaths adds the dotted paths of the values of o below prefix; objects
// are followed depth levels down, anything else is one path.
void addPaths(const boost::json::object& o, const std::string& prefix, int depth,
              std::set<std::string>& out) {
  for (const auto& [key, value] : o) {
    const std::string path = prefix + std::string(key);
    if (value.is_object() && !value.get_object().empty() && depth > 0) {
      addPaths(value.get_object(), path + ".", depth - 1, out);
    } else {
      out.insert(path);
    }
  }
}

// holds: v has a value at the dotted path, null included.
bool holds(const boost::json::value& v, std::string_view path) {
  const boost::json::value* at = &v;
  for (;;) {
    const auto dot = path.find('.');
    if (!at->is_object()) return false;
    at = at->get_object().if_contains(path.substr(0, dot));
    if (!at) return false;
    if (dot == std::string_view::npos) return true;
    path.remove_prefix(dot + 1);
  }
}

// checkSortedBy refuses a --sort-by path (typed as typed) that none of
// records has, naming the closest path they do have.
void checkSortedBy(const Kind& kind, const std::string& path, const std::string& typed,
                   const std::vector<const boost::json::value*>& records) {
  if (records.empty()) return;
  for (const boost::json::value* v : records) {
    if (holds(*v, path)) return;
  }
  Records listed;
  for (const boost::json::value* v : records) listed.push_back(*v);
  std::vector<std::vector<std::string>> choices;
  for (std::string& p : fieldPaths(listed)) choices.push_back({std::move(p)});
  throw Mistyped("--sort-by " + render::Quote(typed) + ": no listed " + kind.singular +
                     " has that field",
                 Closest(path, choices));
}

}  // namespace

std::vector<std::string> fieldPaths(const Records& records) {
  std::set<std::string> paths;
  for (const auto& v : records) {
    if (v.is_object()) addPaths(v.get_object(), "", 3, paths);
  }
  return {paths.begin(), paths.end()};
}

render::SortKey sortedBy(std::string path) {
  return [path = std::move(path)](const boost::json::value& v) -> const boost::json::value& {
    static const boost::json::value none;
    return v.is_object() ? render::At(v.get_object(), path) : none;
  };
}

// ---- the listing flags and their run ----------------------------------------------

void addListingFlags(App& app, cli::Command& cmd, ListingFlags& flags, KindOf kindOf) {
  cmd.BoolFlag("no-headers", 0, &flags.noHeaders, false, "print the table without its header line");
  cmd.StringFlag("sort-by", 0, &flags.sortBy, "",
                 "order the records by a field path, for example createdAt or spec.replicas");
  cmd.BoolFlag("watch", 'w', &flags.watch, false,
               "print the listing, then every change every 2 seconds until Ctrl-C; in json "
               "and yaml (and to --jq) each record is an event {\"type\": ADDED, MODIFIED or "
               "DELETED, \"object\": the record}, the first listing all ADDED");
  cmd.CompleteFlag("sort-by", completeFieldPaths(app, std::move(kindOf)));
  flags.command = &cmd;
}

namespace {

// recordKey: what tells one record from another across polls.
std::string recordKey(const Kind& kind, const Record& r) {
  std::string id = render::Field(r, "id");
  return id.empty() ? kind.label(r) : id;
}

// event: the document of a watch for record changed as change, made in the
// record's storage so the record moves in without a copy.
boost::json::value event(render::Change change, boost::json::value&& record) {
  boost::json::object e(record.storage());
  e.emplace("type", render::ChangeName(change));
  e.emplace("object", std::move(record));
  return e;
}

// Watch polls the listing and prints the records that are new, changed or
// gone since the poll before, as events of one shape from the first listing
// on. Of the records shown it keeps each one's compact JSON (sorted keys)
// by its key, not the records: a poll holds one listing at a time.
class Watch {
 public:
  Watch(App& app, const Kind& kind, std::string projectID, std::vector<std::string> ids,
        const std::string& sortBy, const ListingFlags& flags, const render::View& view)
      : app_(app),
        kind_(kind),
        projectID_(std::move(projectID)),
        ids_(std::move(ids)),
        keep_(flags.keep),
        printer_(app.printer(render::EventView(view), {flags.noHeaders, true})) {
    if (!sortBy.empty()) key_ = sortedBy(sortBy);
  }

  // run shows the first listing, then polls every kWatchPoll through
  // App::clock until Ctrl-C, which ends it quietly, a filter running or
  // not; a failed poll throws its error. The first listing's arena goes once
  // it is shown: a poll holds one listing at a time.
  void run(Fetched first) {
    client::Client& c = app_.api();
    InterruptGuard guard;
    const std::string path = kind_.listPath(projectID_);
    try {
      show(std::move(first.records));
      first.arena.reset();
      while (true) {
        if (InterruptGuard::Caught()) return;
        app_.clock.sleep(kWatchPoll);
        if (InterruptGuard::Caught()) return;
        show(c.GetList(path));
      }
    } catch (const Interrupted&) {
    }
  }

 private:
  // show prints the changes that records make to what was shown.
  void show(Records records) {
    std::vector<boost::json::value*> now;
    for (auto& v : records) {
      if (!v.is_object()) continue;
      if (!ids_.empty() &&
          std::find(ids_.begin(), ids_.end(), render::Field(v, "id")) == ids_.end()) {
        continue;
      }
      if (keep_ && !keep_(v)) continue;
      now.push_back(&v);
    }
    if (key_) {
      std::stable_sort(now.begin(), now.end(), [&](const auto* a, const auto* b) {
        return render::SortsBefore(key_(*a), key_(*b));
      });
    }
    std::vector<boost::json::value> events;
    std::vector<std::string> order;
    for (boost::json::value* v : now) {
      std::string key = recordKey(kind_, v->get_object());
      std::string text = render::WriteJSON(*v, render::KeyOrder::Sorted, false, render::URLs::Exact);
      auto [it, added] = shown_.try_emplace(key);
      if (added || it->second.text != text) {
        events.push_back(event(added ? render::Change::Added : render::Change::Modified,
                               std::move(*v)));
        it->second.text = std::move(text);
      }
      it->second.poll = polls_;
      order.push_back(std::move(key));
    }
    // What is gone, in the order it was shown.
    for (const std::string& key : order_) {
      auto it = shown_.find(key);
      if (it == shown_.end() || it->second.poll == polls_) continue;
      events.push_back(event(render::Change::Deleted, client::DecodeJSON(it->second.text)));
      shown_.erase(it);
    }
    order_ = std::move(order);
    ++polls_;
    for (const auto& e : events) printer_->add(e);
    printer_->flush();
  }

  struct Shown {
    std::string text;  // the record's compact JSON
    size_t poll = 0;   // the last poll that listed it
  };

  App& app_;
  const Kind& kind_;
  const std::string projectID_;
  const std::vector<std::string> ids_;
  const std::function<bool(const boost::json::value&)> keep_;
  render::SortKey key_;
  std::unique_ptr<render::Printer> printer_;
  std::map<std::string, Shown> shown_;
  std::vector<std::string> order_;  // the keys of the last poll, in its order
  size_t polls_ = 0;
};

}  // namespace

void list(App& app, const Kind& kind, const std::vector<std::string>& names, bool single,
          const ListingFlags& flags) {
  const bool sorted = flags.command && flags.command->Changed("sort-by");
  const std::string sortBy = sorted ? sortPath(flags.sortBy) : std::string();
  // The names a table of the whole listing shows for related records travel
  // with the listing. (A format that cannot be printed is refused once the
  // records are read.)
  std::optional<render::Format> format;
  try {
    format = app.outputFormat();
  } catch (const Error&) {
  }
  if (names.empty() && format == render::Format::Table) {
    const std::string projectID = kind.projectScoped() ? app.resolver().resolveProject("") : "";
    for (const std::string& plural : cells::lookedUp(kind.columns)) {
      app.resolver().prefetchNames(mustKind(plural), projectID);
    }
  }
  Fetched f = fetch(app, kind, names);
  if (!sortBy.empty()) {
    std::vector<const boost::json::value*> shown;
    for (const auto& v : f.records) {
      if (!flags.keep || flags.keep(v)) shown.push_back(&v);
    }
    checkSortedBy(kind, sortBy, flags.sortBy, shown);
  }
  const render::View view = recordsView(app, kind, f.projectID, single);
  if (flags.watch) {
    std::vector<std::string> ids;
    if (!names.empty()) {
      for (const auto& v : f.records) ids.push_back(render::Field(v, "id"));
    }
    Watch watch(app, kind, f.projectID, std::move(ids), sortBy, flags, view);
    watch.run(std::move(f));
    return;
  }
  auto printer = app.printer(view, {flags.noHeaders, false});
  if (!sortBy.empty()) printer = render::Sorted(std::move(printer), sortedBy(sortBy));
  for (const auto& v : f.records) {
    if (!flags.keep || flags.keep(v)) printer->add(v);
  }
  printer->end();
}

}  // namespace tr::cmd
