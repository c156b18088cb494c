#!/usr/bin/env python3
"""A web server that records every request it gets, for the now-playing output tests.

Listens on 127.0.0.1 on an ephemeral port and prints "PORT <n>" once it accepts connections.
Each request is appended to the file given by --record as one JSON line: method, path (with its
query), headers (list of pairs), body (base64) and peer (the client's port, one per connection),
in the order the requests were answered.
--delay-ms holds every answer that long (a slow server); requests are served one at a time, so
the recorded order is the order in which they arrived. Ends when its standard input closes.
"""
import argparse
import base64
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, HTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--delay-ms", type=int, default=0)
    args = parser.parse_args()
    lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            if args.delay_ms:
                time.sleep(args.delay_ms / 1000.0)
            entry = {
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": base64.b64encode(body).decode("ascii"),
                "peer": self.client_address[1],
            }
            with lock:
                with open(args.record, "a", encoding="utf-8") as out:
                    out.write(json.dumps(entry) + "\n")
            reply = b"OK2"
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        do_GET = handle_any
        do_POST = handle_any
        do_PUT = handle_any

    server = HTTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
