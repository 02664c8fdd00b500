#!/usr/bin/python3
# A DNS resolver for the tests, on 127.0.0.1: it parses every query with dnspython (a query
# dnspython refuses is logged as "invalida"), logs what it read, and answers as the mode says.
# Usage: dns_peer.py <mode> <log file>; prints the port it listens on.
import socket
import sys
import time

import dns.flags
import dns.message
import dns.rcode
import dns.rrset

mode, log_path = sys.argv[1], sys.argv[2]
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", 0))
print(sock.getsockname()[1], flush=True)
log = open(log_path, "a", buffering=1)

while True:
    data, peer = sock.recvfrom(4096)
    try:
        q = dns.message.from_wire(data)
    except Exception as e:  # noqa: BLE001 - any refusal of the bytes is the finding
        log.write("invalida %s\n" % type(e).__name__)
        continue
    question = q.question[0]
    rd = 1 if q.flags & dns.flags.RD else 0
    log.write("%d %s %d %d %d\n" % (q.id, question.name.to_text(), question.rdtype, question.rdclass, rd))
    r = dns.message.make_response(q)
    if mode == "recusa":
        r.set_rcode(dns.rcode.REFUSED)
    else:
        r.answer.append(dns.rrset.from_text(question.name, 60, "IN", "A", "142.250.0.1"))
    if mode.startswith("lento:"):
        time.sleep(int(mode.split(":")[1]) / 1000.0)
    if mode == "id-errado":
        wrong = dns.message.make_response(q)
        wrong.id = (q.id + 1) % 65536
        sock.sendto(wrong.to_wire(), peer)
        time.sleep(0.05)
    if mode == "pergunta-errada":
        other = dns.message.make_query("outro.exemplo.", "A")
        other.id = q.id
        other.flags |= dns.flags.QR
        sock.sendto(other.to_wire(), peer)
        time.sleep(0.05)
    sock.sendto(r.to_wire(), peer)
