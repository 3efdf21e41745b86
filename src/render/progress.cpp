#include "render/progress.h"

#include <utf8proc.h>

#include "render/internal.h"
#include "render/render.h"

namespace tr::render {

namespace {

// Back to the first column, then clear the whole line.
constexpr std::string_view kRewind = "\r\x1b[2K";
constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

ProgressStyle StyleFor(const TerminalInfo& err, const Env& env) {
  ProgressStyle s;
  if (!err.isTerminal || !Getenv(env, "NO_COLOR").empty() || Getenv(env, "TERM") == "dumb") {
    return s;
  }
  s.live = true;
  s.colour = true;
  s.columns = err.columns;
  return s;
}

std::string Phase(std::string_view visiblePhase, bool colour) {
  std::string_view code;
  if (visiblePhase == "Running") code = "\x1b[33m";
  if (visiblePhase == "Succeeded") code = "\x1b[32m";
  if (visiblePhase == "Failed") code = "\x1b[31m";
  if (!colour || code.empty()) return std::string(visiblePhase);
  return std::string(code) + std::string(visiblePhase) + std::string(kReset);
}

std::string FitWidth(std::string_view text, size_t width) {
  if (width == 0 || DisplayWidth(text) <= width) return std::string(text);
  std::string out;
  size_t used = 0;
  for (size_t i = 0; i < text.size();) {
    size_t n = 1;
    size_t w = 1;
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      char32_t cp = 0;
      n = detail::DecodeRune(text, i, &cp);
      if (n == 0) {
        n = 1;
      } else {
        const int cw = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
        w = cw > 0 ? static_cast<size_t>(cw) : 0;
      }
    }
    if (used + w > width) break;
    out.append(text.substr(i, n));
    used += w;
    i += n;
  }
  return out;
}

void LiveLine::Show(std::string_view plain, std::string_view styled) {
  // The last column stays free: some terminals wrap on writing it.
  const size_t room = style_.columns > 1 ? static_cast<size_t>(style_.columns) - 1 : 0;
  out_ << kRewind;
  if (room > 0 && DisplayWidth(plain) > room) {
    out_ << FitWidth(plain, room);
  } else {
    out_ << styled;
  }
  out_.flush();
  shown_ = true;
}

void LiveLine::End(std::string_view final, bool newline) {
  if (!shown_) return;
  out_ << kRewind << final;
  if (newline && !final.empty()) out_ << "\n";
  out_.flush();
  shown_ = false;
}

}  // namespace tr::render
