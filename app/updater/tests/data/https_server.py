"""Loopback HTTPS (and plain HTTP) server for the updater tests.

Serves files from --root and a few misbehaving routes:
  /files/NAME           the file, with Content-Length
  /chunked/NAME         the file in chunked encoding (no Content-Length)
  /redirect/PATH        302 to PATH on the HTTPS listener
  /redirect-http/PATH   302 to PATH on the plain HTTP listener
  /stall/NAME           announces the whole file, sends half of it, then goes silent
  /status/CODE          an empty answer with that status
Every request is appended to ROOT/requests.log as "<scheme> <path>". Prints
"ports <https> <http>" once both listen on 127.0.0.1, and exits when its standard input closes
(the test process ended, however it ended).
"""

import argparse
import http.server
import os
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        with open(os.path.join(self.server.root, "requests.log"), "a") as log:
            log.write(f"{self.server.scheme} {self.path}\n")
        route, _, rest = self.path.lstrip("/").partition("/")
        handler = {
            "files": self.send_file,
            "chunked": self.send_chunked,
            "redirect": lambda r: self.redirect("https", self.server.ports["https"], r),
            "redirect-http": lambda r: self.redirect("http", self.server.ports["http"], r),
            "stall": self.stall,
            "status": self.status,
        }.get(route)
        if handler is None:
            self.status("404")
        else:
            handler(rest)

    def read(self, name):
        path = os.path.join(self.server.root, os.path.basename(name))
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None

    def head(self, code, headers):
        self.send_response(code)
        for key, value in headers:
            self.send_header(key, value)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def send_file(self, name):
        body = self.read(name)
        if body is None:
            return self.status("404")
        self.head(200, [("Content-Length", str(len(body)))])
        self.wfile.write(body)

    def send_chunked(self, name):
        body = self.read(name)
        if body is None:
            return self.status("404")
        self.head(200, [("Transfer-Encoding", "chunked")])
        for start in range(0, len(body), 4096):
            piece = body[start:start + 4096]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
        self.wfile.write(b"0\r\n\r\n")

    def redirect(self, scheme, port, rest):
        self.head(302, [("Location", f"{scheme}://127.0.0.1:{port}/{rest}"),
                        ("Content-Length", "0")])

    def stall(self, name):
        body = self.read(name)
        if body is None:
            return self.status("404")
        self.head(200, [("Content-Length", str(len(body)))])
        self.wfile.write(body[: len(body) // 2])
        self.wfile.flush()
        # Silent, but the connection stays open until the client gives up.
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            time.sleep(0.2)

    def status(self, code):
        self.head(int(code) if code.isdigit() else 404, [("Content-Length", "0")])


def make_server(scheme, root, ports, context=None):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.root = root
    server.scheme = scheme
    server.ports = ports
    if context is not None:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    ports[scheme] = server.server_address[1]
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    ports = {}
    servers = [make_server("https", args.root, ports, context),
               make_server("http", args.root, ports)]
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"ports {ports['https']} {ports['http']}", flush=True)
    sys.stdin.buffer.read()
    os._exit(0)


if __name__ == "__main__":
    main()
