// The listing engine that get, describe, delete, release list, token list,
// build --wait and completion share: which kind and names a command line
// means, fetching the records, and printing them in the run's format; and
// the listing flags of get, release list and token list (--no-headers,
// --sort-by, --watch), so every listing offers the same habits.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/decode.h"
#include "cmd/app.h"
#include "render/render.h"

namespace tr::cmd {

// target: the kind and names of "KIND [NAME...]" or of one "KIND/NAME" word.
struct Target {
  const Kind* kind;
  std::vector<std::string> names;
};
Target target(const std::vector<std::string>& args);

// targets: the words of delete. "KIND NAME..." is one target, as target()
// reads it. When the first word is KIND/NAME, every later KIND/NAME word
// starts a target of its kind (kinds may be mixed and may repeat) and a word
// without a slash is a further name of the kind before it, so
// "applications/web worker" still names two applications. Consecutive words
// of one kind stay in one target; the order of the names is kept.
std::vector<Target> targets(const std::vector<std::string>& args);

// fetch: the collection of kind (in the run's project for project kinds), or
// the named records in the order named.
struct Fetched {
  std::string projectID;
  Records records;
};
// labelPaths: the paths of a record its label reads (Kind::kLabelKeys).
const client::RecordPaths& labelPaths();
// With keep, a whole collection is read keeping of each record only those
// paths (client::Client::GetList); named records are always whole.
Fetched fetch(App& app, const Kind& kind, const std::vector<std::string>& names,
              const client::RecordPaths* keep = nullptr);

// printObjects: records are taken (moved in by the callers), so a large
// listing is printed as the document it is, never copied. single: one named
// record prints as an object in json and yaml, not as a list. The overload
// with a layout prints a table in that layout and leaves in it the widths
// used (render::TableLayout).
void printObjects(App& app, const Kind& kind, const std::string& projectID, Records records,
                  bool single);
void printObjects(App& app, const Kind& kind, const std::string& projectID, Records records,
                  bool single, render::TableLayout& layout);

// ---- the listing flags -----------------------------------------------------------

// How often --watch asks the platform again.
inline constexpr std::chrono::seconds kWatchPoll{2};

struct ListingFlags {
  bool noHeaders = false;  // --no-headers: the table without its header line
  std::string sortBy;      // --sort-by PATH: order of the records, every format
  bool watch = false;      // -w/--watch: keep printing what changes
  const cli::Command* command = nullptr;  // where they are declared
  // keep: the records the listing shows, in the first listing and in every
  // poll of --watch (release list --application); empty keeps all.
  std::function<bool(const boost::json::value&)> keep;
};

// addListingFlags declares the listing flags on cmd, their values landing in
// flags, and offers field paths for --sort-by from the records of the kind
// kindOf names for the positional arguments typed (null: none known).
using KindOf = std::function<const Kind*(const std::vector<std::string>& args)>;
void addListingFlags(App& app, cli::Command& cmd, ListingFlags& flags, KindOf kindOf);

// list is the run of a listing command: the path of --sort-by is checked
// before any request, the records are fetched (fetch), sorted, printed
// (printObjects) and, with --watch, kept up to date (watchRecords).
void list(App& app, const Kind& kind, const std::vector<std::string>& names, bool single,
          const ListingFlags& flags);

// sortPath checks a --sort-by path and gives it in its dotted form: "name",
// "spec.replicas"; a leading "." and the braces of "{.spec.replicas}" are
// taken off. Throws for an empty path or an empty segment.
std::string sortPath(std::string_view typed);

// sortRecords orders records by the value at the dotted path, stably: numbers
// numerically, then texts byte-wise, then booleans (false first), then lists
// and objects by their compact JSON; a missing value (or null) goes last.
void sortRecords(Records& records, std::string_view path);

// watchRecords polls the listing every kWatchPoll through App::clock and
// prints each record that is new, changed or gone since the poll before,
// starting from shown (the records just printed; with ids not empty, only
// the records of those identifiers are watched, and with keep given only the
// records it keeps). Tables print one row per
// change in layout, a gone record with the phase "Deleted" (in its PHASE
// column, else in a column of its own after the last); json prints one
// compact {"object": record, "type": ADDED|MODIFIED|DELETED} line per change
// (through --jq when given), yaml one such document after "---", name one
// kind/name line. It returns when Ctrl-C comes (quietly: no message, status
// 0); a failed poll throws its error.
void watchRecords(App& app, const Kind& kind, const std::string& projectID, Records shown,
                  const std::vector<std::string>& ids, const std::string& sortBy,
                  render::TableLayout layout,
                  const std::function<bool(const boost::json::value&)>& keep = {});

}  // namespace tr::cmd
