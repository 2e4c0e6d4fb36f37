#!/usr/bin/env python3
"""The shape of one FTPS upload's data connection, from a loopback capture.

Reads a pcap file (`tcpdump -i lo -s 0 -w FILE`, taken with the control port
filtered out) and picks the client-to-server flow that carried the most bytes.
Prints its TCP segment sizes, its TLS records (the 5-byte record header is in
the clear: type, version, length), how record boundaries fall against segment
boundaries, the server's packets back, and the cipher suite and extensions of
the ClientHello and ServerHello. IPv4 only; assumes no loss (loopback).

An investigation tool for bench/README.md, not part of the benchmark.
"""
import bisect
import collections
import struct
import sys


def packets(path):
    with open(path, 'rb') as f:
        header = f.read(24)
        nanoseconds = struct.unpack('<I', header[:4])[0] == 0xa1b23c4d
        link = struct.unpack('<I', header[20:24])[0]
        while True:
            record = f.read(16)
            if len(record) < 16:
                return
            seconds, fraction, size, _ = struct.unpack('<IIII', record)
            data = f.read(size)
            data = data[14:] if link == 1 else data[16:] if link == 113 else data
            if len(data) < 20 or data[0] >> 4 != 4 or data[9] != 6:
                continue
            ihl = (data[0] & 15) * 4
            total = struct.unpack('>H', data[2:4])[0]
            tcp = data[ihl:total]
            sport, dport, seq = struct.unpack('>HHI', tcp[:8])
            yield (sport, dport), seq, tcp[(tcp[12] >> 4) * 4:]


def reassemble(segments):
    stream, ends, first = bytearray(), [], None
    for seq, payload in segments:
        if not payload:
            continue
        if first is None:
            first = seq
        offset = (seq - first) & 0xffffffff
        if offset < len(stream):
            continue  # a retransmission
        if offset > len(stream):
            print(f'gap at byte {offset}: the capture lost packets')
            break
        stream += payload
        ends.append(len(stream))
    return bytes(stream), ends


def records(stream):
    found, pos = [], 0
    while pos + 5 <= len(stream):
        length = struct.unpack('>H', stream[pos + 3:pos + 5])[0]
        found.append((pos, stream[pos], length))
        pos += 5 + length
    return found


def hello(stream):
    """(handshake type, cipher suites, extension types) of the first record."""
    if len(stream) < 10 or stream[0] != 22:
        return None
    kind, body = stream[5], stream[9:]
    pos = 2 + 32
    pos += 1 + body[pos]  # session id
    if kind == 1:
        count = struct.unpack('>H', body[pos:pos + 2])[0]
        suites = [struct.unpack('>H', body[pos + 2 + i:pos + 4 + i])[0]
                  for i in range(0, count, 2)]
        pos += 2 + count
        pos += 1 + body[pos]  # compression methods
    else:
        suites = [struct.unpack('>H', body[pos:pos + 2])[0]]
        pos += 3
    extensions = []
    if pos + 2 <= len(body):
        end = pos + 2 + struct.unpack('>H', body[pos:pos + 2])[0]
        pos += 2
        while pos + 4 <= end:
            kind_, length = struct.unpack('>HH', body[pos:pos + 4])
            extensions.append(kind_)
            pos += 4 + length
    return kind, suites, extensions


def main():
    flows = collections.defaultdict(list)
    for key, seq, payload in packets(sys.argv[1]):
        flows[key].append((seq, payload))
    key = max(flows, key=lambda k: sum(len(p) for _, p in flows[k]))
    back = flows.get((key[1], key[0]), [])
    stream, ends = reassemble(flows[key])
    sizes = collections.Counter(len(p) for _, p in flows[key] if p)
    print(f'data connection {key[0]} -> {key[1]}: {len(stream)} bytes in '
          f'{sum(sizes.values())} segments')
    print('  segment sizes (most common):', sizes.most_common(8))
    found = records(stream)
    print(f'  TLS records: {len(found)}; (type, length) most common:',
          collections.Counter((t, n) for _, t, n in found).most_common(4))
    record_ends = {pos + 5 + n for pos, _, n in found}
    print(f'  segments ending on a record boundary: '
          f'{sum(1 for e in ends if e in record_ends)} of {len(ends)}')
    split = sum(1 for pos, _, _ in found
                if bisect.bisect_right(ends, pos) != bisect.bisect_right(ends, pos + 4))
    print(f'  record headers split between segments: {split}')
    print(f'  server-to-client packets: {len(back)} '
          f'({sum(1 for _, p in back if not p)} without data)')
    client = hello(stream)
    server = hello(reassemble(back)[0])
    if client:
        print(f'  ClientHello: {len(client[1])} suites, first',
              [f'0x{s:04X}' for s in client[1][:6]], 'extensions', client[2])
    if server:
        print(f'  ServerHello: suite 0x{server[1][0]:04X}, extensions', server[2])


if __name__ == '__main__':
    main()
