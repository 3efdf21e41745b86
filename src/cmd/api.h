// The pieces of the request the api command sends, each checked before
// anything is sent: the path, the method, and the body from -F fields or
// from --input.
#pragma once

#include <boost/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tr::cmd {

// apiRequestPath: the typed path as a path under the API base ("/projects",
// a query kept); a URL, a path that climbs out of the base, and blanks,
// controls, "#" or "\" in it are refused.
std::string apiRequestPath(std::string_view typed);

// apiMethod: the typed method in upper case; letters only.
std::string apiMethod(std::string_view typed);

// apiBodyRefused: the error for a body with method (upper case), or empty
// when the method takes one: GET and HEAD never do. from names where the
// body came from ("-F", "--input").
std::string apiBodyRefused(std::string_view method, std::string_view from);

// apiFieldsBody: the JSON object text of -F key=value fields, in the order
// given. A value that is true, false, null or a JSON number (blanks around
// it aside) keeps its type, a number with exactly the digits typed; any
// other value is a text, as typed. A key given twice, a key or value that is
// not UTF-8 text, and a number beyond the range of a 64-bit float are
// refused.
std::string apiFieldsBody(const std::vector<std::string>& fields);

// apiInputBody: the one JSON or YAML document of --input bytes, read as
// manifests are (resource::loadYAML): UTF-8 text, no key given twice.
boost::json::value apiInputBody(std::string_view bytes);

}  // namespace tr::cmd
