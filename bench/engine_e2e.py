#!/usr/bin/env python3
"""The whole road of a photo through the running engine, each figure beside the floor
it is judged against, measured in the same run:

  shot to album  a 24 MP camera JPEG sent by `curl` over FTP with 2K resize and a frame:
                 from the 226 to the stand-in holding the processed photo, against the
                 photo's own processing time plus its loopback upload time (goal <= 1.2)
  burst          100 such photos from two clients at once, against 100 x processing / 2
                 cores (goal <= 1.25), and the engine's peak resident memory (<= 300 MiB)
  idle           an engine watching 10,000 photos already delivered, over IDLE_SECONDS
                 (60): CPU share of one core (<= 1 %) and resident memory (<= 15 MiB)
  start-up       exec to the ready line with an existing data directory, median of 20
                 runs (<= 50 ms), beside exec of /bin/true

    bench/engine_e2e.py [BUILD_DIR [PART...]]   PART: shot (with the burst), idle, start-up;
                                                all three by default (needs curl; scripts/install-deps installs it)
"""
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zlib

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
PARTS = sys.argv[2:] or ["shot", "idle", "start-up"]
ENGINE = os.path.join(BUILD, "zentalo-engine")
CLOUD = os.path.join(BUILD, "zentalo-fakecloud")
MAKE_PHOTO = os.path.join(BUILD, "bench", "zn-make-photo")
PROCESS = os.path.join(BUILD, "bench", "zn-process-image")
IDLE_SECONDS = int(os.environ.get("IDLE_SECONDS", "60"))
BURST = int(os.environ.get("BURST", "100"))  # photos, sent half by each client
CLK_TCK = os.sysconf("SC_CLK_TCK")


def write_frame_png(path, size=1000):
    """An RGBA frame: an opaque border around a transparent middle."""
    border = size // 10
    rows = []
    for y in range(size):
        inside_y = border <= y < size - border
        row = bytearray(b"\0")
        for x in range(size):
            inside = inside_y and border <= x < size - border
            row += b"\0\0\0\0" if inside else b"\xc8\x96\x32\xff"
        rows.append(bytes(row))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


class Cloud:
    def __init__(self, store):
        self.store = store
        self.proc = subprocess.Popen([CLOUD, "-port", "0", "-store", store, "-no-auth"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        ready, self.origin = self.proc.stdout.readline().split()
        assert ready == "ZN_FAKECLOUD_READY", ready

    def stored(self):
        try:
            with open(os.path.join(self.store, "uploads.jsonl")) as f:
                return sum(1 for _ in f)
        except FileNotFoundError:
            return 0

    def wait_stored(self, n, timeout=600):
        deadline = time.monotonic() + timeout
        while self.stored() < n:
            if time.monotonic() > deadline:
                raise TimeoutError(f"the stand-in holds {self.stored()} of {n} photos")
            time.sleep(0.002)
        return time.monotonic()

    def close(self):
        self.proc.kill()
        self.proc.wait()


class Engine:
    def __init__(self, data_dir, cloud):
        self.proc = subprocess.Popen(
            [ENGINE, "-data-dir", data_dir, "-headless", "-port", "0", "-ftp-port", "0",
             "-gallery-origin", cloud.origin, "-qr-origin", cloud.origin],
            stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        assert line and line[0] == "ZN_ENGINE_READY", line
        self.url, self.ftp_port = line[1], int(line[2].split("=")[1])
        self.port = int(self.url.split(":")[2].split("/")[0])
        self.token = self.url.split("t=")[1]

    def api(self, path, body=None):
        request = urllib.request.Request(
            f"http://127.0.0.1:{self.port}/api/desktop/{path}", data=json.dumps(body or {}).encode(),
            headers={"X-ZN-Token": self.token, "Content-Type": "application/json"}, method="POST")
        with urllib.request.urlopen(request, timeout=30) as answer:
            return json.load(answer)

    def send(self, photo, name):
        password = self.api("state")["ftpPass"]
        subprocess.run(["curl", "-sS", "--max-time", "120", "-T", photo,
                        f"ftp://camera:{password}@127.0.0.1:{self.ftp_port}/{name}"], check=True)

    def status_kib(self, field):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        return 0

    def cpu_seconds(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLK_TCK

    def close(self):
        self.proc.kill()
        self.proc.wait()


def timed(argv, runs=5):
    times = []
    for _ in range(runs):
        start = time.monotonic()
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)
        times.append(time.monotonic() - start)
    return statistics.median(times)


def report(name, value, floor, goal, unit="s"):
    ratio = value / floor if floor else float("inf")
    verdict = "meets" if ratio <= goal else "misses"
    print(f"{name:<34} {value:9.3f} {unit:<4} floor {floor:9.3f} {unit:<4} ratio {ratio:5.2f}  ({verdict} goal {goal})")


def shot_and_burst(work):
    photo, frame, processed = (os.path.join(work, n) for n in ("photo.jpg", "frame.png", "processed.jpg"))
    subprocess.run([MAKE_PHOTO, photo], check=True)
    write_frame_png(frame)
    cloud = Cloud(os.path.join(work, "cloud"))
    engine = Engine(os.path.join(work, "data"), cloud)
    try:
        engine.api("set-target", {"albumId": "bench", "resize2K": True})
        engine.api("pick-frame", {"framePath": frame})
        processing = timed([PROCESS, photo, "1", frame, processed])
        upload = timed(["curl", "-sS", "-o", "/dev/null", "-X", "PUT", "--data-binary", "@" + processed,
                        f"{cloud.origin}/api/live-stream?action=photosync-upload&albumId=floor&filename=p.jpg"])
        shots = []
        for i in range(5):
            before = cloud.stored()
            engine.send(photo, f"SHOT_{i}.JPG")
            acknowledged = time.monotonic()
            shots.append(cloud.wait_stored(before + 1) - acknowledged)
        report("shot to album (median of 5)", statistics.median(shots), processing + upload, 1.2)

        before = cloud.stored()
        start = time.monotonic()
        clients = [threading.Thread(target=lambda c=c: [engine.send(photo, f"BURST_{c}_{i}.JPG") for i in range(BURST // 2)])
                   for c in range(2)]
        for t in clients:
            t.start()
        for t in clients:
            t.join()
        total = cloud.wait_stored(before + BURST // 2 * 2) - start
        report(f"burst of {BURST // 2 * 2} from two clients", total, BURST // 2 * 2 * processing / 2, 1.25)
        print(f"{'engine peak resident memory':<34} {engine.status_kib('VmHWM') / 1024:9.1f} MiB (goal <= 300)")
    finally:
        engine.close()
        cloud.close()


def idle(work):
    folder = os.path.join(work, "event")
    data_dir = os.path.join(work, "idle-data")
    os.makedirs(data_dir)
    photo = os.path.join(work, "photo.jpg")
    if not os.path.exists(photo):
        subprocess.run([MAKE_PHOTO, photo], check=True)
    small = open(photo, "rb").read(4096)
    seen = {}
    for i in range(10_000):
        sub = os.path.join(folder, f"cam{i % 4}", f"set{i % 50}")
        os.makedirs(sub, exist_ok=True)
        path = os.path.join(sub, f"IMG_{i:05d}.JPG")
        with open(path, "wb") as f:
            f.write(small)
        st = os.stat(path)
        seen[path] = st.st_size ^ (st.st_mtime_ns // 1_000_000)
    # Already delivered by an earlier run: the engine remembers every photo as seen.
    with open(os.path.join(data_dir, "seen_files.json"), "w") as f:
        json.dump(seen, f)
    cloud = Cloud(os.path.join(work, "idle-cloud"))
    engine = Engine(data_dir, cloud)
    try:
        engine.api("watch-folder", {"folder": folder, "albumId": "bench", "resize2K": True})
        time.sleep(2)
        cpu_before, start = engine.cpu_seconds(), time.monotonic()
        time.sleep(IDLE_SECONDS)
        share = (engine.cpu_seconds() - cpu_before) / (time.monotonic() - start) * 100
        print(f"{'idle watching 10,000 photos':<34} {share:9.2f} %    of one core over {IDLE_SECONDS} s (goal <= 1)")
        print(f"{'idle resident memory':<34} {engine.status_kib('VmRSS') / 1024:9.1f} MiB (goal <= 15)")
        assert cloud.stored() == 0, "a delivered photo was sent again"
    finally:
        engine.close()
        cloud.close()


def startup(work):
    cloud = Cloud(os.path.join(work, "start-cloud"))
    data_dir = os.path.join(work, "start-data")
    Engine(data_dir, cloud).close()  # the data directory exists from here on
    times = []
    for _ in range(20):
        start = time.monotonic()
        engine = Engine(data_dir, cloud)
        times.append(time.monotonic() - start)
        engine.close()
    cloud.close()
    floor = timed(["/bin/true"], 20) * 1000
    print(f"{'start-up to ready line (median 20)':<34} {statistics.median(times) * 1000:9.1f} ms   "
          f"exec of /bin/true {floor:.1f} ms (goal <= 50 ms)")


def main():
    for tool in (ENGINE, CLOUD, MAKE_PHOTO, PROCESS):
        if not os.access(tool, os.X_OK):
            sys.exit(f"engine_e2e: missing {tool} (scripts/build {BUILD} builds it)")
    with tempfile.TemporaryDirectory(prefix="zn-e2e-bench-") as work:
        parts = {"shot": shot_and_burst, "idle": idle, "start-up": startup}
        for part in PARTS:
            parts[part](work)


if __name__ == "__main__":
    main()
