// Records as the platform sends them: JSON objects, and lists of them.
#pragma once

#include <boost/json.hpp>

namespace tr::resource {

using Record = boost::json::object;
using Records = boost::json::array;

// asRecord: a listed value as a record; anything but an object reads as an
// empty record, so a cell or a lookup of it finds nothing instead of failing.
inline const Record& asRecord(const boost::json::value& v) {
  static const Record empty;
  return v.is_object() ? v.get_object() : empty;
}

}  // namespace tr::resource
