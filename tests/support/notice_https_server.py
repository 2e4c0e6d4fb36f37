#!/usr/bin/env python3
"""A loopback HTTPS server that stands for a monitoring service in the
end-to-end runs of the notice (tests/windows/wine_e2e.sh).

    notice_https_server.py CERT KEY PORT_FILE REQUESTS_FILE

Listens on 127.0.0.1 at a free port, which it writes to PORT_FILE once it
accepts connections; appends the target of every GET to REQUESTS_FILE, one
line each; answers 500 to a target holding "/caido" and 200 to any other.
"""
import http.server
import os
import ssl
import sys


def main():
    cert, key, port_file, requests_file = sys.argv[1:5]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            with open(requests_file, "a", encoding="utf-8") as requests:
                requests.write(self.path + "\n")
            self.send_response(500 if "/caido" in self.path else 200)
            self.send_header("Content-Length", "0")
            self.send_header("Connection", "close")
            self.end_headers()

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".tmp", "w", encoding="ascii") as out:
        out.write(str(server.server_address[1]))
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
