// The Resolver turns what users type into identifiers, and identifiers back
// into names: projects, tenants and accounts by name, e-mail or identifier,
// records of any kind by the keys Kind::matches reads. One Resolver serves one
// run and keeps what it read for the rest of it: the project list (until a
// write of a project makes it stale, forgetProjects), per collection the
// names of its records for table cells and detail rows, and, for the
// commands that write, whole collections (collection).
//
// The client is reached through a function called on first need, so a run
// that never asks a question never connects; when reaching it fails, the
// display lookups (index, lookupName, projectName) show identifiers instead,
// and every other lookup fails with the client's error.
#pragma once

#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/suggest.h"
#include "client/client.h"
#include "resource/record.h"

namespace tr::resource {

struct Kind;

// NotFound is the error of a lookup that no record of the collection
// answers ("%s %q not found [in project %q]", "project %q not found; ..."),
// so a caller may let it pass.
class NotFound : public Mistyped {
 public:
  using Mistyped::Mistyped;
  std::shared_ptr<const Error> clone() const override {
    return std::make_shared<NotFound>(*this);
  }
};

// The identifier of a record that a dry run or diff counts as created.
inline constexpr std::string_view kNewRecordID = "(new)";

// recordID: the identifier a request addresses a listed record of kind by,
// the record found by name (the name typed, a document's name). A record
// without a usable one (missing, empty or blank) is refused, "the stored %s
// %q has no identifier; nothing was changed", so that no request goes to
// the collection's own address, to a path with an empty segment, or with an
// empty identifier in its body.
std::string recordID(const Kind& kind, const Record& record, std::string_view name);

class Resolver {
 public:
  explicit Resolver(std::function<client::Client&()> api) : api_(std::move(api)) {}

  // The run's API client.
  client::Client& api() { return api_(); }

  // collection: the records of kind in projectID (ignored for platform
  // kinds). Each call reads the collection afresh, unless keepCollections
  // was called: then the run reads each collection once, and the commands
  // that write keep what it holds current with remember (the record a create
  // or update answered with, or a stand-in for one a dry run would create)
  // and forgetRecord (a delete). Commands whose polls read through collection
  // never keep collections.
  // The reference stays valid until the next call for the same collection.
  // A record's identifier stands for the record in a collection, except
  // kNewRecordID: the stand-in of a record a dry run or diff would create,
  // several of which may be remembered at once.
  void keepCollections() { keep_ = true; }
  const Records& collection(const Kind& kind, const std::string& projectID);
  void remember(const Kind& kind, const std::string& projectID, const Record& record);
  void forgetRecord(const Kind& kind, const std::string& projectID, const std::string& id);

  // prefetch: the collection of kind in projectID is about to be read
  // (collection, lookupNamed, findObject, resolveIn, index): its GET goes out now
  // (Client::SendAhead), to travel together with the requests made before it
  // is read, unless the run holds the collection already. The read itself,
  // its answer and its errors stay where and what they were.
  // prefetchNames is prefetch for a names index (index, lookupName).
  void prefetch(const Kind& kind, const std::string& projectID);
  void prefetchNames(const Kind& kind, const std::string& projectID);

  // projectList: the projects the caller sees, read once a run.
  const Records& projectList();
  void forgetProjects();  // the next projectList reads the list afresh

  // resolveProject: the identifier of the project named by value, else by
  // the default project; by name (case folded), else an identifier-shaped
  // value as it is. resolveTenant likewise for tenants (name or identifier).
  std::string resolveProject(std::string_view value);
  std::string resolveTenant(std::string_view value);
  // user: the identifier of an account by e-mail or identifier.
  std::string user(std::string_view value);

  // index: identifier -> name of the records of kind in projectID, read once
  // a run; null when the list cannot be read (names are for display only).
  const std::map<std::string, std::string>* index(const Kind& kind, const std::string& projectID);
  // labels: the same for Kind::label (the name, else the e-mail, else the
  // zone, else the identifier), so records without a name, accounts, have
  // one too.
  const std::map<std::string, std::string>* labels(const Kind& kind, const std::string& projectID);
  // lookupName: the name of the record with identifier id in the collection
  // plural of projectID; empty on any problem.
  std::string lookupName(const std::string& projectID, std::string_view plural,
                         const std::string& id);
  // projectName: the name of the project, or the identifier when it cannot be found.
  std::string projectName(const std::string& projectID);

  // findObject: the record of the collection that text names, or NotFound
  // "%s %q not found [in project %q]". The keys rank: a match on the
  // identifier wins over one on the name, a name over an e-mail, an e-mail
  // over a token prefix (Kind::matches), so a record named like another's
  // identifier or prefix cannot stand in for it. Among records that match on
  // the same key the first is taken.
  Record findObject(const Kind& kind, const std::string& projectID, std::string_view text);
  // findOnly: findObject for commands that remove what they find (delete,
  // token revoke): several records matching on the best key are refused as
  // "%s %q is ambiguous: it names ID, ID; use the identifier".
  Record findOnly(const Kind& kind, const std::string& projectID, std::string_view text);
  // lookupNamed: the record a manifest's metadata.name stands for, or none.
  // The text is a name: it matches a record's name, e-mail or prefix (ranked
  // as findObject ranks them), never its identifier, so a record named like
  // another record's identifier (as export writes it) stands for itself and
  // never for that other record.
  std::optional<Record> lookupNamed(const Kind& kind, const std::string& projectID,
                                    std::string_view name);

  // resolveIn turns a name or identifier of a record of collection plural into
  // its identifier; an identifier-shaped value is taken without a request.
  // Throws "%s %q not found" with the kind's singular.
  std::string resolveIn(std::string_view plural, const std::string& projectID,
                        const std::string& value);

 private:
  // names: index (byLabel off) or labels (on).
  const std::map<std::string, std::string>* names(const Kind& kind, const std::string& projectID,
                                                  bool byLabel);

  std::function<client::Client&()> api_;
  // Per collection ("plural/projectID", the project identifier of project
  // kinds only, "label:" before it for labels), identifier -> name.
  std::map<std::string, std::map<std::string, std::string>> cache_;
  // The index lookupName used last: the cells of a table's column ask for
  // the same one row after row. Forgotten wherever cache_ loses an entry.
  struct LastIndex {
    const Kind* kind = nullptr;
    std::string projectID;
    const std::map<std::string, std::string>* names = nullptr;
  } last_;
  // Per collection, its records (see collection).
  bool keep_ = false;
  std::map<std::string, Records> lists_;
};

}  // namespace tr::resource
