#!/usr/bin/env python3
"""Writes a copy of the stand-in encryptor that the memory check reports as infected.

The program's code stays as it is. The engine reads two section headers right after a
32-bit optional header and never its size; the loader reads the section table after
SizeOfOptionalHeader. The copy's optional header is made 80 bytes longer: the real
section table moves up by that much, and the 80 bytes left in its old place hold two
headers that only the engine reads, pointing into data appended to the file. There lie
the three values of row 2 of the signature table, where the engine looks for them.

    make_infected.py IN.exe OUT.exe
"""
import struct
import sys

ENTRY_VALUE = 0x5D89DB33      # at entry code + 38
SECTION0_OFFSET, SECTION0_VALUE = 0x304D, 0xE4000003
SECTION1_OFFSET, SECTION1_VALUE = 0x28CC, 0x474E4944
EXTRA = 80                    # two section headers


def main():
    src, dst = sys.argv[1], sys.argv[2]
    data = bytearray(open(src, "rb").read())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    count, opt_size = struct.unpack_from("<H12xH", data, pe + 6)
    assert struct.unpack_from("<H", data, pe + 24)[0] == 0x10B, "a 32-bit image"
    entry_rva = struct.unpack_from("<I", data, pe + 40)[0]
    size_of_headers = struct.unpack_from("<I", data, pe + 24 + 60)[0]
    table = pe + 24 + opt_size
    assert table == pe + 248
    end = table + count * 40
    assert end + EXTRA <= size_of_headers, "room for the moved section table"
    assert not any(data[end:end + EXTRA]), "the bytes after the section table are free"
    # The real table moves up; the optional header grows over its old place.
    data[table + EXTRA:end + EXTRA] = data[table:end]
    struct.pack_into("<H", data, pe + 20, opt_size + EXTRA)

    # The engine's two headers: the first names no address, the second maps the entry point.
    while len(data) % 0x200:
        data.append(0)
    base = len(data)
    area0, area1 = base, base + 0x4000
    struct.pack_into("<8sIIIIIIHHI", data, table, b".sk0", 0x10, 0x7FFF0000, 0x10, area0, 0, 0, 0, 0, 0)
    struct.pack_into("<8sIIIIIIHHI", data, table + 40, b".sk1", 0x10, entry_rva, 0x10, area1, 0, 0, 0, 0, 0)
    data.extend(bytes(0x8000))
    struct.pack_into("<I", data, area1 + 38, ENTRY_VALUE)
    struct.pack_into("<I", data, area0 + SECTION0_OFFSET, SECTION0_VALUE)
    struct.pack_into("<I", data, area1 + SECTION1_OFFSET, SECTION1_VALUE)
    # The checksum is not checked for programs; the appended bytes are not loaded.
    open(dst, "wb").write(bytes(data))


if __name__ == "__main__":
    main()
