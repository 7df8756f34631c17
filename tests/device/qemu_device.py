"""What the firmware's QEMU tests share: a free loopback port, the command line that boots the
device image with its line served on a port, and stopping a child process within bounds."""
import socket
import subprocess


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def qemu_command(elf, port):
    return ["qemu-system-arm", "-M", "netduinoplus2", "-nographic", "-monitor", "none",
            "-kernel", elf, "-serial", f"tcp:127.0.0.1:{port},server=on,wait=off"]


def stop(process):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(timeout=5)
