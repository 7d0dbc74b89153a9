#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

The pickle seeds come from Python's own pickle module (every protocol, the shapes the
state files hold); the answers are small examples of what each peer sends. Run again
after changing it: the output is the same every time, and the files are committed.
"""
import json
import os
import pickle
import shutil
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def settings_record():
    return [
        "secret", 1, 5, 2, 2,
        [True, True, True, True, False, False, "", "", "", "", ""],
        [0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0],
        [1, 1, 1],
        [7, 14, 20, 14, 30, 70, 10, 10, 14, 14, 12, 26, 9, 4, 6, 9, 50, 14, 80, 10],
        "", "k" * 64, "chan", "123:tok", "code", "id",
        ["ETHUSDT", "BTCUSDT", "ETCUSDT"], 0,
        [False] * 9 + [True],
    ]


def pickled():
    record = settings_record()
    cyclic = []
    cyclic.append(cyclic)
    shared = [1, 2]
    values = {
        "record": record,
        "log": [[0] * 17, [1] + [0] * 16],
        "marker": [0],
        "zero": 0,
        "strategy": "Ichimoku ß ✓",
        "nested": [[["a", [True, -5, 2**40]]]],
        "cycle": cyclic,
        "shared": [shared, shared],
        "bigint": [2**63 - 1, -(2**63), 255, 256, 65536, -1],
        "longtext": "x" * 300,
    }
    out = {}
    for name, v in values.items():
        for proto in range(0, 6):
            out[f"{name}-p{proto}"] = pickle.dumps(v, protocol=proto)
    return out


def settings_seeds():
    out = {}
    good = settings_record()
    bad = list(good)
    bad[2] = "five"
    bad[5] = [1]
    short = good[:17]
    for name, v in {"good": good, "bad-slots": bad, "short": short, "reset": [0] * 18}.items():
        for proto in (2, 4, 5):
            out[f"{name}-p{proto}"] = pickle.dumps(v, protocol=proto)
    return out


def js(v):
    return json.dumps(v, separators=(",", ":")).encode()


def feed():
    rows = [{"date": f"2024-01-0{i} 00:00:00", "open": 1.5 + i, "high": 2.5 + i, "low": 1.0 + i,
             "close": 2.0 + i, "sym vol": 100 + i} for i in range(1, 4)]
    texts = [{k: (str(v) if k != "date" else v) for k, v in r.items()} for r in rows]
    return {"numbers": js(rows), "texts": js(texts), "empty": b"[]",
            "escaped": js([{"date": "d\\u00e9", "open": "1e-5", "high": " 2 ", "low": 1, "close": 1,
                            "sym vol": 0}]),
            "missing": js([{"date": "d", "open": 1}]), "error": js({"error": "invalid apikey"})}


def klines():
    rows = [[1700000000000 + i * 300000, "1.0", "2.0", "0.5", "1.5", "10.0", 1700000299999 + i * 300000,
             "15.0", 37, "5.0", "7.5", "0"] for i in range(3)]
    return {"rows": js(rows), "numbers": js([[1, 1, 2, 0.5, 1.5, 10]]), "short": js([[1, "1"]]),
            "empty": b"[ ]", "error": js({"code": -1121, "msg": "Invalid symbol."}),
            "spaced": b'[ [ 1 , "1.0" , "2" , "0.5" , "1" , "3" ] ]'}


def account():
    acct = {"makerCommission": 15, "canTrade": True, "accountType": "SPOT",
            "balances": [{"asset": "BTC", "free": "0.1", "locked": "0.0"},
                         {"asset": "USDT", "free": "12.5", "locked": "1.0"}], "permissions": ["SPOT"]}
    orders = [{"symbol": "ETHUSDT", "orderId": 7, "price": "1.5", "side": "BUY", "isWorking": True,
               "stopPrice": None, "note": "it's \"quoted\"\n"}]
    return {"account": js(acct), "orders": js(orders), "no-orders": b"[]",
            "error": js({"code": -2015, "msg": "Invalid API-key, IP, or permissions for action."}),
            "html": b"<html>502 Bad Gateway</html>"}


def tickers():
    t = [{"symbol": s, "symbolName": s, "buy": "1.5", "last": "1.5", "high": "1.9", "low": "1.1",
          "vol": "18.3", "changeRate": "0.01"} for s in ("BTC-USDT", "ETH-USDT", "WBTC-USDT")]
    t.append({"symbol": "XRP-USDT", "last": "0.5", "high": None, "low": None})
    return {"tickers": js({"code": "200000", "data": {"time": 1729172425164, "ticker": t}}),
            "error": js({"code": "400100", "msg": "bad"}), "no-data": js({"code": "200000"})}


def tradingview():
    row = [((i * 37) % 200 - 100) / 100.0 if i % 13 else None for i in range(91)]
    row[0], row[1] = 0.4, 0.2
    return {"row": js({"totalCount": 1, "data": [{"s": "BINANCE:ETHUSDT", "d": row}]}),
            "empty": js({"totalCount": 0, "data": []}), "short": js({"data": [{"s": "X", "d": [0.1]}]}),
            "error": js({"error": "Unknown field", "data": None})}


def telegram():
    return {"getme": js({"ok": True, "result": {"id": 779238246, "is_bot": True, "first_name": "test"}}),
            "sent": js({"ok": True, "result": {"message_id": 9, "text": "hi"}}),
            "refused": js({"ok": False, "error_code": 401, "description": "Unauthorized"}),
            "odd": js({"ok": 1, "description": 5}),
            "updates": js({"ok": True, "result": [
                {"update_id": 1, "message": {"message_id": 1, "chat": {"id": 5551234, "first_name": "Ann",
                                                                      "type": "private"}, "text": "hi"}},
                {"update_id": 2, "message": {"message_id": 2, "message_thread_id": 7, "is_topic_message": True,
                                             "chat": {"id": -1001234567890, "title": "G", "type": "supergroup"}}},
                {"update_id": 3, "channel_post": {"chat": {"id": "x", "title": 5}}}]}),
            "chat-list": b" -100111, ,-100111:7,:x, @signals,,"}


def installation():
    return {"full": b"""# installation
[lumora]
base_url = http://127.0.0.1:8080/
probe_key = abc
[telegram]
default_bot_token = 1:x
base_url = https://api.telegram.org
[binance]
base_url =
[kucoin]
base_url = https://api.kucoin.com//
[tradingview]
base_url = https://scanner.tradingview.com
""", "crlf": b"[lumora]\r\nbase_url=http://h\r\n; note\r\n[ binance ]\r\nbase_url = x\r\n"}


def server_settings():
    return {"full": b"""[server]
bind = 127.0.0.1
port = 0
access_log =
[access]
api_keys = k1,k2
service_codes = c1
allow_empty_key = no
[candles]
data_folder = data
synthetic = on
extra_pairs = PEPEUSDT
max_candles = 5000
[relay]
log = notifications.log
max_body_bytes = 65536
[kucoin]
enabled = off
""", "bad": b"[server]\nport = 70000\n"}


def server_request():
    get = (b"GET /api/get_data?apikey=k1&pair_sym=ethusdt&time_frame=5m&numbers=3 HTTP/1.1\r\n"
           b"Host: 127.0.0.1\r\n\r\n")
    body = b"id=7&text=hello%20there&code=c1"
    post = (b"POST /api/data/send_notification HTTP/1.1\r\nHost: h\r\n"
            b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + str(len(body)).encode() +
            b"\r\n\r\n" + body)
    chunked = (b"POST /api/data/send_notification?id=1&code=c1 HTTP/1.1\r\nHost: h\r\n"
               b"Transfer-Encoding: chunked\r\n\r\n5\r\ntext=\r\n3\r\nabc\r\n0\r\n\r\n")
    return {"get-data": get, "notify": post, "chunked": chunked,
            "tickers": b"GET /api/v1/market/allTickers HTTP/1.1\r\n\r\n",
            "bad-count": b"GET /api/get_data?apikey=&pair_sym=BTCUSDT&time_frame=1h&numbers=-1 HTTP/1.1\r\n\r\n",
            "range": b"GET /api/get_data?apikey=k1&pair_sym=BTCUSDT&time_frame=1d&numbers=2 HTTP/1.1\r\n"
                     b"Range: bytes=0-10\r\n\r\n",
            "klines": b"GET /api/v3/klines?symbol=ETHUSDT&interval=5m&startTime=1699990000000&limit=5 HTTP/1.1\r\n\r\n",
            "klines-end": b"GET /api/v3/klines?symbol=BTCUSDT&interval=1w&endTime=1690000000000&limit=3 HTTP/1.1\r\n\r\n"}


def binance_klines():
    rows = "\n".join(f"{1700000000000 + i * 300000},1.{i}0,2.0,0.5,1.5,10.0,{1700000299999 + i * 300000},15.0,37,5.0,7.5,0"
                     for i in range(4))
    return {"rows": ("open_time,open,high,low,close,volume,close_time\n" + rows + "\n").encode(),
            "micro": b"1735689600000000,0.00001234,0.00001300,0.00001200,0.00001250,1e6,1735689899999999\n",
            "dupes": b"5,1,1,1,1,1\n5,2,2,2,2,2\n1,1,2,0.5,1,0\n"}


TARGETS = {
    "pickle": pickled,
    "settings_record": settings_seeds,
    "stored_files": lambda: {k: v for k, v in list(pickled().items()) + list(settings_seeds().items())
                             if k.endswith(("-p2", "-p4"))},
    "feed_candles": feed,
    "exchange_candles": klines,
    "exchange_account": account,
    "market_tickers": tickers,
    "flat_json": lambda: {**feed(), **klines()},
    "tradingview": tradingview,
    "telegram": telegram,
    "installation": installation,
    "server_settings": server_settings,
    "server_request": server_request,
    "binance_klines": binance_klines,
}


def main():
    for target, make in TARGETS.items():
        folder = os.path.join(ROOT, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in make().items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
