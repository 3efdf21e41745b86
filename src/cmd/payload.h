// The API bodies of the kinds that manifests can name. Each catalog entry
// points at its builder (resource::payload); apply and create reach them only
// through the catalog.
//
// A body carries what the platform wants, not what the user wrote: names of
// related records become identifiers, the stored spec is merged under the
// document's on updates, creation defaults are filled in, and required values
// are checked before anything is sent.
#pragma once

#include <boost/json.hpp>
#include <map>
#include <string>

#include "cmd/catalog.h"

namespace tr::cmd::payloads {

// The builders, one per kind.
Record users(App& app, const payloadInput& in);
Record tenants(App& app, const payloadInput& in);
Record dnszones(App& app, const payloadInput& in);
Record projects(App& app, const payloadInput& in);
Record podflavors(App& app, const payloadInput& in);
Record certificates(App& app, const payloadInput& in);
Record applications(App& app, const payloadInput& in);
Record repositories(App& app, const payloadInput& in);
Record secrets(App& app, const payloadInput& in);
Record hosts(App& app, const payloadInput& in);

}  // namespace tr::cmd::payloads

namespace tr::cmd {

// applicationSpec resolves the repository, host and pod flavor names of an
// application spec into identifiers, fills the creation defaults and checks
// that a repository is set. Changes spec in place and returns it.
boost::json::object& applicationSpec(App& app, client::Client& c, const std::string& projectID,
                                     boost::json::object& spec, bool creating);

// repositorySpec fills the provider (on creation) and webhook mode, and checks
// the URL.
void repositorySpec(boost::json::object& spec, bool creating);

// secretSpec fills the type, forces line secrets confidential, and on creation
// requires at least one value.
void secretSpec(boost::json::object& spec, const std::map<std::string, std::string>& data,
                bool creating);

// resolveIn turns a name or identifier of a record of collection plural into
// its identifier; an identifier-shaped value is taken without a request.
// Throws "%s %q not found" with the kind's singular.
std::string resolveIn(App& app, client::Client& c, std::string_view plural,
                      const std::string& projectID, const std::string& value);

}  // namespace tr::cmd
