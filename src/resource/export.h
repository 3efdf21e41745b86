// Export: stored records back into manifest documents that apply takes again.
//
// A document says what a user would write: identifiers of related records
// become their names (an application's repository, host and pod flavor, a
// tenant's administrator, a project's tenant), and what the platform keeps
// or works out is left out: the identifier, timestamps, status, the role the
// caller holds, the record's own kind text, and the spec keys a kind's row
// lists as the platform's (a secret's key list, a repository's credentials
// switch, a host's or certificate's certificate switch). Write-only material
// (secret values, credentials, passwords, private keys) is never in a
// record, so it cannot be exported: a document names what must be added by
// hand instead, and leaves the key out, so applying it never overwrites what
// the platform holds. A spec key that names secret material (client/secrets.h)
// or holds one at any depth, should a platform return it, is left out and
// named the same way.
//
// Documents of project kinds name no project, so the project of apply or
// diff decides: the same documents recreate the records in another project.
//
// The round trip: an exported document, diffed or applied against the record
// it came from, changes nothing.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "resource/kinds.h"

namespace tr::resource {

// exportKinds: the kinds export writes, in an order that applies cleanly:
// kinds whose records name others come after the kinds they name, and the
// kinds of a project after projects; otherwise in the order of kinds().
// Platform kinds: users, certificates, dnszones, podflavors, tenants (which
// name their administrator), projects (which name their tenant); then the
// project kinds, applications last.
std::vector<const Kind*> exportKinds();

// checkExported throws "%s are not exported; export writes ..." unless kind
// is one of exportKinds.
void checkExported(const Kind& kind);

// exportRecord: one record of kind, listed in projectID, as its document.
// Throws checkExported's error for a kind that is not exported.
Exported exportRecord(Resolver& resolver, const Kind& kind, const std::string& projectID,
                      const Record& record);

// exportComments: the comment lines (without "# ") that stand before the
// document: one per thing to add by hand.
std::vector<std::string> exportComments(const Exported& exported);
// exportText: the document as YAML, after its comment lines.
std::string exportText(const Exported& exported);

// exportFileName: "NN-singular-name.yaml" for the index-th document (from 1),
// the number zero-padded to the width of count (two digits at least), so the
// files sort in the order they were written. Bytes of the name other than
// letters, digits, ".", "_" and "-" become "_"; the name never starts with a
// dot and is cut to 100 bytes.
std::string exportFileName(std::size_t index, std::size_t count, const Kind& kind,
                           const std::string& name);

}  // namespace tr::resource

namespace tr::resource::exporters {

// spec: the document of a kind that keeps its settings under "spec" (none
// when the record keeps no spec, as a DNS zone).
Exported spec(Resolver& resolver, const Kind& kind, const std::string& projectID,
              const Record& record);
// user: an account under its e-mail, with spec.platformAdmin; the password
// is to add by hand.
Exported user(Resolver& resolver, const Kind& kind, const std::string& projectID,
              const Record& record);
// tenant: a tenant with its administrator's e-mail as spec.adminEmail (the
// identifier as spec.adminUserID when the account cannot be read).
Exported tenant(Resolver& resolver, const Kind& kind, const std::string& projectID,
                const Record& record);
// project: a project with its tenant's name as metadata.tenant (the
// identifier when the tenant cannot be read).
Exported project(Resolver& resolver, const Kind& kind, const std::string& projectID,
                 const Record& record);

}  // namespace tr::resource::exporters
