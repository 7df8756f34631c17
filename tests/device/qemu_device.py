"""What the firmware's QEMU tests share: a free loopback port, the command line that boots the
device image with its line served on a port, reading the device's frames and asking for its
identity as a host must, and stopping a child process within bounds.

QEMU takes a connection to the line before the guest has switched its USART on, and drops what
arrives until then; so the identity request is asked again after 250 ms of silence."""
import socket
import subprocess
import time

IDENTITY = bytes([0x04, 0x09, 0x12, 0x01, 0x10])  # VID 1209, PID 1001
IDENTITY_REQUEST = bytes([0x01, 0x00])
ASK_AGAIN_AFTER_S = 0.25


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def qemu_command(elf, port):
    return ["qemu-system-arm", "-M", "netduinoplus2", "-nographic", "-monitor", "none",
            "-kernel", elf, "-serial", f"tcp:127.0.0.1:{port},server=on,wait=off"]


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


def ask_identity(sock, frames, within_s):
    """The first frame after an identity request (the identity frame, from a device that follows
    its frames) and how many times it was asked for, asking again after each 250 ms without one;
    None if none came within_s."""
    deadline = time.monotonic() + within_s
    asked = 0
    while time.monotonic() < deadline and not frames.closed:
        sock.sendall(IDENTITY_REQUEST)
        asked += 1
        frame = frames.next(min(ASK_AGAIN_AFTER_S, deadline - time.monotonic()))
        if frame is not None:
            return frame, asked
    return None, asked


def device_answers(port, within_s):
    """Whether the device on the line served at port answers the identity request within_s."""
    deadline = time.monotonic() + within_s
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1.0) as sock:
                frame, _ = ask_identity(sock, Frames(sock), deadline - time.monotonic())
                if frame == IDENTITY[1:]:
                    return True
        except OSError:
            pass
        time.sleep(0.05)
    return False


def stop(process):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=5)
