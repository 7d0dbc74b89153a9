#!/usr/bin/env python3
"""Summary of a scripts/soak run, read from its working folder.

  soak-summary.py DIR [--minutes N] [--warmup S] [--bots relay,telegram] [--alive relay,...]

Per bot: memory (VmRSS) after the warm-up, at the end, its maximum and the growth; scan
runs; the delivery ledger (reports due, delivered, offered again, lost, sent twice: the
journal's final fate of every due report against what reached the host or Report.txt);
the outage messages; Log.p replacements per scan run; every failure the bot reported (console items, and the stdout
lines that have no console item), each placed in the fault window it belongs to or
counted as a failure outside every window; for each fault window the failures reported,
the requests the injector failed, and the first successful request of the same kind
after the window ended (recovery).
"""

import argparse
import collections
import csv
import datetime
import json
import os
import re
import sqlite3
import sys

# A failure shows up to this long after its window: a hanging request times out after
# 15 s, a scan run starts 7 s after the previous one, an answered box waits 3 s.
GRACE = 45

STARS = "*********************"

# What each fault touches: the injector's (service, request kind) of the failed requests,
# used for the failed-request count and for recovery.
AFFECTS = {
    "feed-refused": [("lumora", "feed")],
    "feed-closed": [("lumora", "feed pair")],
    "feed-down": [("lumora", "feed")],
    "telegram-502": [("telegram", "sendMessage")],
    "tradingview-500": [("tradingview", "scan")],
    "file-unwritable": [],
    "relay-500": [("lumora", "relay")],
    "relay-hang": [("lumora", "relay")],
    "telegram-429": [("telegram", "sendMessage")],
    "kucoin-garbage": [("kucoin", "tickers")],
    "hang-feed": [("lumora", "feed")],
    "hang-kucoin": [("kucoin", "tickers")],
    "hang-telegram": [("telegram", "getMe"), ("telegram", "sendMessage")],
    "hang-tradingview": [("tradingview", "scan")],
    "server-frozen": [("lumora", "feed")],
}


def local_ts(text):
    return datetime.datetime.strptime(text, "%Y-%m-%d %H:%M:%S.%f" if "." in text else "%Y-%m-%d %H:%M:%S").timestamp()


def utc_ts(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=datetime.timezone.utc).timestamp()


def hms(t):
    return datetime.datetime.fromtimestamp(t).strftime("%H:%M:%S")


def read_lines(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def fault_windows(d):
    windows, open_ = [], {}
    for line in read_lines(os.path.join(d, "faults.log")):
        parts = line.split("\t")
        if len(parts) < 3 or parts[1] not in ("start", "end"):
            continue
        t = utc_ts(parts[0])
        if parts[1] == "start":
            open_[parts[2]] = t
        elif parts[2] in open_:
            windows.append((parts[2], open_.pop(parts[2]), t))
    for name, t in open_.items():
        windows.append((name, t, float("inf")))
    return sorted(windows, key=lambda w: w[1])


def request_kind(service, what):
    if service == "lumora":
        if what.startswith("feed "):
            return "feed probe" if what.split()[3:4] == ["1000"] else "feed pair"
        return "relay" if "send_notification" in what else what
    if service == "kucoin":
        return "tickers"
    if service == "telegram":
        return what.split()[1] if len(what.split()) > 1 else what
    if service == "tradingview":
        return "scan"
    return what


def requests_of(d, bot):
    """(time, service, kind, outcome, ok, text) per request of the bot at the injector;
    text is the message of a report request, else None."""
    out = []
    for line in read_lines(os.path.join(d, "requests.log")):
        p = line.split("\t")
        if len(p) < 6 or p[1] != bot:
            continue
        kind = request_kind(p[2], p[4])
        ok = p[5].isdigit() and 200 <= int(p[5]) < 300
        text = json.loads(p[6]) if len(p) > 6 else None
        out.append((utc_ts(p[0]), p[2], kind, p[5], ok, text))
    return out


# The reason lines of the sixteen rules, in rule order: a report's key is its pair and
# the rules it names, which is what the journal keeps of it.
REASONS = ["SMA cross over", "TEMA & DEMA cross over", "Bollinger band violation", "Violent Moves",
           "RSI Convergence", "RSI Divergence", "RSI Over Sold", "RSI Over Bought", "HeikinAshi siganl",
           "MFI siganl", "ATR siganl", "Probabilistic SAR siganl", "MACD Signal", "Three EMA Cross Signal",
           "StochRSI Signal", "Stoch Signal"]


def message_key(text):
    """("report", pair, rules), ("pattern", pair, name), ("outage", first words) or None."""
    m = re.match(r"\s*Report for (\S+) on \S+ time frame: ", text)
    if m:
        lines = set(l.strip() for l in text.splitlines())
        return ("report", m.group(1), tuple(r for r in range(1, 17) if REASONS[r - 1] in lines))
    m = re.match(r"\s*Pattern report for (\S+) on \S+ time frame:\n(\S+) on ", text)
    if m:
        return ("pattern", m.group(1), m.group(2))
    if text.startswith("Vidadiz Crypto Bot: "):
        return ("outage", "back" if " are back at " in text else "down")
    return None


def journal_rows(d, bot):
    """(time, key, delivered) per journal entry of the bot, oldest first."""
    path = os.path.join(d, bot, "Signals.sqlite")
    if not os.path.exists(path):
        return []
    con = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=30)
    try:
        cols = ", ".join("r%d" % r for r in range(1, 17))
        rows = con.execute("SELECT time_utc, kind, pair, delivered, pattern, %s FROM signals ORDER BY id" % cols)
        out = []
        for t, kind, pair, delivered, pattern, *rules in rows:
            key = (("pattern", pair, pattern) if kind == "pattern" else
                   ("report", pair, tuple(r + 1 for r, v in enumerate(rules) if v != 0)))
            out.append((t, key, bool(delivered)))
        return out
    finally:
        con.close()


def report_file_entries(d, bot):
    """(local time of day, key) per entry of the bot's Report.txt."""
    try:
        with open(os.path.join(d, bot, "Report.txt"), encoding="utf-8", errors="replace") as f:
            text = f.read().replace("\r\n", "\n")
    except FileNotFoundError:
        return []
    out = []
    for chunk in text.split("-" * 58 + "\n"):
        m = re.match(r"At (\d\d:\d\d:\d\d) PC time:\n(.*)$", chunk, re.S)
        if m:
            key = message_key(m.group(2))
            if key:
                out.append((m.group(1), key))
    return out


def ledger(d, bot, reqs, out):
    """Every due report's fate: the journal keeps the final one (delivered or refused);
    the host, or Report.txt, shows what arrived and every attempt that failed."""
    journal = journal_rows(d, bot)
    if not journal and not os.path.exists(os.path.join(d, bot, "Signals.sqlite")):
        out.append("ledger: no journal")
        return
    final = collections.Counter(k for _, k, delivered in journal if delivered)
    refused = collections.Counter(k for _, k, delivered in journal if not delivered)
    if bot == "file":
        arrived = collections.Counter(k for _, k in report_file_entries(d, bot))
        attempts = []  # the file bot's failed writes show on its console, not at a host
    else:
        attempts = [(r[0], message_key(r[5]), r[4], r[3]) for r in reqs if r[5] is not None]
        arrived = collections.Counter(k for _, k, ok, _ in attempts if ok and k)
    kinds = [("report", "signal reports"), ("pattern", "pattern reports")]
    for kind, label in kinds:
        due = sum(n for k, n in final.items() if k[0] == kind) + sum(n for k, n in refused.items() if k[0] == kind)
        delivered = sum(n for k, n in final.items() if k[0] == kind)
        twice = sum(max(0, arrived[k] - final[k]) for k in arrived if k[0] == kind)
        missing = sum(max(0, final[k] - arrived[k]) for k in final if k[0] == kind)
        failed = [a for a in attempts if a[1] and a[1][0] == kind and not a[2]]
        # A failed attempt is offered again when a later attempt for the same pair follows
        # (the same report, or a newer one when the signal changed meanwhile); it is lost
        # when the journal gives it a final fate of "not delivered" (its record stored).
        again = sum(1 for a in failed if any(b[0] > a[0] and b[1] and b[1][:2] == a[1][:2] for b in attempts))
        lost = sum(1 for a in failed if any(k == a[1] and not dl and a[0] - 2 <= t <= a[0] + 30
                                            for t, k, dl in journal))
        out.append("ledger, %s: due (final fate journalled) %d: delivered %d, refused by the channel %d; "
                   "failed attempts %d, offered again %d, lost %d; arrived %d, sent twice %d, "
                   "journalled as delivered but never arrived %d" % (
                       label, due, delivered, due - delivered, len(failed), again, lost,
                       sum(n for k, n in arrived.items() if k[0] == kind), twice, missing))
    outages = [(a[0], a[1][1], a[2]) for a in attempts if a[1] and a[1][0] == "outage"]
    if bot == "file":
        outages = []
        try:
            with open(os.path.join(d, bot, "Report.txt"), encoding="utf-8", errors="replace") as f:
                for line in f:
                    if line.startswith("Vidadiz Crypto Bot: "):
                        outages.append((None, "back" if " are back at " in line else "down", True, line.strip()))
        except FileNotFoundError:
            pass
    out.append("outage messages: %d (%s)" % (len(outages), ", ".join(
        "%s%s%s" % (o[1], " at " + hms(o[0]) if o[0] else "", "" if o[2] else " (failed)") for o in outages)))
    for a in attempts:
        if a[1] and a[1][0] == "outage":
            out.append("    " + next(r[5] for r in reqs if r[0] == a[0] and r[5] is not None).strip())
    for o in outages:
        if len(o) > 3:
            out.append("    " + o[3])


def log_p_writes(d, bot, out):
    """Replacements of Log.p per scan run (a run starts with its source probe's line)."""
    moved = [utc_ts(l.split("\t")[0]) for l in read_lines(os.path.join(d, bot, "file-events.log"))
             if l.endswith("\tmoved-in\tLog.p")]
    starts = []
    for line in read_lines(os.path.join(d, bot, "stdout.txt")):
        m = re.match(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) \d+$", line)
        if m:
            starts.append(local_ts(m.group(1)))
    per_run = [sum(1 for t in moved if a <= t < b) for a, b in zip(starts, starts[1:] + [float("inf")])]
    counts = collections.Counter(per_run)
    out.append("Log.p replacements: %d over %d scan runs (%.2f a run); runs that replaced it: none %d, once %d, "
               "more often %d (most in one run: %d)" % (
                   len(moved), len(starts), len(moved) / len(starts) if starts else 0.0, counts[0], counts[1],
                   sum(n for k, n in counts.items() if k > 1), max(per_run, default=0)))


def matches(kind, want):
    return kind == want or kind.startswith(want + " ")


def classify(text):
    """The kind of failure a console item reports, or None for an ordinary item."""
    if text.startswith("box answered:"):
        return "source check failed (message box)"
    if text.startswith("Restarting at"):
        return "scan run failed (guard)"
    if text.startswith("Please wait ....I am handling the error"):
        return "pair fetch failed, retrying"
    if text.startswith("Check out your API information"):
        return "pair fetch failed, giving up"
    body = text[len(STARS):].lstrip(" |") if text.startswith(STARS) else text
    if body.startswith("Market table"):
        return "market table"
    if re.match(r"Telegram \w+ failed|Telegram message failed", body):
        return "Telegram delivery failed"
    if body.startswith("Pattern"):
        return "pattern sweep"
    if re.match(r"[\w ]+ failed", body):
        return "job failed"
    return None


ORDINARY = ("Message is:", "Sending to", "Recording on", "Bot starts at", "Lumora datafeed Has Been Chosen",
            "Binance Broker Has Been Chosen")


def console_items(d, bot):
    """(time, text) per console item: the bot's own Console.log (an item's later lines
    joined with " | "), or the console.log of the older soak harness."""
    items = []
    for name in ("Console.log", "console.log"):
        for line in read_lines(os.path.join(d, bot, name)):
            m = re.match(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(?:\.\d{3})?) (.*)$", line)
            if m:
                items.append([local_ts(m.group(1)), m.group(2)])
            elif items:
                items[-1][1] += " | " + line
        if items:
            break
    return items


def console_events(d, bot):
    """(time, kind, evidence) for every failure item on the bot's console."""
    events, pending = [], []
    for t, text in console_items(d, bot):
        stripped = text.strip(" |")
        body = text[len(STARS):].lstrip(" |") if text.startswith(STARS) else text
        if stripped == STARS or body.startswith(ORDINARY):
            # A failure text that no later item explains stands alone, as the Telegram
            # channel's failures on network errors do.
            events.extend((pt, "failure text without a label", ptext[:300]) for pt, ptext in pending)
            pending = []
            continue
        kind = classify(text)
        if kind is None:
            pending.append((t, text))  # the failure text the next item refers to, or one of its own
            continue
        if kind.startswith(("scan run", "pair fetch")):
            evidence = " / ".join([p for _, p in pending] + [text])
        else:
            events.extend((pt, "failure text without a label", ptext[:300]) for pt, ptext in pending)
            evidence = text
        pending = []
        events.append((t, kind, evidence[:300]))
    events.extend((pt, "failure text without a label", ptext[:300]) for pt, ptext in pending)
    return events


def stdout_events(d, bot, with_console):
    """Failures that reach standard output only (the TradingView query); without a console
    log also the Telegram failures, which go to both."""
    events = []
    for line in read_lines(os.path.join(d, bot, "stdout.txt")):
        m = re.match(r"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) (.*)$", line)
        if not m:
            continue
        if m.group(2).startswith("Error is:"):
            events.append((local_ts(m.group(1)), "TradingView query failed", m.group(2)[:300]))
        elif not with_console and classify(m.group(2)) == "Telegram delivery failed":
            events.append((local_ts(m.group(1)), "Telegram delivery failed", m.group(2)[:300]))
    return events


def stdout_count(d, bot, pattern):
    rx = re.compile(pattern)
    return sum(1 for line in read_lines(os.path.join(d, bot, "stdout.txt")) if rx.search(line))


def memory(d, bot, warmup):
    rows = []
    try:
        with open(os.path.join(d, bot, "rss.csv")) as f:
            for r in csv.DictReader(f):
                if int(r["rss_kb"] or 0) > 0:
                    rows.append((int(r["seconds"]), int(r["rss_kb"])))
    except FileNotFoundError:
        pass
    if not rows:
        return None
    start = next((kb for s, kb in rows if s >= warmup), rows[0][1])
    end, top = rows[-1][1], max(kb for _, kb in rows)
    # Growth over the later half as well: a leak keeps growing, a warm-up does not.
    half = rows[len(rows) // 2][1]
    quarters = [rows[min(len(rows) - 1, len(rows) * q // 4)] for q in (1, 2, 3, 4)]
    return start, end, top, end - start, end - half, rows[-1][0], quarters


def summarize_bot(d, bot, windows, args, out):
    reqs = requests_of(d, bot)
    with_console = any(os.path.exists(os.path.join(d, bot, n)) for n in ("Console.log", "console.log"))
    events = sorted(console_events(d, bot) + stdout_events(d, bot, with_console))
    if not with_console:
        out.append("(no console.log: only the failures on standard output are counted)")
    alive = bot in args.alive.split(",")
    out.append("== bot %s (%s) ==" % (bot, "still running at the end" if alive else "NOT running at the end"))
    mem = memory(d, bot, args.warmup)
    if mem:
        out.append("memory (VmRSS): start %d kB (after %d s), end %d kB, max %d kB, growth %+d kB; "
                   "growth over the second half %+d kB (last sample at %d s)" % (mem[0], args.warmup, *mem[1:6]))
        out.append("memory by quarter: " + ", ".join("%d s %d kB" % q for q in mem[6]))
    ledger(d, bot, reqs, out)
    log_p_writes(d, bot, out)
    out.append("console items: %d" % len(console_items(d, bot)))
    probes = [r for r in reqs if r[2] == "feed probe"]
    pairs = [r for r in reqs if r[2] == "feed pair"]
    out.append("scan runs: %d source probes (%d answered 200), %d completed probes on stdout; %d pair fetches "
               "(%d answered 200); first-run banners: %d" % (
                   len(probes), sum(r[4] for r in probes), stdout_count(d, bot, r"^\S+ \S+ \d+$"), len(pairs),
                   sum(r[4] for r in pairs), stdout_count(d, bot, r"Bot starts at")))
    relay = [r for r in reqs if r[2] == "relay"]
    sends = [r for r in reqs if r[2] == "sendMessage"]
    tv = [r for r in reqs if r[2] == "scan"]
    tick = [r for r in reqs if r[2] == "tickers"]
    out.append("reports: announced on stdout: %d relay, %d Telegram; delivered: %d relay notifications answered 2xx "
               "(of %d sent), %d Telegram messages answered ok (of %d sendMessage)" % (
                   stdout_count(d, bot, r"Sending Lumora Notification"),
                   stdout_count(d, bot, r"Sending telegram message"), sum(r[4] for r in relay), len(relay),
                   sum(r[4] for r in sends), len(sends)))
    out.append("other requests: %d TradingView queries (%d answered), %d ticker-list requests (%d answered 200)" % (
        len(tv), sum(r[4] for r in tv), len(tick), sum(1 for r in tick if r[3] == "200")))

    # Each failure belongs to the latest window that started before it and had not ended
    # more than GRACE seconds earlier.
    owner = {}
    for e in events:
        cands = [i for i, (_, w0, w1) in enumerate(windows) if w0 <= e[0] <= w1 + GRACE]
        if cands:
            owner[id(e)] = max(cands, key=lambda i: windows[i][1])
    out.append("fault windows:")
    for i, (name, t0, t1) in enumerate(windows):
        inside = [e for e in events if owner.get(id(e)) == i]
        kinds = collections.Counter(e[1] for e in inside)
        affects = AFFECTS.get(name, [])
        hit = [r for r in reqs if t0 <= r[0] <= t1 and any(r[1] == s and matches(r[2], k) for s, k in affects)]
        failed = [r for r in hit if not r[4]]
        end_text = hms(t1) if t1 != float("inf") else "(open)"
        out.append("  %s %s-%s: %d requests of the kind hit%s, %d failed or cut; bot reported: %s" % (
            name, hms(t0), end_text, len(hit), " (refused ones never reach the injector)" if name == "feed-refused"
            else "", len(failed),
            ", ".join("%s x%d" % kv for kv in sorted(kinds.items())) or "nothing"))
        for e in inside[:2]:
            out.append("      %s %s" % (hms(e[0]), e[2]))
        if len(inside) > 3:
            out.append("      ... (%d more)" % (len(inside) - 3))
        if len(inside) > 2:
            out.append("      %s %s" % (hms(inside[-1][0]), inside[-1][2]))
        recov = []
        for s, k in affects:
            nxt = next((r for r in reqs if r[0] > t1 and r[1] == s and matches(r[2], k) and r[4]), None)
            recov.append("%s %s at %s (+%ds)" % (s, k, hms(nxt[0]), nxt[0] - t1) if nxt else "%s %s: none" % (s, k))
        later = [e for e in events if t1 + GRACE < e[0] and e[1] in kinds and
                 not any(w0 <= e[0] <= w1 + GRACE for _, w0, w1 in windows)]
        delivered = next((r for r in reqs if r[0] > t1 and r[2] in ("relay", "sendMessage") and r[4]), None)
        recov.append("report delivered at %s (+%ds)" % (hms(delivered[0]), delivered[0] - t1) if delivered
                     else "no report delivered")
        out.append("      recovery: first success after the end: %s; same failures after the window: %d" % (
            "; ".join(recov), len(later)))
    outside = [e for e in events if id(e) not in owner]
    out.append("failures outside every fault window: %d" % len(outside))
    for e in outside[:15]:
        out.append("  %s %s: %s" % (hms(e[0]), e[1], e[2]))
    err = read_lines(os.path.join(d, bot, "stderr.txt"))
    out.append("stderr lines: %d%s" % (len(err), (" (first: %s)" % err[0][:200]) if err else ""))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--minutes", default="?")
    ap.add_argument("--warmup", type=int, default=120)
    ap.add_argument("--bots", default="relay,telegram")
    ap.add_argument("--alive", default="")
    args = ap.parse_args()
    d = args.dir
    windows = fault_windows(d)
    out = ["soak summary: %s minutes, working folder %s" % (args.minutes, d)]
    counts = collections.Counter(w[0] for w in windows)
    out.append("fault windows: %d (%s)" % (len(windows), ", ".join("%s x%d" % kv for kv in counts.items()) or "none"))
    access = read_lines(os.path.join(d, "server", "access.log"))
    out.append("lumora-server: %d requests, %d relayed notifications logged, stderr lines: %d" % (
        len(access), len(read_lines(os.path.join(d, "server", "notifications.log"))),
        len(read_lines(os.path.join(d, "server", "stderr.txt")))))
    injector_errors = [l for l in read_lines(os.path.join(d, "requests.log")) if "injector error" in l]
    out.append("injector errors: %d" % len(injector_errors))
    for bot in [b for b in args.bots.split(",") if b]:
        summarize_bot(d, bot, windows, args, out)
    print("\n".join(out))


if __name__ == "__main__":
    sys.exit(main())
