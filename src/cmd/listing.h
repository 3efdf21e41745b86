// The listing engine that get, describe, delete, release list, token list,
// build --wait and completion share: which kind and names a command line
// means, fetching the records, and printing them in the run's format.
#pragma once

#include <string>
#include <vector>

#include "cmd/app.h"

namespace tr::cmd {

// target: the kind and names of "KIND [NAME...]" or of one "KIND/NAME" word.
struct Target {
  const Kind* kind;
  std::vector<std::string> names;
};
Target target(const std::vector<std::string>& args);

// fetch: the collection of kind (in the run's project for project kinds), or
// the named records in the order named.
struct Fetched {
  std::string projectID;
  Records records;
};
Fetched fetch(App& app, const Kind& kind, const std::vector<std::string>& names);

// printObjects: records are taken (moved in by the callers), so a large
// listing is printed as the document it is, never copied. single: one named
// record prints as an object in json and yaml, not as a list.
void printObjects(App& app, const Kind& kind, const std::string& projectID, Records records,
                  bool single);

}  // namespace tr::cmd
