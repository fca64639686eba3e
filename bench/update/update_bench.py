#!/usr/bin/env python3
"""Upload of a 24 KB image (blocks 16-63) with hostemu's firmware menu, as a user types it,
on the virtual board in lockstep, over SPI and I2C, at bridge latencies 0 and 125 us.

Prints one line per bus and latency: the upload's rate in virtual and in wall time, and the
limit that the bus bit time, the flash time and the latency set for the transfers made."""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

IMAGE_BYTES = 24 * 1024
BLOCK = 512
ERASE_US, PAGE_ERASE_US, PROGRAM_US = 4000, 4000, 1000


class Board:
    def __init__(self, path):
        self.s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.s.connect(path)

    def call(self, op, payload=b""):
        self.s.sendall(struct.pack("<IB", len(payload) + 1, op) + payload)
        head = self._read(5)
        length, status = struct.unpack("<IB", head)
        body = self._read(length - 1)
        if status != 0:
            raise RuntimeError(f"request 0x{op:02x}: status {status}")
        return body

    def _read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.s.recv(n - len(data))
            if not chunk:
                raise RuntimeError("board closed the connection")
            data += chunk
        return data

    def status(self):
        _, _, _, cycle, hz = struct.unpack("<BBBQI", self.call(0x33))
        return cycle, hz

    def counters(self):
        body = self.call(0x36)
        (n,) = struct.unpack_from("<I", body)
        pos, out = 4, {}
        for _ in range(n):
            (ln,) = struct.unpack_from("<I", body, pos)
            name = body[pos + 4:pos + 4 + ln].decode()
            (value,) = struct.unpack_from("<Q", body, pos + 4 + ln)
            out[name] = value
            pos += 4 + ln + 8
        return out

    def flash_log(self):
        ops, first = [], 0
        while True:
            body = self.call(0x3B, struct.pack("<I", first))
            (n,) = struct.unpack_from("<I", body)
            for i in range(n):
                ops.append(struct.unpack_from("<BIIQB", body, 4 + i * 18))
            first += n
            if n == 0 or body[4 + n * 18] == 0:
                return ops


def flash_us(ops):
    """Flash time of the logged operations at the durations the board was started with."""
    us = 0
    for kind, _addr, nbytes, _cycle, _done in ops:
        if kind == 0:
            us += ERASE_US * max(1, nbytes // 1024)
        elif kind == 1:
            us += PAGE_ERASE_US
        else:
            us += PROGRAM_US
    return us


def run(build, bus, latency_us):
    fw = os.path.join(build, "firmware")
    bindir = os.path.join(build, "bin")
    with tempfile.TemporaryDirectory(prefix="qvt-update.") as d:
        app = os.path.join(fw, "sblapp_spi.bin")
        raw = open(app, "rb").read()
        padded = raw + b"\xff" * (IMAGE_BYTES - len(raw))
        open(os.path.join(d, "raw.bin"), "wb").write(padded)
        subprocess.run([os.path.join(bindir, "sblimage"), os.path.join(d, "raw.bin"),
                        os.path.join(d, "app.bin")], check=True, stdout=subprocess.DEVNULL)
        sock = os.path.join(d, "board.sock")
        args = [os.path.join(bindir, "vboard"), "--socket", sock, "--lockstep",
                "--bridge-latency-us", str(latency_us), "--erase-us", str(ERASE_US),
                "--page-erase-us", str(PAGE_ERASE_US), "--program-us", str(PROGRAM_US)]
        if bus == "spi":
            args += ["--flash", os.path.join(fw, "sbl.bin")]
        else:
            args += ["--flash", os.path.join(fw, "sbl_i2c.bin"), "--irq", "P0_15"]
        board = subprocess.Popen(args, stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(200):
                if os.path.exists(sock):
                    break
                time.sleep(0.05)
            ctl = Board(sock)
            ctl.call(0x39, struct.pack("<Q", 30_000_000))  # the boot loader's start
            env = dict(os.environ, QVTBRIDGE_SOCKET=sock)
            bus_key = "1" if bus == "spi" else "0"
            # A first session (bus, firmware menu at the application's address, WHO_AM_I)
            # leaves the boot loader serving the host, so the measured one is the upload only.
            subprocess.run([os.path.join(bindir, "hostemu")],
                           input=bus_key + "\nu\n8192\n7\nx\nx\n", text=True,
                           capture_output=True, cwd=d, env=env, timeout=120)
            c0, hz = ctl.status()
            k0 = ctl.counters()
            log0 = len(ctl.flash_log())
            w0 = time.monotonic()
            up = subprocess.run([os.path.join(bindir, "hostemu")],
                                input=bus_key + "\nu\n8192\n1\napp.bin\nx\nx\n",
                                text=True, capture_output=True, cwd=d, env=env, timeout=600)
            wall = time.monotonic() - w0
            c1, _ = ctl.status()
            k1 = ctl.counters()
            ops = ctl.flash_log()[log0:]
            if "done!" not in up.stdout:
                print(f"update bus={bus} latency_us={latency_us}: upload did not finish",
                      file=sys.stderr)
                print(up.stdout[-2000:], file=sys.stderr)
                return False
            virtual = (c1 - c0) / hz
            requests = k1["bridgeRequests"] - k0["bridgeRequests"]
            limit_s = ((k1["busNs"] - k0["busNs"]) * 1e-9 + flash_us(ops) * 1e-6 +
                       latency_us * 1e-6 * requests)
            vk = IMAGE_BYTES / virtual / 1000
            wk = IMAGE_BYTES / wall / 1000
            lk = IMAGE_BYTES / limit_s / 1000
            print(f"update bus={bus} latency_us={latency_us} virtual_kBps={vk:.1f} "
                  f"wall_kBps={wk:.1f} limit_kBps={lk:.1f} ratio={vk / lk:.2f} "
                  f"requests_per_block={requests / (IMAGE_BYTES // BLOCK):.1f}")
            return True
        finally:
            board.terminate()
            board.wait(timeout=20)


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    ok = True
    for bus in ("spi", "i2c"):
        for latency in (0, 125):
            ok = run(build, bus, latency) and ok
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
