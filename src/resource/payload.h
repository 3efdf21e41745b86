// The API bodies of the kinds that manifests can name. Each row of the kinds
// table points at its builder (Kind::payload); apply, diff and create reach
// them only through the table.
//
// A body carries what the platform wants, not what the user wrote: names of
// related records become identifiers, the stored spec is merged under the
// document's on updates, creation defaults are filled in, and required values
// are checked before anything is sent.
#pragma once

#include <boost/json.hpp>
#include <map>
#include <string>
#include <string_view>

#include "resource/kinds.h"

namespace tr::resource {

// What a new application or repository gets for a setting its document leaves
// out. create's flags default to the same values, so a record made from flags
// and one made from a manifest are alike.
namespace defaults {
inline constexpr const char* kApplicationType = "service";
inline constexpr long long kPort = 8080;
inline constexpr long long kReplicas = 1;
inline constexpr const char* kStrategy = "rolling";
inline constexpr const char* kDockerfile = "Dockerfile";
inline constexpr const char* kBranchRegex = ".*";
inline constexpr const char* kTagRegex = "^v[0-9].*";
inline constexpr const char* kProvider = "github";
inline constexpr const char* kWebhookMode = "signed";
}  // namespace defaults

// The values a setting with a fixed set of them may take, each set stated
// once: create's flags build their help text from these lists and offer them
// to completion.
namespace choices {
inline constexpr std::string_view kApplicationTypes[] = {"service", "job"};
inline constexpr std::string_view kStrategies[] = {"manual", "rolling", "blue-green"};
inline constexpr std::string_view kProviders[] = {"github", "gitlab"};
inline constexpr std::string_view kWebhookModes[] = {"signed", "legacy"};
inline constexpr std::string_view kSecretTypes[] = {"line", "file"};
inline constexpr std::string_view kMemberRoles[] = {"tenant-admin", "developer", "viewer"};
}  // namespace choices

}  // namespace tr::resource

namespace tr::resource::payloads {

// The builders, one per kind.
Record users(Resolver& resolver, const PayloadInput& in);
Record tenants(Resolver& resolver, const PayloadInput& in);
Record dnszones(Resolver& resolver, const PayloadInput& in);
Record projects(Resolver& resolver, const PayloadInput& in);
Record podflavors(Resolver& resolver, const PayloadInput& in);
Record certificates(Resolver& resolver, const PayloadInput& in);
Record applications(Resolver& resolver, const PayloadInput& in);
Record repositories(Resolver& resolver, const PayloadInput& in);
Record secrets(Resolver& resolver, const PayloadInput& in);
Record hosts(Resolver& resolver, const PayloadInput& in);

}  // namespace tr::resource::payloads

namespace tr::resource::checks {

// The checks of the kinds that need no request (Kind::check), with the
// messages the builders would give.
void users(const Document& doc);         // spec.password is required
void repositories(const Document& doc);  // spec.url carries no password

}  // namespace tr::resource::checks

namespace tr::resource {

// applicationSpec resolves the repository, host and pod flavor names of an
// application spec into identifiers, fills the creation defaults and checks
// that a repository is set. Changes spec in place and returns it.
boost::json::object& applicationSpec(Resolver& resolver, const std::string& projectID,
                                     boost::json::object& spec, bool creating);

// repositorySpec fills the provider (on creation) and webhook mode, and checks
// the URL.
void repositorySpec(boost::json::object& spec, bool creating);

// secretSpec fills the type, forces line secrets confidential, and on creation
// requires at least one value.
void secretSpec(boost::json::object& spec, const std::map<std::string, std::string>& data,
                bool creating);

}  // namespace tr::resource
