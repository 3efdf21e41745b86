// Plugins: an executable tessarune-cli-NAME on the PATH runs as the
// command NAME that the tree lacks. It runs on the run's terminal with the
// run's environment, told which context file and context the run uses, and
// never given the access token: it calls tessarune-cli itself, which reads
// the context. Its exit status is the run's.
#include <algorithm>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "base/strings.h"
#include "cli/cli.h"
#include "cmd/app.h"
#include "cmd/commands.h"
#include "config/config.h"
#include "render/render.h"

namespace tr::cmd {

namespace {

constexpr std::string_view kPrefix = "tessarune-cli-";

// A word that can name a plugin: no flag, no path.
bool pluginWord(const std::string& word) {
  return !word.empty() && word.front() != '-' && word.find('/') == std::string::npos;
}

// pluginEnv: the run's environment as the plugin gets it: without the
// token, with the context file and the context of the run, and with the
// global flags typed before the plugin's name as the variables that stand
// for them. Flags with no variable, and --token, are refused.
Env pluginEnv(App& app, const cli::Command& root, const std::string& name) {
  for (const char* flag : {"output", "jq"}) {
    if (root.Changed(flag)) {
      throw Error("--" + std::string(flag) + " is not passed to plugin " + name +
                  "; give it after the plugin's name");
    }
  }
  if (root.Changed("token")) {
    throw Error("plugins are never given the access token: leave --token out, and the plugin's "
                "own calls of tessarune-cli use the context's");
  }
  Env env = app.env;
  env.erase("TESSARUNE_TOKEN");
  const client::Connection& typed = app.opts.connection;
  auto pass = [&](std::string_view flag, std::string_view variable, const std::string& value) {
    if (root.Changed(std::string(flag))) env[std::string(variable)] = value;
  };
  for (const config::Setting& s : config::Settings()) {
    if (s.text) pass(s.key, s.variable, typed.*s.text);
    if (s.on) pass(s.key, s.variable, typed.*s.on ? "1" : "0");
  }
  pass("request-timeout", "TESSARUNE_REQUEST_TIMEOUT",
       render::FormatDuration(app.opts.requestTimeout));
  if (app.opts.verbose && TrimSpace(Getenv(env, "TESSARUNE_DEBUG")) != "body") {
    env["TESSARUNE_DEBUG"] = "1";
  }
  // The context file and the context the run would use; a run without a
  // home or with a broken file tells what it knows.
  try {
    env["TESSARUNE_CONFIG"] = config::Path(app.env);
  } catch (const Error&) {
  }
  std::string context = first({app.opts.contextName, Getenv(app.env, "TESSARUNE_CONTEXT")});
  if (context.empty()) {
    try {
      context = config::Load(app.env).GetContext("").Name;
    } catch (const Error&) {
    }
  }
  if (!context.empty()) env["TESSARUNE_CONTEXT"] = context;
  return env;
}

}  // namespace

void addPlugins(App& app, cli::Command& root) {
  root.externals = [&app, &root] {
    cli::Candidates found;
    for (const auto& [name, file] : ProgramsNamed(kPrefix, Getenv(app.env, "PATH"))) {
      bool builtIn = false;
      for (const auto& sub : root.Commands()) {
        builtIn = builtIn || sub->Name() == name ||
                  std::find(sub->aliases.begin(), sub->aliases.end(), name) != sub->aliases.end();
      }
      if (!builtIn && pluginWord(name)) found.push_back({name, file});
    }
    return found;
  };
  root.external = [&app, &root](const std::string& word) -> cli::Command::RunFn {
    if (!pluginWord(word)) return {};
    std::string file = FindProgram(std::string(kPrefix) + word, Getenv(app.env, "PATH"));
    if (file.empty()) return {};
    return [&app, &root, word, file](const std::vector<std::string>& args) {
      const Env env = pluginEnv(app, root, word);
      std::vector<std::string> argv{file};
      argv.insert(argv.end(), args.begin(), args.end());
      app.out.flush();
      app.errOut.flush();
      app.status = RunInteractive(file, argv, env);
    };
  };
}

}  // namespace tr::cmd
