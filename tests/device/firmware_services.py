#!/usr/bin/env python3
"""The vehicle's diagnostic services on the firmware, in QEMU, along a trouble code's timeline.

The test image's engine misfires from 12 s after its start (P0300, MIL on, never healing) and
reads DID F1A0 slowly. Over the device's line, in plain text as a host without the secure link
speaks it, with the CAN ids shown (ATH1):
- before 12 s of run time (PID 1F): no codes, MIL off;
- after it: mode 03 and UDS 19 02 show P0300 confirmed, PID 01 the MIL on and one code, mode 02
  the freeze frame naming P0300;
- mode 04 clears it (the transmission, which has nothing to clear, answers as well); the code is
  gone, and found again a second later as the fault is still there;
- 22 F1A0 answers "response pending" (7F 22 78) while it works, then the data.

Where a check depends on the device's time, the commands it compares go in one output report:
the device runs the lines of one report at the same millisecond, so the answers agree with the
run time (PID 1F) asked beside them however slowly the host or QEMU runs. Every wait is
bounded; QEMU is stopped at the end whatever happened.

Usage: firmware_services.py tarvex-device-misfire.elf"""
import sys
import time

from firmware_boot import START_WITHIN_S, connect, output_report, start_qemu
from qemu_device import IDENTITY, Frames, ask_identity, free_port, stop

IDENTITY_WITHIN_S = 15.0  # the guest starts late on a busy machine
ANSWER_WITHIN_S = 8.0
CODE_AT_S = 12
# The code is found again within two seconds of the clear (at the first whole-second step a
# second after it); a run time rounded to whole seconds shows three have passed.
BACK_WITHIN_S = 3
# A code back this soon after the clear (host time, a little under the second) came back too
# early.
SOONER_THAN_A_SECOND_S = 0.9
# A bound for a device whose time stands still, no more: the checks go by the device's own
# clock, which falls behind the host's on a loaded machine.
DEVICE_TIME_WITHIN_S = 60


class Failure(Exception):
    pass


class Line:
    """Commands out in output reports, answers in from input reports up to the prompt."""

    def __init__(self, sock):
        self.sock = sock
        self.frames = Frames(sock)

    def ask(self, command, within_s=ANSWER_WITHIN_S):
        return self.ask_together([command], within_s)[0]

    def ask_together(self, commands, within_s=ANSWER_WITHIN_S):
        """The answer lines of each command, all sent in one output report: the device runs
        them one after another at the same millisecond."""
        self.sock.sendall(output_report("".join(c + "\r" for c in commands).encode()))
        text = b""
        deadline = time.monotonic() + within_s
        while text.count(b">") < len(commands):
            frame = self.frames.next(max(0.0, deadline - time.monotonic()))
            if frame is None:
                raise Failure(f"{commands}: no prompt within {within_s} s, got {text!r}")
            if frame == IDENTITY[1:] or not frame or frame[0] > len(frame) - 1:
                continue
            text += frame[1:1 + frame[0]]
        return [[line.strip() for line in answer.decode(errors="replace").split("\r")
                 if line.strip()] for answer in text.split(b">")[:len(commands)]]


def expect(name, got, wanted):
    if got != wanted:
        raise Failure(f"{name}: expected {wanted}, got {got}")
    print(f"{name}: {got}")


def run_time_s(line):
    return run_time_in(line.ask("011F"))


def run_time_in(answer):
    """The engine's run time in an answer to 011F, in whole seconds (rounded)."""
    engine = [a for a in answer if a.startswith("7E8")]
    if not engine:
        raise Failure(f"011F: no engine answer in {answer}")
    b = engine[0].split()
    return int(b[4], 16) * 256 + int(b[5], 16)


def check(line):
    expect("ATE0 (echoed, as echo is on until it)", line.ask("ATE0"), ["ATE0", "OK"])
    expect("ATH1", line.ask("ATH1"), ["OK"])

    # At the same millisecond as the run time: a run time under 12 s, even rounded up, is before
    # the code's first step.
    run_time, codes, status = line.ask_together(["011F", "03", "0101"])
    seconds = run_time_in(run_time)
    if seconds < CODE_AT_S:
        expect(f"03 at {seconds} s", codes, ["7E8 02 43 00", "7E9 02 43 00"])
        expect(f"0101 at {seconds} s", status[0].split()[4], "00")
    else:
        print(f"started late ({seconds} s of run time): the time before the code is not checked")

    deadline = time.monotonic() + DEVICE_TIME_WITHIN_S
    while run_time_s(line) < CODE_AT_S + 1:
        if time.monotonic() > deadline:
            raise Failure("the device's run time does not reach the code's time")
        time.sleep(0.5)

    expect("03 after the fault", line.ask("03"), ["7E8 04 43 01 03 00", "7E9 02 43 00"])
    mil = line.ask("0101")[0].split()
    expect("0101 after the fault: MIL and count", mil[4], "81")
    expect("0202 00: the freeze frame's code", line.ask("020200")[0], "7E8 05 42 02 00 03 00")
    expect("ATSH7E0", line.ask("ATSH7E0"), ["OK"])
    uds = line.ask("1902FF")
    if not uds or not uds[0].startswith("7E8 07 59 02 FF 03 00 00"):
        raise Failure(f"19 02 FF: expected P0300 in the engine's answer, got {uds}")
    print(f"19 02 FF: {uds}")
    expect("ATSH7DF", line.ask("ATSH7DF"), ["OK"])

    # The clear and the look at the codes at the same millisecond: the answer cannot depend on
    # how long the host took between two commands.
    clearing = time.monotonic()
    cleared, codes, run_time = line.ask_together(["04", "03", "011F"])
    expect("04", cleared, ["7E8 01 44", "7E9 01 44"])
    expect("03 just after the clear", codes, ["7E8 02 43 00", "7E9 02 43 00"])
    cleared_at = run_time_in(run_time)
    deadline = time.monotonic() + DEVICE_TIME_WITHIN_S
    while True:
        answer, run_time = line.ask_together(["03", "011F"])
        after_s = time.monotonic() - clearing
        seconds = run_time_in(run_time)
        if answer and answer[0] == "7E8 04 43 01 03 00":
            # QEMU's guest clock loses the ticks of a busy host and never runs ahead of it, so
            # less host time than a second means less device time too.
            if after_s < SOONER_THAN_A_SECOND_S:
                raise Failure(f"the code came back {after_s:.2f} s after the clear: {answer}")
            print(f"03 after the clear at {cleared_at} s, the fault still present: {answer} at "
                  f"{seconds} s, {after_s:.2f} s after it")
            break
        if seconds >= cleared_at + BACK_WITHIN_S:
            raise Failure(f"the code did not come back after the clear at {cleared_at} s: "
                          f"{answer} at {seconds} s")
        if time.monotonic() > deadline:
            raise Failure(f"the device's run time stopped at {seconds} s")
        time.sleep(0.1)

    expect("ATSH7E0", line.ask("ATSH7E0"), ["OK"])
    # One "response pending" for every started 2 s of the 2.5 s delay.
    expect("22 F1A0 (slow)", line.ask("22F1A0", within_s=15),
           ["7E8 03 7F 22 78", "7E8 03 7F 22 78", "7E8 06 62 F1 A0 54 56 58"])


def main(elf):
    for _ in range(3):  # another program may take the free port before QEMU does
        port = free_port()
        qemu = start_qemu(elf, port)
        try:
            sock = connect(qemu, port)
            if sock is None:
                continue
            with sock:
                line = Line(sock)
                identity, _ = ask_identity(sock, line.frames, IDENTITY_WITHIN_S)
                if identity != IDENTITY[1:]:
                    print(f"identity: got {identity.hex() if identity else 'nothing'}")
                    return 1
                check(line)
                return 0
        except Failure as failure:
            print(f"FAILED: {failure}")
            return 1
        finally:
            stop(qemu)
    print(f"QEMU did not serve the device's line within {START_WITHIN_S} s, three times")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
