// tessarune-docs DIR writes the reference documents of tessarune-cli from its
// command tree: DIR/man/*.1 (one manual page per command) and
// DIR/reference.md. Manual pages of commands that no longer exist are removed
// from DIR/man, so its tessarune-cli pages always mirror the tree (the
// emulator's page beside them is written by hand).
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "base/env.h"
#include "cli/cli.h"
#include "cmd/app.h"
#include "cmd/commands.h"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tessarune-docs DIR\n";
    return 2;
  }
  try {
    const fs::path dir(argv[1]);
    const tr::Env env;
    std::istringstream in;
    std::ostringstream out, err;
    tr::cmd::App app(in, out, err, env);
    tr::cmd::CommandPtr root = tr::cmd::rootCommand(app);

    fs::create_directories(dir / "man");
    const auto pages = tr::cli::ManPages(*root);
    for (const auto& entry : fs::directory_iterator(dir / "man")) {
      const std::string name = entry.path().filename().string();
      if (entry.path().extension() == ".1" && name.starts_with("tessarune-cli") && !pages.count(name)) {
        fs::remove(entry.path());
      }
    }
    for (const auto& [name, page] : pages) write(dir / "man" / name, page);
    write(dir / "reference.md", tr::cli::Reference(*root));
  } catch (const std::exception& e) {
    std::cerr << "tessarune-docs: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
