#!/usr/bin/env python3
"""Sends VISCA-over-IP messages to a camera and prints every datagram it answers.

    tools/visca_send.py 198.18.x.11 81 01 06 01 05 05 01 03 FF     command (pan left)
    tools/visca_send.py 198.18.x.11 --inquiry 81 09 04 00 FF        inquiry (power)
    tools/visca_send.py 198.18.x.11 --reset                         control command: reset
"""
import argparse
import socket
import struct

PORT = 52381
TYPE_COMMAND, TYPE_INQUIRY, TYPE_CONTROL = 0x0100, 0x0110, 0x0200


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("camera")
    ap.add_argument("bytes", nargs="*", help="VISCA message bytes in hex")
    ap.add_argument("--inquiry", action="store_true")
    ap.add_argument("--reset", action="store_true", help="send the sequence-number reset")
    ap.add_argument("--seq", type=int, default=1)
    ap.add_argument("--wait", type=float, default=1.0, help="seconds to wait for more answers")
    args = ap.parse_intermixed_args()

    if args.reset:
        ptype, payload = TYPE_CONTROL, b"\x01"
    else:
        payload = bytes(int(b, 16) for b in args.bytes)
        ptype = TYPE_INQUIRY if args.inquiry else TYPE_COMMAND
    header = struct.pack(">HHI", ptype, len(payload), args.seq)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(args.wait)
    sock.sendto(header + payload, (args.camera, PORT))
    while True:
        try:
            data, _ = sock.recvfrom(1500)
        except socket.timeout:
            break
        rtype, length, seq = struct.unpack(">HHI", data[:8])
        print(f"type {rtype:04x} seq {seq}: {data[8:8 + length].hex(' ')}")


if __name__ == "__main__":
    main()
