// explain checked against the emulator's own table of kinds and its
// records, and edit with a scripted editor that changes, empties, breaks and
// fixes the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"
#include "kinds.h"

namespace tr::testing {
namespace {

using ::testing::HasSubstr;

class ExplainE2E : public PlatformTest {};

// What explain says of each kind against what the platform does: where its
// records live, whether a manifest can write them, which phases they show,
// and which keys the manifests export writes of them hold.
TEST_F(ExplainE2E, EveryKindAsThePlatformKeepsIt) {
  const std::string project = "/projects/" + ProjectID();
  for (const emulator::KindRow& row : emulator::Kinds()) {
    const std::string plural(row.plural);
    SCOPED_TRACE(plural);
    auto r = Run({"explain", plural, "-o", "json"});
    ASSERT_TRUE(Succeeded(r));
    const boost::json::value doc = boost::json::parse(r.out);
    const bool projectKind = row.scope == emulator::Scope::Project;
    EXPECT_EQ(Str(doc, "scope"), projectKind ? "project" : "platform");
    const bool writable = doc.at("writable").as_bool();
    if (writable) {
      EXPECT_THAT(std::string(row.collectionMethods), HasSubstr("POST"));
    }
    std::set<std::string> phases, paths;
    for (const auto& p : doc.at("phases").as_array()) phases.insert(Str(p, "name"));
    for (const auto& f : doc.at("fields").as_array()) paths.insert(Str(f, "path"));

    // The phases the platform's records show are phases explain knows.
    const auto records = platform->List(projectKind ? project + "/" + plural : "/" + plural);
    for (const auto& rec : records) {
      const std::string phase = text(rec, "status.phase");
      if (!phase.empty()) {
        EXPECT_TRUE(phases.count(phase)) << phase;
      }
    }

    // Every key an exported manifest of the kind holds is one explain lists.
    if (!writable || records.empty()) continue;
    auto exported = Run({"export", plural, "-p", emulator::kSampleProject, "-o", "json"});
    ASSERT_TRUE(Succeeded(exported));
    const boost::json::value documents = boost::json::parse(exported.out);
    for (const auto& d : documents.as_array()) {
      for (const char* group : {"metadata", "spec"}) {
        const auto* keys = d.as_object().if_contains(group);
        if (!keys) continue;
        for (const auto& [key, value] : keys->as_object()) {
          EXPECT_TRUE(paths.count(std::string(group) + "." + std::string(key))) << key;
        }
      }
    }
  }
  EXPECT_EQ(Writes(), 0);
}

class EditE2E : public PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    env["TESSARUNE_PROJECT"] = emulator::kSampleProject;
    env["PATH"] = "/usr/bin:/bin";
    env["TMPDIR"] = home->path();
    env["EDITOR"] = home->path() + "/editor";
    // The editor counts its rounds, keeps a copy of each file it is given
    // (seen-N.yaml), then runs round-N.sh on it; without one it leaves the
    // file alone.
    WriteFile(home->path() + "/editor",
              "#!/bin/sh\ncd \"$(dirname \"$0\")\"\n"
              "n=$(($(cat rounds 2>/dev/null || echo 0) + 1)); echo $n > rounds\n"
              "cp \"$1\" seen-$n.yaml\n"
              "[ -f round-$n.sh ] || exit 0\nexec sh round-$n.sh \"$1\"\n");
    chmod((home->path() + "/editor").c_str(), 0755);
  }
  void rounds(const std::vector<std::string>& scripts) {
    std::filesystem::remove(home->path() + "/rounds");
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      WriteFile(home->path() + "/round-" + std::to_string(i + 1) + ".sh", scripts[i] + "\n");
    }
  }
  std::string replicas() {
    for (const auto& a : ApiList("/projects/" + ProjectID() + "/applications")) {
      if (Str(a, "name") == emulator::kSampleWebApp) return text(a, "spec.replicas");
    }
    return "";
  }
  // No file of an edit is left behind.
  bool leftovers() {
    for (const auto& e : std::filesystem::directory_iterator(home->path())) {
      if (e.path().filename().string().starts_with("tessarune-edit-")) return true;
    }
    return false;
  }
};

TEST_F(EditE2E, ChangesEmptiesBreaksAndFixes) {
  const std::string before = replicas();
  ASSERT_EQ(before, "2");
  rounds({"sed -i 's/replicas: 2/replicas: 5/' \"$1\""});
  auto changed = Run({"edit", "application/sample-web-app"});
  ASSERT_TRUE(Succeeded(changed));
  EXPECT_EQ(changed.out, "application/sample-web-app configured\n");
  EXPECT_EQ(replicas(), "5");

  rounds({": > \"$1\""});
  const int writes = Writes();
  auto emptied = Run({"edit", "application", "sample-web-app"});
  ASSERT_TRUE(Succeeded(emptied));
  EXPECT_EQ(emptied.err, "edit cancelled, no changes made\n");
  EXPECT_EQ(Writes(), writes);

  // The platform refuses the first save; the file opens again with its
  // answer at the top, and the second save is applied.
  rounds({"sed -i 's/replicas: 5/replicas: 5000/' \"$1\"",
          "sed -i 's/replicas: 5000/replicas: 3/' \"$1\""});
  auto fixed = Run({"edit", "application/sample-web-app"});
  ASSERT_TRUE(Succeeded(fixed));
  EXPECT_THAT(ReadFile(home->path() + "/seen-2.yaml"),
              HasSubstr("# Error: spec.replicas must be a whole number between 0 and 1000\n"));
  EXPECT_EQ(replicas(), "3");

  // A secret opens without its values, which the platform keeps.
  rounds({"sed -i 's/confidential: false/confidential: true/' \"$1\""});
  ASSERT_TRUE(Succeeded(Run({"edit", "secret/sample-files"})));
  const std::string secret = ReadFile(home->path() + "/seen-1.yaml");
  EXPECT_THAT(secret, HasSubstr("# Not in the file, as the platform never returns it: data: the "
                                "values of config.yaml\n"));
  EXPECT_THAT(secret, ::testing::Not(HasSubstr("\ndata:")));
  EXPECT_FALSE(leftovers());
}

}  // namespace
}  // namespace tr::testing
