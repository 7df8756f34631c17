#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/. Device records are sealed under the fuzz
session key of device_records_fuzzer.cpp (AES-128 from the openssl command, HMAC-SHA256 from
Python), so this script is also a third, independent writer of the record format."""
import hashlib
import hmac
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
SESSION_KEY = b"FUZZ-session-key"
DIR_DEVICE_TO_HOST = 0x44
LABEL_RECORD_TAG = 0x04


def aes_block(key, block):
    return subprocess.run(
        ["openssl", "enc", "-aes-128-ecb", "-nopad", "-K", key.hex()],
        input=block, capture_output=True, check=True).stdout


def ctr(key, direction, seq, data):
    out = bytearray()
    for index in range(0, len(data), 16):
        counter = bytes([direction]) + bytes(7) + seq.to_bytes(4, "little") + \
            (index // 16).to_bytes(4, "big")
        stream = aes_block(key, counter)
        out += bytes(a ^ b for a, b in zip(data[index:index + 16], stream))
    return bytes(out)


def device_record(seq, text, bad_tag=False):
    ciphertext = ctr(SESSION_KEY, DIR_DEVICE_TO_HOST, seq, text)
    tag = hmac.new(SESSION_KEY, bytes([LABEL_RECORD_TAG, DIR_DEVICE_TO_HOST]) +
                   seq.to_bytes(4, "little") + ciphertext, hashlib.sha256).digest()[:8]
    if bad_tag:
        tag = tag[:7] + bytes([tag[7] ^ 1])
    return bytes([0x31, len(text) + 12]) + seq.to_bytes(4, "little") + ciphertext + tag


def write(target, name, data):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


r0 = device_record(0, b"41 0D 32\r\r>")
r1 = device_record(1, b"ELM327 v1.5\r\r>")
write("device_records", "one_record", b"\x00" + r0)
write("device_records", "two_records_bytewise", b"\x01" + r0 + r1)
write("device_records", "noise_and_short_length", b"\x07\r\n" + r0 + b"\x31\x05" + r1)
write("device_records", "locked_notice", b"\x00\x7f\x01\x00")
write("device_records", "not_a_notice", b"\x00" + r0 + b"\x7f\x02\x00" + r1)
write("device_records", "empty_record", b"\x00" + device_record(0, b""))
write("device_records", "largest_record", b"\x3f" + device_record(0, b"Z" * 243) + r1)
write("device_records", "bad_tag", b"\x00" + device_record(0, b"NO DATA\r\r>", bad_tag=True))

nonce = bytes([0x11, 12]) + bytes(range(12))
proof = bytes([0x21, 32]) + bytes(range(100, 132))
ack = bytes([0x23, 1, 0])
write("handshake_message", "device_nonce", b"\x00" + nonce)
write("handshake_message", "device_nonce_bytewise", b"\x01" + nonce)
write("handshake_message", "three_messages", b"\x05" + nonce + proof + ack)
write("handshake_message", "length_zero", b"\x00\x23\x00")
write("handshake_message", "largest_message", b"\x00\xff\xff" + bytes(255))
write("handshake_message", "partial", b"\x10\x11\x0c\x01\x02")
write("handshake_message", "handshake_run", b"\x80" + nonce + proof + ack)
write("handshake_message", "handshake_wrong_length", b"\x81\x11\x10" + bytes(16))

for name, form in [("locked_notice", "5:locked-notice"), ("plain_text", "5:plain-text=41 0D FF"),
                   ("cut_record", "6:cut-record=4096"), ("reset", "0:reset"),
                   ("unknown", "12:meltdown=1"), ("no_count", "bad-tag")]:
    write("fault_schedule", name, form.encode())
