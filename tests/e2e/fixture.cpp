/*
 * Gives each end-to-end test a running emulator, a temporary home and an environment, and the
 * helpers through which a test acts on them. SetUp() builds all three; Run(), RunAs() and
 * RunWith() hand the environment to RunCli, while Api() and ApiList() reach the same emulator over
 * HTTP without the CLI. The lookups and Writes() ask the emulator object directly, so they need a
 * platform that SetUp() has created. The free functions turn command output and JSON records into
 * plain strings that a test can compare.
 */
#include "fixture.h"

#include <httplib.h>

#include <sstream>

#include "base/strings.h"

namespace tr::testing {

// A final line break adds no empty entry, but an empty line in the middle is kept: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Goes down one object per path part, so "status.phase" looks up "status" and then "phase" inside
// it. A step into something that is not an object counts as missing. A number 3 comes back as "3"
// and a JSON null as "null".
std::string text(const boost::json::value& record, std::string_view path) {
  const boost::json::value* v = &record;
  for (const std::string& key : Split(path, '.')) {
    if (!v->is_object()) return "";
    v = v->as_object().if_contains(key);
    if (!v) return "";
  }
  return v->is_string() ? std::string(v->as_string()) : boost::json::serialize(*v);
}

std::string Str(const boost::json::value& v, const char* key) {
  if (!v.is_object()) return {};
  auto* x = v.as_object().if_contains(key);
  return x && x->is_string() ? std::string(x->as_string()) : std::string();
}

emulator::Options PlatformTest::EmulatorOptions() const {
  emulator::Options o;
  o.sample = true;
  o.pollsPerPhase = 0;
  return o;
}

// EmulatorOptions() is virtual and is called here, not in a constructor, so that a derived
// fixture's override takes effect. The emulator is started before its URL goes into env.
void PlatformTest::SetUp() {
  platform = std::make_unique<emulator::Emulator>(EmulatorOptions());
  platform->Start();
  home = std::make_unique<TempDir>();
  env = Env{{"HOME", home->path()},
            {"TESSARUNE_SERVER", platform->URL()},
            {"TESSARUNE_TOKEN", platform->AdminToken()}};
}

// GoogleTest calls TearDown() even when SetUp() failed, so platform may still be null here.
void PlatformTest::TearDown() {
  if (platform) platform->Stop();
  platform.reset();
  home.reset();
}

Result PlatformTest::Run(const std::vector<std::string>& args, const std::string& input) {
  return RunCli(args, env, input);
}

Result PlatformTest::RunAs(const std::string& token, const std::vector<std::string>& args,
                           const std::string& input) {
  return RunWith({{"TESSARUNE_TOKEN", token}}, args, input);
}

Result PlatformTest::RunWith(const Env& changes, const std::vector<std::string>& args,
                             const std::string& input) {
  // Works on a copy, so the changes last for one command and later runs see the fixture's env
  // again.
  Env e = env;
  for (const auto& [name, value] : changes) {
    if (value == "<unset>") {
      e.erase(name);
    } else {
      e[name] = value;
    }
  }
  return RunCli(args, e, input);
}

ApiAnswer PlatformTest::Api(const std::string& method, const std::string& path,
                            const boost::json::value& body, const std::string& token) {
  httplib::Client c("127.0.0.1", platform->Port());
  httplib::Headers headers{
      {"Authorization", "Bearer " + (token.empty() ? platform->AdminToken() : token)}};
  std::string full = "/api/v1" + path;
  std::string payload = body.is_null() ? std::string() : boost::json::serialize(body);
  auto send = [&]() -> httplib::Result {
    if (method == "GET") return c.Get(full, headers);
    if (method == "POST") return c.Post(full, headers, payload, "application/json");
    if (method == "PUT") return c.Put(full, headers, payload, "application/json");
    if (body.is_null()) return c.Delete(full, headers);
    return c.Delete(full, headers, payload, "application/json");
  };
  // Must come before send(), whose last branches treat any method other than GET, POST and PUT as
  // a DELETE.
  if (method != "GET" && method != "POST" && method != "PUT" && method != "DELETE") {
    ADD_FAILURE() << "Api: unsupported method " << method;
    return {};
  }
  httplib::Result res = send();
  ApiAnswer a;
  // ADD_FAILURE does not stop the test, so the caller goes on with status 0 and a null body.
  if (!res) {
    ADD_FAILURE() << "Api: " << method << " " << full << " got no answer";
    return a;
  }
  a.status = res->status;
  a.text = res->body;
  // With an error code, parse() reports an empty or non-JSON body instead of throwing, and a.body
  // stays null.
  boost::system::error_code ec;
  auto v = boost::json::parse(a.text, ec);
  if (!ec) a.body = std::move(v);
  return a;
}

boost::json::array PlatformTest::ApiList(const std::string& path, const std::string& token) {
  ApiAnswer a = Api("GET", path, nullptr, token);
  return a.body.is_array() ? a.body.as_array() : boost::json::array();
}

std::string PlatformTest::ProjectID() const {
  return platform->IdOf("/projects", emulator::kSampleProject);
}

std::string PlatformTest::AppID(const std::string& name) const {
  return platform->IdOf("/projects/" + ProjectID() + "/applications", name);
}

std::string PlatformTest::MemberToken(const std::string& email) {
  return platform->MintToken(email);
}

std::string PlatformTest::ConfigPath() const { return home->path() + "/.tessarune/config.yaml"; }

int PlatformTest::Writes() const {
  int n = 0;
  for (const auto& r : platform->Requests()) n += r.method != "GET";
  return n;
}

}  // namespace tr::testing
