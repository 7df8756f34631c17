#!/usr/bin/env python3
"""Boots the device image in QEMU (netduinoplus2, the first serial port served on TCP) and
checks that the device answers on its line: the identity frame for the identity request, and an
input report for a command sent in an output report. Every wait is bounded; QEMU is stopped at
the end whatever happened.

The device sends its identity when it starts as well as when asked, so identity frames may come
more than once and are skipped where an answer is awaited.

Usage: firmware_boot.py tarvex-device.elf"""
import socket
import subprocess
import sys
import time

from qemu_device import IDENTITY, Frames, ask_identity, free_port, qemu_command, stop

START_WITHIN_S = 10.0
IDENTITY_WITHIN_S = 15.0  # the guest starts late on a busy machine
ANSWER_WITHIN_S = 5.0


def start_qemu(elf, port):
    return subprocess.Popen(qemu_command(elf, port), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


def connect(qemu, port):
    deadline = time.monotonic() + START_WITHIN_S
    while time.monotonic() < deadline:
        if qemu.poll() is not None:
            return None
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=1.0)
        except OSError:
            time.sleep(0.05)
    return None


def next_answer(frames):
    """The next frame that is not an identity frame, or None within the answer time."""
    deadline = time.monotonic() + ANSWER_WITHIN_S
    while True:
        frame = frames.next(max(0.0, deadline - time.monotonic()))
        if frame != IDENTITY[1:]:
            return frame


def output_report(text):
    report = bytes([0x00, len(text)]) + text + bytes(63 - len(text))
    return bytes([len(report)]) + report


def check(elf):
    for _ in range(3):  # another program may take the free port before QEMU does
        port = free_port()
        qemu = start_qemu(elf, port)
        try:
            started = time.monotonic()
            sock = connect(qemu, port)
            if sock is None:
                continue
            with sock:
                frames = Frames(sock)
                identity, asked = ask_identity(sock, frames, IDENTITY_WITHIN_S)
                if identity != IDENTITY[1:]:
                    print(f"identity: expected {IDENTITY[1:].hex()}, got "
                          f"{identity.hex() if identity else 'nothing'}")
                    return 1
                print(f"identity after {time.monotonic() - started:.2f} s from QEMU's start, "
                      f"asked {asked} time(s)")
                sock.sendall(output_report(b"ATI\r"))
                report = next_answer(frames)
                if not report or report[0] != len(report) - 1 or not report.endswith(b">"):
                    print(f"answer: expected an input report ending in '>', got "
                          f"{report.hex() if report else 'nothing'}")
                    return 1
                print(f"answer {report[1:]!r}")
                return 0
        finally:
            stop(qemu)
            output = qemu.stdout.read().decode(errors="replace").strip()
            if output:
                print(f"qemu: {output}")
    print("QEMU did not serve the device's line")
    return 1


if __name__ == "__main__":
    sys.exit(check(sys.argv[1]))
