#!/usr/bin/env python3
"""Prints the version in a PE file's version resource: the fixed file
version (four numbers) and the FileVersion and ProductVersion strings.
Usage: pe_version.py FILE"""
import struct
import sys

FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD


def string_value(data: bytes, key: str) -> str:
    # A String entry: the UTF-16 key, NUL, padding to 4 bytes, the UTF-16 value.
    encoded = key.encode("utf-16-le") + b"\0\0"
    start = data.find(encoded)
    if start < 0:
        return ""
    start += len(encoded)
    start += (-start) % 4
    end = start
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[start:end].decode("utf-16-le")


def main() -> int:
    data = open(sys.argv[1], "rb").read()
    at = data.find(struct.pack("<I", FIXED_FILE_INFO_SIGNATURE))
    if at < 0:
        print(f"{sys.argv[1]}: no version resource", file=sys.stderr)
        return 1
    file_ms, file_ls = struct.unpack_from("<II", data, at + 8)
    fixed = f"{file_ms >> 16}.{file_ms & 0xFFFF}.{file_ls >> 16}.{file_ls & 0xFFFF}"
    print(fixed, string_value(data, "FileVersion"), string_value(data, "ProductVersion"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
