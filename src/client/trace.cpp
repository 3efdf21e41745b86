/*
 * Formats one ended hop for the trace: TraceHop writes the summary line and, when bodies are
 * wanted, passes the payload and the collected answer through TracedBody. That function decodes
 * the text, masks it with MaskDeep and escapes it before the token is replaced.
 */
#include "client/trace.h"

#include <chrono>
#include <cstdio>

#include "client/decode.h"
#include "client/exchange.h"
#include "base/strings.h"
#include "client/secrets.h"
#include "render/render.h"

namespace tr::client::detail {

// Divides by 1024 at most twice, so MiB is the largest unit: 1536 gives 1.5KiB and 3145728 gives
// 3.0MiB.
std::string TraceSize(std::size_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + "B";
  char buf[32];
  const double kib = static_cast<double>(bytes) / 1024.0;
  if (kib < 1024.0) {
    std::snprintf(buf, sizeof buf, "%.1fKiB", kib);
  } else {
    std::snprintf(buf, sizeof buf, "%.1fMiB", kib / 1024.0);
  }
  return buf;
}

std::string TracedBody(std::string_view text, const std::string& token, bool sent) {
  std::string shown;
  try {
    // The JSON text escapes C0 controls but not C1 ones (U+009B): Visible
    // keeps them from reaching the terminal.
    const boost::json::value decoded = DecodeJSON(text);
    const boost::json::value masked = MaskDeep(decoded);
    // Equality means that no mask changed anything, so the original text can stand; encoding it
    // again could respell its numbers.
    if (sent && masked == decoded) {
      shown = text;
    } else {
      EncodeBody(masked, shown);
    }
  } catch (const tr::Error& e) {
    return "(" + TraceSize(text.size()) + " not shown, not JSON: " + render::Visible(e.what()) +
           ")";
  }
  return ReplaceAll(render::Visible(shown), token, kMask);
}

void TraceHop(std::ostream& out, bool bodies, const Transfer& t, const std::string& token,
              const std::string& head, const std::string& tail) {
  // Needs t.end, which Transport::end sets; the cast drops fractions, so 12.9 ms shows as 12ms.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(t.end - t.start);
  std::string where = t.here.Get(CURLUPART_PATH);
  if (std::string query = t.here.Get(CURLUPART_QUERY); !query.empty()) where += "?" + query;
  // Replaces the path built above, which would not tell which host was reached.
  if (OriginOf(t.here) != t.home) where = render::RedactURL(t.here.Get(CURLUPART_URL));
  out << render::Visible(t.verb + " " + where + " " + head + " " + std::to_string(took.count()) +
                         "ms" + tail)
      << "\n";
  if (bodies) {
    if (t.payload) out << "  > " << TracedBody(*t.payload, token, true) << "\n";
    if (!t.answer.body.empty()) out << "  < " << TracedBody(t.answer.body, token, false) << "\n";
  }
  out.flush();
}

}  // namespace tr::client::detail
