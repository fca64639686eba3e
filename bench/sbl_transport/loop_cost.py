#!/usr/bin/env python3
"""Per-frame cost of the SPI transport's receive and transmit loops in a target build.

Usage: loop_cost.py THUMB_COST ELF_OR_ARCHIVE

Reads `arm-none-eabi-objdump -d` of the file and finds the SPI polling loops wherever they are,
as functions of their own (the transport library) or inlined into another function (the linked
image, where link-time optimisation puts them into main). A loop head is the target of a
backward branch whose instruction loads SPI STAT (`ldr rS, [rB, #8]`). From each head one pass
is walked for a given STAT value: the status tests are `lsls rX, rS, #k` followed by a
conditional branch (bit 31 - k of STAT lands in the N flag); a `cmp` is taken as "not at the
end of the buffer" (not equal, unsigned below). The pass ends when the walk comes back to the
head, or to an instruction it has already walked (an idle pass that re-reads STAT elsewhere).
A loop is the receive loop when its frame path reads RXDAT (`[rB, #20]`) and stores a byte, a
transmit loop when it writes TXDAT (`[rB, #28]`): the data loop loads the byte it sends, the
fill loop does not.

The instructions of each pass are priced by THUMB_COST, the virtual board's own Thumb cost
model (vboard/cpu thumb_cost: what the emulated CPU charges for them). That model charges a
conditional branch 2 cycles whether it is taken or not.
"""
import re
import subprocess
import sys

STAT, RXDAT, TXDAT = 8, 20, 28
CASES = {
    "receive": [("frame waiting (RXRDY)", 0x01), ("idle pass", 0x00)],
    "transmit, data": [("TXRDY and RXRDY", 0x03), ("TXRDY only", 0x02), ("idle pass", 0x00)],
    "transmit, fill": [("TXRDY and RXRDY", 0x03), ("TXRDY only", 0x02), ("idle pass", 0x00)],
}
CONDITIONS = {
    "bmi": lambda f: f["N"], "bpl": lambda f: not f["N"],
    "beq": lambda f: f["Z"], "bne": lambda f: not f["Z"],
    "bcs": lambda f: f["C"], "bcc": lambda f: not f["C"],
}

INSN = re.compile(r"^\s*([0-9a-f]+):\s+([0-9a-f]{4}(?: [0-9a-f]{4})?)\s+([a-z.]+)\s*(.*)$")
FUNC = re.compile(r"^[0-9a-f]+ <(.+)>:$")
OBJECT = re.compile(r"^(\S+\.obj?):\s+file format")
MEM = re.compile(r"\[(r\d+|sp), #(\d+)\]")


def short_name(name):
    """The function's name without its parameter list."""
    cut = name.rfind("(")
    return name[:cut] if name.endswith(")") and cut > 0 else name


def functions(dump):
    """(name, body) of each function; in an archive the name carries its member's name."""
    current, body, member = None, [], ""
    for line in dump.splitlines():
        m = OBJECT.match(line)
        if m:
            member = m.group(1) + ": "
            continue
        m = FUNC.match(line)
        if m:
            if current:
                yield current, body
            current, body = member + short_name(m.group(1)), []
            continue
        m = INSN.match(line)
        if current and m and not m.group(3).startswith("."):
            body.append((int(m.group(1), 16), m.group(3), m.group(4), m.group(2)))
    if current:
        yield current, body


def mnemonic(op):
    return op[:-2] if op.endswith((".n", ".w")) else op


def branch_target(op, args):
    if not mnemonic(op) in CONDITIONS and mnemonic(op) != "b":
        return None
    m = re.match(r"([0-9a-f]+)", args)
    return int(m.group(1), 16) if m else None


def operands(args):
    return [r.strip() for r in args.split("@")[0].split(",")]


def stat_load(op, args):
    """The base register when the instruction is `ldr rS, [rB, #8]`, else None."""
    m = MEM.search(args)
    if mnemonic(op) == "ldr" and m and int(m.group(2)) == STAT:
        return m.group(1)
    return None


def walk(body, head, stat):
    """One pass of the loop at `head` for SPI STAT = `stat`: the instructions walked, or None
    when the path leaves what this walk understands."""
    by_addr = {a: (op, args, enc) for a, op, args, enc in body}
    addrs = sorted(by_addr)
    base = stat_load(*by_addr[head][:2])
    stat_reg = None
    flags = {"N": False, "Z": False, "C": False}
    path, seen = [], {}
    pc = head
    for _ in range(64):
        if pc in seen:
            return path[seen[pc]:]
        seen[pc] = len(path)
        op, args, enc = by_addr[pc]
        m = mnemonic(op)
        regs = operands(args)
        path.append((pc, m, args, enc))
        if m in ("bl", "blx", "bx", "pop") or (m.startswith("b") and m not in CONDITIONS
                                               and m not in ("b", "bics")):
            return None
        if stat_load(op, args) == base:
            stat_reg = regs[0]
        elif m == "lsls" and len(regs) == 3 and regs[1] == stat_reg:
            value = (stat << int(regs[2].lstrip("#"))) & 0xFFFFFFFF
            flags["N"], flags["Z"] = bool(value >> 31), value == 0
            if regs[0] == stat_reg:
                stat_reg = None
        elif m == "cmp":
            flags["Z"], flags["C"] = False, False  # pointer below the end, count not zero
        elif regs and regs[0] == stat_reg and not m.startswith(("str", "cmp", "tst")):
            stat_reg = None
        target = branch_target(op, args)
        taken = target is not None and (m == "b" or CONDITIONS[m](flags))
        nxt = target if taken else (addrs[addrs.index(pc) + 1] if pc != addrs[-1] else None)
        if nxt is None or nxt not in by_addr:
            return None
        if nxt == head:
            return path
        pc = nxt
    return None


def classify(path, base):
    """The loop's kind from its frame path, or None when it is not an SPI data loop."""
    reads_rx = writes_tx = stores_byte = loads_byte = False
    for _, m, args, _ in path:
        mem = MEM.search(args)
        on_base = mem is not None and mem.group(1) == base
        offset = int(mem.group(2)) if mem else None
        if m == "ldr" and on_base and offset == RXDAT:
            reads_rx = True
        elif m == "str" and on_base and offset == TXDAT:
            writes_tx = True
        elif m == "strb" and not on_base:
            stores_byte = True
        elif m == "ldrb" and not on_base:
            loads_byte = True
    if writes_tx:
        return "transmit, data" if loads_byte else "transmit, fill"
    if reads_rx and stores_byte:
        return "receive"
    return None


def loops(body):
    """(head, kind) of every SPI data loop in a function body."""
    heads = set()
    for a, op, args, _ in body:
        t = branch_target(op, args)
        if t is not None and t <= a:
            heads.add(t)
    by_addr = {a: (op, args) for a, op, args, _ in body}
    found = []
    for head in sorted(heads):
        if head not in by_addr:
            continue
        base = stat_load(*by_addr[head])
        if base is None:
            continue
        frame = walk(body, head, 0x03) or walk(body, head, 0x01)
        kind = classify(frame, base) if frame else None
        if kind == "receive":
            kind = classify(walk(body, head, 0x01) or [], base)
        if kind:
            found.append((head, kind))
    return found


def price(cost_tool, path):
    out = subprocess.run([cost_tool] + [enc for _, _, _, enc in path], check=True,
                         capture_output=True, text=True).stdout.split()
    return int(out[0]), int(out[1])


def main():
    if len(sys.argv) != 3:
        print("usage: loop_cost.py THUMB_COST ELF_OR_ARCHIVE", file=sys.stderr)
        return 2
    cost_tool, target = sys.argv[1], sys.argv[2]
    dump = subprocess.run(["arm-none-eabi-objdump", "-d", "-C", target],
                          check=True, capture_output=True, text=True).stdout
    found = 0
    for name, body in functions(dump):
        for head, kind in loops(body):
            found += 1
            print(f"  {kind} loop at 0x{head:x} in {name}")
            for label, stat in CASES[kind]:
                path = walk(body, head, stat)
                if path is None:
                    print(f"    {label:22s} path not derived")
                    continue
                insns, cycles = price(cost_tool, path)
                print(f"    {label:22s} {insns:2d} instructions, {cycles:2d} cycles per pass")
    if found == 0:
        print(f"  no SPI loops found in {target}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
