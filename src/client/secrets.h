// The one list of where secret material sits in a platform body, and the
// mask that stands for it wherever a body is shown (a dry run, a diff, the
// request trace). A new secret field is added here and nowhere else.
#pragma once

#include <array>
#include <boost/json.hpp>
#include <string_view>

namespace tr::client {

// kMask stands for secret material wherever a body or record is shown.
inline constexpr const char* kMask = "****";

// Fields whose value is secret: a user's password, a certificate's private
// key, the access token an answer hands out once (token create).
inline constexpr std::array<std::string_view, 3> kSecretFields = {"password", "privateKey",
                                                                  "token"};
// Maps whose every value is secret (their keys are not): the values of a
// secret ("values", "data" as manifests write them) and a repository's
// credentials.
inline constexpr std::array<std::string_view, 3> kSecretMaps = {"values", "data",
                                                                "credentials"};

// SecretKey: key names secret material: one of kSecretFields or kSecretMaps.
bool SecretKey(std::string_view key);

// MaskTop: a copy of body with the secret fields (any value) and every value
// of the secret maps (when they are objects) replaced by kMask; the top level
// only, as a record body holds them.
boost::json::object MaskTop(const boost::json::object& body);

// MaskDeep: v with MaskTop applied to every object at any depth (a list of
// records, an answer that wraps a record), a secret map that is no object
// masked whole, and the password of every URL text hidden
// (render::HidePassword). Null values stay null: nothing is there to hide.
boost::json::value MaskDeep(const boost::json::value& v);

}  // namespace tr::client
