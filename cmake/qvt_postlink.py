#!/usr/bin/env python3
"""Post-link step of a firmware image.

Writes the flat image (.bin) of an ELF from its lowest load address, 0xFF in every gap and,
with --pad-to, up to that size; sets or checks the vector checksum in word 7 in the .bin and the
.elf alike; checks that the --keep-erased ranges hold only 0xFF. On any failure the ELF and the
.bin are removed, so the next build links again instead of keeping a bad image.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

PT_LOAD = 1
SHT_PROGBITS = 1
SHF_ALLOC = 2
CHECKSUM_WORD = 7


class PostLinkError(Exception):
    pass


def read_elf32(data):
    if data[:4] != b"\x7fELF" or data[4] != 1 or data[5] != 1:
        raise PostLinkError("not a little-endian 32-bit ELF file")
    (e_phoff, e_shoff) = struct.unpack_from("<II", data, 28)
    (e_phentsize, e_phnum, e_shentsize, e_shnum) = struct.unpack_from("<HHHH", data, 42)
    segments = []
    for i in range(e_phnum):
        (p_type, p_offset, _vaddr, p_paddr, p_filesz) = struct.unpack_from(
            "<IIIII", data, e_phoff + i * e_phentsize)
        if p_type == PT_LOAD and p_filesz > 0:
            segments.append((p_paddr, p_filesz, p_offset))
    sections = []
    for i in range(e_shnum):
        (_name, sh_type, sh_flags, sh_addr, sh_offset, sh_size) = struct.unpack_from(
            "<IIIIII", data, e_shoff + i * e_shentsize)
        if sh_type == SHT_PROGBITS and sh_flags & SHF_ALLOC:
            sections.append((sh_addr, sh_size, sh_offset))
    return segments, sections


def file_offset_of(sections, addr):
    for (sh_addr, sh_size, sh_offset) in sections:
        if sh_addr <= addr and addr + 4 <= sh_addr + sh_size:
            return sh_offset + (addr - sh_addr)
    raise PostLinkError("no section holds address 0x%x" % addr)


def parse_range(text):
    try:
        lo, hi = (int(x, 0) for x in text.split(":"))
    except ValueError:
        raise PostLinkError("bad range '%s' (expected <from>:<to>)" % text)
    if lo >= hi:
        raise PostLinkError("empty range '%s'" % text)
    return lo, hi


def post_link(args):
    with open(args.elf, "rb") as f:
        elf = bytearray(f.read())
    segments, sections = read_elf32(elf)
    if not segments:
        raise PostLinkError("the ELF has nothing to load")
    base = min(seg[0] for seg in segments)

    with tempfile.TemporaryDirectory() as tmp:
        raw = os.path.join(tmp, "image.bin")
        subprocess.run([args.objcopy, "-O", "binary", "--gap-fill", "0xff", args.elf, raw],
                       check=True)
        with open(raw, "rb") as f:
            image = bytearray(f.read())

    if args.pad_to is not None:
        if len(image) > args.pad_to:
            raise PostLinkError("image is %d bytes, more than the %d allowed"
                                % (len(image), args.pad_to))
        image += b"\xff" * (args.pad_to - len(image))
    if len(image) < 4 * (CHECKSUM_WORD + 1):
        raise PostLinkError("image too short for a vector table")

    words = struct.unpack_from("<%dI" % CHECKSUM_WORD, image, 0)
    if args.vector_checksum == "ON":
        checksum = (-sum(words)) & 0xFFFFFFFF
    else:
        checksum = 0
        (current,) = struct.unpack_from("<I", image, 4 * CHECKSUM_WORD)
        if current != 0:
            raise PostLinkError("vector word 7 is 0x%08x, expected 0" % current)
    struct.pack_into("<I", image, 4 * CHECKSUM_WORD, checksum)
    struct.pack_into("<I", elf, file_offset_of(sections, base + 4 * CHECKSUM_WORD), checksum)

    for text in args.keep_erased:
        lo, hi = parse_range(text)
        part = image[lo:hi]
        if len(part) < hi - lo and args.pad_to is not None:
            raise PostLinkError("range %s lies beyond the image" % text)
        for i, b in enumerate(part):
            if b != 0xFF:
                raise PostLinkError("offset 0x%x (range %s) holds 0x%02x; it must stay erased"
                                    % (lo + i, text, b))

    with open(args.bin, "wb") as f:
        f.write(image)
    with open(args.elf, "wb") as f:
        f.write(elf)
    print("%s: %d bytes from 0x%08x, vector word 7 = 0x%08x"
          % (os.path.basename(args.bin), len(image), base, checksum))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--elf", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--objcopy", default="arm-none-eabi-objcopy")
    parser.add_argument("--pad-to", type=lambda s: int(s, 0))
    parser.add_argument("--vector-checksum", choices=["ON", "ZERO"], default="ON")
    parser.add_argument("--keep-erased", action="append", default=[])
    args = parser.parse_args()
    try:
        post_link(args)
    except (PostLinkError, subprocess.CalledProcessError, OSError) as e:
        print("post-link %s: error: %s" % (args.elf, e), file=sys.stderr)
        for path in (args.elf, args.bin):
            if os.path.exists(path):
                os.remove(path)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
