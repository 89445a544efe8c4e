#!/usr/bin/env python3
"""Exits with 1 when a wrong password the decryption tests give passes the
password check of an encrypted entry of ARCHIVE: the PKWARE header's check
byte or the AES password verifier.

The ZIP tools pick those headers at random, so a given wrong password gets
through the one-byte PKWARE check of about one entry in 256 (and through
the AES verifier of one in 65536). A test that expects the refusal would
then fail now and then; the fixture script makes such an archive again.

Usage: wrong_passwords_fail.py ARCHIVE
"""
import hashlib
import struct
import sys
import zipfile

WRONG = [b"", b"wrong", b"still wrong", b"p?ssw?rd"]

CRC_TABLE = []
for n in range(256):
    c = n
    for _ in range(8):
        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    CRC_TABLE.append(c)


def crc_byte(crc, b):
    return (crc >> 8) ^ CRC_TABLE[(crc ^ b) & 0xFF]


def pkzip_check_byte(password, header):
    """The last byte of the 12-byte encryption header, decrypted."""
    keys = [0x12345678, 0x23456789, 0x34567890]

    def update(c):
        keys[0] = crc_byte(keys[0], c)
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = crc_byte(keys[2], keys[1] >> 24)

    for c in password:
        update(c)
    plain = 0
    for c in header:
        t = (keys[2] | 2) & 0xFFFF
        plain = c ^ (((t * (t ^ 1)) >> 8) & 0xFF)
        update(plain)
    return plain


def aes_strength(extra):
    at = 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, at)
        if tag == 0x9901 and size >= 7:
            return extra[at + 8]
        at += 4 + size
    raise ValueError("AES entry without its extra field")


def passes(raw, info, password):
    raw.seek(info.header_offset)
    local = raw.read(30)
    (_, _, _, method, time, _, _, _, _, name_len, extra_len) = struct.unpack(
        "<IHHHHHIIIHH", local)
    extra = raw.read(name_len + extra_len)[name_len:]
    if method == 99:
        strength = aes_strength(extra)
        salt_len = {1: 8, 2: 12, 3: 16}[strength]
        key_len = {1: 16, 2: 24, 3: 32}[strength]
        head = raw.read(salt_len + 2)
        derived = hashlib.pbkdf2_hmac("sha1", password, head[:salt_len], 1000, 2 * key_len + 2)
        return derived[-2:] == head[salt_len:]
    # The check byte is the CRC's top byte, or with flag bit 3 the time's:
    # a password passing either counts, so that the archive fails both ways.
    hour, minute, second = info.date_time[3:]
    central_time = hour << 11 | minute << 5 | second // 2
    check = pkzip_check_byte(password, raw.read(12))
    return check in (info.CRC >> 24, time >> 8, central_time >> 8)


def main(path):
    opened = []
    with zipfile.ZipFile(path) as archive, open(path, "rb") as raw:
        for info in archive.infolist():
            if not info.flag_bits & 1:
                continue
            for password in WRONG:
                if passes(raw, info, password):
                    opened.append(f"{path}: {password!r} passes the check of {info.filename}")
    for line in opened:
        print(line, file=sys.stderr)
    return 1 if opened else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
