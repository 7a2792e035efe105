#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Test HTTPS server: https_server.py CERT KEY DOCROOT PORTFILE.

Serves DOCROOT on 127.0.0.1 (a free port, written to PORTFILE once listening) with a few
misbehaving paths for the download tests:
  /truncated/...       200 announcing 65536 bytes, sends 1000, closes the connection
  /stall/...           200 announcing 65536 bytes, then nothing for a minute
  /redirect-http/X     302 to http://corvane.example.com/corvanet/X
  /redirect-https/X    302 to https://corvane.example.com/corvanet/X
  /trickle/X           200 with the file corvanet/X, sent at about 200 bytes a second
  /slow/X              200 with the file corvanet/X, sent at a steady 64 KiB a second
  /sized/N             200 with N bytes made on the fly, their size announced
  /unsized/N           200 with N bytes made on the fly in chunks, their size not announced
Any other path P behaves like /truncated/, /stall/ or /trickle/ while DOCROOT holds the marker
file P.truncated, P.stall or P.trickle; otherwise it is a file of DOCROOT, or 404.
"""
import functools
import http.server
import os
import ssl
import sys
import threading
import time

cert, key, root, portfile = sys.argv[1:5]
HOST = "corvane.example.com"


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def partial(self, announced, sent, linger):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(announced))
        self.end_headers()
        self.wfile.write(b"\x8b" * sent)
        self.wfile.flush()
        time.sleep(linger)
        self.close_connection = True

    def paced(self, path, rate):
        """Sends the file at path in twenty pieces a second, about rate bytes a second."""
        try:
            with open(path, "rb") as f:
                body = f.read()
        except OSError:
            return self.send_error(404)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        step = max(1, rate // 20)
        for start in range(0, len(body), step):
            self.wfile.write(body[start:start + step])
            self.wfile.flush()
            time.sleep(0.05)

    def generated(self, size, announce):
        """Sends size bytes of 0x8b without keeping them anywhere: files larger than the tests
        want to store twice."""
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if announce:
            self.send_header("Content-Length", str(size))
        else:
            self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        block = b"\x8b" * (1 << 20)
        left = size
        while left > 0:
            piece = block[:min(left, len(block))]
            if announce:
                self.wfile.write(piece)
            else:
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            left -= len(piece)
        if not announce:
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        name = self.path.rsplit("/", 1)[-1]
        marker = os.path.join(root, self.path.lstrip("/"))
        if self.path.startswith("/truncated/") or os.path.exists(marker + ".truncated"):
            return self.partial(65536, 1000, 0)
        if self.path.startswith("/stall/") or os.path.exists(marker + ".stall"):
            return self.partial(65536, 0, 60)
        if self.path.startswith("/trickle/"):
            return self.paced(os.path.join(root, "corvanet", name), 200)
        if os.path.exists(marker + ".trickle"):
            return self.paced(marker, 200)
        if self.path.startswith("/slow/"):
            return self.paced(os.path.join(root, "corvanet", name), 65536)
        if self.path.startswith("/sized/"):
            return self.generated(int(name), True)
        if self.path.startswith("/unsized/"):
            return self.generated(int(name), False)
        if self.path.startswith("/redirect-http/"):
            return self.redirect("http://%s/corvanet/%s" % (HOST, name))
        if self.path.startswith("/redirect-https/"):
            return self.redirect("https://%s/corvanet/%s" % (HOST, name))
        return super().do_GET()


context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    # The TLS handshake runs in the request's own thread, so a client that never finishes it
    # cannot hold up the others.
    def get_request(self):
        sock, address = self.socket.accept()
        return context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address

    def handle_error(self, request, client_address):
        pass


def end_with_parent(parent):
    """A test that dies without stopping the server does not leave it running."""
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


threading.Thread(target=end_with_parent, args=(os.getppid(),), daemon=True).start()
server = Server(("127.0.0.1", 0), functools.partial(Handler, directory=root))
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.replace(portfile + ".tmp", portfile)
server.serve_forever()
