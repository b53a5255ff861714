#!/usr/bin/env python3
"""The plan's cost to the hub: how many exchanges reading the zones' comfort levels
(GET_PROFILE_0) add for a house of many zones, beside the status collections of the
same windows (the peer). Two windows with one page holding the event stream open:
one with nothing changing, one after a schedule change made at the hub.

Run by scripts/bench inside its private network namespace, against a dashboard
whose statusRefreshMs is REFRESH_MS, with the simulator serving ZONES zones.
Usage: plan_bench.py DASHBOARD_PORT SIM_PORT REFRESH_MS ZONES
"""
import socket
import sys
import threading
import time

import hubtalk

PORT, SIM, REFRESH_MS, ZONES = (int(a) for a in sys.argv[1:5])
WINDOW_S = 20
REREAD_S = 300  # the dashboard's timed reread of the comfort levels


def sim(command):
    return hubtalk.exchange(SIM, command)


def page():
    """An open event stream, drained on its own thread; set once the first plan came."""
    sock = socket.create_connection(("127.0.0.1", PORT))
    sock.sendall(b"GET /api/events HTTP/1.1\r\nHost: bench\r\nAccept: text/event-stream\r\n\r\n")
    planned = threading.Event()

    def drain():
        seen = b""
        try:
            while d := sock.recv(1 << 20):
                if not planned.is_set():
                    seen += d
                    if b"event: plan" in seen:
                        planned.set()
                    seen = seen[-64:]  # a name split between two reads
        except OSError:
            pass

    threading.Thread(target=drain, daemon=True).start()
    return sock, planned


def window():
    """(comfort-level reads, all other exchanges) in one window."""
    sim({"SIM_CLEAR": 0})
    time.sleep(WINDOW_S)
    commands = sim({"SIM_LOG": 0})["commands"]
    reads = sum(1 for c in commands if "GET_PROFILE_0" in c)
    return reads, len(commands) - reads


sock, planned = page()
if not planned.wait(30):
    sys.exit("no plan event within 30 s")
quiet = window()
zone = sim({"GET_LIVE_DATA": 0})["devices"][0]["ZONE_NAME"]
levels = sim({"GET_PROFILE_0": [zone]})[zone]
sim({"SET_COMFORT_LEVELS": [levels, [zone]]})  # the same levels: only the hub's stamp moves
changed = window()
sock.close()

status_per_hour = (quiet[1] + changed[1]) / 2 * 3600 / WINDOW_S
plan_per_hour = 3600 / REREAD_S
print(f"plan for {ZONES} zones, statusRefreshMs {REFRESH_MS}, one page open, {WINDOW_S} s windows")
print(f"  comfort-level reads, nothing changing: {quiet[0]}   (status exchanges in the window: {quiet[1]})")
print(f"  comfort-level reads after one schedule change: {changed[0]}   (status exchanges: {changed[1]})")
print(
    f"  per hour: {plan_per_hour:.0f} timed reads + 1 per schedule change, one exchange each for all zones,"
    f" against {status_per_hour:.0f} status exchanges   ratio {plan_per_hour / status_per_hour:.4f}"
)
