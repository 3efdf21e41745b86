#!/usr/bin/env python3
"""A replaying server for scripts/bench: the first GET of a path is fetched
from the emulator and kept; every later GET of it is answered from memory, so
the timings measure the client and the transfer, not the server's own work.

    bench_server.py UPSTREAM_URL     prints "listening on URL" once ready
"""
import http.server
import socket
import sys
import urllib.request

upstream = sys.argv[1].rstrip("/")
kept = {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        # Headers and body leave in one write, and nothing waits for the
        # client's acknowledgement of a small piece.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def do_GET(self):
        answer = kept.get(self.path)
        if answer is None:
            request = urllib.request.Request(upstream + self.path)
            for name in ("Authorization", "Accept"):
                if self.headers.get(name):
                    request.add_header(name, self.headers[name])
            with urllib.request.urlopen(request) as r:
                answer = (r.status, r.headers.get("Content-Type", "application/json"), r.read())
            kept[self.path] = answer
        status, kind, body = answer
        head = (f"HTTP/1.1 {status} {self.responses.get(status, ('',))[0]}\r\n"
                f"Content-Type: {kind}\r\nContent-Length: {len(body)}\r\n\r\n")
        self.wfile.write(head.encode() + body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(f"listening on http://127.0.0.1:{server.server_address[1]}", flush=True)
server.serve_forever()
