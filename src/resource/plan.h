// The one road by which a manifest document becomes a platform record, shared
// by apply (many documents from files) and the create commands (one document
// built from flags).
//
// applyDocument checks the document, resolves the project, looks for a record
// of that name, builds the kind's body (the kind's Payload) and sends
// POST for a new record or PUT for an existing one. With createOnly on, an
// existing record is refused ("%s %q already exists") before anything is
// written; with dryRun on, every read is made, nothing is written, and the
// result is the body with its secret values masked.
#pragma once

#include <boost/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "client/secrets.h"
#include "resource/kinds.h"
#include "resource/manifest.h"
#include "resource/record.h"
#include "resource/resolver.h"

namespace tr::resource {

// The outcome of one document.
struct Applied {
  // The document's kind/name line, and what was done: "created",
  // "configured", or in a dry run "(dry run, create)" / "(dry run, update)".
  // The table form is the two joined by a blank.
  std::string label, verb;
  // What the other formats print: the platform's answer to the write (an
  // empty object when it answered without a body), or the masked body of a
  // dry run.
  std::optional<boost::json::value> result;
  // What the user should know about the write, one line each, without the
  // "Warning: " the command puts before it (Planned::warnings).
  std::vector<std::string> warnings;
};

// The record a document names, found as apply finds it.
struct Located {
  const Kind* kind = nullptr;
  std::string name;                // metadata.name trimmed (certificates: maybe the domain)
  std::string projectID;           // project kinds: the resolved project; else empty
  std::optional<Record> existing;  // the stored record of that name; none: to be created
};

// What applying one document would do, worked out without writing: every
// check and read that applyDocument makes before its write.
struct Planned : Located {
  Record body;                     // the body the write sends, secret values in clear
  // What the write loses that the user may not expect, one line each,
  // beginning with "kind/name: ", never holding a value: a secret's data
  // that leaves out stored keys ("secret/db: data leaves out a, b; ...").
  std::vector<std::string> warnings;
};

// namedKind makes the checks that tell which record a document names,
// needing no request: the apiVersion, a kind that manifests can write, a
// name. Returns the kind; throws tr::Error without the document's kind and
// name.
const Kind& namedKind(const Document& doc);

// locateDocument: the record doc names (namedKind), in the document's project
// (metadata.project, else the default) for a project kind, matched on names
// only (Resolver::lookupNamed), never on identifiers; planDocument finds it
// so. Nothing is written.
Located locateDocument(Resolver& resolver, const Document& doc);

// checkDocument makes every check of one document that needs no request, in
// the order planDocument makes them: namedKind's, then numbers JSON can carry ("spec.replicas: not a finite
// number; JSON holds no NaN or infinity"), text that is UTF-8
// ("metadata.name: not UTF-8 text") and the kind's own checks (Kind::check:
// a user's password, a repository URL without one). Returns the kind; throws tr::Error
// without the document's kind and name. apply and diff run it over all
// documents before the first request, so a run that fails it sends nothing.
const Kind& checkDocument(const Document& doc);

// unknownKeys: one line for each key of the document that nothing reads, in
// the order written: top-level keys, then metadata keys, then spec keys for a
// kind whose spec keys are all known (Kind::specKeys), each beginning with
// "kind/name: " and naming the closest known key when there is one
// ("application/web: spec.replicsa is not a known key; did you mean
// replicas?"). Expects a document that passed checkDocument.
std::vector<std::string> unknownKeys(const Kind& kind, const Document& doc);

// planDocument makes the checks (checkDocument), lookups and body of one
// document; throws tr::Error like applyDocument. Nothing is written.
Planned planDocument(Resolver& resolver, bool createOnly, const Document& doc);

// assumeCreated: after planning a create that is not sent (a dry run, diff),
// later documents of the run see the record as if it had been created: a
// stand-in made from the body (compare.h's record after apply) whose
// identifier is kNewRecordID, so a name that refers to it resolves to
// "(new)" in bodies and diffs. Nothing happens for an update.
void assumeCreated(Resolver& resolver, const Planned& plan);

// applyDocument applies one document; throws tr::Error with the reason (not
// prefixed by the document's kind and name: apply adds that, create does not).
Applied applyDocument(Resolver& resolver, bool createOnly, bool dryRun, const Document& doc);

// The mask and the fields it covers are the client's (client/secrets.h), so
// a dry run, a diff and the request trace hide the same material.
using client::kMask;

// masked: a copy of a body with its secret material replaced by kMask
// (client::MaskTop).
inline boost::json::object masked(const boost::json::object& body) {
  return client::MaskTop(body);
}

}  // namespace tr::resource
