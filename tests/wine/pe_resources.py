#!/usr/bin/python3
"""Reads typed, numbered resources out of a Windows program file.

As a tool:  pe_resources.py EXE TYPE ID OUT   writes the bytes of resource TYPE/ID to OUT
(TYPE is a name such as INI or a number such as 24).
"""
import struct
import sys

import pefile

RT_ICON = 3
RT_DIALOG = 5
RT_STRING = 6
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24


def load(path):
    return pefile.PE(path, fast_load=False)


def _type_key(resource_type):
    """Numbers (or digit texts) are ordinal types; anything else is a type name."""
    if isinstance(resource_type, int):
        return resource_type
    return int(resource_type) if resource_type.isdigit() else resource_type.upper()


def _find_entry(directory, key):
    for entry in directory.entries:
        if isinstance(key, int):
            if entry.name is None and entry.id == key:
                return entry
        elif entry.name is not None and str(entry.name).upper() == key:
            return entry
    return None


def ids(pe, resource_type):
    """The numbered ids present under a resource type."""
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return []
    type_entry = _find_entry(pe.DIRECTORY_ENTRY_RESOURCE, _type_key(resource_type))
    if type_entry is None:
        return []
    return [entry.id for entry in type_entry.directory.entries if entry.name is None]


def data(pe, resource_type, resource_id):
    """The bytes of a resource (its first language), or None when the program has none."""
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return None
    type_entry = _find_entry(pe.DIRECTORY_ENTRY_RESOURCE, _type_key(resource_type))
    if type_entry is None:
        return None
    id_entry = _find_entry(type_entry.directory, int(resource_id))
    if id_entry is None or not id_entry.directory.entries:
        return None
    located = id_entry.directory.entries[0].data.struct
    return pe.get_data(located.OffsetToData, located.Size)


def string(pe, string_id):
    """A string-table entry, or None when it is missing. Sixteen strings share one block."""
    block = data(pe, RT_STRING, string_id // 16 + 1)
    if block is None:
        return None
    offset = 0
    for index in range(16):
        (length,) = struct.unpack_from("<H", block, offset)
        offset += 2
        if index == string_id % 16:
            return block[offset:offset + 2 * length].decode("utf-16-le") if length else None
        offset += 2 * length
    return None


def icon_group_members(pe, group_id):
    """The RT_ICON ids that an icon group names (GRPICONDIR: 6-byte header, 14-byte entries)."""
    group = data(pe, RT_GROUP_ICON, group_id)
    if group is None or len(group) < 6:
        return None
    _, _, count = struct.unpack_from("<HHH", group, 0)
    return [struct.unpack_from("<H", group, 6 + 14 * index + 12)[0] for index in range(count)]


def main(argv):
    if len(argv) != 5:
        sys.stderr.write(__doc__)
        return 2
    _, exe, resource_type, resource_id, out = argv
    found = data(load(exe), resource_type, int(resource_id))
    if found is None:
        sys.stderr.write(f"{exe}: no resource {resource_type} {resource_id}\n")
        return 1
    with open(out, "wb") as stream:
        stream.write(found)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
