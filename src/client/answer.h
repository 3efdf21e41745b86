// Checked readers of typed keys in platform answers. A key that is absent or
// null leaves the target as it is; a value of another type is an error
// "unexpected <what>: <key> is not a <type>", so a malformed answer never
// reads as a plausible value.
#pragma once

#include <boost/json.hpp>
#include <cstdint>
#include <string>
#include <string_view>

namespace tr::client {

void ReadText(const boost::json::object& o, std::string_view key, std::string_view what,
              std::string* target);
void ReadBool(const boost::json::object& o, std::string_view key, std::string_view what,
              bool* target);
// ReadNumber takes any JSON number.
void ReadNumber(const boost::json::object& o, std::string_view key, std::string_view what,
                double* target);
// ReadInt takes a JSON number that is a whole number within the signed 64-bit range.
void ReadInt(const boost::json::object& o, std::string_view key, std::string_view what,
             std::int64_t* target);

}  // namespace tr::client
