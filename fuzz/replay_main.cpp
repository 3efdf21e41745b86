// Replays a fuzz target's corpus without libFuzzer: every regular file under
// the directories (or the files) named on the command line goes to
// LLVMFuzzerTestOneInput once, in byte order of the paths, and so does the
// empty input. A failed check aborts the run; the file being replayed is
// named on standard error first. Naming no file, or only empty directories,
// is an error: a replay of nothing proves nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run(const std::string& bytes) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    fs::path arg(argv[i]);
    if (fs::is_directory(arg)) {
      for (const auto& entry : fs::recursive_directory_iterator(arg)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
      }
    } else if (fs::is_regular_file(arg)) {
      files.push_back(arg);
    } else {
      std::cerr << "replay: " << arg.string() << ": no such file or directory\n";
      return 2;
    }
  }
  if (files.empty()) {
    std::cerr << "usage: " << (argc > 0 ? argv[0] : "replay") << " CORPUS_DIR|FILE...  (found no input)\n";
    return 2;
  }
  std::sort(files.begin(), files.end());
  run("");
  for (const fs::path& file : files) {
    std::cerr << "replay: " << file.string() << '\n';
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::cerr << "replay: " << file.string() << ": cannot read\n";
      return 2;
    }
    run(bytes);
  }
  std::cout << "replayed " << files.size() << " inputs\n";
  return 0;
}
