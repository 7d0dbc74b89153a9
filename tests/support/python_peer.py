#!/usr/bin/env python3
"""Python's pickle module as a peer for tests that run where no python3 can be
started as a child process (the Windows tests under Wine).

Listens on 127.0.0.1 (port chosen by the system, printed as the first line) and
answers POST /run with a JSON body {"script": text, "input": base64, "cwd": folder}
by running python3 with the script in that folder (the test's working folder, as a
path of this machine), the input on standard input, and answering
{"rc": exit status, "out": base64 of standard output}. Stops when standard input
closes, so it ends with the process that started it."""
import base64
import http.server
import json
import subprocess
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        if self.path != "/run":
            self.send_error(404)
            return
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        try:
            done = subprocess.run([sys.executable, "-c", body["script"]],
                                  input=base64.b64decode(body["input"]),
                                  stdout=subprocess.PIPE, timeout=60, cwd=body.get("cwd") or None)
            answer = {"rc": done.returncode, "out": base64.b64encode(done.stdout).decode()}
        except subprocess.TimeoutExpired:
            answer = {"rc": -1, "out": ""}
        data = json.dumps(answer).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
