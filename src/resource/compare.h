// What applying a body would change in a stored record, worked out without
// writing: the record after apply, and the differing leaves of two records.
//
// The record after apply is the stored record with every top-level key of
// the body put over it, the way the platform's PUT takes a body: a key the
// body carries replaces the stored value whole (the body builders already
// merged the stored spec under the document's), keys the body lacks
// (status, timestamps, what the platform works out) stay as they are, and the
// identifier never changes. A kind's row in the kinds table names the body keys the
// platform keeps under another path ("domain" -> "spec.domain"), what it
// works out from the body (a secret's spec.keys from the names of its values,
// a repository's spec.hasCredentials) and the write-only material it never
// returns (passwords, secret values, credentials, key material): write-only
// material that the stored record does not show cannot be compared and is
// left out of an update's changes. A new record is the body alone (with what
// the platform works out from it), wholly added.
//
// Secret material (the keys that masked() covers) never prints: either side
// shows "****", and a secret that differs reads "**** (value changes)".
#pragma once

#include <boost/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "resource/kinds.h"
#include "resource/record.h"

namespace tr::resource {

// One key path whose value differs; an absent side means the key is missing
// there. hidden: secret material, shown masked.
struct Change {
  std::string path;  // keys joined by "."
  std::optional<boost::json::value> before, after;
  bool hidden = false;
};

// recordAfter: the record as apply would leave it (see above). existing null:
// a new record. The write-only keys left out are added to skipped.
Record recordAfter(const Kind& kind, const Record* existing, const Record& body,
                   std::vector<std::string>* skipped);

// compare: the differing leaves of two records, by path in ascending byte
// order of keys at each level. Objects are walked; lists and scalars are
// compared whole, numbers by value. An object on one side only is reported
// leaf by leaf.
std::vector<Change> compare(const Record& before, const Record& after);

}  // namespace tr::resource
