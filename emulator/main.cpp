// tessarune-emulator: serves an emulated platform on 127.0.0.1 until it is
// interrupted. Standard output: first "listening on URL", then "admin token:
// TOKEN", then "token of EMAIL: TOKEN" for each --user, then "context NAME
// written to PATH" for --write-context. What start-up did besides (loaded
// manifests, placeholders, records made with defaults) goes to standard
// error, one line each.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/env.h"
#include "base/error.h"
#include "config/config.h"
#include "emulator.h"

namespace {

// How long a build takes when neither --build-seconds nor --polls-per-phase
// is given.
constexpr int kDefaultBuildSeconds = 6;

// Collects what the flags say. The Given fields record that a flag was present, which its value
// alone cannot tell: --build-seconds 0 is a valid choice, so Parse could not see from a zero
// whether to fill in the default.
struct Parsed {
  tr::emulator::Options options;
  bool tokenGiven = false, pollsGiven = false, secondsGiven = false;
  std::string writeContext;
};

// Turns the whole of value into an int or throws an error that names flag. used is the number of
// characters stoi consumed: for 12x that is 2 of 3, so the text is refused. A negative number such
// as -5 passes, so a flag that needs a lower bound has to check it.
int Number(std::string_view flag, const std::string& value) {
  size_t used = 0;
  int n = 0;
  try {
    n = std::stoi(value, &used);
  } catch (const std::exception&) {
    // stoi throws for text without a number and for numbers beyond int; both end in the message
    // below.
    used = 0;
  }
  if (used == 0 || used != value.size()) {
    throw tr::Error(std::string(flag) + " needs a whole number, got \"" + value + "\"");
  }
  return n;
}

// The flags, in the order --help lists them.
struct Flag {
  std::string_view name;   // "--port"
  std::string_view value;  // "N"; empty: a switch
  std::string help;        // lines of at most 56 columns
  // A plain function pointer, so a setter cannot capture anything: it writes to the Parsed it is
  // given and repeats its own flag's name for messages.
  void (*set)(Parsed&, const std::string&);
};

// The one table behind both Parse and Usage, so a new row is parsed and shown in the help at once.
// It is built on the first call and lives until the process ends, which lets Parse keep a pointer
// to a row.
const std::vector<Flag>& Flags() {
  static const std::vector<Flag> flags = {
    {"--port", "N", "port to listen on; 0 picks a free one (default 0)",
     [](Parsed& p, const std::string& v) { p.options.port = Number("--port", v); }},
    {"--admin-token", "TOKEN",
     "the bootstrap administrator's token (default: the\n"
     "environment variable TESSARUNE_EMULATOR_ADMIN_TOKEN,\n"
     "else a random one)",
     [](Parsed& p, const std::string& v) {
       if (v.empty()) throw tr::Error("--admin-token must not be empty");
       p.options.adminToken = v;
       p.tokenGiven = true;
     }},
    {"--state", "FILE",
     "keep the records in FILE: read at start when it\n"
     "exists, saved after every change (without it,\n"
     "everything is forgotten when the emulator stops)",
     [](Parsed& p, const std::string& v) {
       if (v.empty()) throw tr::Error("--state needs a file name");
       p.options.statePath = v;
     }},
    {"--load", "PATH",
     "at start, create or update the records of the\n"
     "manifests in PATH, a file or a directory as apply -f\n"
     "reads it; repeatable",
     [](Parsed& p, const std::string& v) { p.options.load.push_back(v); }},
    {"--project", "NAME",
     "the project of loaded manifests that name none, made\n"
     "when missing; also the written context's project",
     [](Parsed& p, const std::string& v) {
       // Refuses a name made of blanks alone; any other name is stored as typed, with the blanks
       // around it.
       if (v.find_first_not_of(" \t") == std::string::npos) throw tr::Error("--project needs a name");
       p.options.project = v;
     }},
    {"--user", "EMAIL[:admin]",
     "make an account (a platform administrator with\n"
     ":admin) and print a token of it; repeatable",
     [](Parsed& p, const std::string& v) {
       tr::emulator::Options::Account a{v, false};
       if (const auto colon = v.rfind(':'); colon != std::string::npos) {
         if (v.substr(colon + 1) != "admin") {
           throw tr::Error("--user takes EMAIL or EMAIL:admin, got \"" + v + "\"");
         }
         a = {v.substr(0, colon), true};
       }
       p.options.users.push_back(a);
     }},
    {"--write-context", "NAME",
     "add or update context NAME in the context file with\n"
     "the emulator's URL and administrator token",
     [](Parsed& p, const std::string& v) {
       if (v.empty()) throw tr::Error("--write-context needs a context name");
       p.writeContext = v;
     }},
    {"--build-seconds", "N",
     "how long a build takes: Pending for the first half,\n"
     "then Running (default " + std::to_string(kDefaultBuildSeconds) + ")",
     [](Parsed& p, const std::string& v) {
       p.options.buildSeconds = Number("--build-seconds", v);
       if (p.options.buildSeconds < 0) throw tr::Error("--build-seconds must not be negative");
       p.secondsGiven = true;
     }},
    {"--polls-per-phase", "N",
     "builds advance when their record is read instead:\n"
     "N reads in Pending, N in Running",
     [](Parsed& p, const std::string& v) {
       p.options.pollsPerPhase = Number("--polls-per-phase", v);
       p.pollsGiven = true;
     }},
    {"--sample", "", "load the sample tenant, project, applications and\naccounts",
     [](Parsed& p, const std::string&) { p.options.sample = true; }},
    {"--records", "N", "generate N applications, secrets and accounts for\nbenchmarks",
     [](Parsed& p, const std::string& v) { p.options.records = Number("--records", v); }},
    {"--tls-cert", "FILE", "serve HTTPS with this PEM certificate (with --tls-key)",
     [](Parsed& p, const std::string& v) { p.options.tlsCert = v; }},
    {"--tls-key", "FILE", "the certificate's PEM private key",
     [](Parsed& p, const std::string& v) { p.options.tlsKey = v; }},
  };
  return flags;
}

// Lays the flag table out in two columns: the flag and its value on the left, its help after 23
// characters. Help is cut at its newlines, and the lines after the first get an empty left part.
std::string Usage() {
  std::string out =
      "Usage: tessarune-emulator [flags]\n"
      "\n"
      "An emulated TessaRune platform: its REST API on 127.0.0.1, its records in\n"
      "memory or in a state file.\n"
      "\n"
      "Flags:\n";
  constexpr size_t kColumn = 23;
  for (const Flag& f : Flags()) {
    std::string head = "  " + std::string(f.name);
    if (!f.value.empty()) head += " " + std::string(f.value);
    size_t start = 0;
    bool firstLine = true;
    while (start <= f.help.size()) {
      size_t end = f.help.find('\n', start);
      std::string line = f.help.substr(start, end == std::string::npos ? end : end - start);
      std::string lead = firstLine ? head : "";
      // A left part of 23 characters or more gets a line of its own, since the subtraction below
      // is unsigned and would wrap for a longer one. The widest now, --user EMAIL[:admin], takes
      // 22 with its indent and keeps one space.
      if (lead.size() + 1 > kColumn) {
        out += lead + "\n";
        lead.clear();
      }
      out += lead + std::string(kColumn - lead.size(), ' ') + std::string(line) + "\n";
      firstLine = false;
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  // Parse handles this flag itself, so it has no row in the table; 12 is the length of the text
  // before the padding.
  out += "  -h, --help" + std::string(kColumn - 12, ' ') + "show this help\n";
  out +=
      "\n"
      "Builds go through Pending and Running to Succeeded, or to Failed when the\n"
      "application's spec.buildFails is true. A successful build creates a release;\n"
      "applications with spec.strategy \"manual\" hold it in AwaitingApproval.\n"
      "\n"
      "Example: a local platform, kept between runs, that tessarune-cli reaches as\n"
      "context local:\n"
      "  tessarune-emulator --state ~/.local/share/tessarune/emulator.json \\\n"
      "    --project demo --write-context local\n";
  return out;
}

// Reads the arguments from left to right, then settles what depends on several flags or on the
// environment. A setter runs as soon as its value is known, so a repeated flag replaces its
// earlier value, or adds to it for --load and --user.
Parsed Parse(int argc, char** argv) {
  Parsed p;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool inlineValue = false;
    // --state=a=b splits at the first equals sign into --state and a=b. Arguments that do not
    // start with two dashes are left whole.
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inlineValue = true;
    }
    if (arg == "-h" || arg == "--help") {
      std::cout << Usage();
      std::exit(0);
    }
    const Flag* flag = nullptr;
    for (const Flag& f : Flags()) {
      if (f.name == arg) flag = &f;
    }
    // A switch takes no value, so --sample=yes is refused like an unknown flag.
    if (!flag || (flag->value.empty() && inlineValue)) {
      throw tr::Error("unknown argument \"" + std::string(argv[i]) + "\"; see tessarune-emulator --help");
    }
    if (!flag->value.empty() && !inlineValue) {
      // The next argument is taken whatever it looks like, even one starting with dashes. An empty
      // inline value, as in --state=, does not come here and reaches the setter as an empty text.
      if (i + 1 >= argc) throw tr::Error(arg + " needs a value");
      value = argv[++i];
    }
    flag->set(p, value);
  }
  // Checked after the loop, so the order of the two flags does not matter.
  if (p.pollsGiven && p.secondsGiven) {
    throw tr::Error("--build-seconds and --polls-per-phase exclude each other; give one");
  }
  if (!p.pollsGiven && !p.secondsGiven) p.options.buildSeconds = kDefaultBuildSeconds;
  if (!p.tokenGiven) {
    // The flag wins over the variable, and an empty variable counts as unset.
    if (const char* env = std::getenv("TESSARUNE_EMULATOR_ADMIN_TOKEN"); env && *env) {
      p.options.adminToken = env;
    }
  }
  return p;
}

// WriteContext adds or updates context name in the context file (under its
// lock, atomically, as configure does): the emulator's URL and token, the
// project of --project, and for HTTPS the certificate as the authority to
// trust. Its other settings stay; it becomes the current context when there
// is none. Returns the line to print.
std::string WriteContext(const std::string& name, const tr::emulator::Emulator& emulator,
                         const tr::emulator::Options& options) {
  const tr::Env env = tr::ProcessEnv();
  bool current = false;
  tr::config::Update(env, tr::Clock::Real(), [&](tr::config::Config& config) {
    // Starts from the stored context of this name, if there is one, so that settings not assigned
    // below survive.
    tr::config::Context ctx{name, {}};
    for (const auto& c : config.Contexts) {
      if (c.Name == name) {
        ctx = c;
        break;
      }
    }
    ctx.Settings.server = emulator.URL();
    ctx.Settings.token = emulator.AdminToken();
    ctx.Settings.insecure = false;
    // Assigned on every run, empty without TLS, so that the certificate of an earlier HTTPS run
    // does not linger. The path is made absolute because a reader of the context may run in
    // another directory.
    ctx.Settings.certificateAuthority =
        options.tlsCert.empty() ? "" : std::filesystem::absolute(options.tlsCert).lexically_normal().string();
    if (!options.project.empty()) ctx.Settings.project = options.project;
    config.SetContext(ctx);
    if (config.CurrentContext.empty()) {
      config.CurrentContext = name;
      current = true;
    }
  });
  return "context " + name + " written to " + tr::config::Path(env) +
         (current ? " (the current context now)" : "");
}

}  // namespace

// Runs start-up in a fixed order, then sleeps until a stop signal and returns 0. An exception from
// any step ends in one Error line and exit status 1.
int main(int argc, char** argv) {
  try {
    Parsed parsed = Parse(argc, argv);
    // Block the stop signals before any thread starts, so that every server
    // thread inherits the mask and only sigwait below sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // A client that hangs up while its answer is written must not end the
    // emulator: the write fails instead.
    signal(SIGPIPE, SIG_IGN);

    tr::emulator::Emulator emulator(parsed.options);
    for (const std::string& note : emulator.Notes()) std::cerr << note << "\n";
    emulator.Start();
    std::cout << "listening on " << emulator.URL() << "\n"
              << "admin token: " << emulator.AdminToken() << "\n";
    for (const auto& t : emulator.UserTokens()) std::cout << "token of " << t.email << ": " << t.token << "\n";
    if (!parsed.writeContext.empty()) {
      std::cout << WriteContext(parsed.writeContext, emulator, parsed.options) << "\n";
    }
    // The process blocks next, and output to a pipe or file is buffered: without the flush, a
    // script waiting for these lines might not see them until the emulator stops.
    std::cout << std::flush;
    int sig = 0;
    // A stop signal that arrived during start-up is still pending, as it was blocked, and is taken
    // here at once.
    sigwait(&stop, &sig);
    emulator.Stop();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << std::endl;
    return 1;
  }
}
