#!/usr/bin/env python3
"""loop_cost.py on the shipped boot loader image: it must find the receive loop and both
transmit loops where link-time optimisation put them (inlined into main), derive every pass,
and price each pass with the cost command so that it agrees with pricing the same instructions
one by one.

Usage: loop_cost_test.py LOOP_COST THUMB_COST SBL_ELF
"""
import re
import subprocess
import sys

LINE = re.compile(r"^  (receive|transmit, data|transmit, fill) loop at 0x[0-9a-f]+ in (.+)$")
PASS = re.compile(r"^    (.+?)\s+(\d+) instructions,\s+(\d+) cycles per pass$")
EXPECTED = {"receive": 2, "transmit, data": 3, "transmit, fill": 3}  # passes per loop


def main():
    loop_cost, cost, elf = sys.argv[1:4]
    run = subprocess.run([sys.executable, loop_cost, cost, elf], capture_output=True, text=True)
    out = run.stdout
    failures = []
    if run.returncode != 0:
        failures.append(f"exit status {run.returncode}: {run.stderr.strip()}")
    loops, current = {}, None
    for line in out.splitlines():
        m = LINE.match(line)
        if m:
            current = m.group(1)
            if m.group(2) != "main":
                failures.append(f"{current} loop found in {m.group(2)}, not in main")
            loops.setdefault(current, []).append([])
            continue
        m = PASS.match(line)
        if m and current:
            insns, cycles = int(m.group(2)), int(m.group(3))
            loops[current][-1].append((m.group(1), insns, cycles))
            if not 0 < insns <= cycles:
                failures.append(f"{current}/{m.group(1)}: {insns} instructions, {cycles} cycles")
        elif "path not derived" in line:
            failures.append(f"{current}: {line.strip()}")
    for kind, passes in EXPECTED.items():
        found = loops.get(kind, [])
        if len(found) != 1:
            failures.append(f"{kind} loop found {len(found)} times in the image (expected once)")
        elif len(found[0]) != passes:
            failures.append(f"{kind} loop: {len(found[0])} passes priced, expected {passes}")
    # The cost command prices a run of instructions as the sum of its instructions.
    single = [subprocess.run([cost, enc], capture_output=True, text=True, check=True).stdout.split()
              for enc in ("6882", "07d7", "d507", "e7f6", "c8fc", "f7ff fbca")]
    whole = subprocess.run([cost, "6882", "07d7", "d507", "e7f6", "c8fc", "f7ff fbca"],
                           capture_output=True, text=True, check=True).stdout.split()
    summed = [sum(int(s[0]) for s in single), sum(int(s[1]) for s in single)]
    if [int(w) for w in whole] != summed:
        failures.append(f"cost of the run {whole} differs from the sum of its parts {summed}")
    if failures:
        print(out)
        print("\n".join(failures))
        return 1
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
