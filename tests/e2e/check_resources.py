#!/usr/bin/env python3
"""Checks the resources of ZelCleanUp.exe by reading its PE resource directory.

Usage: check_resources.py ZelCleanUp.exe ZelC32Hlpr.exe ZelC64Hlpr.exe [MIRROR32 MIRROR64]

- RCDATA 101 and 102 hold the 32-bit and 64-bit helper byte for byte;
- RCDATA 103 and 104 hold the given mirror-driver installers byte for byte, or are absent
  when the installers are given as "-" (or not at all);
- the application manifest asks for requireAdministrator;
- a VERSIONINFO resource is present.
Prints one line per problem and exits 1 when there is any.
"""
import struct
import sys

RT_VERSION = 16
RT_RCDATA = 10
RT_MANIFEST = 24


class Pe:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        sections = struct.unpack_from("<H", data, pe + 6)[0]
        opt_size = struct.unpack_from("<H", data, pe + 20)[0]
        opt = pe + 24
        magic = struct.unpack_from("<H", data, opt)[0]
        dirs = opt + (96 if magic == 0x10B else 112)
        self.rsrc_rva, self.rsrc_size = struct.unpack_from("<II", data, dirs + 2 * 8)
        self.sections = []
        table = opt + opt_size
        for i in range(sections):
            off = table + 40 * i
            vsize, va, rawsize, rawptr = struct.unpack_from("<IIII", data, off + 8)
            self.sections.append((va, max(vsize, rawsize), rawptr))

    def offset(self, rva):
        for va, size, raw in self.sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("RVA 0x%x outside every section" % rva)

    def resources(self):
        """{(type, name): bytes} for resources with numeric type and name (first language)."""
        if self.rsrc_rva == 0:
            return {}
        base = self.offset(self.rsrc_rva)

        def entries(dir_off):
            named, ids = struct.unpack_from("<HH", self.data, base + dir_off + 12)
            for i in range(named + ids):
                name, target = struct.unpack_from("<II", self.data, base + dir_off + 16 + 8 * i)
                yield name, target

        found = {}
        for type_id, type_target in entries(0):
            if type_id & 0x80000000 or not type_target & 0x80000000:
                continue
            for name_id, name_target in entries(type_target & 0x7FFFFFFF):
                if name_id & 0x80000000 or not name_target & 0x80000000:
                    continue
                for _, leaf in entries(name_target & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", self.data, base + (leaf & 0x7FFFFFFF))
                    start = self.offset(rva)
                    found[(type_id, name_id)] = self.data[start:start + size]
                    break
        return found


def main(argv):
    if len(argv) not in (4, 6):
        print(__doc__)
        return 2
    problems = []
    res = Pe(open(argv[1], "rb").read()).resources()
    expected = {101: argv[2], 102: argv[3]}
    if len(argv) == 6:
        expected[103] = argv[4]
        expected[104] = argv[5]
    for rid in (101, 102, 103, 104):
        path = expected.get(rid, "-")
        have = res.get((RT_RCDATA, rid))
        if path == "-":
            if have is not None:
                problems.append("RCDATA %d present, expected absent" % rid)
        elif have is None:
            problems.append("RCDATA %d missing" % rid)
        elif have != open(path, "rb").read():
            problems.append("RCDATA %d differs from %s" % (rid, path))
    manifest = res.get((RT_MANIFEST, 1))
    if manifest is None:
        problems.append("no application manifest (RT_MANIFEST 1)")
    elif b'level="requireAdministrator"' not in manifest:
        problems.append("manifest does not ask for requireAdministrator")
    version = res.get((RT_VERSION, 1))
    if version is None or "VS_VERSION_INFO".encode("utf-16-le") not in version:
        problems.append("no VERSIONINFO resource")
    for p in problems:
        print("%s: %s" % (argv[1], p))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
