"""One command to the hub simulator on 127.0.0.1, as the benchmarks send it."""
import json
import socket


def exchange(port, command):
    """Sends command (a JSON-able value) to the hub on port; its decoded reply."""
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(json.dumps(command).encode() + b"\0")
    buf = b""
    while not buf.endswith(b"\0"):
        d = s.recv(65536)
        if not d:
            break
        buf += d
    s.close()
    return json.loads(buf.rstrip(b"\0"))
