#!/usr/bin/env python3
"""Boots the device image in QEMU (netduinoplus2, the first serial port served on TCP) and
checks that the device answers on its line: the identity frame for the identity request, and an
input report for a command sent in an output report. Every wait is bounded; QEMU is stopped at
the end whatever happened.

The test talks to the line as any host must: QEMU takes the connection before the guest has
switched its USART on, and drops what arrives until then, so the identity request is asked again
after 250 ms of silence. The device also sends its identity when it starts, so identity frames
may come more than once and are skipped where an answer is awaited.

Usage: firmware_boot.py tarvex-device.elf"""
import socket
import subprocess
import sys
import time

from qemu_device import free_port, qemu_command, stop

IDENTITY = bytes([0x04, 0x09, 0x12, 0x01, 0x10])  # VID 1209, PID 1001
IDENTITY_REQUEST = bytes([0x01, 0x00])
START_WITHIN_S = 10.0
IDENTITY_WITHIN_S = 15.0  # the guest starts late on a busy machine
ANSWER_WITHIN_S = 5.0
ASK_AGAIN_AFTER_S = 0.25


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


class Frames:
    """Reads the device's frames (N, then N bytes) with a deadline."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.closed = False

    def next(self, within_s):
        deadline = time.monotonic() + within_s
        while True:
            if self.buffer and len(self.buffer) >= 1 + self.buffer[0]:
                n = self.buffer[0]
                frame, self.buffer = self.buffer[1:1 + n], self.buffer[1 + n:]
                return frame
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(256)
            except socket.timeout:
                return None
            if not chunk:
                self.closed = True
                return None
            self.buffer += chunk


def ask_identity(sock, frames):
    """The identity frame and how many times it was asked for, asking again after each 250 ms
    without one; None if none came."""
    deadline = time.monotonic() + IDENTITY_WITHIN_S
    asked = 0
    while time.monotonic() < deadline and not frames.closed:
        sock.sendall(IDENTITY_REQUEST)
        asked += 1
        frame = frames.next(min(ASK_AGAIN_AFTER_S, deadline - time.monotonic()))
        if frame is not None:
            return frame, asked
    return None, asked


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
                identity, asked = ask_identity(sock, frames)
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
