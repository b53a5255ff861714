#!/usr/bin/env python3
"""Live pages: hub exchanges per minute with 1, 10 and 50 pages holding the event
stream open (the one-page figure is the peer: more pages must not cost more), and
the delay from an action's answer to the status event on another page's stream.

Run by scripts/bench inside its private network namespace, against a dashboard
whose statusRefreshMs is REFRESH_MS and whose history poll is out of the way.
Usage: live_bench.py DASHBOARD_PORT SIM_PORT REFRESH_MS
"""
import http.client
import json
import socket
import statistics
import sys
import threading
import time

import hubtalk

PORT, SIM, REFRESH_MS = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
WINDOW_S = 10
ACTIONS = 100


def sim(command):
    return hubtalk.exchange(SIM, command)


class Stream:
    """One page's event stream, read on its own thread; keeps each status event's
    id and arrival time."""

    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", PORT))
        self.sock.sendall(b"GET /api/events HTTP/1.1\r\nHost: bench\r\nAccept: text/event-stream\r\n\r\n")
        self.events = []  # (arrival, id)
        self.cv = threading.Condition()
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        buf = b""
        try:
            while True:
                d = self.sock.recv(1 << 20)
                if not d:
                    return
                now = time.perf_counter()
                buf += d
                while b"\n\n" in buf:
                    block, buf = buf.split(b"\n\n", 1)
                    fields = dict(
                        line.split(b": ", 1) for line in block.split(b"\n") if b": " in line and not line.startswith(b":")
                    )
                    if fields.get(b"event") == b"status":
                        with self.cv:
                            self.events.append((now, int(fields[b"id"])))
                            self.cv.notify_all()
        except OSError:
            return

    def wait_status(self, after_id=0, timeout=10):
        with self.cv:
            ok = self.cv.wait_for(lambda: any(i > after_id for _, i in self.events), timeout)
            if not ok:
                raise RuntimeError("no status event")
            return next(e for e in self.events if e[1] > after_id)

    def last_id(self):
        with self.cv:
            return self.events[-1][1] if self.events else 0

    def close(self):
        self.sock.close()


def exchanges_per_minute(pages):
    streams = [Stream() for _ in range(pages)]
    for s in streams:
        s.wait_status()
    sim({"SIM_CLEAR": 0})
    time.sleep(WINDOW_S)
    count = sim({"SIM_LOG": 0})["count"]
    for s in streams:
        s.close()
    time.sleep(0.5)  # the server notices the streams have gone
    return count * 60 / WINDOW_S


def action_delays(pages=10):
    streams = [Stream() for _ in range(pages)]
    for s in streams:
        s.wait_status()
    watcher = streams[1]
    conn = http.client.HTTPConnection("127.0.0.1", PORT)
    zone = sim({"GET_LIVE_DATA": 0})["devices"][0]["ZONE_NAME"]
    delays = []
    for i in range(ACTIONS):
        before = watcher.last_id()
        body = json.dumps({"action": "setTemp", "temp": 20 + (i % 2) / 2, "zones": [zone]})
        conn.request("POST", "/api/action", body, {"Content-Type": "application/json"})
        r = conn.getresponse()
        r.read()
        answered = time.perf_counter()
        assert r.status == 200, r.status
        arrived, _ = watcher.wait_status(before)
        delays.append((arrived - answered) * 1000)
        time.sleep(0.05)
    for s in streams:
        s.close()
    delays.sort()
    return statistics.median(delays), delays[int(len(delays) * 0.99) - 1]


rows = [(n, exchanges_per_minute(n)) for n in (1, 10, 50)]
one = rows[0][1]
print(f"hub exchanges per minute, statusRefreshMs {REFRESH_MS}, {WINDOW_S} s windows (1 page is the peer)")
for n, per_min in rows:
    ratio = per_min / one if one else float("nan")
    print(f"  {n:2d} open pages: {per_min:7.0f} per minute   ratio {ratio:.2f}")
median, p99 = action_delays()
print(f"action answer -> status event on another page (10 pages, {ACTIONS} actions): median {median:.1f} ms   p99 {p99:.1f} ms")
