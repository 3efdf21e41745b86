// What the create subcommands build before anything reaches the platform: the
// readers of secret material and the manifest document of each subcommand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "base/error.h"
#include "cmd/create.h"
#include "resource/manifest.h"
#include "test_support.h"

namespace tr::testing {
namespace {

using resource::Document;

// The document as one JSON value, so a whole document compares at once.
boost::json::value asJSON(const Document& d) {
  // Both maps are copied into JSON objects, which Boost.JSON compares by key and value rather than
  // by insertion order. Expected texts may therefore list their keys in a different order from the
  // builder.
  boost::json::object data, credentials;
  for (const auto& [k, v] : d.data) data[k] = v;
  for (const auto& [k, v] : d.credentials) credentials[k] = v;
  // Empty fields are written out too, so a builder that starts filling in a project or tenant
  // breaks the comparison instead of passing unnoticed.
  return boost::json::object{{"apiVersion", d.apiVersion},
                             {"kind", d.kind},
                             {"name", d.metadata.name},
                             {"project", d.metadata.project},
                             {"tenant", d.metadata.tenant},
                             {"spec", d.spec},
                             {"data", data},
                             {"credentials", credentials}};
}

// The JSON of a document with the given kind, name, spec and maps (as JSON texts).
boost::json::value want(const char* kind, const char* name, const char* spec,
                        const char* data = "{}", const char* credentials = "{}") {
  // The empty apiVersion, project and tenant are part of each expectation: the builders must leave
  // them unset. The three texts are parsed here, and boost::json::parse throws on malformed JSON,
  // so a typo in a raw string surfaces as an exception rather than as a mismatch.
  return boost::json::object{{"apiVersion", ""},
                             {"kind", kind},
                             {"name", name},
                             {"project", ""},
                             {"tenant", ""},
                             {"spec", boost::json::parse(spec)},
                             {"data", boost::json::parse(data)},
                             {"credentials", boost::json::parse(credentials)}};
}

// ---- readers ----------------------------------------------------------------------

TEST(CreateReaders, ParsePairsSplitsAtTheFirstEqualsSign) {
  // Keys are trimmed and values are not: " B =x" yields the key "B", while "D= spaced " keeps both
  // spaces of its value. "A=1=2" is cut at the first equals sign only, leaving "1=2", and "C=" is
  // a valid pair with an empty value.
  auto pairs = cmd::parsePairs({"A=1=2", " B =x", "C=", "D= spaced "}, false);
  EXPECT_EQ(pairs, (std::map<std::string, std::string>{
                       {"A", "1=2"}, {"B", "x"}, {"C", ""}, {"D", " spaced "}}));
  EXPECT_TRUE(cmd::parsePairs({}, false).empty());
  // Duplicates are found after trimming, so "A" and " A " collide. The message names the key
  // alone, which keeps "s3cret" out of it.
  EXPECT_EQ(ErrorOf([] { cmd::parsePairs({"A=1", " A =s3cret"}, true); }),
            R"("A" is given twice)");
}

TEST(CreateReaders, ParsePairsRefusesMalformedEntriesWithoutShowingSecrets) {
  struct Case {
    const char* entry;
    bool secret;
    const char* message;
  };
  // Without the secret flag the entry is echoed as typed, spaces included. With it, everything
  // after the equals sign becomes "****", and an entry with no equals sign is masked whole,
  // because the text may be the secret itself: "hunter2" gives just "****".
  const Case cases[] = {
      {"=x", false, R"(expects KEY=VALUE, got "=x")"},
      {"A", false, R"(expects KEY=VALUE, got "A")"},
      {"  =x", false, R"(expects KEY=VALUE, got "  =x")"},
      {" =hunter2", true, R"(expects KEY=VALUE, got " =****")"},
      {"hunter2", true, R"(expects KEY=VALUE, got "****")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // A valid pair goes first, so the message has to quote the offending entry and not simply the
    // first one in the list.
    EXPECT_EQ(ErrorOf([&] { cmd::parsePairs({"OK=1", c.entry}, c.secret); }), c.message);
  }
}

TEST(CreateReaders, ReadSecretTrimsStandardInputAndRefusesNothingOrTooMuch) {
  struct Case {
    std::string flag;
    bool fromStdin;
    std::string input, result, error;
  };
  // The limit is inclusive: exactly this many bytes are accepted and one more is refused. The
  // expected message below spells the number out as 65536, so a change to the constant needs a
  // change there as well.
  const std::string full(cmd::kSecretInputLimit, 'x');
  // Only piped input is trimmed, at both ends, while " as typed " from the flag comes back
  // untouched. Standard input beats a flag value when both are present. An empty flag is returned
  // as an empty string without error, but piped input that trims to nothing is refused.
  const Case cases[] = {
      {" as typed ", false, "ignored", " as typed ", ""},
      {"", false, "", "", ""},
      {"flag loses", true, "s3cret\n", "s3cret", ""},
      {"", true, "\t pass word \r\n", "pass word", ""},
      {"", true, full, full, ""},
      {"", true, " \n\t", "", "no password read from standard input"},
      {"", true, full + "y", "", "standard input holds more than 65536 bytes"},
  };
  for (const auto& c : cases) {
    // The trace is cut to 20 characters because two of the inputs are over 64 thousand bytes long
    // and would flood a failure report.
    SCOPED_TRACE(c.input.substr(0, 20));
    std::istringstream in(c.input);
    if (c.error.empty()) {
      // The last argument is the noun used in the error text, as in "no password read from
      // standard input"; the repository and certificate builders show up with their own nouns in
      // later tests.
      EXPECT_EQ(cmd::readSecret(in, c.flag, c.fromStdin, "password"), c.result);
    } else {
      EXPECT_EQ(ErrorOf([&] { cmd::readSecret(in, c.flag, c.fromStdin, "password"); }), c.error);
    }
  }
}

TEST(CreateReaders, ReadFileKeepsContentAndCapsStandardInput) {
  TempDir dir;
  // The leading spaces and the trailing newline would disappear if the reader trimmed as
  // readSecret does.
  WriteFile(dir.file("ca.pem"), "  -----BEGIN-----\n x \n");
  std::istringstream none;
  EXPECT_EQ(cmd::readFile(none, dir.file("ca.pem")), ReadFile(dir.file("ca.pem")));
  EXPECT_EQ(ErrorOf([&] { cmd::readFile(none, dir.file("missing.pem")); }),
            "open " + dir.file("missing.pem") + ": no such file or directory");
  // A directory gets the "read" prefix and a missing file the "open" prefix, since on POSIX
  // systems a directory can be opened for reading and fails only at the read.
  EXPECT_EQ(ErrorOf([&] { cmd::readFile(none, dir.path()); }),
            "read " + dir.path() + ": is a directory");

  // As with secrets, the limit itself is allowed: 4194304 bytes pass and 4194305 do not.
  const std::string full(cmd::kFileInputLimit, 'k');
  std::istringstream exact(full + "");
  EXPECT_EQ(cmd::readFile(exact, "-").size(), cmd::kFileInputLimit);
  // The one extra byte is a newline, which shows that whitespace counts towards the limit and is
  // not stripped before measuring.
  std::istringstream over(full + "\n");
  EXPECT_EQ(ErrorOf([&] { cmd::readFile(over, "-"); }),
            "standard input holds more than 4194304 bytes");
  std::istringstream small(" pem \n");
  EXPECT_EQ(cmd::readFile(small, "-"), " pem \n");
}

// ---- documents ---------------------------------------------------------------------

TEST(CreateDocuments, SimpleKinds) {
  struct Case {
    const char* what;
    Document doc;
    boost::json::value json;
  };
  // The full flavor is filled by position, as CPU, memory, ephemeral storage and description. All
  // four are strings, so reordering the struct's fields would still compile and put values under
  // the wrong keys.
  cmd::PodFlavorFlags noFlavor, fullFlavor{"250m", "256Mi", "1Gi", "web tier"};
  // Names and values pass through untrimmed, as " shop " and " pw " show. Optional fields are
  // dropped when empty, such as adminEmail or ephemeralStorage, but cpu and memory stay as empty
  // strings. An empty hostname falls back to the host's name, "web".
  const Case cases[] = {
      {"project", cmd::projectDocument(" shop "), want("Project", " shop ", "{}")},
      {"dnszone", cmd::dnsZoneDocument("apps.test"),
       want("DNSZone", "apps.test", R"({"zone":"apps.test"})")},
      {"tenant", cmd::tenantDocument("acme", ""), want("Tenant", "acme", "{}")},
      {"tenant admin", cmd::tenantDocument("acme", " root@acme.test"),
       want("Tenant", "acme", R"({"adminEmail":" root@acme.test"})")},
      {"user", cmd::userDocument("dev@acme.test", " pw ", true),
       want("User", "dev@acme.test",
            R"({"email":"dev@acme.test","password":" pw ","platformAdmin":true})")},
      {"host", cmd::hostDocument("web", ""), want("Host", "web", R"({"hostname":"web"})")},
      {"host named", cmd::hostDocument("web", " www.shop.test "),
       want("Host", "web", R"({"hostname":"www.shop.test"})")},
      {"podflavor", cmd::podFlavorDocument("small", noFlavor),
       want("PodFlavor", "small", R"({"cpu":"","memory":""})")},
      {"podflavor full", cmd::podFlavorDocument("small", fullFlavor),
       want(
           "PodFlavor", "small",
           R"({"cpu":"250m","memory":"256Mi","ephemeralStorage":"1Gi","description":"web tier"})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(asJSON(c.doc), c.json);
  }
}

TEST(CreateDocuments, Applications) {
  // This fragment has no braces and no trailing comma. The lambda below adds the braces, so extra
  // text must begin with a comma, and an empty extra still gives valid JSON.
  const char* defaults =
      R"("type":"service","port":8080,"replicas":1,"exposed":false,"strategy":"rolling",)"
      R"("dockerfile":"Dockerfile","branchRegex":".*","tagRegex":"^v[0-9].*","autoPromote":false)";
  auto spec = [&](const std::string& more) { return "{" + std::string(defaults) + more + "}"; };

  cmd::ApplicationFlags plain;
  plain.repository = "repo1";
  cmd::ApplicationFlags env = plain;
  // The pairs are given as B, A, URL and expected as A, B, URL, so the output order follows the
  // key and not the command line.
  env.env = {"B=3", "A=1", "URL=a=b,c"};
  cmd::ApplicationFlags exposed = plain;
  exposed.exposed = true;
  exposed.host = "www";
  exposed.path = "/api";
  exposed.rewritePath = "/v1";
  exposed.podFlavor = "small";
  // Zero is a real user id and must appear in the spec as "runAsUser":0, whereas the plain flags,
  // which never set it, produce no such key. A truthiness test on the number would confuse the
  // two.
  exposed.runAsUser = 0;
  cmd::ApplicationFlags uid = plain;
  uid.runAsUser = 1000;
  uid.type = "job";
  uid.port = 9000;
  // Zero replicas is likewise a value to keep; it must not fall back to the default of 1.
  uid.replicas = 0;
  uid.autoPromote = true;

  struct Case {
    const char* what;
    cmd::ApplicationFlags flags;
    std::string spec;
  };
  const Case cases[] = {
      {"defaults", plain, spec(R"(,"repository":"repo1")")},
      {"environment sorted, no split at commas", env,
       spec(R"(,"repository":"repo1","environment":[{"name":"A","value":"1"},)"
            R"({"name":"B","value":"3"},{"name":"URL","value":"a=b,c"}])")},
      {"routing and uid 0", exposed,
       R"({"type":"service","port":8080,"replicas":1,"exposed":true,"strategy":"rolling",)"
       R"("dockerfile":"Dockerfile","branchRegex":".*","tagRegex":"^v[0-9].*","autoPromote":false,)"
       R"("repository":"repo1","podFlavor":"small","host":"www","path":"/api","rewritePath":"/v1",)"
       R"("runAsUser":0})"},
      {"uid 1000", uid,
       R"({"type":"job","port":9000,"replicas":0,"exposed":false,"strategy":"rolling",)"
       R"("dockerfile":"Dockerfile","branchRegex":".*","tagRegex":"^v[0-9].*","autoPromote":true,)"
       R"("repository":"repo1","runAsUser":1000})"},
      {"no repository", cmd::ApplicationFlags{}, spec("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(asJSON(cmd::applicationDocument("web", c.flags)),
              want("Application", "web", c.spec.c_str()));
  }

  // The builder puts the flag's name in front of the parser's message. Environment values are not
  // treated as secrets, so "NOVALUE" is shown in full, unlike the --from-literal errors.
  cmd::ApplicationFlags bad = plain;
  bad.env = {"A=1", "NOVALUE"};
  EXPECT_EQ(ErrorOf([&] { cmd::applicationDocument("web", bad); }),
            R"(--env: expects KEY=VALUE, got "NOVALUE")");
}

TEST(CreateDocuments, Repositories) {
  cmd::RepositoryFlags plain;
  plain.url = "https://github.com/acme/shop";
  cmd::RepositoryFlags full = plain;
  full.provider = "gitlab";
  full.username = "oauth2";
  full.password = "flag-token";
  full.webhookSecret = "hook";
  full.webhookMode = "legacy";
  cmd::RepositoryFlags piped = plain;
  // Both sources are set on purpose: the piped token has to replace "flag-token".
  piped.password = "flag-token";
  piped.passwordStdin = true;

  struct Case {
    const char* what;
    cmd::RepositoryFlags flags;
    std::string input;
    const char* spec;
    const char* credentials;
  };
  // The token and the webhook secret go into the credentials map, while the username stays in the
  // spec. Empty ones are left out, so a public repository has "{}" for credentials. The provider
  // "github" and mode "signed" come from the flag defaults.
  const Case cases[] = {
      {"public", plain, "",
       R"({"url":"https://github.com/acme/shop","provider":"github","webhookMode":"signed"})",
       "{}"},
      {"every flag", full, "",
       R"({"url":"https://github.com/acme/shop","provider":"gitlab","webhookMode":"legacy",)"
       R"("username":"oauth2"})",
       R"({"password":"flag-token","webhookSecret":"hook"})"},
      {"token on standard input wins", piped, "piped-token\n",
       R"({"url":"https://github.com/acme/shop","provider":"github","webhookMode":"signed"})",
       R"({"password":"piped-token"})"},
      {"no url is left to the payload check", cmd::RepositoryFlags{}, "",
       R"({"url":"","provider":"github","webhookMode":"signed"})", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream in(c.input);
    EXPECT_EQ(asJSON(cmd::repositoryDocument(in, "shop-src", c.flags)),
              want("Repository", "shop-src", c.spec, "{}", c.credentials));
  }

  // The lone newline trims to nothing and is refused even though these flags also carry a
  // password: there is no fallback from standard input to the flag.
  std::istringstream empty("\n");
  EXPECT_EQ(ErrorOf([&] { cmd::repositoryDocument(empty, "shop-src", piped); }),
            "no repository token read from standard input");
}

TEST(CreateDocuments, Secrets) {
  TempDir dir;
  WriteFile(dir.file("a.txt"), "from file\n");
  cmd::SecretFlags line;
  line.fromLiteral = {"A=1", "B=x=y"};
  // Spaces around both the key and the path are dropped, so this reads a.txt into "C". The file's
  // own trailing newline is kept in the value.
  line.fromFile = {" C = " + dir.file("a.txt") + " "};
  cmd::SecretFlags file;
  file.type = "file";
  file.fromLiteral = {"K=v"};
  // Copied from the file flags, which leave confidential at its default of false, and then
  // switched to "line". The expected document still says true, so the type overrides the flag.
  cmd::SecretFlags lineNotConfidential = file;
  lineNotConfidential.type = "line";
  cmd::SecretFlags fileConfidential = file;
  fileConfidential.confidential = true;

  struct Case {
    const char* what;
    cmd::SecretFlags flags;
    const char* spec;
    std::string data;
  };
  const Case cases[] = {
      {"literals and files", line, R"({"type":"line","confidential":true})",
       R"({"A":"1","B":"x=y","C":"from file\n"})"},
      {"file type", file, R"({"type":"file","confidential":false})", R"({"K":"v"})"},
      {"line is always confidential", lineNotConfidential, R"({"type":"line","confidential":true})",
       R"({"K":"v"})"},
      {"confidential file", fileConfidential, R"({"type":"file","confidential":true})",
       R"({"K":"v"})"},
      {"no values is left to the payload check", cmd::SecretFlags{},
       R"({"type":"line","confidential":true})", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(asJSON(cmd::secretDocument("cfg", c.flags)),
              want("Secret", "cfg", c.spec, c.data.c_str()));
  }
}

TEST(CreateDocuments, SecretInputErrors) {
  TempDir dir;
  struct Case {
    std::vector<std::string> literal, files;
    std::string message;
  };
  // The paths are only strings at this point; the pipe and the files are created after the table,
  // and "none" never is. That absence proves the order of checks: a repeated key pointing at
  // "none" reports the duplicate, so it is refused before the file is opened. "-" is an ordinary
  // path here, as secretDocument takes no input stream.
  const std::vector<Case> cases = {
      {{"PASSWORD"}, {}, R"(--from-literal: expects KEY=VALUE, got "****")"},
      {{"=s3cret"}, {}, R"(--from-literal: expects KEY=VALUE, got "=****")"},
      {{}, {"ca.pem="}, R"(--from-file expects KEY=PATH, got "ca.pem=")"},
      {{}, {" =./ca.pem"}, R"(--from-file expects KEY=PATH, got " =./ca.pem")"},
      {{}, {"./ca.pem"}, R"(--from-file expects KEY=PATH, got "./ca.pem")"},
      {{}, {"A=" + dir.file("none")}, "open " + dir.file("none") + ": no such file or directory"},
      {{}, {"A=-"}, "open -: no such file or directory"},
      // Nothing that never ends or never answers is read.
      {{}, {"A=/dev/zero"}, "/dev/zero: not a regular file"},
      {{}, {"A=" + dir.file("pipe")}, dir.file("pipe") + ": not a regular file"},
      {{}, {"A=" + dir.file("big")}, dir.file("big") + ": larger than 4194304 bytes"},
      // Secret values are text: bytes that are not UTF-8 are never sent, nor shown.
      {{}, {"KEY=" + dir.file("key.bin")},
       "--from-file KEY: " + dir.file("key.bin") +
           ": not UTF-8 text; secret values are text, so encode a binary file first (for example as base64)"},
      {{"PW=s3cr\xe9t"}, {}, "--from-literal PW: not UTF-8 text"},
      // Which of two values was meant cannot be told.
      {{"A=1", " A =2"}, {}, R"(--from-literal: "A" is given twice)"},
      {{"A=1"}, {"A=" + dir.file("none")}, R"(--from-file: "A" is given with --from-literal too)"},
      {{}, {"A=" + dir.file("ok"), "A=" + dir.file("none")}, R"(--from-file: "A" is given twice)"},
  };
  // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  WriteFile(dir.file("big"), "");
  // Extending the file by truncate gives it a size of 4194305 bytes, one over the limit, without
  // writing that much data.
  ASSERT_EQ(::truncate(dir.file("big").c_str(), cmd::kFileInputLimit + 1), 0);
  // The explicit length is needed because the bytes include a NUL, at which a string built from
  // the bare literal would stop.
  WriteFile(dir.file("key.bin"), std::string("\x30\x82\x01\xff\x00", 5));
  WriteFile(dir.file("ok"), "v");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    cmd::SecretFlags f;
    f.fromLiteral = c.literal;
    f.fromFile = c.files;
    EXPECT_EQ(ErrorOf([&] { cmd::secretDocument("cfg", f); }), c.message);
  }
}

TEST(CreateDocuments, CertificateInputsMustHoldSomething) {
  TempDir dir;
  WriteFile(dir.file("tls.crt"), "CHAIN\n");
  // The fields are, in order, name, domain, certificate path and private key path. The certificate
  // is readable here, so the error has to come from the key, whose piped newline trims to nothing.
  cmd::CertificateFlags f{"", "", dir.file("tls.crt"), "-"};
  std::istringstream in("\n");
  EXPECT_EQ(ErrorOf([&] { cmd::certificateDocument(in, {"shop.test"}, f); }),
            "no private key read from standard input");

  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  WriteFile(dir.file("tls.der"), std::string("\x30\x82\x03\xa1\x00\xff", 6));
  struct Case {
    std::string certificate, key, message;
  };
  // In each row the other input is either usable or comes later, so the message identifies the one
  // at fault. The last row reads the key from the stream below, and its message says "standard
  // input" in place of a path.
  const Case cases[] = {
      {dir.file("pipe"), dir.file("tls.crt"), dir.file("pipe") + ": not a regular file"},
      {dir.file("tls.crt"), "/dev/zero", "/dev/zero: not a regular file"},
      {dir.file("tls.der"), dir.file("tls.crt"),
       dir.file("tls.der") + ": not UTF-8 text; the certificate must be PEM text"},
      {dir.file("tls.crt"), "-", "standard input: not UTF-8 text; the private key must be PEM text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::istringstream der(std::string("\x30\x82\xff", 3));
    cmd::CertificateFlags g{"", "", c.certificate, c.key};
    EXPECT_EQ(ErrorOf([&] { cmd::certificateDocument(der, {"shop.test"}, g); }), c.message);
  }
}

TEST(CreateDocuments, Certificates) {
  TempDir dir;
  WriteFile(dir.file("tls.crt"), "CHAIN\n");
  WriteFile(dir.file("tls.key"), "KEY\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    cmd::CertificateFlags flags;
    std::string input;
    boost::json::value json;
  };
  // The name falls back to the domain, and the domain flag beats the positional argument. Both
  // flags are trimmed here, so " cert " becomes "cert". The key keeps its trailing newline whether
  // it comes from a file or from standard input.
  const Case cases[] = {
      {"argument",
       {"shop.test"},
       {},
       "",
       want("Certificate", "shop.test", R"({"domain":"shop.test"})")},
      {"flag wins, name given",
       {"ignored.test"},
       {" cert ", " shop.test ", "", ""},
       "",
       want("Certificate", "cert", R"({"domain":"shop.test"})")},
      {"pair",
       {"*.shop.test"},
       {"", "", dir.file("tls.crt"), dir.file("tls.key")},
       "",
       want("Certificate", "*.shop.test", R"({"domain":"*.shop.test"})", "{}",
            R"({"certificate":"CHAIN\n","privateKey":"KEY\n"})")},
      {"key on standard input",
       {"shop.test"},
       {"", "", dir.file("tls.crt"), "-"},
       "PIPED KEY\n",
       want("Certificate", "shop.test", R"({"domain":"shop.test"})", "{}",
            R"({"certificate":"CHAIN\n","privateKey":"PIPED KEY\n"})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::istringstream in(c.input);
    EXPECT_EQ(asJSON(cmd::certificateDocument(in, c.args, c.flags)), c.json);
  }
}

TEST(CreateDocuments, CertificateErrorsComeBeforeAnyRead) {
  TempDir dir;
  const std::string empty = dir.file("empty.crt");
  // Whitespace alone counts as no certificate, so the file is refused although it is not zero
  // bytes long.
  WriteFile(empty, " \n");
  struct Case {
    std::vector<std::string> args;
    cmd::CertificateFlags flags;
    std::string message;
  };
  // The rows follow the order of the checks: a domain that is not blank, then both halves of the
  // pair, then at most one "-", and only then the certificate file. Pairing is settled before any
  // file is opened, since "./missing.crt" without a key reports the missing partner and not the
  // failed open.
  const std::vector<Case> cases = {
      {{}, {}, "--domain is required, for example --domain shop.example.com"},
      {{}, {"", "  ", "", ""}, "--domain is required, for example --domain shop.example.com"},
      {{"shop.test"},
       {"", "", "./missing.crt", ""},
       "--certificate and --private-key must be used together"},
      {{"shop.test"}, {"", "", "", "-"}, "--certificate and --private-key must be used together"},
      {{"shop.test"},
       {"", "", "-", "-"},
       "only one of --certificate and --private-key can read standard input"},
      {{"shop.test"},
       {"", "", "./missing.crt", "-"},
       "open ./missing.crt: no such file or directory"},
      {{"shop.test"}, {"", "", empty, "-"}, empty + ": no certificate in the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The stream holds text so that a read would move its position. tellg gives 0 only if nothing
    // was taken, and -1 if a read had left the stream in a failed state, so either kind of early
    // read is caught.
    std::istringstream in("PEM ON STANDARD INPUT");
    EXPECT_EQ(ErrorOf([&] { cmd::certificateDocument(in, c.args, c.flags); }), c.message);
    // Standard input is left for no one: the refusals read none of it.
    EXPECT_EQ(in.tellg(), 0);
  }
}

}  // namespace
}  // namespace tr::testing
