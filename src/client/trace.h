// The request trace of the API client (-v, TESSARUNE_DEBUG): a line for each
// hop that ended, and with bodies the request and answer bodies, what is
// secret in them masked. Private to src/client.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "client/transport.h"

namespace tr::client::detail {

// TraceSize: a byte count as the trace shows it: 512B, 1.2KiB, 3.0MiB.
std::string TraceSize(std::size_t bytes);

// TraceHop writes the trace of the hop of t that ended: "METHOD PATH HEAD
// DURATIONms" and tail ("GET /api/v1/projects 200 12ms 1.2KiB"), the full
// URL without its credentials where a redirect left the platform; with
// bodies, then the request body ("  > ") and the answer body ("  < ") as
// TracedBody shows them. token is masked wherever it shows.
void TraceHop(std::ostream& out, bool bodies, const Transfer& t, const std::string& token,
              const std::string& head, const std::string& tail);

// TracedBody: a body as the trace shows it: JSON compact with its secret
// material masked (client/secrets.h), control characters as escapes, the
// token masked wherever it shows; a request body (sent) that holds no
// secret material as it was sent, so numbers show the digits sent (api -F).
// A body that does not decode (an error page, an answer cut short or with
// bytes after its value) may hold anything, a secret in a form the masks do
// not know among it: it shows as its size and the reason alone.
std::string TracedBody(std::string_view text, const std::string& token, bool sent);

}  // namespace tr::client::detail
