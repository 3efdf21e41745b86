// Builds and releases: a build advances one step each time its record is
// read, or with the clock; a successful build creates the release that
// deploys it.
#include <algorithm>

#include "platform.h"

namespace tr::emulator {

namespace json = boost::json;

namespace {

bool IsHex(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

json::object& SpecOf(json::object& r) { return r["spec"].as_object(); }
json::object& StatusOf(json::object& r) {
  if (!r["status"].is_object()) r["status"] = json::object();
  return r["status"].as_object();
}

void SetStatus(json::object& r, const std::string& phase, const std::string& message) {
  json::object& s = StatusOf(r);
  s["phase"] = phase;
  if (message.empty()) {
    s.erase("message");
  } else {
    s["message"] = message;
  }
}

// The steps every build log walks through.
const char* const kSteps[] = {
    "Step 1/4 : FROM the base image named in the Dockerfile",
    "Step 2/4 : COPY . /workspace",
    "Step 3/4 : RUN the build script",
    "Step 4/4 : CMD start the service",
};
constexpr int kStepCount = 4;
constexpr int kFailingStep = 2;  // index of the step a failing build stops at
// Stages of each phase when builds go by the clock: enough for the log to
// grow step by step while a build runs.
constexpr int kTimedStagesPerPhase = 4;

}  // namespace

Reply Platform::StartBuild(const Caller& c, const std::string& pid, const std::string& appID,
                           const std::string& body) {
  Record& project = AccessProject(c, pid, 2);
  Record* app = FindByID(Col(pid + "/applications"), appID);
  if (!app) {
    Fail(404, "application " + Quote(appID) + " not found in project " + Field(project, "name"));
  }
  json::object b = ParseBody(body, false);
  std::string ref = Trim(Text(b, "ref"));
  if (ref.empty()) ref = "main";
  std::string commit = Text(b, "commit");
  if (commit.empty()) {
    commit = RandomHex(20);
  } else if (commit.size() != 40 || !IsHex(commit)) {
    Fail(400, "commit must be a full 40-character Git commit SHA");
  }
  commit = Lower(commit);
  const json::object& appSpec = app->at("spec").as_object();
  std::string appName = Field(*app, "name");
  int n = ++counters_[appID + "/builds"];
  std::string id = NewID();
  std::string name = appName + "-" + std::to_string(n);
  Record build{{"id", id},
               {"name", name},
               {"kind", Row(Kind::Builds).kindText},
               {"createdAt", Stamp()},
               {"spec", json::object{{"applicationID", appID}, {"ref", ref}, {"commit", commit}}},
               {"status", json::object{{"phase", "Pending"}, {"message", "waiting for a builder"}}}};
  BuildState st;
  st.started = Now();
  st.projectID = pid;
  st.applicationID = appID;
  st.fails = Truthy(appSpec.if_contains("buildFails"));
  st.log = "Build " + name + " queued for application " + appName + " (ref " + ref + ")\n";
  WriteLog(build, st, 1);
  builds_[id] = std::move(st);
  Col(pid + "/builds").push_back(build);
  return Reply{201, build, ""};
}

std::string Platform::ImageOf(const std::string& pid, const std::string& appID,
                              const std::string& commit) {
  const Record* project = FindByID(Col("projects"), pid);
  const Record* app = FindByID(Col(pid + "/applications"), appID);
  return "registry.tessarune.test/" + (project ? Field(*project, "name") : pid) + "/" +
         (app ? Field(*app, "name") : appID) + ":" + commit.substr(0, 12);
}

// The log is written in stages, one stage ahead of the phase that polls see:
// stage 0 is the queued line, stages 1..P wait for a builder, stages P+1..2P
// run the steps, stage 2P+1 finishes (P = StagesPerPhase). A build read at poll
// k shows the phase of poll k and the log up to stage k+1, so by the time a
// poll reports the terminal phase the log already holds its last line.
//
// Like a real builder, a running stage ends in the middle of a line: the
// progress line of the step in hand is written without its end, and the next
// stage completes it. A reader of the raw log therefore sometimes sees a last
// line that is still being written.
void Platform::WriteLog(const Record& build, BuildState& st, int upto) {
  const json::object& spec = build.at("spec").as_object();
  std::string commit = Field(spec, "commit"), ref = Field(spec, "ref");
  const int P = StagesPerPhase();
  const int last = st.fails ? kFailingStep : kStepCount - 1;
  int stepsWritten = 0;
  for (int i = 0; i < kStepCount; ++i) {
    if (st.log.find(kSteps[i]) != std::string::npos) stepsWritten = i + 1;
  }
  auto clone = [&] {
    if (st.log.find("Cloning ") != std::string::npos) return;
    std::string url = "the application repository";
    if (const Record* app = FindByID(Col(st.projectID + "/applications"), st.applicationID)) {
      if (const Record* repo = FindByID(Col(st.projectID + "/repositories"),
                                        Field(app->at("spec").as_object(), "repositoryID"))) {
        url = Field(repo->at("spec").as_object(), "url");
      }
    }
    st.log += "Cloning " + url + "\n";
    st.log += "Checked out " + commit + " (" + ref + ")\n";
  };
  // A progress line left open by the previous stage is finished first.
  auto closeLine = [&] {
    if (!st.log.empty() && st.log.back() != '\n') st.log += " done\n";
  };
  auto step = [&] {
    st.log += std::string(kSteps[stepsWritten]) + "\n";
    st.log += " ---> running step " + std::to_string(stepsWritten + 1) + " ...";
    ++stepsWritten;
  };
  for (int stage = st.stages + 1; stage <= std::min(upto, 2 * P + 1); ++stage) {
    st.stages = stage;
    if (stage <= P) {
      st.log += "Waiting for a free builder\n";
    } else if (stage <= 2 * P) {
      clone();
      if (stepsWritten <= last) {
        closeLine();
        step();
      } else {
        st.log += ".";  // the last step is still running
      }
    } else {
      clone();
      while (stepsWritten <= last) {
        closeLine();
        step();
      }
      if (st.fails) {
        if (st.log.back() != '\n') st.log += " failed\n";
        st.log += "error: the build script exited with status 2\n";
        st.log += "Build failed\n";
      } else {
        closeLine();
        st.log += "Pushed " + ImageOf(st.projectID, st.applicationID, commit) + "\n";
        st.log += "Build succeeded\n";
      }
    }
  }
}

int Platform::StagesPerPhase() const {
  return pace_.Timed() ? kTimedStagesPerPhase : pace_.pollsPerPhase;
}

void Platform::CatchUp() {
  using std::chrono::microseconds;
  const int P = StagesPerPhase();
  const TimePoint now = Now();
  const auto whole = std::chrono::duration_cast<microseconds>(std::chrono::seconds(pace_.seconds));
  for (auto& [id, st] : builds_) {
    if (st.done) continue;
    // The poll whose phase the clock has reached: 1 at the start, 2P+1 (the
    // end) once the build's seconds have passed.
    int polls = 2 * P + 1;
    if (whole.count() > 0) {
      const auto elapsed = std::max(std::chrono::duration_cast<microseconds>(now - st.started),
                                    microseconds(0));
      polls = static_cast<int>(std::min<long long>(2 * P + 1, elapsed.count() * 2 * P / whole.count() + 1));
    }
    if (polls <= st.polls) continue;
    if (Record* build = FindByID(Col(st.projectID + "/builds"), id)) Advance(*build, st, polls);
  }
}

void Platform::Advance(Record& build, BuildState& st, int polls) {
  if (st.done || polls <= st.polls) return;
  const int P = StagesPerPhase();
  st.polls = polls;
  WriteLog(build, st, st.polls + 1);
  const std::string before = Field(StatusOf(build), "phase");
  if (st.polls <= 2 * P) {
    const bool pending = st.polls <= P;
    SetStatus(build, pending ? "Pending" : "Running",
              pending ? "waiting for a builder" : "building the image");
    if (Field(StatusOf(build), "phase") != before) ++changes_;
    return;
  }
  ++changes_;
  st.done = true;
  if (st.fails) {
    SetStatus(build, "Failed", "step 3/4 failed: the build script exited with status 2");
    return;
  }
  std::string image = ImageOf(st.projectID, st.applicationID, Field(SpecOf(build), "commit"));
  SetStatus(build, "Succeeded", "pushed " + image);
  // No release when the application went away while building.
  if (const Record* app = FindByID(Col(st.projectID + "/applications"), st.applicationID)) {
    CreateRelease(st.projectID, *app, image, Field(build, "id"), "");
  }
}

Platform::Record& Platform::CreateRelease(const std::string& pid, const Record& app,
                                          const std::string& image, const std::string& buildID,
                                          const std::string& rollbackOf) {
  std::string appID = Field(app, "id");
  int n = ++counters_[appID + "/releases"];
  bool manual = Field(app.at("spec").as_object(), "strategy") == "manual" && rollbackOf.empty();
  json::object spec{{"applicationID", appID}, {"image", image}, {"approved", !manual}};
  if (!buildID.empty()) spec["buildID"] = buildID;
  if (!rollbackOf.empty()) spec["rollbackOf"] = rollbackOf;
  Records& col = Col(pid + "/releases");
  col.push_back({{"id", NewID()},
                 {"name", Field(app, "name") + "-v" + std::to_string(n)},
                 {"kind", Row(Kind::Releases).kindText},
                 {"createdAt", Stamp()},
                 {"spec", std::move(spec)},
                 {"status", json::object()}});
  Record& release = col.back();
  if (manual) {
    SetStatus(release, "AwaitingApproval",
              "approve it with tessarune-cli release approve " + Field(release, "name"));
  } else {
    Deploy(pid, release);
  }
  return release;
}

void Platform::Deploy(const std::string& pid, Record& release) {
  std::string appID = Field(SpecOf(release), "applicationID");
  std::string name = Field(release, "name");
  for (auto& other : Col(pid + "/releases")) {
    if (&other != &release && Field(SpecOf(other), "applicationID") == appID &&
        Field(StatusOf(other), "phase") == "Deployed") {
      SetStatus(other, "Superseded", "superseded by " + name);
    }
  }
  SpecOf(release)["approved"] = true;
  SetStatus(release, "Deployed", "serving " + Field(SpecOf(release), "image"));
  if (Record* app = FindByID(Col(pid + "/applications"), appID)) {
    SetStatus(*app, "Running", "release " + name + " deployed");
  }
}

Reply Platform::BuildLogs(const Caller& c, const std::string& pid, const std::string& id) {
  Record& project = AccessProject(c, pid, 1);
  auto it = builds_.find(id);
  if (it == builds_.end() || it->second.projectID != pid) {
    Fail(404, "build " + Quote(id) + " not found in project " + Field(project, "name"));
  }
  return Reply{200, json::object{{"logs", it->second.log}}, ""};
}

Reply Platform::ReleaseAction(const Caller& c, const std::string& pid, const std::string& id,
                              const std::string& action) {
  Record& project = AccessProject(c, pid, 2);
  Records& col = Col(pid + "/releases");
  Record* release = FindByID(col, id);
  if (!release) {
    Fail(404, "release " + Quote(id) + " not found in project " + Field(project, "name"));
  }
  std::string name = Field(*release, "name");
  std::string phase = Field(StatusOf(*release), "phase");
  if (action == "approve") {
    if (phase != "AwaitingApproval") {
      Fail(409, "release " + name + " is " + phase + ", not awaiting approval");
    }
    Deploy(pid, *release);
    return Reply{200, *release, ""};
  }
  if (phase != "Deployed" && phase != "Superseded") {
    Fail(409, "release " + name + " was never deployed; there is nothing to roll back to");
  }
  const Record* app = FindByID(Col(pid + "/applications"), Field(SpecOf(*release), "applicationID"));
  if (!app) Fail(409, "the application of release " + name + " no longer exists");
  std::string image = Field(SpecOf(*release), "image");
  Record copy = CreateRelease(pid, *app, image, "", name);
  return Reply{201, copy, ""};
}

}  // namespace tr::emulator
