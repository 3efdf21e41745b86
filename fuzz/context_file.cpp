// Fuzz target: the context file reader (config::Parse, what Load does with
// the bytes of the file).
//  - Any input either loads or throws tr::Error.
//  - A loaded Config, saved (Config::Text) and loaded again, is equal, and
//    its text is stable from then on.
//  - An error never repeats the file's content: it holds only printable
//    ASCII (the reader's fixed texts, key names, line and column), and never
//    the marker token the seeds plant in tokens, keys, tags, anchors and
//    broken syntax (fuzz/context_file.dict offers it to the mutator).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "checks.h"
#include "base/error.h"
#include "config/config.h"

namespace {

constexpr std::string_view kMarker = "MARKERqz7";

using tr::fuzz::check;
using tr::fuzz::fail;

bool sameContext(const tr::config::Context& a, const tr::config::Context& b) {
  return a.Name == b.Name && a.Settings == b.Settings;
}

bool sameConfig(const tr::config::Config& a, const tr::config::Config& b) {
  if (a.APIVersion != b.APIVersion || a.Kind != b.Kind || a.CurrentContext != b.CurrentContext ||
      a.Contexts.size() != b.Contexts.size()) {
    return false;
  }
  for (size_t i = 0; i < a.Contexts.size(); ++i)
    if (!sameContext(a.Contexts[i], b.Contexts[i])) return false;
  return true;
}

bool printableASCII(std::string_view s) {
  for (char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  tr::config::Config cfg;
  try {
    cfg = tr::config::Parse(input);
  } catch (const tr::Error& e) {
    std::string_view msg = e.message();
    check(!msg.empty(), "an empty error");
    check(printableASCII(msg), "the error holds more than printable ASCII", msg);
    check(msg.find(kMarker) == std::string_view::npos, "the error repeats the file", msg);
    return 0;
  }

  std::string saved = cfg.Text();
  tr::config::Config again;
  try {
    again = tr::config::Parse(saved);
  } catch (const tr::Error& e) {
    fail(e.what(), saved);
  }
  check(sameConfig(cfg, again), "the saved file reads back as another config", saved);
  check(again.Text() == saved, "saving the reloaded config gives another text", saved);
  return 0;
}
