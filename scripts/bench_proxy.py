#!/usr/bin/env python3
"""A latency proxy for scripts/bench: stands between a client and a platform
on the loopback interface, holds every request for a fixed delay before
passing it on (one network round trip), and counts the requests and the TCP
connections that reach it.

    bench_proxy.py UPSTREAM_URL [--delay MS] [--log FILE] [--cacert PEM]
        prints "listening on URL" once ready; --log appends one JSON line a
        request: its method, path and body

Requests to /_proxy/counts are the proxy's own: they answer
"requests N connections M rounds R" for what came since the last such
request, and count neither. Rounds are the requests that found no other one
in flight: the round trips a client waited for one after another, which
requests sent together share. Each client connection keeps one connection to
the upstream.
"""
import argparse
import json
import http.client
import http.server
import socket
import ssl
import threading
import time
import urllib.parse

parser = argparse.ArgumentParser()
parser.add_argument("upstream")
parser.add_argument("--delay", type=float, default=20, help="milliseconds per request (0 allowed)")
parser.add_argument("--log", help="file to append the requests to")
parser.add_argument("--cacert", help="the authority of an https upstream's certificate")
args = parser.parse_args()
if args.delay < 0:
    parser.error("--delay must not be negative")
upstream = urllib.parse.urlsplit(args.upstream)
delay = args.delay / 1000

lock = threading.Lock()
counts = {"requests": 0, "connections": 0, "rounds": 0}
inFlight = 0
log = open(args.log, "a") if args.log else None

# Headers that belong to one hop, not to the exchange.
HOP = {"connection", "keep-alive", "transfer-encoding", "content-length", "proxy-connection", "te",
       "trailer", "upgrade"}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.upstream = None
        self.counted = False

    def finish(self):
        super().finish()
        if self.upstream:
            self.upstream.close()

    def relay(self):
        if self.path == "/_proxy/counts":
            with lock:
                text = " ".join(f"{k} {v}" for k, v in counts.items()) + "\n"
                for k in counts:
                    counts[k] = 0
            self.answer(200, [("Content-Type", "text/plain")], text.encode())
            return
        global inFlight
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else None
        with lock:
            counts["requests"] += 1
            if inFlight == 0:
                counts["rounds"] += 1
            inFlight += 1
            if not self.counted:
                counts["connections"] += 1
                self.counted = True
            if log:
                log.write(json.dumps({"method": self.command, "path": self.path,
                                      "body": body.decode("utf-8", "replace") if body else None})
                          + "\n")
                log.flush()
        try:
            if delay:
                time.sleep(delay)
            answer = self.forward(body)
        finally:
            # Before the answer goes out: a client that sends its next
            # request as soon as it has the answer starts a new round.
            with lock:
                inFlight -= 1
        self.answer(*answer)

    def forward(self, body):
        if self.upstream is None:
            if upstream.scheme == "https":
                context = ssl.create_default_context(cafile=args.cacert)
                self.upstream = http.client.HTTPSConnection(upstream.hostname, upstream.port,
                                                            context=context)
            else:
                self.upstream = http.client.HTTPConnection(upstream.hostname, upstream.port)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP}
        if body is not None:
            headers["Content-Length"] = str(len(body))
        self.upstream.request(self.command, self.path, body=body, headers=headers)
        r = self.upstream.getresponse()
        data = r.read()
        return (r.status, [(k, v) for k, v in r.getheaders() if k.lower() not in HOP], data,
                r.reason)

    def answer(self, status, headers, body, reason=None):
        head = f"HTTP/1.1 {status} {reason or self.responses.get(status, ('',))[0]}\r\n"
        for k, v in headers:
            head += f"{k}: {v}\r\n"
        if self.command != "HEAD" and status not in (204, 304):
            head += f"Content-Length: {len(body)}\r\n"
        else:
            body = b""
        self.wfile.write((head + "\r\n").encode("latin-1") + body)
        self.wfile.flush()

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = relay

    def log_message(self, *_):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64


server = Server(("127.0.0.1", 0), Handler)
print(f"listening on http://127.0.0.1:{server.server_address[1]}", flush=True)
server.serve_forever()
