/*
 * Turns a manifest document, and the stored record when there is one, into the JSON body of a
 * create or update. Kinds that carry settings under spec start from mergedSpec, which lays the
 * document over the stored spec. Defaults, name resolution and requirements, where a kind has
 * them, then work on that merged object, so a value already stored can meet a requirement. A null
 * in.existing means creation. Failures are thrown while the body is being built, before the caller
 * has anything to send.
 */
#include "resource/payload.h"

#include "base/error.h"
#include "base/strings.h"
#include "resource/manifest.h"
#include "render/render.h"

namespace tr::resource {

namespace {

// refusePassword: a password in a repository URL would be stored and listed
// in clear; and "***" where one was is what every output shows of such a URL
// (an exported document), which must not replace the URL stored.
void refusePassword(const std::string& url) {
  if (render::HasPassword(url)) {
    throw Error(
        "spec.url must not carry a password: pass it with --password-stdin, or under "
        "credentials in a manifest");
  }
  if (url.find("://***@") != std::string::npos) {
    throw Error(
        "spec.url holds *** where its credentials were, as every output shows them: give the "
        "URL without them, and the password with --password-stdin or under credentials in a "
        "manifest");
  }
}

using boost::json::object;

// in.existing is null on a creation; the empty result then makes withID leave the identifier out.
std::string existingID(const PayloadInput& in) {
  return in.existing ? render::Field(*in.existing, "id") : std::string();
}

// withID adds the stored record's identifier to the body of an update; the
// platform-wide kinds name the record in the body, not in the path.
void withID(object& body, const PayloadInput& in) {
  if (std::string id = existingID(in); !id.empty()) body["id"] = id;
}

// Copies every pair, those with an empty value included; specBody tests the map itself for
// emptiness before calling this.
object nonEmpty(const std::map<std::string, std::string>& m) {
  object o;
  for (const auto& [k, v] : m) o[k] = v;
  return o;
}

// specBody: the body of the kinds that carry their settings under "spec" and
// name the record in the path.
Record specBody(const PayloadInput& in, object spec) {
  Record body{{"name", in.name}, {"spec", std::move(spec)}};
  // Without data the key is left out, so an update that names no values leaves the stored ones in
  // place.
  if (!in.doc.data.empty()) body["values"] = nonEmpty(in.doc.data);
  if (!in.doc.credentials.empty()) body["credentials"] = nonEmpty(in.doc.credentials);
  return body;
}

}  // namespace

namespace payloads {

Record users(Resolver&, const PayloadInput& in) {
  const object& spec = in.doc.spec;
  // Checked here too, so a caller that skipped checkDocument still cannot build a body without a
  // password.
  checks::users(in.doc);
  std::string password = stringValue(spec, "password");
  Record body{{"email", first({stringValue(spec, "email"), in.name})},
              {"password", password},
              {"platformAdmin", truthy(spec, "platformAdmin")}};
  withID(body, in);
  return body;
}

Record tenants(Resolver& resolver, const PayloadInput& in) {
  Record body{{"name", in.name}};
  withID(body, in);
  const object& spec = in.doc.spec;
  // front() needs the tenants row to have at least one relation; the first is read as the
  // administrator.
  std::string admin = mustKind("tenants").relations.front().written(spec);
  if (!admin.empty()) body["adminUserID"] = resolver.user(admin);
  return body;
}

Record dnszones(Resolver&, const PayloadInput& in) {
  Record body{{"zone", first({stringValue(in.doc.spec, "zone"), in.name})}};
  withID(body, in);
  return body;
}

Record projects(Resolver& resolver, const PayloadInput& in) {
  Record body{{"name", in.name}};
  // The tenant is resolved and sent on creation only; the body of an update holds just the name.
  if (!in.existing) {
    std::string tenant = first({in.doc.metadata.tenant, stringValue(in.doc.spec, "tenant")});
    body["tenantID"] = resolver.resolveTenant(tenant);
  }
  return body;
}

Record podflavors(Resolver&, const PayloadInput& in) {
  Record body{{"name", in.name}, {"spec", mergedSpec(in.existing, in.doc.spec)}};
  withID(body, in);
  return body;
}

Record certificates(Resolver&, const PayloadInput& in) {
  Record body{{"name", in.name}, {"domain", first({stringValue(in.doc.spec, "domain"), in.name})}};
  withID(body, in);
  // The PEM material goes as written: trimming would change what is signed.
  for (const char* key : {"certificate", "privateKey"}) {
    // A missing or empty entry leaves its key out of the body, and credentials under other keys
    // are not sent.
    auto it = in.doc.credentials.find(key);
    if (it != in.doc.credentials.end() && !it->second.empty()) body[key] = it->second;
  }
  return body;
}

Record applications(Resolver& resolver, const PayloadInput& in) {
  // The merge comes first so that an identifier resolved from the document's name replaces the one
  // the stored spec brought in.
  object spec = mergedSpec(in.existing, in.doc.spec);
  applicationSpec(resolver, in.projectID, spec, !in.existing);
  return specBody(in, std::move(spec));
}

Record repositories(Resolver&, const PayloadInput& in) {
  object spec = mergedSpec(in.existing, in.doc.spec);
  repositorySpec(spec, !in.existing);
  return specBody(in, std::move(spec));
}

Record secrets(Resolver&, const PayloadInput& in) {
  object spec = mergedSpec(in.existing, in.doc.spec);
  secretSpec(spec, in.doc.data, !in.existing);
  return specBody(in, std::move(spec));
}

Record hosts(Resolver&, const PayloadInput& in) {
  object spec = mergedSpec(in.existing, in.doc.spec);
  // Tested after the merge, so a stored hostname wins over the record's name.
  if (stringValue(spec, "hostname").empty()) spec["hostname"] = in.name;
  return specBody(in, std::move(spec));
}

}  // namespace payloads

namespace checks {

void users(const Document& doc) {
  if (stringValue(doc.spec, "password").empty()) {
    throw Error(
        "spec.password is required: the platform stores a fresh hash on every create and "
        "update");
  }
}

// An empty URL passes here, since an update may leave it to the stored record; repositorySpec
// requires it after the merge.
void repositories(const Document& doc) { refusePassword(stringValue(doc.spec, "url")); }

}  // namespace checks

boost::json::object& applicationSpec(Resolver& resolver, const std::string& projectID,
                                     boost::json::object& spec, bool creating) {
  for (const Relation& r : mustKind("applications").relations) {
    auto it = spec.find(r.nameKey);
    if (it == spec.end()) continue;
    // The name is copied before the erase, which ends the iterator's life. The name key goes even
    // when its text is empty, and a stored identifier then stays: repository "web" becomes
    // repositoryID, while repository "" leaves repositoryID as it was.
    std::string name = stringValue(&it->value());
    spec.stable_erase(it);
    if (!name.empty()) spec[r.idKey] = resolver.resolveIn(r.collection, projectID, name);
  }
  if (creating) fillDefaults(mustKind("applications"), spec);
  if (truthy(spec, "exposed") && !spec.contains("path")) spec["path"] = "/";
  // Checked last, because the identifier may come from the resolved name, the document or the
  // stored spec.
  if (stringValue(spec, "repositoryID").empty()) {
    throw Error("a repository is required: set spec.repository to the repository name");
  }
  return spec;
}

void repositorySpec(boost::json::object& spec, bool creating) {
  if (creating) fillDefaults(mustKind("repositories"), spec);
  // A stored record without a mode gets it on an update too.
  setDefault(spec, "webhookMode", defaults::kWebhookMode);
  const std::string url = stringValue(spec, "url");
  if (url.empty()) {
    throw Error("spec.url is required, for example https://github.com/example-org/example-app");
  }
  refusePassword(url);
}

void secretSpec(boost::json::object& spec, const std::map<std::string, std::string>& data,
                bool creating) {
  // The type must be settled before the next test: an empty spec becomes type line and so
  // confidential, even over a written false.
  if (stringValue(spec, "type").empty()) spec["type"] = "line";
  if (stringValue(spec, "type") == "line") spec["confidential"] = true;
  // An update may come without data, as the stored values then stay.
  if (creating && data.empty()) {
    throw Error("at least one value is required in data, or use --from-literal KEY=VALUE");
  }
}

}  // namespace tr::resource
