"""Keeps a file system busy for the bench, as another program writing to
the same disk would: writes 4 MiB to a file in DIR, syncs it, deletes it,
and again, until it is terminated; then prints "rounds=N seconds=S".

    busy_disk.py DIR
"""
import os
import signal
import sys
import time

CHUNK = bytes(range(256)) * 4096  # 1 MiB
CHUNKS = 4


def main():
    path = os.path.join(sys.argv[1], "busy")
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    start = time.monotonic()
    rounds = 0
    while not stopping:
        with open(path, "wb") as f:
            for _ in range(CHUNKS):
                f.write(CHUNK)
            f.flush()
            os.fsync(f.fileno())
        os.remove(path)
        rounds += 1
    print(f"rounds={rounds} seconds={time.monotonic() - start:.3f}", flush=True)


if __name__ == "__main__":
    main()
