#!/usr/bin/env python3
"""The WebSocket peer of the WebSocket remote tests, on python3-websockets.

Listens on 127.0.0.1 at a port of the system's choice and prints "READY <port>"; with
"--tls CERT KEY" it speaks TLS (wss) with that certificate; with "--keepalive SECONDS" it pings
each client at that interval, drops one that has not answered within as long, and prints "PING"
and "PONG" for each such frame a client sends. Each connection prints "CONNECT <path>"; what the
path asks for:
  /json   sends a JSON document in three text frames, then text that is no JSON, then a
          document in one frame, and prints "RECV <text>" for every message it receives.
  /close  closes at once (close code 1000).
"""
import argparse
import asyncio
import logging
import ssl
import sys

import websockets


def say(line):
    print(line, flush=True)


async def serve(ws, path=None):
    path = path or ws.path
    say("CONNECT " + path)
    if path == "/close":
        await ws.close()
        return
    if path == "/json":
        await ws.send(['{"a": 1, ', '"b": "\u00e9', '"}'])
        await ws.send("not json {")
        await ws.send('{"c": 2}')
        try:
            async for message in ws:
                say("RECV " + message)
        except websockets.ConnectionClosed:
            pass


class ControlFrames(logging.Handler):
    """Prints the ping and pong frames the clients send (the library logs each frame read)."""

    def emit(self, record):
        text = record.getMessage()
        if text.startswith("< PING"):
            say("PING")
        elif text.startswith("< PONG"):
            say("PONG")


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--keepalive", type=float)
    args = parser.parse_args()
    context = None
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
    options = {}
    if args.keepalive:
        options = {"ping_interval": args.keepalive, "ping_timeout": args.keepalive}
        logger = logging.getLogger("websockets.server")
        logger.setLevel(logging.DEBUG)
        logger.addHandler(ControlFrames())
        logger.propagate = False
    async with websockets.serve(serve, "127.0.0.1", 0, ssl=context, **options) as server:
        say("READY %d" % server.sockets[0].getsockname()[1])
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
