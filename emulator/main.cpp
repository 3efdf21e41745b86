// tessarune-emulator: serves an in-memory platform on 127.0.0.1 until it is
// interrupted. The first line of standard output is "listening on URL", the
// second "admin token: TOKEN".
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "base/error.h"
#include "emulator.h"

namespace {

const char* const kUsage =
    "Usage: tessarune-emulator [flags]\n"
    "\n"
    "An in-memory stand-in for the TessaRune platform's REST API, on 127.0.0.1.\n"
    "\n"
    "Flags:\n"
    "  --port N             port to listen on; 0 picks a free one (default 0)\n"
    "  --admin-token TOKEN  the bootstrap administrator's token (default: the\n"
    "                       environment variable TESSARUNE_EMULATOR_ADMIN_TOKEN,\n"
    "                       else a random one)\n"
    "  --sample             load the sample tenant, project, applications and accounts\n"
    "  --records N          generate N applications, secrets and accounts for benchmarks\n"
    "  --polls-per-phase N  build polls spent in Pending and in Running (default 2)\n"
    "  --tls-cert FILE      serve HTTPS with this PEM certificate (with --tls-key)\n"
    "  --tls-key FILE       the certificate's PEM private key\n"
    "  -h, --help           show this help\n"
    "\n"
    "Builds advance each time their record is read: Pending, Running, then Succeeded,\n"
    "or Failed when the application's spec.buildFails is true. A successful build\n"
    "creates a release; applications with spec.strategy \"manual\" hold it in\n"
    "AwaitingApproval. Everything is forgotten when the emulator stops.\n";

int Number(const std::string& flag, const std::string& value) {
  size_t used = 0;
  int n = 0;
  try {
    n = std::stoi(value, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != value.size()) throw tr::Error(flag + " needs a whole number, got \"" + value + "\"");
  return n;
}

tr::emulator::Options Parse(int argc, char** argv) {
  tr::emulator::Options o;
  bool tokenGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool inlineValue = false;
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inlineValue = true;
    }
    auto next = [&]() -> std::string {
      if (inlineValue) return value;
      if (i + 1 >= argc) throw tr::Error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      std::exit(0);
    } else if (arg == "--sample" && !inlineValue) {
      o.sample = true;
    } else if (arg == "--port") {
      o.port = Number(arg, next());
    } else if (arg == "--records") {
      o.records = Number(arg, next());
    } else if (arg == "--polls-per-phase") {
      o.pollsPerPhase = Number(arg, next());
    } else if (arg == "--admin-token") {
      o.adminToken = next();
      tokenGiven = true;
      if (o.adminToken.empty()) throw tr::Error("--admin-token must not be empty");
    } else if (arg == "--tls-cert") {
      o.tlsCert = next();
    } else if (arg == "--tls-key") {
      o.tlsKey = next();
    } else {
      throw tr::Error("unknown argument \"" + std::string(argv[i]) + "\"; see tessarune-emulator --help");
    }
  }
  if (!tokenGiven) {
    if (const char* env = std::getenv("TESSARUNE_EMULATOR_ADMIN_TOKEN"); env && *env) {
      o.adminToken = env;
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    tr::emulator::Options options = Parse(argc, argv);
    // Block the stop signals before any thread starts, so that every server
    // thread inherits the mask and only sigwait below sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    tr::emulator::Emulator emulator(options);
    emulator.Start();
    std::cout << "listening on " << emulator.URL() << "\n"
              << "admin token: " << emulator.AdminToken() << std::endl;
    int sig = 0;
    sigwait(&stop, &sig);
    emulator.Stop();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << std::endl;
    return 1;
  }
}
