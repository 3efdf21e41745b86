// create: the command group and its subcommands. Every subcommand but member
// builds one manifest document (create.h) and submits it with create-only on.
#include "cmd/create.h"


#include <cerrno>
#include <istream>
#include <memory>
#include <ostream>

#include "base/error.h"
#include "base/files.h"
#include "base/input.h"
#include "base/strings.h"
#include "cmd/app.h"
#include "cmd/commands.h"
#include "cmd/complete.h"
#include "resource/kinds.h"
#include "cmd/apply.h"
#include "render/render.h"

namespace tr::cmd {

namespace {

// Starts each document the builders below return: kind and record name set, spec, data and
// credentials left for the builder to fill. The kind is the capitalised word of a manifest, such
// as DNSZone, not the plural that mustKind takes.
Document newDocument(std::string kind, const std::string& name) {
  Document d;
  d.kind = std::move(kind);
  d.metadata.name = name;
  return d;
}

// setIfGiven stores value under key unless it is the empty text: a flag given
// the empty text counts as not given.
void setIfGiven(boost::json::object& o, std::string_view key, const std::string& value) {
  // The key is left out altogether instead of being sent as an empty text. The builders use this
  // for optional fields and assign directly the fields that go out whatever their value, so moving
  // a field from one form to the other changes the request body.
  if (!value.empty()) o[key] = value;
}

// otherWords: the words that name the kind of plural besides its singular,
// which names its create command: the plural, then the short words.
std::vector<std::string> otherWords(std::string_view plural) {
  // The argument is the plural from the kinds table. The words become the aliases of a create
  // command, so "create projects" reaches the same command as "create project", and a short word
  // added to the table is accepted here without another edit.
  const Kind& kind = mustKind(plural);
  std::vector<std::string> words{kind.plural};
  words.insert(words.end(), kind.aliases.begin(), kind.aliases.end());
  return words;
}

// Goes inside the parentheses of a help text, which is why it ends in "; " and needs words after
// it: "account password (visible in the process list; prefer --password-stdin)".
constexpr const char* kVisibleNote = "visible in the process list; ";

}  // namespace

// ---- readers -------------------------------------------------------------------------

std::string readSecret(std::istream& in, const std::string& value, bool fromStdin,
                       std::string_view word) {
  // Without the stdin flag the value comes back as typed, untrimmed and possibly empty. Whether
  // empty is an error is the caller's decision: createUserCommand refuses it, repositoryDocument
  // accepts it.
  if (!fromStdin) return value;
  // Piped text usually ends in a newline that is not part of the secret: "abc\n" becomes "abc".
  // Blanks at either end of the secret itself are lost the same way.
  std::string secret(TrimSpace(ReadCapped(in, kSecretInputLimit)));
  // Asking for standard input promises a secret, so nothing read is an error here even where an
  // empty flag value would be accepted, as for a repository token.
  if (secret.empty()) throw Error("no " + std::string(word) + " read from standard input");
  return secret;
}

// The path "-" stands for standard input, so a file of that very name has to be given as "./-".
// The content is returned without trimming or checks; the pem lambda in certificateDocument does
// the checking.
std::string readFile(std::istream& in, const std::string& path) {
  if (path == "-") return ReadCapped(in, kFileInputLimit);
  return ReadWholeFile(path, kFileInputLimit);
}

// Splits each entry at its first "=", so "A=b=c" gives key A and value "b=c". The key is trimmed
// and the value is not: " A = x" gives key "A" and value " x". "A=" is a valid entry with an empty
// value. The errors do not say which flag was at fault, so callers wrap them with its name.
std::map<std::string, std::string> parsePairs(const std::vector<std::string>& entries,
                                              bool secretValues) {
  std::map<std::string, std::string> pairs;
  for (const std::string& entry : entries) {
    const auto eq = entry.find('=');
    const std::string key =
        eq == std::string::npos ? "" : std::string(TrimSpace(entry.substr(0, eq)));
    // True for an entry without "=", for one that starts with it ("=x"), and for one with only
    // blanks before it.
    if (key.empty()) {
      std::string shown = entry;
      // Keeps a secret out of the error text. With no "=" the whole entry may be the value, so all
      // of it is masked; otherwise the part before "=" stays readable: "=abc" is shown as "=****".
      if (secretValues) shown = eq == std::string::npos ? "****" : entry.substr(0, eq) + "=****";
      throw Error("expects KEY=VALUE, got " + render::Quote(shown));
    }
    // Which of two values was meant cannot be told.
    if (!pairs.emplace(key, entry.substr(eq + 1)).second) {
      // Keys are compared after trimming, so "A=1" and " A =2" clash. The message carries the key
      // alone, which keeps both values out of it when they are secret.
      throw Error(render::Quote(key) + " is given twice");
    }
  }
  return pairs;
}

// ---- documents -----------------------------------------------------------------------

Document projectDocument(const std::string& name) { return newDocument("Project", name); }

// A zone has no name apart from itself: the same text is the record's name and its spec.zone.
Document dnsZoneDocument(const std::string& zone) {
  Document d = newDocument("DNSZone", zone);
  d.spec["zone"] = zone;
  return d;
}

// Without an e-mail the spec stays empty and the document carries the name alone.
Document tenantDocument(const std::string& name, const std::string& adminEmail) {
  Document d = newDocument("Tenant", name);
  setIfGiven(d.spec, "adminEmail", adminEmail);
  return d;
}

// The e-mail serves as both record name and spec.email. The password travels in the spec, unlike a
// repository's token, which goes under credentials. An empty password is not caught here:
// createUserCommand checks it before calling.
Document userDocument(const std::string& email, const std::string& password, bool platformAdmin) {
  Document d = newDocument("User", email);
  d.spec["email"] = email;
  d.spec["password"] = password;
  d.spec["platformAdmin"] = platformAdmin;
  return d;
}

Document hostDocument(const std::string& name, const std::string& hostname) {
  Document d = newDocument("Host", name);
  // With no --hostname the record's name is published: name "web.apps.example.com" and an empty
  // hostname give spec.hostname "web.apps.example.com".
  d.spec["hostname"] = first({hostname, name});
  return d;
}

Document podFlavorDocument(const std::string& name, const PodFlavorFlags& f) {
  Document d = newDocument("PodFlavor", name);
  // cpu and memory are put in the spec even when their flags were not given, then as empty texts;
  // only the two fields after them are optional.
  d.spec["cpu"] = f.cpu;
  d.spec["memory"] = f.memory;
  setIfGiven(d.spec, "ephemeralStorage", f.storage);
  setIfGiven(d.spec, "description", f.description);
  return d;
}

// Reads standard input only when passwordStdin is set, so the stream is left alone otherwise. The
// token and the webhook secret go under credentials, apart from the spec, and each key is present
// only when it has a value.
Document repositoryDocument(std::istream& in, const std::string& name, const RepositoryFlags& f) {
  // An empty token is allowed: a public repository needs none.
  const std::string token = readSecret(in, f.password, f.passwordStdin, "repository token");
  Document d = newDocument("Repository", name);
  d.spec["url"] = f.url;
  d.spec["provider"] = f.provider;
  d.spec["webhookMode"] = f.webhookMode;
  // Left out when empty: the default Git user named in the flag's help is not filled in here.
  setIfGiven(d.spec, "username", f.username);
  if (!token.empty()) d.credentials["password"] = token;
  if (!f.webhookSecret.empty()) d.credentials["webhookSecret"] = f.webhookSecret;
  return d;
}

// Turns the flags into the spec. Fields assigned directly always go out, carrying the flag's
// default when the user typed nothing; fields passed to setIfGiven appear only when given. The
// variables are parsed first, so a malformed --env fails before a document is built.
Document applicationDocument(const std::string& name, const ApplicationFlags& f) {
  std::map<std::string, std::string> vars;
  try {
    // false: environment variables count as plain configuration, so a malformed entry is quoted in
    // full in the error.
    vars = parsePairs(f.env, false);
  } catch (const Error& e) {
    throw Wrap("--env: ", e);
  }
  Document d = newDocument("Application", name);
  boost::json::object& spec = d.spec;
  spec["type"] = f.type;
  spec["port"] = f.port;
  spec["replicas"] = f.replicas;
  spec["exposed"] = f.exposed;
  spec["strategy"] = f.strategy;
  spec["dockerfile"] = f.dockerfile;
  spec["branchRegex"] = f.branchRegex;
  spec["tagRegex"] = f.tagRegex;
  spec["autoPromote"] = f.autoPromote;
  setIfGiven(spec, "repository", f.repository);
  setIfGiven(spec, "podFlavor", f.podFlavor);
  setIfGiven(spec, "host", f.host);
  setIfGiven(spec, "path", f.path);
  setIfGiven(spec, "rewritePath", f.rewritePath);
  if (!vars.empty()) {
    // The map keeps its keys in ascending byte order.
    boost::json::array list;
    // The inner braces become a JSON object, since each element is a pair that starts with a
    // string. "--env B=2 --env A=1" gives [{"name":"A","value":"1"},{"name":"B","value":"2"}]: the
    // typed order is lost, and the same variables in another order make the same list.
    for (const auto& [key, value] : vars) list.push_back({{"name", key}, {"value", value}});
    spec["environment"] = std::move(list);
  }
  // The flag's default of -1 means not given. Zero is a real choice, the root uid, and must be
  // sent, so the test is for negative values and not for zero.
  if (f.runAsUser >= 0) spec["runAsUser"] = f.runAsUser;
  return d;
}

// Collects the literals first, then the files, into one map, so that a key can come from one place
// only. Every value must be UTF-8 text, and any failure throws before a document exists.
Document secretDocument(const std::string& name, const SecretFlags& f) {
  std::map<std::string, std::string> values;
  try {
    // true: these values are secret, so a malformed entry is masked in the error.
    values = parsePairs(f.fromLiteral, true);
  } catch (const Error& e) {
    throw Wrap("--from-literal: ", e);
  }
  // A copy from before the files are added; it serves only to word the error below. With A from a
  // literal and again from a file the message says "with --from-literal too"; with A from two
  // files it says "twice".
  const std::map<std::string, std::string> literals = values;
  for (const std::string& entry : f.fromFile) {
    // The first "=" ends the key, so a path may contain one: "ca.pem=./a=b.pem" gives key "ca.pem"
    // and path "./a=b.pem". Unlike a literal's value, the path is trimmed.
    const auto eq = entry.find('=');
    const std::string key =
        eq == std::string::npos ? "" : std::string(TrimSpace(entry.substr(0, eq)));
    const std::string path =
        eq == std::string::npos ? "" : std::string(TrimSpace(entry.substr(eq + 1)));
    if (key.empty() || path.empty()) {
      throw Error("--from-file expects KEY=PATH, got " + render::Quote(entry));
    }
    // Checked before the file is opened; without this the assignment at the end of the loop would
    // silently replace the earlier value.
    if (values.count(key)) {
      throw Error("--from-file: " + render::Quote(key) + " is given " +
                  (literals.count(key) ? "with --from-literal too" : "twice"));
    }
    // Reads the path directly and not through readFile, so "-" has no special meaning here.
    // Nothing trims the content: a trailing newline in the file becomes part of the value.
    std::string content = ReadWholeFile(path, kFileInputLimit);
    // The values are sent as text, which cannot carry arbitrary bytes: a file with the byte 0xFF,
    // for instance, is never valid UTF-8.
    if (!ValidUTF8(content)) {
      throw Error("--from-file " + key + ": " + path +
                  ": not UTF-8 text; secret values are text, so encode a binary file first "
                  "(for example as base64)");
    }
    values[key] = std::move(content);
  }
  // Goes over the file values again too, but those have already passed the same check, so only a
  // literal can fail here and the message can name --from-literal.
  for (const auto& [key, value] : values) {
    if (!ValidUTF8(value)) throw Error("--from-literal " + key + ": not UTF-8 text");
  }
  Document d = newDocument("Secret", name);
  d.spec["type"] = f.type;
  // A "line" secret is confidential whatever the flag says; for the other types the flag decides.
  // So type "line" without --confidential gives true, and type "file" without it gives false.
  d.spec["confidential"] = f.confidential || f.type == "line";
  // The map is moved, so values must not be read after this line.
  d.data = std::move(values);
  return d;
}

// Builds either a bare declaration of a domain or a certificate with both PEM halves; one half
// alone is refused. The steps run from cheap checks to reading input, so a wrong combination of
// flags fails before a file or standard input is touched.
Document certificateDocument(std::istream& in, const std::vector<std::string>& args,
                             const CertificateFlags& f) {
  std::string domain(TrimSpace(f.domain));
  // --domain takes precedence, and the argument is used only when the flag is blank. The size test
  // guards args[0], since the command may be run without arguments.
  if (domain.empty() && args.size() == 1) domain = args[0];
  if (domain.empty()) throw Error("--domain is required, for example --domain shop.example.com");

  // --name wins over the domain: domain "shop.example.com" without --name gives a record of that
  // name.
  Document d = newDocument("Certificate", first({f.name, domain}));
  d.spec["domain"] = domain;
  // Neither half given: the domain is only declared and the document has no credentials.
  if (f.certificate.empty() && f.privateKey.empty()) return d;
  // The case of neither was handled above, so one empty path here means exactly one of the two
  // flags was given.
  if (f.certificate.empty() || f.privateKey.empty()) {
    throw Error("--certificate and --private-key must be used together");
  }
  // Standard input can be read once only: a second reader would find it
  // empty and the certificate would go out without its key.
  if (f.certificate == "-" && f.privateKey == "-") {
    throw Error("only one of --certificate and --private-key can read standard input");
  }
  // An empty input would leave its half out of the body, and the certificate
  // would be registered incomplete while the command reports success.
  auto pem = [&](const std::string& path, const char* what) {
    // Trimming serves the emptiness test only; the content is returned as read, with its line
    // breaks.
    std::string content = readFile(in, path);
    if (TrimSpace(content).empty()) {
      throw Error(path == "-" ? "no " + std::string(what) + " read from standard input"
                              : path + ": no " + what + " in the file");
    }
    if (!ValidUTF8(content)) {
      throw Error((path == "-" ? std::string("standard input") : path) + ": not UTF-8 text; the " +
                  what + " must be PEM text");
    }
    return content;
  };
  // Both halves are read before the document is returned, so a key that cannot be used stops the
  // command with nothing submitted.
  d.credentials["certificate"] = pem(f.certificate, "certificate");
  d.credentials["privateKey"] = pem(f.privateKey, "private key");
  return d;
}

// ---- commands ------------------------------------------------------------------------

CommandPtr createCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("create KIND");
  cmd->shortText = "Create one resource from flags";
  cmd->longText =
      "Create one resource using flags instead of a file. Every kind also accepts the\n"
      "declarative form through \"tessarune-cli apply -f\", which is the better choice for\n"
      "anything kept in version control.";
  cmd->example =
      "  # Create a project in a tenant\n"
      "  tessarune-cli create project sample-project --tenant sample-tenant\n"
      "\n"
      "  # Create an application built from a connected repository\n"
      "  tessarune-cli create application sample-web-app -p sample-project --repository "
      "sample-repo "
      "--port 8080\n"
      "\n"
      "  # Store a secret value in a project, read from a file (a flag value would\n"
      "  # show in the process list)\n"
      "  tessarune-cli create secret app-config -p sample-project --from-file "
      "DATABASE_PASSWORD=./db-password.txt";
  // Each call hands over a finished command that the group then owns. A new create command has to
  // be added here to be reachable.
  cmd->Add(createProjectCommand(app));
  cmd->Add(createTenantCommand(app));
  cmd->Add(createUserCommand(app));
  cmd->Add(createRepositoryCommand(app));
  cmd->Add(createApplicationCommand(app));
  cmd->Add(createSecretCommand(app));
  cmd->Add(createHostCommand(app));
  cmd->Add(createCertificateCommand(app));
  cmd->Add(createDNSZoneCommand(app));
  cmd->Add(createPodFlavorCommand(app));
  cmd->Add(createMemberCommand(app));
  return cmd;
}

CommandPtr createProjectCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("project NAME");
  cmd->aliases = otherWords("projects");
  cmd->shortText = "Create a project inside a tenant";
  cmd->example = "  tessarune-cli create project sample-project --tenant sample-tenant";
  cmd->args = cli::Args::Exact(1);
  // The document carries the name alone. The --tenant of the example is not declared by this
  // command and is not put into the document here. The true passed to submit is what sets create
  // apart from apply: create only.
  cmd->run = [&app](const std::vector<std::string>& args) {
    submit(app, "create project", true, projectDocument(args[0]));
  };
  return cmd;
}

CommandPtr createTenantCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("tenant NAME");
  cmd->aliases = otherWords("tenants");
  cmd->shortText = "Create a tenant (platform administrator)";
  cmd->example = "  tessarune-cli create tenant sample-tenant --admin-email owner@example.com";
  cmd->args = cli::Args::Exact(1);
  // Shared ownership because the flag keeps a plain pointer to the text and the run callback reads
  // it long after this function has returned. The copy held by the callback keeps it alive as long
  // as the command.
  auto adminEmail = std::make_shared<std::string>();
  cmd->StringFlag("admin-email", 0, adminEmail.get(), "", "account to grant tenant administrator");
  // The plain pointer to the command stays valid when cmd is returned: only the owner changes, not
  // the object, and the callback is stored in that same object. An owning pointer here would make
  // the command own itself.
  cmd->run = [&app, adminEmail, c = cmd.get()](const std::vector<std::string>& args) {
    submit(app, "create tenant", true, tenantDocument(args[0], *adminEmail), flagFields(*c));
  };
  return cmd;
}

CommandPtr createUserCommand(App& app) {
  struct Flags {
    std::string password;
    bool passwordStdin = false, platformAdmin = false;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<cli::Command>("user EMAIL");
  cmd->aliases = otherWords("users");
  cmd->shortText = "Create a platform account (platform administrator)";
  cmd->example = "  tessarune-cli create user new.developer@example.com --password-stdin";
  cmd->args = cli::Args::Exact(1);
  cmd->StringFlag("password", 0, &f->password, "",
                  std::string("account password (") + kVisibleNote + "prefer --password-stdin)");
  cmd->BoolFlag("password-stdin", 0, &f->passwordStdin, false,
                "read the password from standard input");
  cmd->BoolFlag("platform-admin", 0, &f->platformAdmin, false,
                "grant the platform administrator role");
  cmd->run = [&app, f, c = cmd.get()](const std::vector<std::string>& args) {
    // Read when the command runs, not while it is being built, so standard input is touched only
    // for the command actually chosen.
    const std::string password = readSecret(app.in, f->password, f->passwordStdin, "password");
    // Reached with an empty password only when --password-stdin was not given, since readSecret
    // itself throws on empty standard input.
    if (password.empty()) throw Error("--password or --password-stdin is required");
    submit(app, "create user", true, userDocument(args[0], password, f->platformAdmin),
           flagFields(*c));
  };
  return cmd;
}

CommandPtr createHostCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("host NAME");
  cmd->aliases = otherWords("hosts");
  cmd->shortText = "Reserve a hostname inside an allowed DNS zone";
  cmd->example =
      "  tessarune-cli create host sample-host -p sample-project --hostname web.apps.example.com";
  cmd->args = cli::Args::Exact(1);
  auto hostname = std::make_shared<std::string>();
  // The default stays empty here; hostDocument replaces it with the record's name, which is known
  // only once the arguments are parsed.
  cmd->StringFlag("hostname", 0, hostname.get(), "",
                  "DNS name to publish (default: the host name)");
  cmd->run = [&app, hostname, c = cmd.get()](const std::vector<std::string>& args) {
    submit(app, "create host", true, hostDocument(args[0], *hostname), flagFields(*c));
  };
  return cmd;
}

CommandPtr createDNSZoneCommand(App& app) {
  auto cmd = std::make_unique<cli::Command>("dnszone ZONE");
  cmd->aliases = otherWords("dnszones");
  cmd->shortText = "Allow a DNS zone for hostnames (platform administrator)";
  cmd->example = "  tessarune-cli create dnszone apps.example.com";
  cmd->args = cli::Args::Exact(1);
  // No flag fields are passed, since the command declares no flags of its own and the zone is its
  // only input.
  cmd->run = [&app](const std::vector<std::string>& args) {
    submit(app, "create dnszone", true, dnsZoneDocument(args[0]));
  };
  return cmd;
}

CommandPtr createPodFlavorCommand(App& app) {
  auto f = std::make_shared<PodFlavorFlags>();
  auto cmd = std::make_unique<cli::Command>("podflavor NAME");
  cmd->aliases = otherWords("podflavors");
  cmd->shortText = "Define a compute shape (platform administrator)";
  cmd->longText =
      "Define a compute shape. Applications that select it run with requests equal to\n"
      "their limits, so each pod is guaranteed the full amount.";
  cmd->example =
      "  tessarune-cli create podflavor web-small --cpu 250m --memory 256Mi --storage 1Gi";
  cmd->args = cli::Args::Exact(1);
  cmd->StringFlag("cpu", 0, &f->cpu, "", "CPU limit such as 250m or 2");
  cmd->StringFlag("memory", 0, &f->memory, "", "memory limit such as 256Mi or 1Gi");
  cmd->StringFlag("storage", 0, &f->storage, "", "ephemeral storage limit such as 1Gi");
  cmd->StringFlag("description", 0, &f->description, "", "one line describing the shape");
  cmd->run = [&app, f, c = cmd.get()](const std::vector<std::string>& args) {
    // The pair links a document field to the flag that fills it where the names differ:
    // spec.ephemeralStorage comes from --storage.
    submit(app, "create podflavor", true, podFlavorDocument(args[0], *f),
           flagFields(*c, {{"spec.ephemeralStorage", "--storage"}}));
  };
  return cmd;
}

// Takes another path than its siblings: no document and no submit, but one POST sent straight to
// the members of the project. That is why it resolves names, sends and prints by itself.
CommandPtr createMemberCommand(App& app) {
  struct Flags {
    std::string user, role;
  };
  auto f = std::make_shared<Flags>();
  auto cmd = std::make_unique<cli::Command>("member");
  cmd->aliases = otherWords("members");
  cmd->shortText = "Grant an account access to a project";
  cmd->longText =
      "Grant an account a role on a project. Unlike the other create commands this one\n"
      "does not check whether the record exists: an account that is already a member of\n"
      "the project gets the role given in place of the one it held.";
  cmd->example =
      "  tessarune-cli create member -p sample-project --user new.developer@example.com "
      "--role developer";
  // A grant has no name of its own, so account and role both come from flags and no argument is
  // accepted.
  cmd->args = cli::Args::None();
  cmd->StringFlag("user", 0, &f->user, "", "account email or identifier");
  cmd->StringFlag("role", 0, &f->role, "developer", "role: " + choiceText(choices::kMemberRoles));
  cmd->CompleteFlag("user", completeNames(app, "users", kAnyNumber));
  cmd->CompleteFlag("role", completeChoices(choices::kMemberRoles));
  cmd->run = [&app, f](const std::vector<std::string>&) {
    // The grant answers with no record: a line, or its kind/name line.
    auto printer = app.printer(doneView("create member", false));
    client::Client& c = app.api();
    // Project and account are resolved to identifiers first, because the path and the body below
    // are built from identifiers, not from the names typed.
    const std::string projectID = app.resolver().resolveProject("");
    const std::string userID = app.resolver().user(f->user);
    const boost::json::value grant = boost::json::object{{"userID", userID}, {"role", f->role}};
    // Links the body's userID field to the flag it came from, as flagFields does for the commands
    // that submit a document.
    namingFlags({{"userID", "--user"}},
                [&] { c.Send("POST", mustKind("members").listPath(projectID), &grant); });
    // Reached only when the request did not throw. It shows the account as typed and not its
    // identifier.
    printer->add(done("member", f->user,
                      "granted " + f->role + " on project " + app.resolver().projectName(projectID)));
    printer->end();
  };
  return cmd;
}

CommandPtr createRepositoryCommand(App& app) {
  auto f = std::make_shared<RepositoryFlags>();
  auto cmd = std::make_unique<cli::Command>("repository NAME");
  cmd->aliases = otherWords("repositories");
  cmd->shortText = "Connect a Git repository to a project";
  cmd->longText =
      "Connect a Git repository. The URL must be an HTTPS owner/repository URL on a host\n"
      "the platform administrator allowed, without credentials, query, or port. The access\n"
      "token is stored encrypted and is never returned.";
  cmd->example =
      "  # A repository on the first provider, its token piped in\n"
      "  tessarune-cli create repository sample-repo -p sample-project "
      "--url https://github.com/example-org/sample-repo --provider github --password-stdin\n"
      "\n"
      "  # A repository on the second provider with its own Git user\n"
      "  tessarune-cli create repository sample-lib -p sample-project "
      "--url https://gitlab.com/example-org/sample-lib --provider gitlab --username oauth2 "
      "--password-stdin";
  cmd->args = cli::Args::Exact(1);
  cmd->StringFlag("url", 0, &f->url, "",
                  "HTTPS repository URL, for example https://github.com/example-org/sample-repo");
  cmd->StringFlag("provider", 0, &f->provider, std::string(defaults::kProvider), "Git provider: " + choiceText(choices::kProviders));
  cmd->CompleteFlag("provider", completeChoices(choices::kProviders));
  // The defaults in this help text depend on the provider, so the flag itself stays empty and
  // repositoryDocument then leaves the field out.
  cmd->StringFlag("username", 0, &f->username, "",
                  "Git user (default: x-access-token for GitHub, oauth2 for GitLab)");
  cmd->StringFlag("password", 0, &f->password, "",
                  std::string("access token used to clone and call the Git API (") + kVisibleNote +
                      "prefer --password-stdin)");
  cmd->BoolFlag("password-stdin", 0, &f->passwordStdin, false,
                "read the access token from standard input");
  cmd->StringFlag("webhook-secret", 0, &f->webhookSecret, "",
                  std::string("secret that signs incoming webhooks (") + kVisibleNote +
                      "prefer credentials.webhookSecret in a file for tessarune-cli apply -f)");
  cmd->StringFlag("webhook-mode", 0, &f->webhookMode, std::string(defaults::kWebhookMode),
                  "webhook authentication: " + choiceText(choices::kWebhookModes));
  cmd->CompleteFlag("webhook-mode", completeChoices(choices::kWebhookModes));
  cmd->run = [&app, f, c = cmd.get()](const std::vector<std::string>& args) {
    // The two pairs are needed because these values sit under credentials. The password field is
    // tied to --password even when the token was read through --password-stdin.
    submit(app, "create repository", true, repositoryDocument(app.in, args[0], *f),
           flagFields(*c, {{"credentials.password", "--password"},
                           {"credentials.webhookSecret", "--webhook-secret"}}));
  };
  return cmd;
}

CommandPtr createApplicationCommand(App& app) {
  auto f = std::make_shared<ApplicationFlags>();
  auto cmd = std::make_unique<cli::Command>("application NAME");
  cmd->aliases = otherWords("applications");
  cmd->shortText = "Create a deployable application";
  cmd->longText =
      "Create an application in a project. Name, workload type, and repository are the\n"
      "inputs that cannot change later, so pick them carefully.\n"
      "\n"
      "Environment variables are passed with --env KEY=VALUE and may be repeated. When an\n"
      "application is exposed, --host names a host record in the same project and --path\n"
      "sets the HTTP prefix the gateway routes.";
  cmd->example =
      "  # A service with two replicas and one environment variable\n"
      "  tessarune-cli create application sample-web-app -p sample-project \\\n"
      "    --repository sample-repo --port 8080 --replicas 2 --env LOG_LEVEL=info\n"
      "\n"
      "  # A service published through the gateway under /api\n"
      "  tessarune-cli create application sample-api -p sample-project \\\n"
      "    --repository sample-repo --exposed --host sample-host --path /api";
  cmd->args = cli::Args::Exact(1);
  cmd->StringFlag("repository", 0, &f->repository, "", "repository that holds the source");
  cmd->StringFlag("type", 0, &f->type, std::string(defaults::kApplicationType), "workload type: " + choiceText(choices::kApplicationTypes));
  cmd->IntFlag("port", 0, &f->port, defaults::kPort, "container port the service listens on");
  cmd->IntFlag("replicas", 0, &f->replicas, defaults::kReplicas, "how many pods to run");
  cmd->BoolFlag("exposed", 0, &f->exposed, false, "publish the application through the gateway");
  cmd->StringFlag("host", 0, &f->host, "", "host record that publishes the application");
  // The "/" in the help is not filled in by this command: without the flag the path is absent from
  // the spec.
  cmd->StringFlag("path", 0, &f->path, "",
                  "HTTP prefix routed to the application (default / when exposed)");
  cmd->StringFlag("rewrite-path", 0, &f->rewritePath, "",
                  "prefix the gateway strips before forwarding");
  cmd->StringFlag("strategy", 0, &f->strategy, std::string(defaults::kStrategy),
                  "deployment strategy: " + choiceText(choices::kStrategies));
  cmd->StringFlag("dockerfile", 0, &f->dockerfile, std::string(defaults::kDockerfile),
                  "Dockerfile path inside the repository");
  cmd->StringFlag("branch-regex", 0, &f->branchRegex, std::string(defaults::kBranchRegex), "branches that trigger a build");
  cmd->StringFlag("tag-regex", 0, &f->tagRegex, std::string(defaults::kTagRegex), "tags that trigger a build");
  cmd->BoolFlag("auto-promote", 0, &f->autoPromote, false,
                "release successful builds without approval");
  cmd->StringFlag("pod-flavor", 0, &f->podFlavor, "", "platform pod flavor applied to every pod");
  // kAnyNumber because the callback counts the positional arguments already typed. With the
  // default of 1, "create application sample-web-app --repository" would offer nothing, as the
  // application's name has used up the one argument served.
  cmd->CompleteFlag("repository", completeNames(app, "repositories", kAnyNumber));
  cmd->CompleteFlag("type", completeChoices(choices::kApplicationTypes));
  cmd->CompleteFlag("host", completeNames(app, "hosts", kAnyNumber));
  cmd->CompleteFlag("strategy", completeChoices(choices::kStrategies));
  cmd->CompleteFlag("pod-flavor", completeNames(app, "podflavors", kAnyNumber));
  cmd->StringsFlag("env", 0, &f->env, "environment variable KEY=VALUE (repeatable)");
  // -1 marks the flag as not given and must stay negative: applicationDocument sends every value
  // from 0 up.
  cmd->IntFlag("run-as-user", 0, &f->runAsUser, -1,
               "runtime uid override (0 keeps the image user)");
  cmd->run = [&app, f, c = cmd.get()](const std::vector<std::string>& args) {
    // The field is a list built from all --env entries and has a longer name than the flag, hence
    // the pair.
    submit(app, "create application", true, applicationDocument(args[0], *f),
           flagFields(*c, {{"spec.environment", "--env"}}));
  };
  return cmd;
}

CommandPtr createSecretCommand(App& app) {
  auto f = std::make_shared<SecretFlags>();
  auto cmd = std::make_unique<cli::Command>("secret NAME");
  cmd->aliases = otherWords("secrets");
  cmd->shortText = "Store configuration values in a project";
  cmd->longText =
      "Store a secret in a project. A \"line\" secret holds values injected as environment\n"
      "variables and is always confidential. A \"file\" secret holds values mounted as files;\n"
      "mark it confidential to allow environment references.";
  cmd->example =
      "  # Values injected as environment variables\n"
      "  tessarune-cli create secret app-config -p sample-project --from-literal LOG_LEVEL=debug\n"
      "\n"
      "  # A file mounted into the pods\n"
      "  tessarune-cli create secret tls-ca -p sample-project --type file --from-file "
      "ca.pem=./ca.pem";
  cmd->args = cli::Args::Exact(1);
  // The default type makes the secret confidential without further flags, through the rule in
  // secretDocument.
  cmd->StringFlag("type", 0, &f->type, "line", "secret type: " + choiceText(choices::kSecretTypes));
  cmd->CompleteFlag("type", completeChoices(choices::kSecretTypes));
  cmd->StringsFlag(
      "from-literal", 0, &f->fromLiteral,
      std::string("value KEY=VALUE (repeatable; ") + kVisibleNote + "prefer --from-file)");
  cmd->StringsFlag("from-file", 0, &f->fromFile,
                   "value KEY=PATH read from a local file (repeatable)");
  // Changes nothing for the default type "line", which secretDocument always marks confidential.
  cmd->BoolFlag("confidential", 0, &f->confidential, false,
                "allow environment references for a file secret");
  cmd->run = [&app, f, c = cmd.get()](const std::vector<std::string>& args) {
    submit(app, "create secret", true, secretDocument(args[0], *f), flagFields(*c));
  };
  return cmd;
}

CommandPtr createCertificateCommand(App& app) {
  auto f = std::make_shared<CertificateFlags>();
  auto cmd = std::make_unique<cli::Command>("certificate [DOMAIN]");
  cmd->aliases = otherWords("certificates");
  cmd->shortText = "Register a TLS certificate or a domain the platform should manage";
  cmd->longText =
      "Register a certificate covering a domain. Supply --certificate and --private-key to\n"
      "install a PEM pair now; omit both to declare the domain first and install material\n"
      "later with \"tessarune-cli apply -f\".";
  cmd->example =
      "  # Install a wildcard certificate with its key\n"
      "  tessarune-cli create certificate \"*.apps.example.com\" \\\n"
      "    --certificate ./tls.crt --private-key ./tls.key\n"
      "\n"
      "  # Declare a domain now, install the material later\n"
      "  tessarune-cli create certificate --domain shop.example.com";
  // The domain may come as the argument or through --domain, so none is acceptable here;
  // certificateDocument refuses the run when both are absent.
  cmd->args = cli::Args::AtMost(1);
  cmd->StringFlag("name", 0, &f->name, "", "resource name (default: the domain)");
  cmd->StringFlag("domain", 0, &f->domain, "", "domain or wildcard the certificate covers");
  // Both file flags also accept "-" for standard input, though only one of them in a run.
  cmd->StringFlag("certificate", 0, &f->certificate, "", "PEM certificate chain file");
  cmd->StringFlag("private-key", 0, &f->privateKey, "", "PEM private key file");
  cmd->run = [&app, f, c = cmd.get()](const std::vector<std::string>& args) {
    // The whole argument list is passed on, since it may be empty and certificateDocument chooses
    // between it and --domain.
    submit(app, "create certificate", true, certificateDocument(app.in, args, *f),
           flagFields(*c, {{"credentials.certificate", "--certificate"},
                           {"credentials.privateKey", "--private-key"}}));
  };
  return cmd;
}

}  // namespace tr::cmd
