#!/usr/bin/env python3
"""An ELM327 application we did not write, against tarvex-sim's pseudo-terminal face: Debian's
`scantool` (an Allegro program that opens only /dev/ttyS<n> and /dev/ttyUSB<n>), unchanged.

tarvex-sim serves ELM327 text on a pseudo-terminal; in a private mount namespace the terminal is
bound over /dev/ttyS0, so scantool's COM1 reaches it and nothing outside the namespace changes.
scantool runs on a virtual X display and is driven with key presses. What it writes to and reads
from the port is traced (strace), and the test checks the exchange an application needs:
scantool's own interface check, the live engine speed of a scenario that holds it at 1234 rpm
(41 0C 13 48), the trouble code of a scenario fault (43 01 03 01, P0301) read by Read Codes, and
its clear (04, answered 44). scantool has no VIN screen.
The screens are kept as screenshots next to the logs.

Needs root (the mount namespace), /dev/ttyS0, and scantool, Xvfb, xdotool, strace, unshare;
without them it skips (exit 77) and says which is missing. Every wait is bounded; every process
it starts dies with it.

Usage: scantool_client_test.py TARVEX_SIM WORK_DIR"""
import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import time

SKIP = 77
RPM_ANSWER = "41 0C 13 48"  # 1234 rpm: 4936 quarter-revolutions
CODE_ANSWER = "43 01 03 01"  # one code, P0301
WITHIN_S = 40.0
# No port traffic for this long: scantool has finished an exchange and waits for keys.
QUIET_S = 1.0

SCENARIO = """\
[fixed]
rpm = 1234

[dtcs]
P0301 = at=0 mil
"""

# The main menu's buttons, in the 640x480 window at the display's top left.
READ_CODES = (510, 50)
SENSOR_DATA = (510, 113)


class Failure(Exception):
    pass


def die_with_parent():
    """Runs in the child before exec: the kernel kills it when this script goes away."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def spawn(argv, log_path, env=None, **kwargs):
    with open(log_path, "wb") as log:
        return subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, preexec_fn=die_with_parent, env=env,
                                start_new_session=True, **kwargs)


def stop(process):
    if process is None or process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    process.wait(timeout=10)


def wait_until(condition, within_s, step_s=0.1):
    deadline = time.monotonic() + within_s
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step_s)
    return condition()


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("latin-1")
    except FileNotFoundError:
        return ""


def port_traffic(trace_path, port_fd):
    """What scantool wrote to the port and read from it, each joined into one text."""
    written, read = [], []
    opened = False
    for line in read_text(trace_path).splitlines():
        # The number may have named other files before the port was opened.
        if not opened:
            opened = re.search(r'openat\(AT_FDCWD, "/dev/ttyS0", O_RDWR[^)]*\) = %d' % port_fd,
                               line) is not None
            continue
        m = re.match(r'\s*(?:\d+\s+)?(write|read)\((\d+), "((?:[^"\\]|\\.)*)"', line)
        if not m or int(m.group(2)) != port_fd:
            continue
        text = m.group(3).encode("latin-1").decode("unicode_escape")
        (written if m.group(1) == "write" else read).append(text)
    return "".join(written), "".join(read)


def wait_until_quiet(trace_path, port_fd, quiet_s, within_s):
    """Waits until scantool has neither written to the port nor read from it for quiet_s (at
    most within_s): it has finished the exchange it was in, however slowly it ran."""
    deadline = time.monotonic() + within_s
    last = port_traffic(trace_path, port_fd)
    changed = time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = port_traffic(trace_path, port_fd)
        if now != last:
            last, changed = now, time.monotonic()
        elif time.monotonic() - changed >= quiet_s:
            return True
    return False


def port_fd_of(trace_path):
    m = re.search(r'openat\(AT_FDCWD, "/dev/ttyS0", O_RDWR[^)]*\) = (\d+)', read_text(trace_path))
    return int(m.group(1)) if m else None


def missing_prerequisite():
    if os.geteuid() != 0:
        return "not root (a private mount namespace binds the terminal over /dev/ttyS0)"
    if not os.path.exists("/dev/ttyS0"):
        return "no /dev/ttyS0 to bind the terminal over"
    for tool in ("scantool", "Xvfb", "xdotool", "strace", "unshare"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    return None


def main():
    if len(sys.argv) != 3:
        print(__doc__.splitlines()[-1])
        return 2
    sim, work = sys.argv[1], sys.argv[2]
    missing = missing_prerequisite()
    if missing:
        print(f"skipped: {missing}")
        return SKIP

    shutil.rmtree(work, ignore_errors=True)
    home = os.path.join(work, "home")
    os.makedirs(home)
    scenario = os.path.join(work, "scenario.ini")
    with open(scenario, "w") as f:
        f.write(SCENARIO)
    # COM1 at 9600 baud (scantool keeps the termios constant, B9600 = 13); windowed, metric.
    with open(os.path.join(home, ".scantoolrc"), "w") as f:
        f.write("version = 2.1\n\n[general]\nsystem_of_measurements = 0\ndisplay_mode = 1\n\n"
                "[comm]\nbaud_rate = 13\ncomport_number = 0\n")

    link = os.path.join(work, "obd")
    trace = os.path.join(work, "scantool.strace")
    processes = []
    display = ""
    try:
        sim_process = spawn([sim, "--port", "0", "--elm-pty", link, "--scenario", scenario],
                            os.path.join(work, "sim.log"))
        processes.append(sim_process)
        if not wait_until(lambda: os.path.islink(link), 15):
            raise Failure("tarvex-sim made no terminal: " + read_text(os.path.join(work, "sim.log")))
        terminal = os.path.realpath(link)

        display_pipe_r, display_pipe_w = os.pipe()
        xvfb = spawn(["Xvfb", "-displayfd", str(display_pipe_w), "-screen", "0", "800x600x24",
                      "-nolisten", "tcp"], os.path.join(work, "xvfb.log"),
                     pass_fds=(display_pipe_w,))
        processes.append(xvfb)
        os.close(display_pipe_w)
        with os.fdopen(display_pipe_r) as pipe:
            display = ":" + pipe.readline().strip()
        if display == ":":
            raise Failure("Xvfb gave no display: " + read_text(os.path.join(work, "xvfb.log")))

        env = dict(os.environ, HOME=home, DISPLAY=display)
        # The bind lives and dies with this namespace; scantool writes log.txt in its cwd.
        scantool = spawn(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                          'mount --bind "$0" /dev/ttyS0 && exec strace -f -s 512 '
                          '-e trace=openat,read,write -o "$1" scantool', terminal, trace],
                         os.path.join(work, "scantool.log"), env=env, cwd=work)
        processes.append(scantool)

        def xdotool(*args):
            subprocess.run(["xdotool", *args], env=env, timeout=10, check=False,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def screenshot(name):
            subprocess.run(["xwd", "-root", "-silent", "-out", os.path.join(work, name)],
                           env=env, timeout=10, check=False)

        def press(button):
            # Allegro gives the focus to the button under the pointer; a key then presses it.
            xdotool("mousemove", str(button[0]), str(button[1]))
            time.sleep(1)
            xdotool("key", "--delay", "200", "space")
            time.sleep(2)
            xdotool("key", "--delay", "200", "Return")

        if not wait_until(lambda: "Opening COM1... OK" in read_text(
                os.path.join(work, "scantool.log")), WITHIN_S):
            raise Failure("scantool did not open the port: " +
                          read_text(os.path.join(work, "scantool.log"))[-600:])
        if not wait_until(lambda: "Displaying Main Menu" in read_text(
                os.path.join(work, "scantool.log")), WITHIN_S):
            raise Failure("scantool showed no main menu")
        fd = port_fd_of(trace)
        if fd is None:
            raise Failure("the trace shows no open of /dev/ttyS0")

        # No window manager gives scantool's window the keyboard: the test does.
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "."], env=env,
                                timeout=10, capture_output=True, text=True).stdout.split()
        if not window:
            raise Failure("scantool's window is not on the display")
        xdotool("windowfocus", "--sync", window[0])
        # At its start scantool checks the interface (ATZ, ATE0, ..., 0100); keys pressed before
        # that ends are lost.
        if not wait_until(lambda: "41 00" in port_traffic(trace, fd)[1], WITHIN_S):
            raise Failure("scantool's interface check got no answer to 0100: "
                          f"{port_traffic(trace, fd)!r}")
        wait_until_quiet(trace, fd, QUIET_S, WITHIN_S)
        time.sleep(1)
        press(SENSOR_DATA)
        if not wait_until(lambda: RPM_ANSWER in port_traffic(trace, fd)[1], WITHIN_S):
            written, read = port_traffic(trace, fd)
            raise Failure(f"no engine speed answer; scantool wrote {written[-300:]!r}, "
                          f"read {read[-300:]!r}")
        screenshot("sensor_data.xwd")
        written, read = port_traffic(trace, fd)
        # scantool checks the interface with ATZ / ATE0 before it asks for values.
        for command in ("ATZ", "ATE0", "0100", "010C"):
            if command not in written.upper():
                raise Failure(f"scantool never sent {command}: {written[-300:]!r}")

        xdotool("key", "--delay", "200", "Escape")
        # The sensor screen asks for the engine speed until it closes.
        wait_until_quiet(trace, fd, QUIET_S, WITHIN_S)
        time.sleep(2)
        press(READ_CODES)
        if not wait_until(lambda: CODE_ANSWER in port_traffic(trace, fd)[1], WITHIN_S):
            written, read = port_traffic(trace, fd)
            raise Failure(f"no trouble code answer; scantool wrote {written[-300:]!r}, "
                          f"read {read[-300:]!r}")
        # Read Codes goes on to the pending codes before it takes keys again.
        wait_until_quiet(trace, fd, QUIET_S, WITHIN_S)
        time.sleep(2)
        screenshot("read_codes.xwd")
        # Clear, and "Yes, I am sure" in the dialog that asks: mode 04, answered 44 by both ECUs.
        xdotool("key", "--delay", "200", "c")
        time.sleep(2)
        screenshot("clear_dialog.xwd")
        xdotool("key", "--delay", "200", "y")
        if not wait_until(lambda: "44" in port_traffic(trace, fd)[1].split("\r"), WITHIN_S):
            written, read = port_traffic(trace, fd)
            raise Failure(f"the codes were not cleared; scantool wrote {written[-300:]!r}, "
                          f"read {read[-300:]!r}")
        time.sleep(2)
        screenshot("cleared.xwd")
        written, read = port_traffic(trace, fd)
        if "04" not in written.upper().split("\r"):
            raise Failure(f"scantool never sent 04: {written[-300:]!r}")
        if "ELM327" not in read:
            raise Failure(f"no ELM327 banner in what scantool read: {read[:300]!r}")
        print(f"scantool: {len(written)} bytes written, {len(read)} read; engine speed, "
              f"P0301 and its clear answered")
        return 0
    except Failure as failure:
        subprocess.run(["xwd", "-root", "-silent", "-out", os.path.join(work, "failed.xwd")],
                       env=dict(os.environ, DISPLAY=display), timeout=10, check=False)
        print(f"FAILED: {failure}")
        return 1
    finally:
        for process in reversed(processes):
            stop(process)


if __name__ == "__main__":
    sys.exit(main())
