#!/usr/bin/env python3
"""Writes the dummy programs of the process tests, byte by byte.

sk-dummy.exe is a runnable 64-bit image that merely carries the three values of row 2 of
the signature table; sk-dummy-clean.exe is the same program without them. Both sleep in
one-second steps and end on their own after ten minutes, so a test that dies early leaves
nothing running for long. The section table follows a 224-byte optional header (14 data
directories), where the engine looks for it.
"""
import struct
import sys

FILE_ALIGN = 0x200
IMAGE_BASE = 0x140000000
TEXT_RVA, TEXT_RAW, TEXT_SIZE = 0x1000, 0x200, 0x3200
DATA_RVA, DATA_RAW, DATA_SIZE = 0x5000, 0x3400, 0x2A00
SIZE_OF_IMAGE = 0x8000

ENTRY_VALUE = 0x5D89DB33      # at entry code + 38
SECTION0_OFFSET, SECTION0_VALUE = 0x304D, 0xE4000003
SECTION1_OFFSET, SECTION1_VALUE = 0x28CC, 0x474E4944  # "DING"

# The import table, at the start of the data section.
IMPORT_DESC = DATA_RVA
ILT = DATA_RVA + 0x40
IAT = DATA_RVA + 0x60
HINT_SLEEP = DATA_RVA + 0x80
HINT_EXIT = DATA_RVA + 0x90
DLL_NAME = DATA_RVA + 0xB0


def entry_code(infected):
    code = bytearray(b"\xCC" * 80)
    code[0:2] = b"\xEB\x2A"  # jmp +42: over the signature dword
    if infected:
        code[38:42] = struct.pack("<I", ENTRY_VALUE)
    at = 44

    def emit(b):
        nonlocal at
        code[at:at + len(b)] = b
        at += len(b)

    def call_iat(slot_rva):
        emit(b"\xFF\x15" + struct.pack("<i", slot_rva - (TEXT_RVA + at + 6)))

    emit(b"\x48\x83\xEC\x28")               # sub rsp, 40
    emit(b"\xBB" + struct.pack("<I", 600))  # mov ebx, 600
    loop = at
    emit(b"\xB9" + struct.pack("<I", 1000))  # mov ecx, 1000
    call_iat(IAT)                            # call [Sleep]
    emit(b"\xFF\xCB")                        # dec ebx
    emit(b"\x75" + struct.pack("<b", loop - (at + 2)))  # jnz loop
    emit(b"\x31\xC9")                        # xor ecx, ecx
    call_iat(IAT + 8)                        # call [ExitProcess]
    return bytes(code)


def image(infected):
    out = bytearray(DATA_RAW + DATA_SIZE)
    out[0:2] = b"MZ"
    struct.pack_into("<I", out, 0x3C, 0x40)
    pe = 0x40
    out[pe:pe + 4] = b"PE\0\0"
    # Machine, sections, time, symbols, symbol count, optional header size, characteristics
    struct.pack_into("<HHIIIHH", out, pe + 4, 0x8664, 2, 0, 0, 0, 224, 0x0023)
    opt = pe + 24
    struct.pack_into("<HBBIIIII", out, opt, 0x20B, 1, 0, TEXT_SIZE, DATA_SIZE, 0, TEXT_RVA, TEXT_RVA)
    struct.pack_into("<QII", out, opt + 24, IMAGE_BASE, 0x1000, FILE_ALIGN)
    struct.pack_into("<HHHHHHI", out, opt + 40, 6, 0, 0, 0, 6, 0, 0)
    struct.pack_into("<IIIHH", out, opt + 56, SIZE_OF_IMAGE, 0x200, 0, 2, 0x0100)
    struct.pack_into("<QQQQII", out, opt + 72, 0x100000, 0x1000, 0x100000, 0x1000, 0, 14)
    dirs = opt + 112
    struct.pack_into("<II", out, dirs + 1 * 8, IMPORT_DESC, 40)
    struct.pack_into("<II", out, dirs + 12 * 8, IAT, 24)
    table = opt + 224
    assert table == pe + 248
    struct.pack_into("<8sIIIIIIHHI", out, table, b".text", TEXT_SIZE, TEXT_RVA, TEXT_SIZE, TEXT_RAW, 0, 0, 0, 0,
                     0x60000020)
    struct.pack_into("<8sIIIIIIHHI", out, table + 40, b".data", DATA_SIZE, DATA_RVA, DATA_SIZE, DATA_RAW, 0, 0, 0, 0,
                     0xC0000040)

    code = entry_code(infected)
    out[TEXT_RAW:TEXT_RAW + len(code)] = code

    def at_rva(rva):
        return DATA_RAW + (rva - DATA_RVA)

    struct.pack_into("<IIIII", out, at_rva(IMPORT_DESC), ILT, 0, 0, DLL_NAME, IAT)
    for thunks in (ILT, IAT):
        struct.pack_into("<QQQ", out, at_rva(thunks), HINT_SLEEP, HINT_EXIT, 0)
    struct.pack_into("<H6s", out, at_rva(HINT_SLEEP), 0, b"Sleep\0")
    struct.pack_into("<H12s", out, at_rva(HINT_EXIT), 0, b"ExitProcess\0")
    out[at_rva(DLL_NAME):at_rva(DLL_NAME) + 13] = b"KERNEL32.dll\0"

    if infected:
        struct.pack_into("<I", out, TEXT_RAW + SECTION0_OFFSET, SECTION0_VALUE)
        struct.pack_into("<I", out, DATA_RAW + SECTION1_OFFSET, SECTION1_VALUE)
    return bytes(out)


def main():
    folder = sys.argv[1]
    for name, infected in (("sk-dummy.exe", True), ("sk-dummy-clean.exe", False)):
        with open(f"{folder}/{name}", "wb") as f:
            f.write(image(infected))


if __name__ == "__main__":
    main()
