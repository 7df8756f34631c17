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

kernel_uevent = (b"DRIVER=hid-generic\nHID_ID=0003:00001209:00001001\nHID_NAME=Tarvex\n"
                 b"HID_PHYS=usb-0000:00:14.0-1/input0\nHID_UNIQ=\nMODALIAS=hid:b0003g0001v00001209p00001001\n")
write("hid_uevent", "kernel_text", kernel_uevent)
write("hid_uevent", "short_fields", b"HID_ID=3:abcd:ef\n")
write("hid_uevent", "cut_line", b"HID_NAME=" + b"x" * 4058 + b"\nHID_ID=0003:00001209:0000100")
write("hid_uevent", "over_16_bits", b"HID_ID=0003:00011209:00001001\n")
write("hid_uevent", "two_fields", b"HID_ID=0003:00001209\nHID_ID=0003:00001209:00001001\n")
write("hid_uevent", "nul_inside", b"HID_ID=0003:0000\x001209:00001001\n")
# INI files, as LoadConfiguration reads them (the last line, with a '=', also names a section and
# a key for the reader alone).
write("ini_file", "every_key",
      b"[Serial]\nLog=1\n\n[HID]\nVid=1209\nPid=1001\nQueryPaceMs=80\nDeviceHz=0\nReplay=2\n"
      b"Transport=usb\n\n[J2534]\nStandard=1\n\n[Secure]\nEnabled=1\nRequireSecure=1\n"
      b"MasterKeyHex=00112233445566778899AABBCCDDEEFF\nSecure=MasterKeyHex")
write("ini_file", "quotes_blanks_case",
      b"[hid]\r\n VID = \"0x1234\" \r\n pid='beef'\r\n[ Secure ]\r\n"
      b"masterkeyhex=000102030405060708090a0B0c0D0e0F\r\nenabled = yes\r\n")
write("ini_file", "bom_and_repeats",
      b"\xef\xbb\xbf[HID]\nReplay=5\nReplay=1\n[HID]\nQueryPaceMs=7\n[Serial]\nLog=-1\n")
write("ini_file", "refused_key",
      b"[Serial]\nLog=1\n[Secure]\nMasterKeyHex=000102030405060708090A0B0C0D0Eg0\n"
      b"RequireSecure=0\n")
write("ini_file", "long_value",
      b"[HID]\nTransport=tcp:127.0.0.1:" + b"9" * 200 + b"\nDeviceHz=4294967296\n")
write("ini_file", "transport_endpoints",
      b"[HID]\nTransport=tcp:[::ffff:10.0.0.1]:20534\n[HID]\nTransport=tcp:localhost:1\n")
write("ini_file", "odd_lines", b"Vid=1\n=\n[\n]\n[]\nkey\n[HID\n[HID]]\nVid\nVid==2\nHID=Vid")

# INI values for the number readings.
for name, text in [("decimal", b"42"), ("blanks_sign", b" \t\v\f\r\n -7"), ("plus", b"+3"),
                   ("trailing_letters", b"12abc"), ("hex_prefix", b"0x1F"),
                   ("bare_prefix", b"0X"), ("negative_hex", b"-0x10"),
                   ("beyond_32_bits", b"4294967296"), ("beyond_64_bits", b"9" * 24),
                   ("below_int32", b"-2147483649"), ("hex_pairs", b"7fFFg0"),
                   ("sign_only", b"-"), ("empty", b"")]:
    write("number_reading", name, text)


# Written messages: DataSize, ProtocolID, TxFlags (each 32-bit, least significant byte first),
# then Data.
def message(data, size=None, protocol=6, flags=0):
    size = len(data) if size is None else size
    return size.to_bytes(4, "little") + protocol.to_bytes(4, "little") + \
        flags.to_bytes(4, "little") + data


write("request_decoding", "vehicle_speed", message(b"\x00\x00\x07\xdf\x02\x01\x0d"))
write("request_decoding", "vin", message(b"\x00\x00\x07\xe0\x02\x09\x02"))
write("request_decoding", "pid_support", message(b"\x00\x00\x07\xdf\x02\x01\x00", protocol=5))
write("request_decoding", "extended_id", message(b"\x18\xdb\x33\xf1\x02\x01\x0c"))
write("request_decoding", "mode_byte_form", message(b"\x00\x00\x07\xe0\x01\x0d"))
write("request_decoding", "size_beyond_data",
      message(b"\x00\x00\x07\xdf\x07\x01\x05", size=0xFFFFFFFF, flags=0x40))
write("request_decoding", "too_short", message(b"\x00\x00\x07\xdf\x02"))
write("request_decoding", "other_mode", message(b"\x00\x00\x07\xdf\x03\x22\xf1\x90"))


# TCP streams: the largest piece a receive hands over, then the bytes.
def frame(body):
    return bytes([len(body)]) + body


identity = frame(b"\x09\x12\x01\x10")
output_report = frame(b"\x00\x05" + b"010D\r" + bytes(58))
input_report = frame(b"\x00\x0b41 0D 32\r\r>")
write("tcp_frames", "identity_and_reports", b"\x00" + identity + output_report + input_report)
write("tcp_frames", "bytewise", b"\x01" + identity + input_report * 3)
write("tcp_frames", "largest_frames", b"\x07" + frame(bytes(range(66))) * 5)
write("tcp_frames", "zero_length", b"\x00" + identity + b"\x00\x01")
write("tcp_frames", "too_long", b"\x05" + identity + b"\x43" + bytes(67))
write("tcp_frames", "short_identity", b"\x00" + frame(b"\x09\x12\x01"))


# Output reports into the virtual vehicle: flags, then per report its size and bytes.
def reports(*payloads, size=65):
    out = b""
    for payload in payloads:
        report = (b"\x00" + bytes([len(payload)]) + payload).ljust(size, b"\x00")
        out += bytes([len(report)]) + report
    return out


write("elm_commands", "open_and_query",
      b"\x00" + reports(b"ATZ\r", b"ATE0\r", b"ATL0\r", b"ATS0\r", b"ATH0\r", b"010D\r", b"\r"))
write("elm_commands", "headers_and_multiframe",
      b"\x01" + reports(b"ATE1\r", b"ATL1\r", b"ATH1\r", b"0902\r", b"ATS0\r", b"0100\r",
                        b"ATD\r", b"ATI\r"))
write("elm_commands", "odd_commands",
      b"\x02" + reports(b"01\r", b"XYZ\r", b"0\r", b"AT\r", b"ATSP6\r", b"01 0c\r\n\x00"))
write("elm_commands", "long_line", b"\x00" + reports(*([b"0" * 63] * 5), b"\r"))
write("elm_commands", "split_answers", b"\xfc" + reports(b"0902\r0100\r"))
write("elm_commands", "hello_and_bad_reports",
      b"\x00" + reports(b"\x10\x00") + b"\x01\x00" + b"\x03\x00\x40\x41" + reports(b"ATZ\r"))
write("elm_commands", "application_start",
      b"\x1e" + reports(b"ATZ\r", b"ATE0\r", b"ATM0\r", b"ATST62\r", b"AT@1\r", b"ATRV\r",
                        b"ATSP0\r", b"0100\r", b"ATDP\r", b"ATDPN\r", b"ATH1\r", b"ATCAF0\r",
                        b"0902\r", b"ATCRA7EX\r", b"03\r", b"04\r", b"ATTPA8\r", b"0101\r"))
write("elm_commands", "stopped_requests",
      b"\x28" + reports(b"010D\r0", b"10C\rATI\r", b"\r\rx", b"ATSP3\r010D\r", b"ATMA\r"))


# Host bytes into the secure responder: flags, then steps (operation, length, bytes).
def step(op, data):
    return bytes([op, len(data)]) + data


write("secure_responder", "handshake_and_command", b"\x01" + step(1, b"010D\r"))
write("secure_responder", "long_command", b"\x01" + step(1, bytes(range(32, 127)) * 2 + b"\r"))
write("secure_responder", "changed_record", b"\x01" + step(1, b"ATZ\r") + step(6, b"010C\r"))
write("secure_responder", "second_handshake",
      b"\x01" + step(1, b"0100\r") + step(3, b"") + step(1, b"0902\r"))
write("secure_responder", "plain_then_hello",
      b"\x00" + step(0, b"ATZ\r\x10\x00") + step(3, b"") + step(1, b"ATE0\r"))
write("secure_responder", "raw_records",
      b"\x01" + step(0x0c, b"\x30\x11\x00\x00\x00\x00" + bytes(11) + b"\x30\x02\x10\x00"))
# A call that ends on a lone 0x10, then the host's hello: the hello must still be answered.
write("secure_responder", "held_hello_byte", b"\x00" + step(0, b"\x10") + step(3, b""))
write("secure_responder", "handshake_fragments",
      b"\x00" + step(0, b"\x10\x00\x12\x10" + bytes(16) + b"\x22\x10" + bytes(16)))

# Scenario files.
write("scenario", "documented_example", b"""# a cold morning commute
[vehicle]
vin = 1HGBH41JXMN109186

[cycle]
idle_s = 5
cruise_kmh = 50
cruise_s = 20
ambient_c = -5
coolant_start_c = -5

[fixed]
fuel_pct = 12

[answers]
22F1 = 01 02 03
010B = none

[faults]
answer_delay_ms = 150
pid_error = 0146 NO DATA
""")
# SCONFIG lists of GET_CONFIG and SET_CONFIG: protocol byte (odd: ISO 15765), I/O control byte
# (odd: SET_CONFIG), then (Parameter, Value) pairs.
def sconfig(iso, set_config, items):
    return bytes([iso, set_config]) + b"".join(
        p.to_bytes(4, "little") + v.to_bytes(4, "little") for p, v in items)


write("channel_config", "set_every_parameter",
      sconfig(1, 1, [(0x01, 250000), (0x03, 1), (0x17, 75), (0x18, 20), (0x1E, 8), (0x1F, 20),
                     (0x22, 0xFFFF), (0x23, 5), (0x25, 3), (0x8000, 1)]))
write("channel_config", "get_every_parameter",
      sconfig(1, 0, [(0x01, 0), (0x03, 0), (0x17, 0), (0x18, 0), (0x1E, 0), (0x1F, 0),
                     (0x22, 0), (0x23, 0), (0x25, 0), (0x8000, 0)]))
write("channel_config", "can_lacks_block_size", sconfig(0, 1, [(0x03, 1), (0x1E, 8)]))
write("channel_config", "out_of_range", sconfig(1, 1, [(0x25, 3), (0x03, 2)]))
write("channel_config", "unknown_parameter", sconfig(1, 0, [(0x06, 0)]))
write("channel_config", "repeated_parameter", sconfig(1, 1, [(0x1F, 1), (0x1F, 2)]))


write("scenario", "every_key", b"""[vehicle]
vin = TVXSM00A0RN003965
[cycle]
idle_s = 0
accel_kmh_per_s = 0.5
cruise_kmh = 250
cruise_s = 36000
brake_kmh_per_s = 50
idle_rpm = 2000
ambient_c = 60
coolant_start_c = 130
fuel_start_pct = 0
fuel_use_pct_per_hour = 100
displacement_l = 8
[fixed]
speed_kmh = 255
rpm = 16383.75
throttle_pct = 1e2
load_pct = 0
coolant_c = -40
intake_c = 215
ambient_c = 20.5
oil_c = 210
maf_gs = 655.35
map_kpa = 255
module_v = 65.535
run_time_s = 65535
[answers]
01 0D = 7F
0902 = 01 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51
[faults]
answer_split = 4096
withhold_next_answer = yes
locked_notice_next_command = on
corrupt_next_tag = 1
no_elm_banner = false
unplugged = no
legacy_firmware = off
input_report_id = 0
pid_error = 010C CAN ERROR
""")
write("scenario", "errors", b"[cycle]\r\nidle_s = -1\r\n")
write("scenario", "unknown_section", b"; comment\n[engine]\nx = 1\n")
write("scenario", "bad_numbers", b"[fixed]\nspeed_kmh = nan\nrpm = 1e400\n")
for name, form in [("locked_notice", "5:locked-notice"), ("plain_text", "5:plain-text=41 0D FF"),
                   ("cut_record", "6:cut-record=4096"), ("reset", "0:reset"),
                   ("unknown", "12:meltdown=1"), ("no_count", "bad-tag")]:
    write("fault_schedule", name, form.encode())


def line(data, pause_before=None):
    """Line bytes for the line_frames target, each at once; a pause in ms before the first."""
    timed = b""
    for index, byte in enumerate(data):
        timing = 0x80 | (pause_before // 2) if index == 0 and pause_before else 0
        timed += bytes([timing, byte])
    return timed


line_report = bytes([65, 0, 5]) + b"010D\r" + bytes(58)
write("line_frames", "identity_and_report", line(b"\x01\x00" + line_report))
write("line_frames", "noise_then_report", line(b"\x00\x43\xff\x0d" + line_report))
write("line_frames", "report_cut_by_pause",
      line(line_report[:20]) + line(line_report[20:], pause_before=120) + line(line_report))
write("line_frames", "other_frames", line(b"\x04\x09\x12\x01\x10\x01\x07" +
                                          bytes([65, 3, 4]) + bytes(63)))

for name, text in [("tcp", "127.0.0.1:5555"), ("ipv6", "[::1]:5555"),
                   ("serial", "serial:/dev/ttyUSB0"), ("serial_baud", "serial:/dev/ttyACM0,921600"),
                   ("bad_baud", "serial:/dev/ttyUSB0,12345"), ("empty_path", "serial:,9600"),
                   ("control_bytes", "serial:/dev/x,96\x1b[2J")]:
    write("relay_device", name, text.encode())
