#!/usr/bin/env python3
"""A mail sink for the SMTP tests, on 127.0.0.1.

Every accepted message is written to --dir as one JSON file (envelope, text, whether the
connection was encrypted, the mechanism and user of the authentication). Prints "PORT n" once it
listens and ends when its standard input closes.

--mode plain | starttls | implicit; --mechs the offered authentication mechanisms out of PLAIN,
LOGIN and CRAM-MD5 (empty: none required); --user/--password the one account. CRAM-MD5 sends
the challenge of RFC 2195's example and records the client's answer as it came.
"""
import argparse
import base64
import hashlib
import hmac
import json
import os
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

RFC2195_CHALLENGE = b"<1896.697170952@postoffice.reston.mci.net>"


class BoundController(Controller):
    """Serves on a socket bound to a port the system chose, kept open from the bind on, so that
    no other process can take the port between choosing and listening."""

    def __init__(self, handler, **kwargs):
        self.listen_socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listen_socket.bind(("127.0.0.1", 0))
        super().__init__(handler, hostname="127.0.0.1", port=self.listen_socket.getsockname()[1], **kwargs)

    def _create_server(self):
        return self.loop.create_server(self._factory_invoker, sock=self.listen_socket, ssl=self.ssl_context)


class Sink:
    def __init__(self, folder, user, password):
        self.folder = folder
        self.user = user.encode()
        self.password = password.encode()
        self.count = 0
        self.lock = threading.Lock()

    def authenticate(self, server, session, envelope, mechanism, auth_data):
        ok = isinstance(auth_data, LoginPassword) and auth_data.login == self.user \
            and auth_data.password == self.password
        if ok:
            server.sink_mechanism = mechanism
            server.sink_user = auth_data.login.decode()
        # Not "handled": the server itself answers a refusal with 535 (handled would leave the
        # client without any answer).
        return AuthResult(success=ok, handled=False)

    # Double underscores stand for the hyphen in the advertised name.
    async def auth_CRAM__MD5(self, server, args):
        answer = await server.challenge_auth(RFC2195_CHALLENGE)
        if not isinstance(answer, bytes):
            return AuthResult(success=False, handled=False)
        user, _, digest = answer.decode().partition(" ")
        expected = hmac.new(self.password, RFC2195_CHALLENGE, hashlib.md5).hexdigest()
        server.sink_cram_answer = answer.decode()
        if user.encode() != self.user or digest != expected:
            return AuthResult(success=False, handled=False)
        server.sink_mechanism = "CRAM-MD5"
        server.sink_user = user
        return AuthResult(success=True, handled=False, auth_data=user)

    async def handle_DATA(self, server, session, envelope):
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "data": envelope.content.decode("utf-8", "replace"),
            "tls": server.transport.get_extra_info("ssl_object") is not None,
            "mechanism": getattr(server, "sink_mechanism", ""),
            "user": getattr(server, "sink_user", ""),
            "cram_answer": getattr(server, "sink_cram_answer", ""),
        }
        with self.lock:
            self.count += 1
            name = os.path.join(self.folder, "mail-%04d.json" % self.count)
        with open(name + ".tmp", "w", encoding="utf-8") as f:
            json.dump(record, f)
        os.rename(name + ".tmp", name)
        return "250 OK"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--mode", default="plain", choices=["plain", "starttls", "implicit"])
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--mechs", default="")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    args = parser.parse_args()

    sink = Sink(args.dir, args.user, args.password)
    mechs = [m for m in args.mechs.split(",") if m]
    context = None
    if args.mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    params = {
        "auth_exclude_mechanism": [m for m in ("PLAIN", "LOGIN", "CRAM-MD5") if m not in mechs],
        # The library sees only STARTTLS as TLS; with TLS from the first byte it would hide AUTH.
        "auth_require_tls": args.mode == "starttls",
        "auth_required": bool(mechs),
    }
    if mechs:
        params["authenticator"] = sink.authenticate
    if args.mode == "starttls":
        params["tls_context"] = context
        params["require_starttls"] = True
    controller = BoundController(sink, ssl_context=context if args.mode == "implicit" else None, **params)
    controller.start()
    print("PORT %d" % controller.listen_socket.getsockname()[1], flush=True)
    try:
        sys.stdin.read()
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
