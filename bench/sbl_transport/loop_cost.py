#!/usr/bin/env python3
"""Per-frame cost of the SPI transport's receive and transmit loops in the target build.

Reads `arm-none-eabi-objdump -d` of an ELF or archive, finds each loop function, and walks its
loop once for a given SPI STAT value: the status tests are `lsls rX, rSTAT, #k` followed by a
conditional branch (bit 31 - k of STAT lands in the N flag), the buffer-end test is a `cmp` on the
pointer (taken as "not at the end"). Cycle counts are the Cortex-M0+ figures: 1 per ALU
instruction, 2 per load/store (zero-wait-state peripheral bus), 2 per taken branch, 1 per branch
not taken.
"""
import re
import subprocess
import sys

LOOPS = {
    "SPI_Slave_Rx_Blocking": [("frame waiting (RXRDY)", 0x01), ("idle pass", 0x00)],
    "SPI_Slave_Tx_Blocking": [("TXRDY and RXRDY", 0x03), ("TXRDY only", 0x02), ("idle pass", 0x00)],
}

INSN = re.compile(r"^\s*([0-9a-f]+):\s+(?:[0-9a-f]{4}(?: [0-9a-f]{4})?\s+)?([a-z.]+)\s*(.*)$")
FUNC = re.compile(r"^[0-9a-f]+ <(.+)>:$")


def functions(dump):
    current, body = None, []
    for line in dump.splitlines():
        m = FUNC.match(line)
        if m:
            if current:
                yield current, body
            current, body = m.group(1), []
            continue
        m = INSN.match(line)
        if current and m and not m.group(2).startswith("."):
            body.append((int(m.group(1), 16), m.group(2), m.group(3)))
    if current:
        yield current, body


def branch_target(args):
    m = re.match(r"([0-9a-f]+)", args)
    return int(m.group(1), 16) if m else None


def cycles(op, taken):
    if op.startswith("b") and op not in ("bics",):
        return 2 if taken else 1
    if op.startswith(("ldr", "str")):
        return 2
    return 1


def walk(body, stat):
    """Follows the loop from its head once; returns (instructions, cycles) or None."""
    by_addr = {a: (op, args) for a, op, args in body}
    back = [(a, branch_target(args)) for a, op, args in body
            if op.startswith("b") and branch_target(args) is not None and branch_target(args) < a]
    if not back:
        return None
    head = min(t for _, t in back)
    stat_reg = None
    flags = {"N": False, "Z": False, "C": False}
    pc, count, cyc = head, 0, 0
    addrs = sorted(by_addr)
    for _ in range(64):
        op, args = by_addr[pc]
        regs = [r.strip() for r in args.split(",")]
        taken = False
        if op == "ldr" and stat_reg is None and "#8]" in args:
            stat_reg = regs[0]
        elif op == "lsls" and len(regs) == 3 and regs[1] == stat_reg:
            shift = int(regs[2].lstrip("#"))
            value = (stat << shift) & 0xFFFFFFFF
            flags["N"], flags["Z"] = bool(value >> 31), value == 0
        elif op == "cmp":
            flags["C"], flags["Z"] = False, False  # pointer below the buffer end
        cond = op.rstrip(".n").rstrip(".w")
        target = branch_target(args) if op.startswith("b") else None
        if cond == "b":
            taken = True
        elif cond in ("bmi", "bpl", "beq", "bne", "bcs", "bcc"):
            taken = {"bmi": flags["N"], "bpl": not flags["N"], "beq": flags["Z"],
                     "bne": not flags["Z"], "bcs": flags["C"], "bcc": not flags["C"]}[cond]
        count += 1
        cyc += cycles(cond, taken)
        nxt = target if taken else addrs[addrs.index(pc) + 1]
        # A pass ends at the first jump back, to the loop head or to a test inside the loop
        # (a loop whose idle pass re-reads STAT without going through the head).
        if taken and target <= pc:
            return count, cyc
        if nxt not in by_addr or nxt < head:
            return None
        pc = nxt
    return None


def main():
    if len(sys.argv) != 2:
        print("usage: loop_cost.py <elf-or-archive>", file=sys.stderr)
        return 2
    dump = subprocess.run(["arm-none-eabi-objdump", "-d", "-C", sys.argv[1]],
                          check=True, capture_output=True, text=True).stdout
    found = False
    for name, body in functions(dump):
        short = name.split("(")[0]
        if short not in LOOPS:
            continue
        found = True
        print(f"{short}: {len(body)} instructions in the function")
        for label, stat in LOOPS[short]:
            res = walk(body, stat)
            if res is None:
                print(f"  {label:22s} path not derived")
            else:
                print(f"  {label:22s} {res[0]:2d} instructions, {res[1]:2d} cycles per pass")
    if not found:
        print("loop functions not found in", sys.argv[1])
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
