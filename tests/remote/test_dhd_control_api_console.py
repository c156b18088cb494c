#!/usr/bin/env python3
"""A console of the Control API remote tests, on python3-websockets: JSON messages over a
WebSocket, written from the message layout the remote speaks (never a real console's software).

Listens on 127.0.0.1 at a port of the system's choice and prints "READY <port>". Each connection
prints "CONNECT <path>", every text message it receives "RECV <text>" (before it answers), and
its end "CLOSED".

Answers of its own:
  auth       {"method":"auth","success":true} when the token is the one given with --token,
             else "success" false; without --token every token is accepted.
  subscribe  {"method":"subscribe","path":P,"success":true}
  get        {"method":"get","path":P,"payload":<the node of the tree at P>}, or "success" false
             when the tree has no such node. The tree is the JSON given with --tree.
  set        stores the value in the tree; {"method":"set","path":P,"success":true}
  rpc        {"method":"rpc","success":true}
With --token, every request but auth on a connection not yet authenticated is answered with
"success" false.

The console's description (its core data): a plain HTTP GET of /api/rest on the same port
answers the JSON given with --core and prints "HTTP <path and query as sent>"; with --token the
query's token must be that token, else 401.

Lines on standard input, handled in order:
  SEND <text>   sends the text to the newest connection as one text message
  DROP          closes the newest connection
"""
import argparse
import asyncio
import json
import sys
import threading
from http import HTTPStatus
from urllib.parse import parse_qs, urlsplit

import websockets


def say(line):
    print(line, flush=True)


class Console:
    def __init__(self, token, tree, core):
        self.token = token
        self.tree = tree
        self.core = core
        self.current = None

    async def core_data(self, path, headers):
        """Answers a GET of the core data; None lets the WebSocket handshake go on."""
        split = urlsplit(path)
        if split.path != "/api/rest" or "Upgrade" in headers:
            return None
        say("HTTP " + path)
        token = parse_qs(split.query).get("token", [None])[0]
        if self.token is not None and token != self.token:
            return HTTPStatus.UNAUTHORIZED, [("Content-Type", "text/plain")], b"invalid token\n"
        body = json.dumps(self.core).encode("utf-8")
        return HTTPStatus.OK, [("Content-Type", "application/json")], body

    def node(self, path, create=False):
        parent, name, node = None, None, self.tree
        for part in [p for p in path.split("/") if p]:
            if isinstance(node, dict):
                if part not in node:
                    if not create:
                        raise KeyError(path)
                    node[part] = {}
                parent, name, node = node, part, node[part]
            elif isinstance(node, list) and part.isdigit() and int(part) < len(node):
                parent, name, node = node, int(part), node[int(part)]
            else:
                raise KeyError(path)
        return parent, name, node

    def answer(self, request, authenticated):
        method = request.get("method", "")
        path = request.get("path", "")
        if method == "auth":
            ok = self.token is None or request.get("token") == self.token
            return ({"method": "auth", "success": True} if ok
                    else {"method": "auth", "success": False, "error": "invalid token"}), ok
        if self.token is not None and not authenticated:
            return {"method": method, "success": False, "error": "not authenticated"}, False
        if method == "subscribe":
            return {"method": "subscribe", "path": path, "success": True}, True
        if method == "get":
            try:
                return {"method": "get", "path": path, "payload": self.node(path)[2]}, True
            except KeyError:
                return {"method": "get", "path": path, "success": False, "error": "no such node"}, True
        if method == "set":
            parent, name, _ = self.node(path, create=True)
            parent[name] = request.get("payload")
            return {"method": "set", "path": path, "success": True}, True
        if method == "rpc":
            return {"method": "rpc", "success": True}, True
        return None, True

    async def serve(self, ws, path=None):
        path = path or ws.path
        self.current = ws
        say("CONNECT " + path)
        authenticated = False
        try:
            async for message in ws:
                say("RECV " + message)
                try:
                    request = json.loads(message)
                except ValueError:
                    continue
                reply, ok = self.answer(request, authenticated)
                if request.get("method") == "auth":
                    authenticated = ok
                if reply is not None:
                    await ws.send(json.dumps(reply, separators=(",", ":")))
        except websockets.ConnectionClosed:
            pass
        say("CLOSED")

    async def commands(self, queue):
        while True:
            line = await queue.get()
            if line is None:
                return
            if line.startswith("SEND ") and self.current is not None:
                try:
                    await self.current.send(line[5:])
                except websockets.ConnectionClosed:
                    pass
            elif line == "DROP" and self.current is not None:
                await self.current.close()


def read_input(loop, queue):
    for line in sys.stdin:
        loop.call_soon_threadsafe(queue.put_nowait, line.rstrip("\n"))
    loop.call_soon_threadsafe(queue.put_nowait, None)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--token")
    parser.add_argument("--tree", default="{}")
    parser.add_argument("--core", default="{}")
    args = parser.parse_args()
    console = Console(args.token, json.loads(args.tree), json.loads(args.core))
    queue = asyncio.Queue()
    threading.Thread(target=read_input, args=(asyncio.get_running_loop(), queue), daemon=True).start()
    async with websockets.serve(console.serve, "127.0.0.1", 0, process_request=console.core_data) as server:
        say("READY %d" % server.sockets[0].getsockname()[1])
        # Standard input closed: the test is gone.
        await console.commands(queue)


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
