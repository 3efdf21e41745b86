/*
 * Checks how manifest text becomes Document values, from strings up to whole command-line runs.
 * The parse tests feed parseDocuments literal YAML and JSON and compare fields, order and complete
 * error messages. The fixture tests build a small tree in a temporary directory, list it with
 * expandPath and read it with loadDocuments, which takes paths, a stream for "-" and a flag for
 * recursion. The last tests cover the input cap and the helpers that read or merge JSON values.
 * Failures surface through ErrorOf as message text, so the wording and the positions in it are
 * part of what is fixed here.
 */
#include "resource/manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "test_support.h"

namespace tr::resource {
namespace {

namespace json = boost::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tr::testing::TempDir;
using tr::testing::WriteFile;
using tr::testing::ErrorOf;

// Reduces documents to kind/name so that one comparison covers both the selection and the order. A
// document without a name leaves a trailing slash, as in "Host/".
std::vector<std::string> names(const std::vector<Document>& docs) {
  std::vector<std::string> out;
  for (const auto& d : docs) out.push_back(d.kind + "/" + d.metadata.name);
  return out;
}

// Spec values keep their YAML types, while data and credentials are flattened to text. The input
// also puts status before metadata and carries it as an extra key, which must not disturb the
// fields around it.
TEST(ManifestParseTest, ReadsEveryFieldWithTheTypesAsWritten) {
  auto docs = parseDocuments(
      "apiVersion: tessarune/v1\n"
      "kind: Application\n"
      "status: {phase: Running}\n"
      "metadata: {name: web, project: shop, tenant: acme, labels: {a: b}}\n"
      "spec:\n"
      "  port: 8080\n"
      "  tag: \"8080\"\n"
      "  exposed: yes\n"
      "  replicas: 0x2\n"
      "  env: [{name: A, value: 1}]\n"
      "data: {PORT: 8080, DEBUG: true, EMPTY: , OCT: 0o17, Q: 'x y'}\n"
      "credentials:\n"
      "  token: |\n"
      "    line one\n");
  // Has to be an ASSERT: the next line indexes docs[0], which would be undefined behaviour on an
  // empty result.
  ASSERT_EQ(docs.size(), 1u);
  const Document& d = docs[0];
  EXPECT_EQ(d.apiVersion, "tessarune/v1");
  EXPECT_EQ(d.kind, "Application");
  EXPECT_EQ(d.metadata.name, "web");
  EXPECT_EQ(d.metadata.project, "shop");
  EXPECT_EQ(d.metadata.tenant, "acme");
  // The serialized form shows types and key order together: 8080 stays a number and "8080" a
  // string, the plain word yes is text rather than a boolean, and 0x2 is read as the number 2.
  EXPECT_EQ(json::serialize(d.spec),
            R"({"port":8080,"tag":"8080","exposed":"yes","replicas":2,"env":[{"name":"A","value":1}]})");
  // Data values keep the spelling of the source instead of going through a number or boolean. 0o17
  // therefore stays "0o17", not "15", and a key with nothing after it gives an empty string, not a
  // missing entry.
  EXPECT_EQ(d.data, (std::map<std::string, std::string>{
                        {"PORT", "8080"}, {"DEBUG", "true"}, {"EMPTY", ""}, {"OCT", "0o17"},
                        {"Q", "x y"}}));
  // A literal block (|) keeps its line break, so the newline at the end belongs to the credential
  // and must survive.
  EXPECT_EQ(d.credentials, (std::map<std::string, std::string>{{"token", "line one\n"}}));
}

// A document is dropped when it has no content or when both kind and apiVersion are missing or
// blank. One of the two being filled in is enough for it to count as a manifest, and then kind has
// to be there.
TEST(ManifestParseTest, StreamsDropEmptyDocumentsAndKeepOrder) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> want;
  };
  // The two blank cases mark the border: a kind of spaces beside an empty apiVersion is skipped,
  // but the same kind beside a real apiVersion is kept, untrimmed, and shows up as " /". JSON
  // objects go through the same path, with or without separators.
  const std::vector<Case> cases = {
      {"empty input", "", {}},
      {"comments only", "# nothing here\n", {}},
      {"separator and comment in the middle",
       "kind: Secret\nmetadata: {name: a}\n---\n# only a comment\n---\nkind: Host\nmetadata: {name: b}\n",
       {"Secret/a", "Host/b"}},
      {"trailing separator", "kind: Host\nmetadata: {name: b}\n---\n", {"Host/b"}},
      {"neither kind nor apiVersion", "metadata: {name: x}\nspec: {a: 1}\n", {}},
      {"blank kind and apiVersion", "kind: '  '\napiVersion: ''\n", {}},
      {"kind of blanks passes", "kind: ' '\napiVersion: tessarune/v1\n", {" /"}},
      {"json object", R"({"kind":"Repository","metadata":{"name":"src"},"spec":{"url":"u"},"status":{}})",
       {"Repository/src"}},
      {"json objects in a stream", "{\"kind\": \"Host\"}\n---\n{\"kind\": \"Secret\"}\n",
       {"Host/", "Secret/"}},
  };
  for (const Case& c : cases) {
    // Adds the case name to a failure, since the EXPECT line is the same for the whole table.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names(parseDocuments(c.input)), c.want);
  }
}

// Lines and columns count from 1 over the complete input, not from the start of a document. Where
// a node is at fault, its path follows the position, with list elements by index, as in
// spec.env[1].name.
TEST(ManifestParseTest, BadDocumentsFailWithTheReadersPosition) {
  struct Case {
    const char* name;
    std::string input;
    std::string error;
  };
  // Columns point at the offending node: in "kind: {a: b}" the brace is the 7th character. A
  // duplicate is reported at its second key, with the line of the first. Keys are compared by
  // value, so 'port' equals port, and *k equals port once the alias is resolved. The
  // self-referring alias ends at the depth limit, because following it adds a level per round.
  const std::vector<Case> cases = {
      {"apiVersion without kind", "apiVersion: tessarune/v1\nmetadata: {name: x}\n",
       "every document needs a kind"},
      {"later document without kind", "kind: Host\n---\napiVersion: tessarune/v1\n",
       "document 2 (line 3): every document needs a kind"},
      {"list where metadata belongs", "kind: Host\nmetadata:\n  - name: x\n",
       "line 3, column 3: metadata: cannot read a list as a mapping"},
      {"mapping where the kind belongs", "kind: {a: b}\n",
       "line 1, column 7: kind: cannot read a mapping as a text"},
      {"list as a secret value", "kind: Secret\ndata:\n  A: [1, 2]\n",
       "line 3, column 6: data.A: cannot read a list as a text"},
      {"scalar document", "just text\n",
       "line 1, column 1: cannot read a text as a manifest document"},
      {"spec that is a text", "kind: Host\nspec: web\n",
       "line 2, column 7: spec: cannot read a text as a mapping"},
      {"credentials that are a text, not shown", "kind: Repository\ncredentials: s3cret-token\n",
       "line 2, column 14: credentials: cannot read a text as a mapping"},
      // The reader would hand out empty documents here without end.
      {"a stray comma where a document starts", ",\n", "line 1, column 1: a document cannot start here"},
      {"a stray comma after a document", "kind: Host\n---\n, x\n",
       "line 3, column 1: a document cannot start here"},
      {"an alias inside the node it names", "kind: Host\nspec: &s\n  self: *s\n",
       "line 2, column 7: mappings and lists nest deeper than 128 levels"},
      // A key the mapping holds already, wherever it is: no copy silently wins.
      {"duplicate top-level key", "kind: Host\nmetadata: {name: a}\nkind: Secret\n",
       "line 3, column 1: kind: duplicate key; the first is on line 1"},
      {"duplicate metadata key", "kind: Host\nmetadata:\n  name: a\n  name: b\n",
       "line 4, column 3: metadata.name: duplicate key; the first is on line 3"},
      {"duplicate spec key, quoted the second time", "kind: Host\nspec:\n  port: 1\n  'port': 2\n",
       "line 4, column 3: spec.port: duplicate key; the first is on line 3"},
      {"duplicate key deep in a list", "kind: App\nspec:\n  env:\n  - {name: A}\n  - {name: B, name: C}\n",
       "line 5, column 15: spec.env[1].name: duplicate key; the first is on line 5"},
      {"duplicate secret value, value not shown", "kind: Secret\ndata:\n  A: s3cret\n  A: other\n",
       "line 4, column 3: data.A: duplicate key; the first is on line 3"},
      {"duplicate key through an alias", "kind: Host\nx: &k port\nspec: {port: 1, *k : 2}\n",
       "line 3, column 17: spec.port: duplicate key; the first is on line 3"},
      {"duplicate key in JSON", "{\"kind\": \"Host\",\n \"spec\": {\"a\": 1,\n \"a\": 2}}\n",
       "line 3, column 2: spec.a: duplicate key; the first is on line 2"},
      {"duplicate key in a later document", "kind: Host\n---\nkind: Host\nkind: Host\n",
       "line 4, column 1: kind: duplicate key; the first is on line 3"},
      // Bytes that are not UTF-8 would go out as a body JSON cannot carry.
      {"secret value that is not UTF-8, value not shown", "kind: Secret\ndata:\n  KEY: \"pw\xff\"\n",
       "line 3, column 8: data.KEY: not UTF-8 text"},
      {"raw byte in a spec list", "kind: Host\nspec:\n  env:\n  - name: caf\xe9\n",
       "line 4, column 11: spec.env[0].name: not UTF-8 text"},
      {"key that is not UTF-8", "kind: Host\nspec:\n  \xc3\x28: 1\n",
       "line 3, column 3: spec: a key is not UTF-8 text"},
      {"name in JSON that is not UTF-8", "{\"kind\": \"Host\", \"metadata\": {\"name\": \"\xc0\xaf\"}}",
       "line 1, column 39: metadata.name: not UTF-8 text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares the complete message, not a part of it, so a secret value slipping into the text
    // would fail the case as well.
    EXPECT_EQ(ErrorOf([&] { parseDocuments(c.input); }), c.error);
  }
  // Syntax errors carry the reader's line and column; the wording is the reader's.
  EXPECT_THAT(ErrorOf([] { parseDocuments("kind: Host\nmetadata: {name: [x\n"); }),
              ::testing::StartsWith("line 3, column 1: "));
  // The same holds for JSON: the outer brace is unclosed, and the position is again just past the
  // last newline.
  EXPECT_THAT(ErrorOf([] { parseDocuments("{\"kind\": \"Host\",\n \"spec\": {\"a\": 1}\n"); }),
              ::testing::StartsWith("line 3, column 1: "));
}

// Each document of several knows its place in the stream, and an error
// about one names it; a document alone has no place to name.
TEST(ManifestParseTest, DocumentsOfAStreamKnowTheirPlace) {
  const auto docs = parseDocuments(
      "kind: Host\nmetadata: {name: a}\n---\n# only a comment\n---\n\n"
      "kind: Host\nmetadata: {name: b}\n");
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(origin(docs[0]), "document 1 (line 1): ");
  EXPECT_EQ(origin(docs[1]), "document 3 (line 7): ");
  // Separators around a single manifest do not turn it into one of several, so its origin stays
  // empty and messages about it carry no document number.
  const auto alone = parseDocuments("---\nkind: Host\nmetadata: {name: a}\n---\n");
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(origin(alone[0]), "");
  // Two shapes of prefix: when the error has a node position of its own, only the document number
  // goes before it; when it has none, as with the missing kind below, the line where the document
  // starts is given in parentheses.
  EXPECT_EQ(ErrorOf([] { parseDocuments("kind: Host\n---\nkind: Host\nmetadata: [x]\n"); }),
            "document 2: line 4, column 11: metadata: cannot read a list as a mapping");
  EXPECT_EQ(ErrorOf([] { parseDocuments("kind: Host\n---\napiVersion: tessarune/v1\n"); }),
            "document 2 (line 3): every document needs a kind");
}

// What get prints is no manifest: the error says so and how to get one.
TEST(ManifestParseTest, WhatGetPrintsPointsAtExport) {
  // The fields shared by the JSON cases below; each case adds a kind and, where it has one, a name
  // or e-mail.
  const std::string record = "\"id\": \"a1\", \"createdAt\": \"2026-01-01T00:00:00Z\"";
  struct Case {
    std::string name, input, error;
  };
  // The suggested command is built from the record: kind Application and name web give
  // application/web in lower case. A listing gives the plural without a name. Where no usable
  // argument can be formed, as for "a b" with its space, the message falls back to the general
  // sentence. The record in the stream also gets its document prefix.
  const std::vector<Case> cases = {
      {"a record as YAML", "id: a1\ncreatedAt: 2026-01-01T00:00:00Z\nkind: Application\nname: web\n",
       "this is a record as get prints it, not a manifest; tessarune-cli export application/web "
       "writes one"},
      {"a record as JSON", "{" + record + ", \"kind\": \"Repository\", \"name\": \"src\"}",
       "this is a record as get prints it, not a manifest; tessarune-cli export repository/src "
       "writes one"},
      // A user has no name: its e-mail names it.
      {"an account", "{" + record + ", \"kind\": \"User\", \"email\": \"dev@shop.test\"}",
       "this is a record as get prints it, not a manifest; tessarune-cli export "
       "user/dev@shop.test writes one"},
      {"a listing", "[{" + record + ", \"kind\": \"Application\", \"name\": \"web\"}]",
       "this is a list of records as get prints it, not manifests; tessarune-cli export "
       "applications writes them"},
      // A kind export does not write, a name no command line takes as it is.
      {"a member", "{" + record + ", \"kind\": \"Member\", \"email\": \"dev@shop.test\"}",
       "this is a record as get prints it, not a manifest; tessarune-cli export writes manifests"},
      {"an odd name", "{" + record + ", \"kind\": \"Host\", \"name\": \"a b\"}",
       "this is a record as get prints it, not a manifest; tessarune-cli export writes manifests"},
      {"a record among manifests",
       "kind: Host\nmetadata: {name: a}\n---\n{" + record + ", \"kind\": \"Zone\"}\n",
       "document 2 (line 4): this is a record as get prints it, not a manifest; tessarune-cli "
       "export writes manifests"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf([&] { parseDocuments(c.input); }), c.error);
  }
  // A manifest that carries an id is still one.
  EXPECT_EQ(parseDocuments("apiVersion: tessarune/v1\nkind: Host\nid: a1\ncreatedAt: x\n"
                           "metadata: {name: a}\n")
                .size(),
            1u);
}

// GoogleTest constructs a new fixture for each test, so no test sees files another one left.
// Parent directories are made with mkdir before anything is written below them.
class ManifestFilesTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir.file(name); }
  void write(const std::string& name, const std::string& content) {
    WriteFile(path(name), content);
  }
  TempDir dir;
};

// The extension decides what a directory contributes, and its case does not matter: A.YML is
// taken, notes.txt and noext are not, although their content would parse. Files below nested stay
// out without the recursive flag.
TEST_F(ManifestFilesTest, ADirectoryGivesItsManifestFilesInByteOrder) {
  write("b.yaml", "kind: Host\nmetadata: {name: b}\n");
  write("A.YML", "kind: Host\nmetadata: {name: a}\n");
  write("c.json", R"({"kind": "Host", "metadata": {"name": "c"}})");
  write("notes.txt", "kind: Host\n");
  write("noext", "kind: Host\n");
  ASSERT_EQ(::mkdir(path("nested").c_str(), 0700), 0);
  write("nested/d.yaml", "kind: Host\nmetadata: {name: d}\n");
  // A directory whose name ends in .yaml: matching on the name alone would list it and then fail
  // to read it as a file.
  ASSERT_EQ(::mkdir(path("dir.yaml").c_str(), 0700), 0);

  EXPECT_THAT(expandPath(dir.path()),
              ElementsAre(path("A.YML"), path("b.yaml"), path("c.json")));
  // Redundant separators and "." elements are cleaned from the joined paths.
  EXPECT_THAT(expandPath(dir.path() + "/./nested/"), ElementsAre(path("nested/d.yaml")));
  std::istringstream in;
  // The same listing seen through loadDocuments: the documents come in the order expandPath gives
  // the files.
  EXPECT_EQ(names(loadDocuments({dir.path()}, in)),
            (std::vector<std::string>{"Host/a", "Host/b", "Host/c"}));
}

TEST_F(ManifestFilesTest, RecursiveReadsSubdirectoriesInTheOrderOfTheirNames) {
  // Parents come before their children in this list, because mkdir does not create missing
  // parents.
  for (const char* d : {"app", "app/z-late", "b.d", "empty", "platform"}) {
    ASSERT_EQ(::mkdir(path(d).c_str(), 0700), 0);
  }
  write("app/10-repo.yaml", "kind: Repository\nmetadata: {name: src}\n");
  write("app/z-late/1.yaml", "kind: Secret\nmetadata: {name: late}\n");
  write("app/20-web.yaml", "kind: Application\nmetadata: {name: web}\n");
  // Its directory has a dot in the name, so "b.d" must be recognised as a directory and not judged
  // by what looks like an extension.
  write("b.d/x.json", R"({"kind": "Host", "metadata": {"name": "x"}})");
  write("platform/10-tenant.yml", "kind: Tenant\nmetadata: {name: acme}\n");
  write("platform/notes.txt", "kind: Tenant\n");
  // Sorts ahead of the app directory because '.' is a smaller byte than 'p'.
  write("a.yaml", "kind: DNSZone\nmetadata: {name: a.test}\n");
  // A link to a directory is not followed, so a loop cannot be walked.
  ASSERT_EQ(::symlink(dir.path().c_str(), path("app/loop").c_str()), 0);

  // Files and subdirectories by name: a.yaml, app/, b.d/, empty/, platform/.
  EXPECT_THAT(expandPath(dir.path(), true),
              ElementsAre(path("a.yaml"), path("app/10-repo.yaml"), path("app/20-web.yaml"),
                          path("app/z-late/1.yaml"), path("b.d/x.json"),
                          path("platform/10-tenant.yml")));
  // Without it, only the files of the directory itself.
  EXPECT_THAT(expandPath(dir.path()), ElementsAre(path("a.yaml")));
  std::istringstream in;
  // The numeric prefixes put the repository before the application. This is the order documents
  // are handed on in, so users can arrange files by name.
  EXPECT_EQ(names(loadDocuments({path("app")}, in, true)),
            (std::vector<std::string>{"Repository/src", "Application/web", "Secret/late"}));
  // A document records the file it was read from, not the argument that led there, which was only
  // the directory app.
  EXPECT_EQ(loadDocuments({path("app")}, in, true)[0].input, path("app/10-repo.yaml"));
}

// A directory of directories holds nothing without -R, which it says; an
// empty one, or one of other files, simply holds no documents.
TEST_F(ManifestFilesTest, ADirectoryOfOnlyDirectoriesSaysSo) {
  for (const char* d : {"top", "top/app", "top/platform", "one", "one/app", "bare"}) {
    ASSERT_EQ(::mkdir(path(d).c_str(), 0700), 0);
  }
  // A file that is no manifest does not count as content: top is still reported as holding only
  // directories.
  write("top/README.md", "# manifests\n");
  std::istringstream in;
  // The directory names are listed in sorted order. The case after this one has a single directory
  // and needs the singular wording.
  EXPECT_EQ(ErrorOf([&] { loadDocuments({path("top")}, in); }),
            path("top") +
                ": holds no manifest files, only the directories app, platform; name one, or pass "
                "-R to read them all");
  EXPECT_EQ(ErrorOf([&] { loadDocuments({path("one")}, in); }),
            path("one") +
                ": holds no manifest files, only the directory app; name one, or pass -R to read "
                "them all");
  // With recursion the directories have been searched, so finding nothing is a plain empty result
  // and the hint about -R would make no sense.
  EXPECT_THAT(loadDocuments({path("top")}, in, true), IsEmpty());
  EXPECT_THAT(loadDocuments({path("bare")}, in), IsEmpty());
}

// The extension filter applies to files found in a directory. A path given by the user is taken as
// it stands.
TEST_F(ManifestFilesTest, AFileNamedDirectlyIsReadWhateverItsExtension) {
  write("app.txt", "kind: Application\nmetadata: {name: web}\n");
  EXPECT_THAT(expandPath(path("app.txt")), ElementsAre(path("app.txt")));
  std::istringstream in;
  EXPECT_EQ(names(loadDocuments({path("app.txt")}, in)),
            (std::vector<std::string>{"Application/web"}));
}

// Neither an empty directory nor an empty file is an error, so the caller must be ready for an
// empty list.
TEST_F(ManifestFilesTest, EmptyDirectoriesAndFilesGiveNothing) {
  ASSERT_EQ(::mkdir(path("empty").c_str(), 0700), 0);
  write("empty.yaml", "");
  EXPECT_THAT(expandPath(path("empty")), IsEmpty());
  std::istringstream in;
  EXPECT_THAT(loadDocuments({path("empty"), path("empty.yaml")}, in), IsEmpty());
}

TEST_F(ManifestFilesTest, DocumentsKeepTheOrderOfTheArguments) {
  write("one.yaml", "kind: Host\nmetadata: {name: one}\n---\nkind: Host\nmetadata: {name: two}\n");
  ASSERT_EQ(::mkdir(path("d").c_str(), 0700), 0);
  write("d/b.yml", "kind: Secret\nmetadata: {name: b}\n");
  write("d/a.yml", "kind: Secret\nmetadata: {name: a}\n");
  // Given twice as "-" below, but its document appears once, at the place of the first "-"; the
  // second adds nothing.
  std::istringstream in("kind: Project\nmetadata: {name: stdin}\n");
  // Sorting happens inside an argument, not across them: d gives a before b, yet both stay ahead
  // of one.yaml because d was named first.
  EXPECT_EQ(names(loadDocuments({path("d"), "-", path("one.yaml"), "-"}, in)),
            (std::vector<std::string>{"Secret/a", "Secret/b", "Project/stdin", "Host/one",
                                      "Host/two"}));
}

// A good a.yaml comes first in the file cases, so its document has already been read when the
// second path fails. The call throws instead of returning it, which keeps a caller from acting on
// half of the input.
TEST_F(ManifestFilesTest, AnyFailureReturnsNoDocumentAtAll) {
  write("a.yaml", "kind: Host\nmetadata: {name: a}\n");
  write("b.yaml", "kind: Host\nmetadata: {name: [b\n");
  write("c.yaml", "apiVersion: tessarune/v1\n");
  std::istringstream in;
  // The file's path goes in front of the reader's position, since a line number alone would be
  // ambiguous among several files.
  EXPECT_THAT(ErrorOf([&] { loadDocuments({path("a.yaml"), path("b.yaml")}, in); }),
              ::testing::StartsWith(path("b.yaml") + ": line 3, column 1: "));
  EXPECT_EQ(ErrorOf([&] { loadDocuments({path("a.yaml"), path("c.yaml")}, in); }),
            path("c.yaml") + ": every document needs a kind");
  // A missing path fails with the name of the system call and the path, a different form from the
  // errors about content.
  EXPECT_EQ(ErrorOf([&] { loadDocuments({path("a.yaml"), path("missing.yaml")}, in); }),
            "stat " + path("missing.yaml") + ": no such file or directory");
  // No paths at all is an error, unlike paths that turn out to be empty, and standard input is not
  // read unless "-" asks for it.
  EXPECT_EQ(ErrorOf([&] { loadDocuments({}, in); }),
            "at least one --filename (-f) is required; use -f - to read standard input");
  std::istringstream bad("kind: Host\nmetadata: [\n");
  // Standard input has no path, so its messages carry this fixed label in the same place.
  EXPECT_THAT(ErrorOf([&] { loadDocuments({"-"}, bad); }),
              ::testing::StartsWith("standard input: line "));
}

// Aliases multiply values; the bound holds for the run as a whole, so many
// documents, each under it, cannot together fill the memory.
TEST_F(ManifestFilesTest, AllDocumentsOfARunShareOneValueBudget) {
  // 111,113 values from a few hundred bytes: ten of them pass the bound.
  std::string bomb = "kind: Host\nanchors:\n  a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Each level is a list of ten aliases to the level before, and a list counts as a value itself:
  // a0 holds 11 values, a1 1 + 10 * 11 = 111, and so on to 111,111 for a4.
  for (int i = 1; i < 5; ++i) {
    const std::string prev = "*a" + std::to_string(i - 1);
    bomb += "  a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + prev;
    for (int k = 1; k < 10; ++k) bomb += ", " + prev;
    bomb += "]\n";
  }
  bomb += "spec: {all: *a4}\n";
  auto stream = [&](int n) {
    std::string out;
    // The separator goes before every copy but the first, so n copies make exactly n documents.
    for (int i = 0; i < n; ++i) out += (i ? "---\n" : "") + bomb;
    return out;
  };
  // Nine copies come to 9 * 111,113 = 1,000,017 values, below 1,048,576; a tenth brings the sum to
  // 1,111,130. The limit is thus crossed by the sum while each document alone is far below it.
  EXPECT_EQ(parseDocuments(stream(9)).size(), 9u);
  EXPECT_THAT(ErrorOf([&] { parseDocuments(stream(10)); }),
              ::testing::EndsWith(": the manifests hold more than 1048576 values in all"));

  // Across files and standard input alike.
  std::vector<std::string> files;
  for (int i = 0; i < 9; ++i) {
    files.push_back(path("bomb" + std::to_string(i) + ".yaml"));
    WriteFile(files.back(), bomb);
  }
  std::istringstream none;
  // Succeeds although the calls above have used up a budget of their own: the count belongs to one
  // call and starts again with the next.
  EXPECT_EQ(loadDocuments(files, none).size(), 9u);
  std::istringstream one(bomb);
  files.push_back("-");
  // The nine files fit, so the error has to name the tenth source, standard input.
  EXPECT_THAT(ErrorOf([&] { loadDocuments(files, one); }),
              ::testing::StartsWith("standard input: line "));
  // The directory supplies the nine files and bomb0.yaml is then named again. A file read twice is
  // counted twice. The stream is not read here, as no argument is "-".
  EXPECT_THAT(ErrorOf([&] { loadDocuments({dir.path(), path("bomb0.yaml")}, none); }),
              ::testing::StartsWith(path("bomb0.yaml") + ": line "));
}

// Whatever a manifest path names, reading it neither blocks nor runs
// without end: only regular files are read, and at most as much as
// standard input may hold.
TEST_F(ManifestFilesTest, OnlyRegularFilesUpToTheCapAreRead) {
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so the type
  // has to be checked without a blocking open or the test would hang.
  ASSERT_EQ(::mkfifo(path("pipe.yaml").c_str(), 0600), 0);
  // The link's target is what counts: /dev/zero is a device that delivers bytes without end.
  ASSERT_EQ(::symlink("/dev/zero", path("zero.yaml").c_str()), 0);
  write("big.yaml", "");
  // Extends the file to one byte over the cap without writing the content, the smallest size that
  // must be refused.
  ASSERT_EQ(::truncate(path("big.yaml").c_str(), kMaxManifestInput + 1), 0);
  write("fits.yaml", "kind: Host\nmetadata: {name: a}\n");
  struct Case {
    std::string path, error;
  };
  // In the directory case big.yaml is the one reported, because it sorts before pipe.yaml and
  // zero.yaml and the first failure ends the run.
  const Case cases[] = {
      {path("pipe.yaml"), path("pipe.yaml") + ": not a regular file"},
      {path("zero.yaml"), path("zero.yaml") + ": not a regular file"},
      {"/dev/zero", "/dev/zero: not a regular file"},
      {path("big.yaml"), path("big.yaml") + ": larger than 8388608 bytes"},
      {dir.path(), path("big.yaml") + ": larger than 8388608 bytes"},
  };
  std::istringstream in;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ErrorOf([&] { loadDocuments({c.path}, in); }), c.error);
  }
  // With big.yaml gone, fits.yaml is read without trouble and pipe.yaml becomes the next failure
  // in name order, so the directory as a whole still fails.
  ASSERT_EQ(::unlink(path("big.yaml").c_str()), 0);
  EXPECT_THAT(ErrorOf([&] { loadDocuments({dir.path()}, in); }),
              path("pipe.yaml") + ": not a regular file");
  // /dev/null is accepted and gives no documents, although it is a device and not a regular file.
  EXPECT_EQ(names(loadDocuments({path("fits.yaml"), "/dev/null"}, in)),
            (std::vector<std::string>{"Host/a"}));
}

TEST_F(ManifestFilesTest, AnUnreadableFileFailsWithTheSystemsMessage) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  write("secret.yaml", "kind: Host\n");
  // Mode 0 still lets the file be looked up, so the failure comes from opening it, and the message
  // begins with "open" where a missing file gives "stat".
  ASSERT_EQ(::chmod(path("secret.yaml").c_str(), 0), 0);
  std::istringstream in;
  EXPECT_EQ(ErrorOf([&] { loadDocuments({path("secret.yaml")}, in); }),
            "open " + path("secret.yaml") + ": permission denied");
}

TEST(ManifestInputTest, StandardInputOverItsCapIsAnErrorNotACut) {
  // The cap is inclusive: 100 bytes pass and 101 fail. Telling the two apart takes a look past the
  // cap, since stopping at 100 bytes would make both inputs look alike.
  std::istringstream exact(std::string(100, 'x'));
  EXPECT_EQ(readStandardInput(exact, 100).size(), 100u);
  std::istringstream over(std::string(101, 'x'));
  EXPECT_EQ(ErrorOf([&] { readStandardInput(over, 100); }),
            "standard input holds more than 100 bytes");

  // A whole document followed by more than the cap allows is not applied in part.
  std::string big = "kind: Host\nmetadata: {name: a}\n---\n# " +
                    std::string(kMaxManifestInput, 'x') + "\n";
  // The long tail is a YAML comment, so input cut at the cap would still parse and yield Host/a.
  // Nothing but the size check can reveal that something was lost.
  std::istringstream in(big);
  EXPECT_EQ(ErrorOf([&] { loadDocuments({"-"}, in); }),
            "standard input holds more than 8388608 bytes");
}

TEST(ManifestValuesTest, StringValueAndTruthyReadWhatTheUserWrote) {
  struct Case {
    const char* json;  // the value; "absent" for a missing key
    std::string text;
    bool on;
  };
  // Text is trimmed but keeps its case, while truthy ignores case: "ON" reads as "ON" and is on.
  // The string "1" is on but the number 1 is not. 18446744073709551615 is the largest unsigned
  // 64-bit value and must not pass through a signed integer or a double; 3.0 loses its fraction,
  // and lists and objects come back as compact JSON.
  const Case cases[] = {
      {"absent", "", false},
      {"null", "", false},
      {R"("  web  ")", "web", false},
      {R"("Yes")", "Yes", true},
      {R"(" true ")", "true", true},
      {R"("ON")", "ON", true},
      {R"("y")", "y", true},
      {R"("1")", "1", true},
      {R"("t")", "t", false},
      {R"("no")", "no", false},
      {"true", "true", true},
      {"false", "false", false},
      {"1", "1", false},
      {"42", "42", false},
      {"-7", "-7", false},
      {"18446744073709551615", "18446744073709551615", false},
      {"2.5", "2.5", false},
      {"3.0", "3", false},
      {"[1,\"a\"]", "[1,\"a\"]", false},
      {R"({"a":1})", R"({"a":1})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    json::object o;
    // For "absent" the object stays empty, which separates a missing key from a key holding null.
    // Both must read as empty text and off.
    if (std::string(c.json) != "absent") o["v"] = json::parse(c.json);
    EXPECT_EQ(stringValue(o, "v"), c.text);
    EXPECT_EQ(truthy(o, "v"), c.on);
  }
}

// The first argument is a complete stored record, of which only the spec member takes part; the
// second is the bare spec to lay over it.
TEST(ManifestValuesTest, MergedSpecIsOneLevelDeepAndChangesNoInput) {
  const json::object stored =
      json::parse(R"({"id":"x","spec":{"cpu":"1","memory":"1Gi","limits":{"a":1,"b":2},"d":"s"}})")
          .as_object();
  const json::object spec =
      json::parse(R"({"memory":"2Gi","limits":{"a":5},"d":null,"new":true})").as_object();
  // Top-level keys of the new spec replace stored ones whole: limits becomes {"a":5} and loses b,
  // and the null for d overwrites "s" instead of deleting the key. cpu, which the new spec does
  // not mention, is kept, and new goes to the end.
  json::object merged = mergedSpec(&stored, spec);
  EXPECT_EQ(json::serialize(merged),
            R"({"cpu":"1","memory":"2Gi","limits":{"a":5},"d":null,"new":true})");
  // The record is passed by pointer, so this makes sure the merge worked on a copy.
  EXPECT_EQ(json::serialize(stored.at("spec")),
            R"({"cpu":"1","memory":"1Gi","limits":{"a":1,"b":2},"d":"s"})");
  // Without a stored record, or with one whose spec is not an object as below, there is nothing to
  // merge and the result equals the new spec.
  EXPECT_EQ(json::serialize(mergedSpec(nullptr, spec)), json::serialize(spec));
  const json::object noSpec = json::parse(R"({"spec":"text"})").as_object();
  EXPECT_EQ(json::serialize(mergedSpec(&noSpec, spec)), json::serialize(spec));

  // setDefault looks at whether the key exists, not at its value: null and "" count as set and
  // stay, and only the missing c receives its default.
  json::object o = json::parse(R"({"a":null,"b":""})").as_object();
  setDefault(o, "a", 1);
  setDefault(o, "b", 2);
  setDefault(o, "c", 3);
  EXPECT_EQ(json::serialize(o), R"({"a":null,"b":"","c":3})");
}

}  // namespace
}  // namespace tr::resource
