#!/usr/bin/env python3
"""Fault injector for scripts/soak: stands between the bots and their hosts on 127.0.0.1.

For every bot name given with --bots it opens four listeners on loopback:
  lumora       the data feed (/api/get_data) and the relay (/api/data/send_notification),
               forwarded to lumora-server (--upstream)
  kucoin       the ticker list (/api/v1/market/allTickers), forwarded to lumora-server
  telegram     a stand-in for Telegram's Bot API (getMe, sendMessage), answered here
  tradingview  a stand-in for the TradingView scanner (/<screener>/scan), answered here
and writes their ports to --ports (JSON: {bot: {service: port}}).

On a schedule it injects one fault at a time into every bot's listeners alike, waits a
gap, injects the next one, and after the whole list a clean stretch; then the list
starts again. Faults:
  feed-refused      the lumora listener is closed: connections are refused (feed and relay)
  feed-closed       candle requests of the pairs are cut without an answer (the source
                    probe, 1000 candles, still gets its answer)
  feed-down         every candle request answers 503 (the relay, on the same host, works):
                    an outage of the data feed alone
  relay-500         the relay answers 500
  relay-hang        the relay accepts and never answers
  telegram-429      sendMessage answers 429 Too Many Requests with retry_after
  telegram-502      sendMessage answers 502 Bad Gateway
  tradingview-500   the scanner answers 500
  file-unwritable   the report file of each bot given with --report-file is replaced by a
                    folder, so that appending to it fails; put back when the fault ends
  kucoin-garbage    the ticker list answers bytes that are not JSON, or truncated JSON
  hang-feed         the lumora listener accepts and never answers (feed and relay)
  hang-kucoin       the ticker list accepts and never answers
  hang-telegram     the Bot API accepts and never answers
  hang-tradingview  the scanner accepts and never answers
A hanging request is closed without an answer when its fault ends. A fault given as
NAME:SECONDS lasts that long instead of --fault-seconds.

Files written (tab-separated, UTC times with milliseconds):
  --fault-log   "time  start|end  fault  detail" for each fault window, and "time schedule ..."
  --request-log "time  bot  service  method  what  outcome" for each request:
                outcome is the status answered, "closed" or "hung"; reports sent to the
                relay or to Telegram carry a seventh field, their text as a JSON string
Stops on SIGTERM or SIGINT, ending any open fault with an "end" line.
"""

import argparse
import datetime
import http.client
import http.server
import json
import os
import signal
import socket
import socketserver
import sys
import threading
import time
import urllib.parse

FAULTS = [
    "feed-refused",
    "feed-closed",
    "feed-down",
    "relay-500",
    "relay-hang",
    "telegram-429",
    "telegram-502",
    "tradingview-500",
    "file-unwritable",
    "kucoin-garbage",
    "hang-feed",
    "hang-kucoin",
    "hang-telegram",
    "hang-tradingview",
]
SERVICES = ["lumora", "kucoin", "telegram", "tradingview"]
RETRY_AFTER = 30

# A scanner row for which the recommendation is BUY; the other columns are null.
TV_ROW = [
    0, 0.26666667, 0.53333333, 60.28037412, 58.58364778, 73.80404453, 79.64297643, 78.88160227,
    85.97647064, 46.58442886, 34.57058796, 35.78754863, 23.16948389, 13.82449817, 24.15991909,
    13.87125505, 6675.72158824, 7283.92420588, 1532.6, 108.29, 2444.73734978, 2606.00138275, 0,
    18.53740187, 0, -26.05634845, 0, 295.52055898, 0, 55.68311917, 45326.97, 45600.06414333,
    45995.592, 45223.22433151, 45952.635, 43451.52018338, 43609.214, 41908.5944052, 40880.391,
    40352.10222373, 37819.3566, 40356.09177879, 38009.7808, 39466.50411569, 45551.36135, 0,
    40772.57, 1, 43471.81729377, -1, 45470.37107407,
] + [None] * 35 + [7524.31223529] + [None] * 4


def jbytes(value):
    return json.dumps(value, separators=(",", ":")).encode()


def now_text():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"


class Log:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", buffering=1, encoding="utf-8")

    def write(self, *fields):
        line = "\t".join([now_text()] + [str(f).replace("\t", " ").replace("\n", " ") for f in fields])
        with self.lock:
            self.file.write(line + "\n")


class State:
    """The fault in force; read by every request handler."""

    def __init__(self):
        self.lock = threading.Lock()
        self.fault = None
        self.changed = threading.Condition(self.lock)
        self.stopping = False
        self.garbage_turn = 0

    def current(self):
        with self.lock:
            return self.fault

    def set(self, fault):
        with self.lock:
            self.fault = fault
            self.changed.notify_all()

    def wait_while(self, fault, limit):
        """Waits until the fault is over (or the injector stops), at most limit seconds."""
        end = time.monotonic() + limit
        with self.lock:
            while self.fault == fault and not self.stopping and time.monotonic() < end:
                self.changed.wait(timeout=1.0)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64


def make_handler(bot, service, ctx):
    state, reqlog, upstream = ctx["state"], ctx["reqlog"], ctx["upstream"]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"
        server_version = "soak-faults"

        def log_message(self, *args):
            pass

        def body(self):
            n = int(self.headers.get("Content-Length") or 0)
            return self.rfile.read(n) if n > 0 else b""

        def answer(self, status, data, ctype="application/json", headers=()):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(data)))
            for k, v in headers:
                self.send_header(k, v)
            self.end_headers()
            self.wfile.write(data)

        def hang(self, fault, what, *text):
            reqlog.write(bot, service, self.command, what, "hung", *text)
            state.wait_while(fault, 3600)
            self.close_connection = True

        def forward(self, payload):
            conn = http.client.HTTPConnection("127.0.0.1", upstream, timeout=60)
            try:
                headers = {}
                if payload:
                    headers["Content-Type"] = self.headers.get("Content-Type", "application/x-www-form-urlencoded")
                conn.request(self.command, self.path, body=payload or None, headers=headers)
                r = conn.getresponse()
                return r.status, r.read(), r.getheader("Content-Type", "application/json")
            finally:
                conn.close()

        def what(self):
            u = urllib.parse.urlsplit(self.path)
            if service == "lumora" and u.path == "/api/get_data":
                q = urllib.parse.parse_qs(u.query)
                return "feed %s %s %s" % (
                    q.get("pair_sym", ["?"])[0], q.get("time_frame", ["?"])[0], q.get("numbers", ["?"])[0])
            if service == "telegram":
                return "telegram " + u.path.rsplit("/", 1)[-1]
            return u.path

        def handle_any(self):
            payload = self.body() if self.command == "POST" else b""
            fault = state.current()
            what = self.what()
            path = urllib.parse.urlsplit(self.path).path
            if service == "lumora":
                relay = path == "/api/data/send_notification"
                text = []  # a report's text, logged with every answer to it
                if relay:
                    form = urllib.parse.parse_qs(payload.decode("utf-8", "replace"))
                    text = [json.dumps(form.get("text", [""])[0])]
                if fault == "hang-feed" or (relay and fault == "relay-hang"):
                    return self.hang(fault, what, *text)
                if relay and fault == "relay-500":
                    reqlog.write(bot, service, self.command, what, 500, *text)
                    return self.answer(500, b"Internal Server Error", "text/plain")
                if fault == "feed-closed" and what.startswith("feed ") and not what.endswith(" 1000"):
                    reqlog.write(bot, service, self.command, what, "closed")
                    self.close_connection = True
                    return
                if fault == "feed-down" and what.startswith("feed "):
                    reqlog.write(bot, service, self.command, what, 503)
                    return self.answer(503, b"Service Unavailable", "text/plain")
                try:
                    status, data, ctype = self.forward(payload)
                except OSError:
                    # lumora-server frozen or gone: the request is cut, as the host would cut it
                    reqlog.write(bot, service, self.command, what, "closed", *text)
                    self.close_connection = True
                    return
                reqlog.write(bot, service, self.command, what, status, *text)
                return self.answer(status, data, ctype)
            if service == "kucoin":
                if fault == "hang-kucoin":
                    return self.hang(fault, what)
                status, data, ctype = self.forward(b"")
                if fault == "kucoin-garbage":
                    with state.lock:
                        state.garbage_turn += 1
                        turn = state.garbage_turn
                    if turn % 2:
                        data = b"<html><body><h1>502 Bad Gateway</h1></body></html>\n"
                    else:
                        data = data[: len(data) // 2]
                    reqlog.write(bot, service, self.command, what, "200 garbage %d bytes" % len(data))
                    return self.answer(200, data, ctype)
                reqlog.write(bot, service, self.command, what, status)
                return self.answer(status, data, ctype)
            if service == "telegram":
                method = path.rsplit("/", 1)[-1]
                form = urllib.parse.parse_qs(payload.decode("utf-8", "replace"))
                text = form.get("text", [""])[0]
                if fault == "hang-telegram":
                    return self.hang(fault, what, *([json.dumps(text)] if method == "sendMessage" else []))
                if method == "getMe":
                    reqlog.write(bot, service, self.command, what, 200)
                    return self.answer(200, jbytes({"ok": True, "result": {
                        "id": 779238246, "is_bot": True, "first_name": "soak", "username": "soak_bot"}}))
                if method == "sendMessage":
                    if fault == "telegram-502":
                        reqlog.write(bot, service, self.command, what, 502, json.dumps(text))
                        return self.answer(502, b"<html><body><h1>502 Bad Gateway</h1></body></html>\n",
                                           "text/html")
                    if fault == "telegram-429":
                        reqlog.write(bot, service, self.command, what, 429, json.dumps(text))
                        return self.answer(429, jbytes({
                            "ok": False, "error_code": 429,
                            "description": "Too Many Requests: retry after %d" % RETRY_AFTER,
                            "parameters": {"retry_after": RETRY_AFTER}}),
                            headers=[("Retry-After", str(RETRY_AFTER))])
                    chat = form.get("chat_id", [""])[0]
                    ctx["sent"] = ctx.get("sent", 0) + 1
                    reqlog.write(bot, service, self.command, what + " text=%d chars" % len(text), 200, json.dumps(text))
                    return self.answer(200, jbytes({"ok": True, "result": {
                        "message_id": ctx["sent"], "from": {"id": 779238246, "is_bot": True, "first_name": "soak"},
                        "chat": {"id": chat, "type": "private"}, "date": int(time.time()), "text": text}}))
                reqlog.write(bot, service, self.command, what, 404)
                return self.answer(404, b'{"ok":false,"error_code":404,"description":"Not Found"}')
            if service == "tradingview":
                if fault == "hang-tradingview":
                    return self.hang(fault, what)
                if fault == "tradingview-500":
                    reqlog.write(bot, service, self.command, what, 500)
                    return self.answer(500, b"Internal Server Error", "text/plain")
                try:
                    ticker = json.loads(payload)["symbols"]["tickers"][0]
                except (ValueError, KeyError, IndexError, TypeError):
                    reqlog.write(bot, service, self.command, what, 400)
                    return self.answer(400, b'{"totalCount":0,"error":"bad request","data":null}')
                reqlog.write(bot, service, self.command, what, 200)
                return self.answer(200, jbytes({"totalCount": 1, "data": [{"s": ticker, "d": TV_ROW}]}))
            reqlog.write(bot, service, self.command, what, 404)
            return self.answer(404, b"not found", "text/plain")

        def guarded(self):
            try:
                self.handle_any()
            except (BrokenPipeError, ConnectionResetError):
                pass
            except Exception as e:  # a fault of the injector itself, not of the bot
                reqlog.write(bot, service, self.command, self.path, "injector error: %r" % e)
                try:
                    self.answer(502, b"injector error", "text/plain")
                except OSError:
                    pass

        do_GET = guarded
        do_POST = guarded

    return Handler


class Listener:
    def __init__(self, bot, service, ctx, port=0):
        self.bot, self.service, self.ctx = bot, service, ctx
        self.port = port
        self.server = None
        self.start()

    def start(self):
        for _ in range(50):
            try:
                self.server = Server(("127.0.0.1", self.port), make_handler(self.bot, self.service, self.ctx))
                break
            except OSError:
                time.sleep(0.2)
        else:
            raise OSError("cannot listen on 127.0.0.1:%d" % self.port)
        self.port = self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()

    def stop(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            self.server = None


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--upstream", type=int, required=True, help="lumora-server port on 127.0.0.1")
    ap.add_argument("--bots", default="bot", help="comma-separated bot names")
    ap.add_argument("--ports", required=True)
    ap.add_argument("--fault-log", required=True)
    ap.add_argument("--request-log", required=True)
    ap.add_argument("--faults", default=",".join(FAULTS), help="comma-separated, in order; empty: none")
    ap.add_argument("--first-delay", type=float, default=120, help="seconds before the first fault")
    ap.add_argument("--fault-seconds", type=float, default=90)
    ap.add_argument("--gap-seconds", type=float, default=90)
    ap.add_argument("--clean-seconds", type=float, default=300, help="clean stretch after each round")
    ap.add_argument("--report-file", action="append", default=[], help="a bot's report file (file-unwritable)")
    args = ap.parse_args()

    faults = []  # (name, seconds)
    for item in [f for f in args.faults.split(",") if f]:
        name, _, seconds = item.partition(":")
        if name not in FAULTS:
            ap.error("unknown fault %s (known: %s)" % (name, ", ".join(FAULTS)))
        faults.append((name, float(seconds) if seconds else args.fault_seconds))

    state = State()
    ctx = {"state": state, "reqlog": Log(args.request_log), "upstream": args.upstream}
    faultlog = Log(args.fault_log)
    listeners = {}
    for bot in [b for b in args.bots.split(",") if b]:
        listeners[bot] = {s: Listener(bot, s, ctx) for s in SERVICES}
    tmp = args.ports + ".tmp"
    with open(tmp, "w") as f:
        json.dump({b: {s: l.port for s, l in ls.items()} for b, ls in listeners.items()}, f)
    os.replace(tmp, args.ports)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    faultlog.write("schedule", "faults=%s first_delay=%g fault=%g gap=%g clean=%g" % (
        ",".join("%s:%g" % f for f in faults), args.first_delay, args.fault_seconds, args.gap_seconds, args.clean_seconds))

    def begin(fault):
        faultlog.write("start", fault, "")
        if fault == "feed-refused":
            for ls in listeners.values():
                ls["lumora"].stop()
        if fault == "file-unwritable":
            for path in args.report_file:
                if os.path.lexists(path):
                    os.replace(path, path + ".aside")
                os.mkdir(path)
        state.set(fault)

    def finish(fault):
        state.set(None)
        if fault == "feed-refused":
            for ls in listeners.values():
                ls["lumora"].start()
        if fault == "file-unwritable":
            for path in args.report_file:
                os.rmdir(path)
                if os.path.lexists(path + ".aside"):
                    os.replace(path + ".aside", path)
        faultlog.write("end", fault, "")

    if not stop.wait(args.first_delay):
        round_no = 0
        while faults and not stop.is_set():
            round_no += 1
            faultlog.write("round", str(round_no), "")
            for i, (fault, seconds) in enumerate(faults):
                begin(fault)
                stop.wait(seconds)
                finish(fault)
                if stop.is_set():
                    break
                if stop.wait(args.clean_seconds if i == len(faults) - 1 else args.gap_seconds):
                    break
        stop.wait()
    state.stopping = True
    with state.lock:
        state.changed.notify_all()
    faultlog.write("stop", "", "")


if __name__ == "__main__":
    sys.exit(main())
