#!/usr/bin/env python3
"""Renders one IRQ-paced exchange from a vboard waveform file (--vcd) as an SVG picture.

    vcd_picture.py [--drive SOCKET] FILE.vcd OUT.svg

With --drive, the board listening on SOCKET is first taken through a WHO_AM_I over SPI as the
host does it (write A0, poll the IRQ line, read the 4-byte response), then stopped, so that FILE
is complete. The picture spans the first selection of SSEL up to the end of the selection that
follows the IRQ line's first fall. Quiet stretches longer than 5 us are cut out and marked with
their length, so the bits stay readable.
"""
import os
import socket
import struct
import sys
import time

GAP_NS = 5_000
BREAK_PX = 40
ROW_H = 34
LEFT = 150
WIDTH = 1100


def call(sock, op, payload=b""):
    sock.sendall(struct.pack("<IB", len(payload) + 1, op) + payload)
    head = b""
    while len(head) < 5:
        head += sock.recv(5 - len(head))
    length, status = struct.unpack("<IB", head)
    body = b""
    while len(body) < length - 1:
        body += sock.recv(length - 1 - len(body))
    if status != 0:
        raise RuntimeError(f"request 0x{op:02x}: status {status}")
    return body


def spi(sock, tx):
    reply = call(sock, 0x11, b"\xff" * 4 + struct.pack("<II", 0, len(tx)) + tx)
    return reply[4:]


def drive(path, vcd):
    for _ in range(100):
        if os.path.exists(path):
            break
        time.sleep(0.05)
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(path)
        call(s, 0x39, struct.pack("<Q", 3_000_000))  # 100 ms: the boot loader serves
        spi(s, b"\xa0")
        while struct.unpack("<I", call(s, 0x20, b"\x01"))[0] & 4:
            pass
        print("WHO_AM_I response:", spi(s, bytes(4)).hex(" "))
        call(s, 0x3A)
    for _ in range(100):  # the board writes the final timestamp as it exits
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.connect(path)
        except OSError:
            return
        time.sleep(0.05)


def parse(path):
    names, changes, t, body = {}, {}, 0, False
    for line in open(path):
        line = line.strip()
        if line.startswith("$var"):
            f = line.split()
            names[f[3]] = f[4]
            changes[f[4]] = []
        elif line.startswith("$enddefinitions"):
            body = True
        elif body and line.startswith("#"):
            t = int(line[1:])
        elif body and line[:1] in ("0", "1") and len(line) > 1:
            changes[names[line[1:]]].append((t, line[0] == "1"))
    return changes, t


def signal(changes, role):
    for name, ch in changes.items():
        if role in name.split("_")[2:]:
            return name, ch
    raise SystemExit(f"no {role} signal in the file")


def window(changes):
    _, ssel = signal(changes, "SSEL")
    _, irq = signal(changes, "IRQ")
    start = next(t for t, v in ssel if not v and t > 0)
    irq_fall = next(t for t, v in irq if not v and t > start)
    read_sel = next(t for t, v in ssel if not v and t > irq_fall)
    end = next(t for t, v in ssel if v and t > read_sel)
    margin = 1_000
    return start - margin, end + margin


def level_at(ch, t):
    v = True
    for tc, lv in ch:
        if tc > t:
            break
        v = lv
    return v


def render(changes, t0, t1, out):
    rows = [signal(changes, r) for r in ("SSEL", "SCK", "MOSI", "MISO", "IRQ")]
    rows.append(("FLASH_BUSY", changes["FLASH_BUSY"]))
    edges = sorted({t for _, ch in rows for t, _ in ch if t0 <= t <= t1} | {t0, t1})
    # Piecewise time axis: active stretches linear, quiet ones a fixed break.
    pieces, active = [], 0
    for a, b in zip(edges, edges[1:]):
        quiet = b - a > GAP_NS
        pieces.append((a, b, quiet))
        active += 0 if quiet else b - a
    breaks = sum(1 for p in pieces if p[2])
    scale = (WIDTH - LEFT - 20 - breaks * BREAK_PX) / max(active, 1)

    def x_of(t):
        x = LEFT
        for a, b, quiet in pieces:
            if t <= a:
                break
            span = min(t, b) - a
            x += (BREAK_PX * span / (b - a)) if quiet else span * scale
        return x

    height = 40 + ROW_H * len(rows) + 30
    svg = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{WIDTH}" height="{height}" '
           f'font-family="monospace" font-size="12">',
           f'<rect width="{WIDTH}" height="{height}" fill="white"/>',
           '<text x="10" y="20">WHO_AM_I over SPI at 2 MHz: request, IRQ line falls, '
           'response read (vboard --vcd)</text>']
    for i, (name, ch) in enumerate(rows):
        y_hi = 40 + i * ROW_H + 6
        y_lo = y_hi + ROW_H - 14
        svg.append(f'<text x="10" y="{y_lo}">{name}</text>')
        v = level_at(ch, t0)
        pts = [(x_of(t0), v)]
        for t, lv in ch:
            if t0 < t <= t1 and lv != v:
                pts.append((x_of(t), v))
                pts.append((x_of(t), lv))
                v = lv
        pts.append((x_of(t1), v))
        path = " ".join(f"{x:.1f},{y_hi if lv else y_lo}" for x, lv in pts)
        svg.append(f'<polyline points="{path}" fill="none" stroke="#1a5fb4" stroke-width="1.2"/>')
    # Byte values on the data rows, sampled at SCK's rising edges (mode 0), eight to a byte.
    _, sck = rows[1]
    rises = [t for t, lv in sck if lv and t0 < t <= t1]
    for row in (2, 3):
        _, ch = rows[row]
        for k in range(0, len(rises) - 7, 8):
            byte = rises[k:k + 8]
            value = sum(level_at(ch, t) << (7 - i) for i, t in enumerate(byte))
            x = (x_of(byte[0]) + x_of(byte[-1])) / 2
            y = 40 + row * ROW_H + ROW_H / 2 + 1
            svg.append(f'<text x="{x:.1f}" y="{y:.1f}" text-anchor="middle" font-size="11" '
                       f'fill="#a51d2d">{value:02X}</text>')
    bottom = 40 + ROW_H * len(rows)
    for a, b, quiet in pieces:
        if quiet:
            xa = x_of(a)
            svg.append(f'<rect x="{xa + 8:.1f}" y="34" width="{BREAK_PX - 16}" '
                       f'height="{bottom - 30}" fill="#eeeeee"/>')
            svg.append(f'<text x="{xa + BREAK_PX / 2:.1f}" y="{bottom + 18}" '
                       f'text-anchor="middle" font-size="10">{(b - a) / 1000:.0f}us</text>')
    svg.append(f'<text x="{LEFT}" y="{bottom + 18}" font-size="10">t = {t0 / 1e6:.3f} ms</text>')
    svg.append("</svg>")
    with open(out, "w") as f:
        f.write("\n".join(svg) + "\n")


def main(argv):
    args = argv[1:]
    sock = None
    if args[:1] == ["--drive"]:
        sock, args = args[1], args[2:]
    if len(args) != 2:
        raise SystemExit(__doc__)
    if sock:
        drive(sock, args[0])
    changes, _ = parse(args[0])
    t0, t1 = window(changes)
    render(changes, t0, t1, args[1])


if __name__ == "__main__":
    main(sys.argv)
