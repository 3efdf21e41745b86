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

#include "cmd/app.h"
#include "render/printer.h"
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
// the named records in the order named. A collection comes in the arena it
// was decoded into (client::Client::Listing): the records go with it, so
// what is made from them in their storage must not outlive it.
struct Fetched {
  std::string projectID;
  client::Arena arena;  // declared before the records, so it goes after them
  Records records;
};
Fetched fetch(App& app, const Kind& kind, const std::vector<std::string>& names);

// recordsView: how records of kind listed in projectID print: the kind's
// columns, its kind/name lines, the records as documents (single: each one
// a document of its own, as a named record prints).
render::View recordsView(App& app, const Kind& kind, const std::string& projectID, bool single);

// printRecords prints records through the printer of recordsView.
void printRecords(App& app, const Kind& kind, const std::string& projectID,
                  const Records& records, bool single);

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
// before any request, the records are fetched (fetch), sorted and printed
// (printRecords) and, with --watch, kept up to date. A --sort-by path that
// none of the records listed has is refused once they are read, naming the
// closest path they have ("Did you mean name?"); an empty listing has no
// fields to check and prints as it would unsorted.
void list(App& app, const Kind& kind, const std::vector<std::string>& names, bool single,
          const ListingFlags& flags);

// sortPath checks a --sort-by path and gives it in its dotted form: "name",
// "spec.replicas"; a leading "." and the braces of "{.spec.replicas}" are
// taken off. Throws for an empty path or an empty segment.
std::string sortPath(std::string_view typed);

// fieldPaths: the dotted paths of the values in records, objects followed
// three levels down, in ascending byte order: what --sort-by can name.
std::vector<std::string> fieldPaths(const Records& records);

// sortedBy: the sort key of --sort-by path: the value at the dotted path of
// a record (null where there is none), for render::Sorted.
render::SortKey sortedBy(std::string path);

}  // namespace tr::cmd
