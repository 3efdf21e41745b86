// The create commands: each subcommand turns its argument and flags into one
// manifest document and hands it to the apply engine with create-only on, so
// a record is built by the same rules as a manifest and an existing record is
// never touched. `create member` alone sends a request of its own.
//
// The document builders and the readers of secret material are declared here
// so that what a command builds can be checked without a platform. Builders
// read local files and standard input but never the platform; they throw
// tr::Error with the message the user sees.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "resource/manifest.h"
#include "resource/payload.h"

namespace tr::cmd {

// Standard input limits: a secret typed or piped in, and a file argument "-".
// More than that is refused, never cut short.
inline constexpr std::size_t kSecretInputLimit = 64 * 1024;
inline constexpr std::size_t kFileInputLimit = 4 * 1024 * 1024;

// readSecret: value unchanged when fromStdin is off; otherwise standard input
// (at most kSecretInputLimit bytes) trimmed of white space, which must not be
// empty ("no <word> read from standard input").
std::string readSecret(std::istream& in, const std::string& value, bool fromStdin,
                       std::string_view word);

// readFile: the whole content of the file at path, unchanged; "-" reads
// standard input. Either holds at most kFileInputLimit bytes, and a path
// that is not a regular file is refused without waiting on it
// (tr::ReadWholeFile). Errors name the file.
std::string readFile(std::istream& in, const std::string& path);

// parsePairs: KEY=VALUE entries split at the first "="; the key is trimmed and
// must not be empty, the value is kept as typed; a key given twice fails with
// "%q is given twice". A malformed entry fails with "expects KEY=VALUE, got
// %q"; when secretValues is on, everything after the first "=" of the quoted
// entry is shown as "****", and an entry without "=" is not shown at all.
std::map<std::string, std::string> parsePairs(const std::vector<std::string>& entries,
                                              bool secretValues);

// ---- the documents of the subcommands ----------------------------------------------

resource::Document projectDocument(const std::string& name);
resource::Document dnsZoneDocument(const std::string& zone);
resource::Document tenantDocument(const std::string& name, const std::string& adminEmail);
// password: already read (readSecret) and checked not to be empty.
resource::Document userDocument(const std::string& email, const std::string& password, bool platformAdmin);
resource::Document hostDocument(const std::string& name, const std::string& hostname);

struct PodFlavorFlags {
  std::string cpu, memory, storage, description;
};
resource::Document podFlavorDocument(const std::string& name, const PodFlavorFlags& f);

struct RepositoryFlags {
  std::string url, provider{resource::defaults::kProvider}, username, password;
  bool passwordStdin = false;
  std::string webhookSecret, webhookMode{resource::defaults::kWebhookMode};
};
// Reads the access token from standard input when passwordStdin is on.
resource::Document repositoryDocument(std::istream& in, const std::string& name, const RepositoryFlags& f);

struct ApplicationFlags {
  std::string repository, type{resource::defaults::kApplicationType};
  long long port = resource::defaults::kPort, replicas = resource::defaults::kReplicas;
  bool exposed = false;
  std::string host, path, rewritePath, strategy{resource::defaults::kStrategy},
      dockerfile{resource::defaults::kDockerfile}, branchRegex{resource::defaults::kBranchRegex},
      tagRegex{resource::defaults::kTagRegex};
  bool autoPromote = false;
  std::string podFlavor;
  std::vector<std::string> env;
  long long runAsUser = -1;
};
resource::Document applicationDocument(const std::string& name, const ApplicationFlags& f);

struct SecretFlags {
  std::string type = "line";
  std::vector<std::string> fromLiteral, fromFile;
  bool confidential = false;
};
// Reads the --from-file files (regular files of at most kFileInputLimit
// bytes). A value that is not UTF-8 text is refused, naming its key and file
// but never the value: secret values are text. A key given twice, by either
// flag, is refused before its file is read.
resource::Document secretDocument(const std::string& name, const SecretFlags& f);

struct CertificateFlags {
  std::string name, domain, certificate, privateKey;
};
// args: the positional arguments (at most one, the domain). Reads the PEM
// files (regular files of at most kFileInputLimit bytes), or standard input
// for one of them; either must be UTF-8 text.
resource::Document certificateDocument(std::istream& in, const std::vector<std::string>& args,
                             const CertificateFlags& f);

}  // namespace tr::cmd
