#!/usr/bin/env python3
"""A minimal WebSocket client on a raw socket: upgrades, sends one masked text message, prints
READY, then prints the payload of every text frame it receives until it has COUNT of them,
then sends a close frame and waits for the server's close answer."""
import base64, os, socket, struct, sys

host, port, path, auth, count, greeting = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5]), sys.argv[6]
sock = socket.create_connection((host, port), timeout=60)
key = base64.b64encode(os.urandom(16)).decode()
request = (f"GET {path} HTTP/1.1\r\nHost: {host}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\nAuthorization: Basic {auth}\r\n\r\n")
sock.sendall(request.encode())
buf = b""
while b"\r\n\r\n" not in buf:
    chunk = sock.recv(4096)
    if not chunk:
        print("CLOSED-BEFORE-HANDSHAKE", flush=True)
        sys.exit(1)
    buf += chunk
head, buf = buf.split(b"\r\n\r\n", 1)
print(head.split(b"\r\n")[0].decode(), flush=True)
if b" 101 " not in head.split(b"\r\n")[0]:
    sys.exit(1)

def send(opcode, payload):
    mask = os.urandom(4)
    header = bytes([0x80 | opcode])
    n = len(payload)
    if n <= 125:
        header += bytes([0x80 | n])
    elif n <= 65535:
        header += bytes([0x80 | 126]) + struct.pack("!H", n)
    else:
        header += bytes([0x80 | 127]) + struct.pack("!Q", n)
    sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

def read_exact(n):
    global buf
    while len(buf) < n:
        chunk = sock.recv(65536)
        if not chunk:
            raise EOFError()
        buf += chunk
    data, buf = buf[:n], buf[n:]
    return data

def read_frame():
    b0, b1 = read_exact(2)
    n = b1 & 0x7F
    if n == 126:
        n = struct.unpack("!H", read_exact(2))[0]
    elif n == 127:
        n = struct.unpack("!Q", read_exact(8))[0]
    return b0 & 0x0F, read_exact(n)

send(1, greeting.encode())
print("READY", flush=True)
received = 0
while received < count:
    opcode, payload = read_frame()
    if opcode == 1:
        print("TEXT " + payload.decode(), flush=True)
        received += 1
send(8, b"")
opcode, payload = read_frame()
print(f"CLOSE {opcode} {len(payload)}", flush=True)
