#!/usr/bin/env python3
"""A very long history through /api/history: the time to send all of it, the memory
the dashboard takes while four clients fetch it at once, and how long /api/config
waits meanwhile. The peer is nginx serving the same bytes as a file.

Run by scripts/bench inside its private network namespace.
Usage: history_big.py DASHBOARD_PORT DASHBOARD_PID NGINX_PORT NGINX_WORKER_PID
"""
import socket
import statistics
import sys
import threading
import time

PORT, PID, NGINX, NGINX_PID = (int(a) for a in sys.argv[1:5])
HISTORY = "/api/history?since=0"


def fetch(port, target):
    """Reads the whole answer and drops it; returns the bytes read."""
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(f"GET {target} HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n".encode())
    total = 0
    while True:
        d = s.recv(1 << 20)
        if not d:
            break
        total += len(d)
    s.close()
    return total


def timed_fetch(port, target):
    t = time.perf_counter()
    n = fetch(port, target)
    return time.perf_counter() - t, n


def rss_anon(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1])
    return 0


def peak_while(pid, work):
    """Runs work() on four threads at once; the highest anonymous resident memory
    (KiB) of pid meanwhile, above what it held before."""
    base = rss_anon(pid)
    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    peak = base
    while any(t.is_alive() for t in threads):
        peak = max(peak, rss_anon(pid))
        time.sleep(0.005)
    for t in threads:
        t.join()
    return peak - base


def config_latency(during=None):
    """Times GET /api/config every 20 ms: while during() runs on another thread, or
    40 times when there is nothing to run. Median and worst, in ms."""
    times = []
    worker = threading.Thread(target=during) if during else None
    if worker:
        worker.start()
    while (worker and worker.is_alive()) or (not worker and len(times) < 40):
        t = time.perf_counter()
        fetch(PORT, "/api/config")
        times.append((time.perf_counter() - t) * 1000)
        time.sleep(0.02)
    if worker:
        worker.join()
    return statistics.median(times), max(times), len(times)


fetch(PORT, HISTORY)  # warm both ends up once
q_time, q_bytes = min(timed_fetch(PORT, HISTORY) for _ in range(2))
n_time, n_bytes = min(timed_fetch(NGINX, "/history-big.json") for _ in range(2))
print(f"whole history {q_bytes / 1e6:.0f} MB: quilmo {q_time:.2f} s   nginx {n_time:.2f} s   "
      f"time ratio {q_time / n_time:.2f}")

q_peak = peak_while(PID, lambda: fetch(PORT, HISTORY))
n_peak = peak_while(NGINX_PID, lambda: fetch(NGINX, "/history-big.json"))
print(f"extra memory while 4 clients fetch it: quilmo {q_peak} KiB   nginx worker {n_peak} KiB")

idle_med, idle_max, _ = config_latency()
busy_med, busy_max, n = config_latency(lambda: fetch(PORT, HISTORY))
print(f"/api/config idle: median {idle_med:.2f} ms, worst {idle_max:.2f} ms   "
      f"during a whole-history answer ({n} requests): median {busy_med:.2f} ms, worst {busy_max:.2f} ms")
