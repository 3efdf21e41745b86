// Loading manifests at start (--load): the records that manifest files
// describe, created or updated in document order through the API's own
// handlers, as the bootstrap administrator.
//
// Paths are read as apply reads its -f arguments: a file whatever its name,
// a directory for its files ending in .yaml, .yml or .json (any letter
// case, not those of subdirectories), in byte order of their names; a file
// holds a stream of YAML or JSON documents. Every file is read and parsed
// before the first record is written.
//
// A document is written as apply would write it: a record found by its name
// is updated, any other created; names of related records become their
// identifiers; the defaults apply gives a new record are given. So what
// export writes loads back, and what it leaves out is filled in:
// - write-only material the platform never returns (secret values, an
//   account's password, repository credentials, a certificate's key pair)
//   gets placeholder values when a record is created without it: the keys
//   and the material that export's comment lines name, a key VALUE for a
//   secret when none is named, a random password;
// - records that documents refer to but that are not there (a project's
//   tenant, an application's repository, host or pod flavor, a tenant's
//   administrator) are made with defaults, and a project named by no
//   document's metadata is the project of the load, made when missing.
// Each of these is told in one line.
#pragma once

#include <string>
#include <vector>

#include "emulator.h"
#include "platform.h"

namespace tr::emulator {

// LoadManifests loads paths into platform; project (may be empty) is the
// project of documents that name none, and is made when missing even when
// no document needs it. Returns the lines to tell: what each path loaded,
// placeholders, records made with defaults. Throws tr::Error, one line
// naming the file (and the document), for the first path that cannot be
// read or document that the platform refuses; documents before it stay
// loaded.
std::vector<std::string> LoadManifests(Platform& platform, const std::vector<std::string>& paths,
                                       const std::string& project);

}  // namespace tr::emulator
