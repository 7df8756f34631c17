#!/usr/bin/env python3
"""The library against the firmware: boots the device image in QEMU (netduinoplus2, its line
served on TCP), serves it to the library's TCP transport with `tarvex-sim --relay`, and drives
the host build's library through it with ctypes, as a J2534 application would: the secure
handshake, ATZ, live vehicle speed and engine speed that change with the drive cycle, the VIN by
mode 9, a burst of requests (commands per second, printed), and a wrong master key refused.

Every wait is bounded. QEMU and the relay die with this script: they are killed on every path
out of it, and the kernel kills them if the script itself is killed.

Usage: firmware_library_e2e.py tarvex-device.elf HOST_BUILD_DIR"""
import ctypes
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from qemu_device import device_answers, free_port, qemu_command, stop

VIN = "TVXSM00A0RN003965"
WRONG_KEY = "f0e1d2c3b4a5968778695a4b3c2d1e0f"
START_WITHIN_S = 10.0
ANSWER_WITHIN_S = 15.0  # the guest starts late on a busy machine
# Idle lasts 10 s from the device's start, then it accelerates; a first look in the 30 s of
# cruise waits for the braking. The device's clock falls behind the host's on a loaded machine.
CHANGE_WITHIN_S = 120.0
BURST = 200

ISO15765 = 6
STATUS_OK = 0


class Failure(Exception):
    pass


class PassThruMsg(ctypes.Structure):
    _fields_ = [("ProtocolID", ctypes.c_uint32), ("RxStatus", ctypes.c_uint32),
                ("TxFlags", ctypes.c_uint32), ("Timestamp", ctypes.c_uint32),
                ("DataSize", ctypes.c_uint32), ("ExtraDataIndex", ctypes.c_uint32),
                ("Data", ctypes.c_ubyte * 4128)]


def die_with_parent():
    """Runs in the child before exec: the kernel kills it when this script goes away."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def spawn(argv, log_path):
    with open(log_path, "wb") as log:
        return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, preexec_fn=die_with_parent)


def wait_until(condition, within_s, step_s=0.05):
    deadline = time.monotonic() + within_s
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step_s)
    return condition()


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1.0):
            return True
    except OSError:
        return False


class Library:
    """The pass-thru library loaded from the scratch folder, whose INI file it reads."""

    def __init__(self, path):
        self.folder = os.path.dirname(path)
        self.dll = ctypes.CDLL(path)
        u32, p32 = ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32)
        msgs = ctypes.POINTER(PassThruMsg)
        for name, args in {"PassThruOpen": [ctypes.c_void_p, p32], "PassThruClose": [u32],
                           "PassThruConnect": [u32, u32, u32, u32, p32],
                           "PassThruReadMsgs": [u32, msgs, p32, u32],
                           "PassThruWriteMsgs": [u32, msgs, p32, u32],
                           "PassThruGetLastError": [ctypes.c_char_p]}.items():
            function = getattr(self.dll, name)
            function.argtypes = args
            function.restype = u32

    def configure(self, text):
        with open(os.path.join(self.folder, "tarvex_vehicle.ini"), "w") as ini:
            ini.write(text)

    def log(self):
        path = os.path.join(self.folder, "tarvex_vehicle.log")
        if not os.path.exists(path):
            return ""
        with open(path, errors="replace") as log:
            return log.read()

    def last_error(self):
        text = ctypes.create_string_buffer(256)
        self.dll.PassThruGetLastError(text)
        return text.value.decode(errors="replace")

    def open(self):
        device = ctypes.c_uint32(0)
        result = self.dll.PassThruOpen(None, ctypes.byref(device))
        return result, device.value

    def connect(self, device):
        channel = ctypes.c_uint32(0)
        result = self.dll.PassThruConnect(device, ISO15765, 0, 500000, ctypes.byref(channel))
        if result != STATUS_OK:
            raise Failure(f"PassThruConnect: 0x{result:02X} {self.last_error()}")
        return channel.value

    def request(self, channel, mode, pid):
        """The response bytes behind (mode + 0x40, pid), or None."""
        msg = PassThruMsg()
        msg.ProtocolID = ISO15765
        request = bytes([0x00, 0x00, 0x07, 0xDF, 0x02, mode, pid])
        ctypes.memmove(msg.Data, request, len(request))
        msg.DataSize = len(request)
        count = ctypes.c_uint32(1)
        result = self.dll.PassThruWriteMsgs(channel, ctypes.byref(msg), ctypes.byref(count), 0)
        if result != STATUS_OK:
            raise Failure(f"request {mode:02X}{pid:02X}: 0x{result:02X} {self.last_error()}")
        deadline = time.monotonic() + 3.0
        while time.monotonic() < deadline:
            answers = (PassThruMsg * 8)()
            count = ctypes.c_uint32(8)
            self.dll.PassThruReadMsgs(channel, answers, ctypes.byref(count), 1000)
            for answer in answers[:count.value]:
                data = bytes(answer.Data[:answer.DataSize])
                if data[4:6] == bytes([mode + 0x40, pid]):
                    return data[6:]
        return None


def live_values(library, channel):
    speed = library.request(channel, 0x01, 0x0D)
    rpm = library.request(channel, 0x01, 0x0C)
    if not speed or not rpm or len(rpm) < 2:
        raise Failure(f"live values: 010D gave {speed!r}, 010C gave {rpm!r}")
    return speed[0], (rpm[0] * 256 + rpm[1]) / 4


def run(elf, host):
    sim = os.path.join(host, "tools", "sim", "tarvex-sim")
    dll = os.path.join(host, "libTarvex_Vehicle_Speed.so")
    missing = [path for path in (sim, dll) if not os.path.exists(path)]
    if missing:
        raise Failure("missing host binaries: " + ", ".join(missing) + " (build them with "
                      "`cmake --preset dev && cmake --build --preset dev --target tarvex-sim "
                      "Tarvex_Vehicle_Speed`, or run scripts/test firmware)")
    with tempfile.TemporaryDirectory(prefix="tarvex-firmware-e2e-") as work:
        qemu = relay = None
        try:
            for _ in range(3):  # another program may take the free port before QEMU does
                qemu_port = free_port()
                qemu = spawn(qemu_command(elf, qemu_port),
                             os.path.join(work, "qemu.log"))
                if wait_until(lambda: qemu.poll() is not None or accepts(qemu_port),
                              START_WITHIN_S) and qemu.poll() is None:
                    break
                stop(qemu)
            else:
                raise Failure("QEMU did not serve the device's line")
            booted = time.monotonic()
            # The relay gives a device 3 s to answer; a guest that starts late must not fail
            # the library's open.
            if not device_answers(qemu_port, ANSWER_WITHIN_S):
                raise Failure("the device did not answer on its line")

            port_file = os.path.join(work, "port")
            relay = spawn([sim, "--relay", f"127.0.0.1:{qemu_port}", "--port", "0",
                           "--port-file", port_file], os.path.join(work, "relay.log"))
            if not wait_until(lambda: os.path.getsize(port_file) > 0
                              if os.path.exists(port_file) else relay.poll() is not None,
                              START_WITHIN_S) or relay.poll() is not None:
                raise Failure("tarvex-sim --relay did not start")
            with open(port_file) as f:
                relay_port = int(f.read())
            check_library(work, dll, relay_port, booted)
        except Failure:
            for name in ("relay.log", "qemu.log"):
                path = os.path.join(work, name)
                if os.path.exists(path):
                    with open(path, errors="replace") as log:
                        print(f"---- {name}\n{log.read().strip()}")
            raise
        finally:
            stop(relay)
            stop(qemu)


def check_library(work, dll, relay_port, booted):
    path = os.path.join(work, "libTarvex_Vehicle_Speed.so")
    shutil.copy(dll, path)
    library = Library(path)
    transport = f"[Serial]\nLog=1\n[HID]\nTransport=tcp:127.0.0.1:{relay_port}\nQueryPaceMs=0\n"
    library.configure(transport)

    result, device = library.open()
    if result != STATUS_OK:
        print(library.log())
        raise Failure(f"PassThruOpen: 0x{result:02X} {library.last_error()}")
    log = library.log()
    for line, what in (("secure session established", "the secure handshake"),
                       ("responds like ELM327", "ATZ answered with ELM327")):
        if line not in log:
            print(log)
            raise Failure(f"{what}: no '{line}' in the library's log")
    print("open: secure link, ATZ answered with ELM327")
    channel = library.connect(device)

    first = live_values(library, channel)
    print(f"live at {time.monotonic() - booted:.1f} s from boot: {first[0]} km/h, "
          f"{first[1]:.0f} rpm")
    deadline = time.monotonic() + CHANGE_WITHIN_S
    now = first
    while not (now[0] != first[0] and now[1] != first[1]):
        if time.monotonic() > deadline:
            raise Failure(f"live values did not both change within {CHANGE_WITHIN_S:.0f} s: "
                          f"{first} then {now}")
        time.sleep(0.5)
        now = live_values(library, channel)
    print(f"live at {time.monotonic() - booted:.1f} s from boot: {now[0]} km/h, {now[1]:.0f} rpm")

    vin = library.request(channel, 0x09, 0x02)
    text = vin[1:].decode(errors="replace") if vin else None
    if text != VIN:
        raise Failure(f"VIN: expected {VIN}, got {text!r} ({vin.hex() if vin else 'nothing'})")
    print(f"VIN: {text}")

    started = time.monotonic()
    for i in range(BURST):
        if library.request(channel, 0x01, 0x0D) is None:
            raise Failure(f"burst: no answer to request {i + 1} of {BURST}")
    elapsed = time.monotonic() - started
    print(f"commands per second: {BURST / elapsed:.1f} ({BURST} requests of 010D in "
          f"{elapsed:.2f} s, library to firmware in QEMU through the relay)")
    library.dll.PassThruClose(device)

    library.configure(transport + f"[Secure]\nMasterKeyHex={WRONG_KEY}\n")
    result, device = library.open()
    refusal = library.last_error()
    if result == STATUS_OK:
        library.dll.PassThruClose(device)
        raise Failure("the library opened the device with a wrong master key")
    if "device unauthorized" not in refusal:
        raise Failure(f"wrong master key: expected the library's refusal, got 0x{result:02X} "
                      f"{refusal}")
    print(f"wrong master key refused: {refusal}")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    # A terminated test still stops QEMU and the relay on its way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        run(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
    except Failure as failure:
        print(f"FAILED: {failure}")
        return 1
    print("the library works against the firmware in QEMU")
    return 0


if __name__ == "__main__":
    sys.exit(main())
