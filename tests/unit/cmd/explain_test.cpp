// explain: every kind as the kinds table holds it, the table and field
// forms, the mistyped path, and that nothing is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_test.h"
#include "resource/kinds.h"

namespace tr::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

class ExplainTest : public CommandTest {};

TEST_F(ExplainTest, EveryKindAsTheKindsTableHoldsIt) {
  for (const resource::Kind& k : resource::kinds()) {
    SCOPED_TRACE(k.plural);
    auto r = run({"explain", k.singular, "-o", "json"});
    ASSERT_TRUE(Succeeded(r));
    const boost::json::object doc = boost::json::parse(r.out).as_object();
    EXPECT_EQ(doc.at("kind"), boost::json::value(k.manifestKind));
    EXPECT_EQ(doc.at("scope"), boost::json::value(k.projectScoped() ? "project" : "platform"));
    const std::vector<resource::Field> fields = resource::manifestFields(k);
    EXPECT_EQ(doc.at("writable"), boost::json::value(!fields.empty()));
    EXPECT_EQ(doc.contains("refusal"), fields.empty());
    const boost::json::array& shown = doc.at("fields").as_array();
    ASSERT_EQ(shown.size(), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const resource::Field& f = fields[i];
      const boost::json::object& s = shown[i].as_object();
      EXPECT_EQ(s.at("path"), boost::json::value(f.path));
      EXPECT_EQ(s.at("type"), boost::json::value(f.type));
      EXPECT_EQ(s.at("required"),
                boost::json::value(f.required == resource::Field::Need::Yes        ? "yes"
                                   : f.required == resource::Field::Need::OnCreate ? "on create"
                                                                                   : "no"));
      EXPECT_EQ(s.at("default"), f.byDefault);
      EXPECT_EQ(s.at("defaultFrom"), boost::json::value(f.byDefaultNote));
      EXPECT_EQ(s.at("related"), boost::json::value(k.related(f.path)));
      EXPECT_EQ(s.at("writeOnly"), boost::json::value(f.writeOnly));
      EXPECT_EQ(s.at("meaning"), boost::json::value(f.meaning));
    }
    const boost::json::array& phases = doc.at("phases").as_array();
    ASSERT_EQ(phases.size(), k.phases.size());
    for (std::size_t i = 0; i < phases.size(); ++i) {
      EXPECT_EQ(phases[i].at("name"), boost::json::value(k.phases[i].name));
      EXPECT_EQ(phases[i].at("next").as_array().size(), k.phases[i].next.size());
    }
  }
  EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(ExplainTest, TheTableOfAKindAndOneKey) {
  auto table = run({"explain", "hosts"});
  ASSERT_TRUE(Succeeded(table));
  EXPECT_EQ(table.out,
            "Host (hosts, in a project)\n"
            "\n"
            "FIELD             TYPE    REQUIRED  DEFAULT            RELATED  WRITE-ONLY  MEANING\n"
            "apiVersion        string  no        tessarune/v1                            the manifest format\n"
            "kind              string  yes                                               the kind of record: Host, or a word naming it\n"
            "metadata.name     string  yes                                               the record's name, which later writes find it by\n"
            "metadata.project  string  no        -p or the context                       the project of the record, by name or identifier\n"
            "spec.hostname     string  no        metadata.name                           DNS name the host publishes\n"
            "\n"
            "Phases:\n"
            "  Pending, then Ready\n"
            "  Ready, then Pending\n");

  auto one = run({"explain", "Secret.data"});
  ASSERT_TRUE(Succeeded(one));
  EXPECT_EQ(one.out,
            "Secret (secrets, in a project)\n"
            "\n"
            "  Field:       data\n"
            "  Type:        map of strings\n"
            "  Required:    on create\n"
            "  Default:     -\n"
            "  Related:     -\n"
            "  Write-only:  yes\n"
            "  Meaning:     the values, KEY: VALUE; those sent replace all that are stored\n");

  // A group: the keys below it.
  auto below = run({"explain", "app.spec", "-o", "yaml"});
  ASSERT_TRUE(Succeeded(below));
  EXPECT_THAT(below.out, HasSubstr("path: spec\n"));
  EXPECT_THAT(below.out, HasSubstr("- path: spec.repository\n      type: string\n      required: \"yes\"\n"));
  EXPECT_THAT(below.out, ::testing::Not(HasSubstr("metadata.name")));

  // A kind no manifest writes says why, and what its records go through.
  auto builds = run({"explain", "build"});
  ASSERT_TRUE(Succeeded(builds));
  EXPECT_THAT(builds.out, ::testing::StartsWith("Build (builds, in a project)\nbuild records are "
                                                "produced by the build and release workflow\n\n"
                                                "Phases:\n  Pending, then Running or Succeeded"));
  EXPECT_THAT(builds.out, HasSubstr("  Error, which it never leaves\n"));
  EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(ExplainTest, RefusesWhatNoManifestHolds) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"explain", "application.spec.prot"},
       "Error: Application manifests hold no spec.prot; tessarune-cli explain application lists "
       "what they hold\nDid you mean application.spec.port?\n"},
      {{"explain", "app.replicas"},
       "Error: Application manifests hold no replicas; tessarune-cli explain app lists what they "
       "hold\nDid you mean app.spec.replicas?\n"},
      {{"explain", "token.spec"},
       "Error: no manifest holds tokens: use tessarune-cli token create --name NAME so the secret "
       "is shown once\n"},
      {{"explain", "aplication"},
       "Error: unknown resource \"aplication\"; try one of: projects, members, applications, "
       "repositories, secrets, hosts, builds, releases, tenants, users, certificates, dnszones, "
       "podflavors, tokens\nDid you mean application?\n"},
      {{"explain", "host", "-o", "name"},
       "Error: explain does not print kind/name lines; use -o json or -o yaml, or leave -o out\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_THAT(sent(), IsEmpty());
}

}  // namespace
}  // namespace tr::testing
