#!/usr/bin/env python3
"""A stand-in for the network signing service, for tests only.

Listens on 127.0.0.1 at the given port or a free one (plain HTTP, or TLS with
--cert/--certkey), prints "READY <port>" once it accepts connections, and exits after --lifetime seconds.
Each POST body {"keySn": ..., "input": <base64>} is signed with openssl using --key:
SHA-256 when "hashType" is "SHA-256" or the key has 2048 bits, else SHA-1. The
reply is {"code": 200, "msg": "success", "result": {"output": <base64 signature>}}.

The last path segment picks how the server answers, so one server serves every case:
  (anything else) Content-Length framing      chunked   chunked framing
  slow       chunked, a few bytes at a time     silent    never answers
  noframing  no length, connection closed       truncated Content-Length longer than sent
  badjson    a body that is not JSON            badsig    a signature with one bit flipped
  http500    status 500                         refused   code 401
  empty      an empty "output"                  long      600 bytes of "signature"
  huge       announces a 2 MiB body
  deep       "code" nested 200000 arrays deep   deepresult  "result" nested as deep

Every request is appended to --log as one JSON line {"path", "host", "body"}.
"""
import argparse
import base64
import http.server
import json
import os
import ssl
import subprocess
import sys
import time


def key_bits(key):
    text = subprocess.run(["openssl", "pkey", "-in", key, "-noout", "-text"], check=True,
                          stdout=subprocess.PIPE).stdout.decode()
    return int(text.split("(", 1)[1].split(" ", 1)[0])


def sign(key, data, digest):
    return subprocess.run(["openssl", "dgst", "-" + digest, "-sign", key], input=data, check=True,
                          stdout=subprocess.PIPE).stdout


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def head(self, status, extra):
        reason = {200: "OK", 500: "Internal Server Error"}.get(status, "Status")
        lines = ["HTTP/1.1 %d %s" % (status, reason), "Content-Type: application/json"] + extra
        return ("\r\n".join(lines) + "\r\n\r\n").encode()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        with open(self.server.log, "a") as log:
            log.write(json.dumps({"path": self.path, "host": self.headers.get("Host"),
                                  "body": body.decode("utf-8", "replace")}) + "\n")
        mode = self.path.rstrip("/").rsplit("/", 1)[-1]
        self.close_connection = True
        if mode == "silent":
            self.connection.settimeout(self.server.deadline - time.time())
            try:
                self.connection.recv(1)
            except OSError:
                pass
            return
        request = json.loads(body)
        data = base64.b64decode(request["input"])
        digest = "sha256" if request.get("hashType") == "SHA-256" or self.server.bits == 2048 else "sha1"
        sig = sign(self.server.key, data, digest)
        code, status = 200, 200
        if mode == "badsig":
            sig = bytes([sig[0] ^ 1]) + sig[1:]
        elif mode == "empty":
            sig = b""
        elif mode == "long":
            sig = os.urandom(600)
        elif mode == "http500":
            status = 500
        elif mode == "refused":
            code = 401
        reply = json.dumps({"code": code, "msg": "success" if code == 200 else "unknown keySn",
                            "result": {"output": base64.b64encode(sig).decode()}}).encode()
        if mode == "badjson":
            reply = b"<html>not json{"
        elif mode in ("deep", "deepresult"):
            nested = b"[" * 200000 + b"]" * 200000
            reply = (b'{"code": %s, "msg": "x", "result": {"output": "AA=="}}' % nested if mode == "deep"
                     else b'{"code": 200, "msg": "x", "result": %s}' % nested)
        if mode in ("chunked", "slow"):
            self.raw(self.head(status, ["Transfer-Encoding: chunked"]))
            step = 5 if mode == "slow" else 37
            for i in range(0, len(reply), step):
                piece = reply[i:i + step]
                self.raw(b"%x\r\n%s\r\n" % (len(piece), piece))
                if mode == "slow":
                    time.sleep(0.02)
            self.raw(b"0\r\n\r\n")
        elif mode == "noframing":
            self.raw(self.head(status, ["Connection: close"]) + reply)
        elif mode == "truncated":
            self.raw(self.head(status, ["Content-Length: %d" % (len(reply) + 10)]) + reply)
        elif mode == "huge":
            self.raw(self.head(status, ["Content-Length: %d" % (2 * 1024 * 1024)]) + reply)
        else:
            self.raw(self.head(status, ["Content-Length: %d" % len(reply)]) + reply)


class Server(http.server.HTTPServer):
    def handle_error(self, request, client_address):
        """A client that hangs up early (as the size and time limits make it) is no error."""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0, help="0: a free port, named on the READY line")
    ap.add_argument("--key", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--certkey")
    ap.add_argument("--lifetime", type=float, default=600)
    args = ap.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    server.key, server.log, server.bits = args.key, args.log, key_bits(args.key)
    server.deadline = time.time() + args.lifetime
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.certkey)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    # One line tells the test that the port is open and which it is; nothing else goes
    # to its pipe. The server binds the port itself so no other process can take it between.
    os.write(1, b"READY %d\n" % server.server_address[1])
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    while time.time() < server.deadline:
        server.timeout = max(0.1, server.deadline - time.time())
        try:
            server.handle_request()
        except (OSError, ssl.SSLError):
            pass
    server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
