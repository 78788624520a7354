#!/usr/bin/env python3
"""A bounded load on one URL: CONNECTIONS keep-alive clients ask GET URL one
after the other for SECONDS, or until MAX requests have been sent in all.
When the time is up every connection is dropped where it stands, requests in
flight included, as a load tool ending its run does. Prints one JSON line:
{"answers": n, "codes": {"200": n, ...}, "failures": n, "unannounced_closes": n}:
a kept connection that the server closed although its last answer did not
say "Connection: close" counts as an unannounced close (the client then asks
again on a new connection, as HTTP/1.1 clients do for a GET), any other
error as a failure."""
import http.client
import json
import socket
import sys
import threading
import time
import urllib.parse


def main():
    url, connections, seconds, most = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
    parts = urllib.parse.urlsplit(url)
    path = parts.path + ("?" + parts.query if parts.query else "")
    end = time.monotonic() + seconds
    lock = threading.Lock()
    counts = {"answers": 0, "codes": {}, "failures": 0, "unannounced_closes": 0, "sent": 0}
    open_connections = []

    def client():
        conn = None
        while time.monotonic() < end:
            with lock:
                if counts["sent"] >= most:
                    break
                counts["sent"] += 1
            reused = conn is not None
            try:
                if conn is None:
                    conn = http.client.HTTPConnection(parts.hostname, parts.port or 80, timeout=30)
                    conn.connect()
                    with lock:
                        open_connections.append(conn)
                conn.request("GET", path)
                answer = conn.getresponse()
                answer.read()
                with lock:
                    counts["answers"] += 1
                    code = str(answer.status)
                    counts["codes"][code] = counts["codes"].get(code, 0) + 1
                if answer.getheader("Connection", "").lower() == "close":
                    conn.close()
                    conn = None
            except (OSError, http.client.HTTPException) as e:
                closed = isinstance(e, (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError))
                if time.monotonic() < end:
                    with lock:
                        counts["unannounced_closes" if reused and closed else "failures"] += 1
                if conn is not None:
                    conn.close()
                    conn = None

    threads = [threading.Thread(target=client, daemon=True) for _ in range(connections)]
    for t in threads:
        t.start()
    while time.monotonic() < end and any(t.is_alive() for t in threads):
        time.sleep(0.05)
    # The run ends: every connection goes, whatever it is waiting for.
    with lock:
        for conn in open_connections:
            try:
                if conn.sock is not None:
                    conn.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
    for t in threads:
        t.join(timeout=35)
    del counts["sent"]
    print(json.dumps(counts, sort_keys=True))


main()
