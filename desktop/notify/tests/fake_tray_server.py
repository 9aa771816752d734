#!/usr/bin/env python3
"""A loopback stand-in for the server's tray.cgi: the first event answer lists an old event, every
later one adds a disk failure. Writes its port to argv[1] once listening."""
import http.server
import sys

OLD = '<event><type>E</type><time>2024/5/3 10:0:0</time><des>Old event</des></event>'
NEW = '<event><type>E</type><time>2024/5/3 10:0:5</time><des>Disk 1/3 failed</des></event>'
answers = {"count": 0}


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        if "GetEvent" in body:
            answers["count"] += 1
            events = OLD + (NEW if answers["count"] > 1 else "")
            page = "<nvl_keepwell_page><events>" + events + "</events></nvl_keepwell_page>"
        else:
            page = "<nvl_keepwell_page><nvl_raid/></nvl_keepwell_page>"
        data = page.encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1] + ".part", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(sys.argv[1] + ".part", sys.argv[1])
server.serve_forever()
