#!/usr/bin/python3
"""A scripted TCP peer for Ferrow's tests (Python standard library only).

Plays one scenario, a JSON list of steps, against the client under test: the
faulty or unusual FTP and HTTP servers that real servers will not imitate on
demand. Listens on 127.0.0.1 only and prints "READY <port>" once listening.

Every byte received on a control/HTTP connection is appended, as it arrives,
to the transcript file. The events file gets one line per happening
("accept", "step N op", "closed by client", "mismatch: ...", "finished").
Reading goes on in the background for every connection, also while the
scenario is busy elsewhere or over, so the transcript is complete; "quiet"
means that nothing is answered.
Bytes read by receive_data steps go to the data file.

Byte values in the scenario are base64 ("b64" keys). Steps (key "op"):
  send {data}                       raw bytes on the current connection
  expect {line, regex}              next line, CR/LF stripped, equal to / fullmatching line
  readline                          next line, any content
  expect_closed                     wait until the client closes the connection
  read_request                      read up to and including the blank line
  send_chunks {chunks, pause}       send each chunk, sleeping pause seconds between
  send_data {data | file, keep_open, block, pause}
                                    connect to the last PORT address and send
  receive_data                      connect to the last PORT address, read until EOF
  close_data                        close a data connection kept open
  stream {block, pause, data_connection}
                                    block bytes ("x") every pause seconds, for ever: on
                                    the current connection, or on a new data connection
                                    to the last PORT address; ends when the client
                                    closes that connection
  sleep {seconds}
  silent                            end of scenario; everything stays open
  close                             close the current connection
  accept                            wait for the next connection

The first step that needs a connection accepts one. After the last step (or
a mismatch, which also closes every connection) the script idles until it is
killed.
"""
import argparse
import base64
import json
import os
import re
import select
import socket
import sys
import threading
import time

PORT_LINE = re.compile(rb"^port\s+(\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\s*$", re.IGNORECASE)
DATA_CONNECT_TIMEOUT = 10


class ScenarioFailed(Exception):
    pass


class Records:
    """The transcript, events and data files, shared by the connection threads."""

    def __init__(self, transcript, events, data):
        self.lock = threading.Lock()
        self.transcript = open(transcript, "ab", buffering=0)
        self.events = open(events, "a", buffering=1)
        self.data = open(data, "ab", buffering=0)
        self.last_port = None

    def received(self, chunk):
        with self.lock:
            self.transcript.write(chunk)

    def event(self, text):
        with self.lock:
            self.events.write(text + "\n")

    def received_data(self, chunk):
        with self.lock:
            self.data.write(chunk)

    def note_line(self, line):
        match = PORT_LINE.match(line.rstrip(b"\r\n"))
        if match:
            numbers = [int(g) for g in match.groups()]
            with self.lock:
                self.last_port = ("%d.%d.%d.%d" % tuple(numbers[:4]),
                                  numbers[4] * 256 + numbers[5])


class Connection:
    """One accepted connection. A thread reads everything that arrives, so the
    transcript is complete even while the scenario does not read."""

    def __init__(self, sock, records):
        self.sock = sock
        self.records = records
        self.buffer = b""
        self.closed_by_peer = False
        self.closed_by_us = False
        self.cond = threading.Condition()
        self.line_scan = b""
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            self.records.received(chunk)
            self._note_lines(chunk)
            with self.cond:
                self.buffer += chunk
                self.cond.notify_all()
        if not self.closed_by_us:
            self.records.event("closed by client")
        with self.cond:
            self.closed_by_peer = True
            self.cond.notify_all()

    def _note_lines(self, chunk):
        self.line_scan += chunk
        while b"\n" in self.line_scan:
            line, self.line_scan = self.line_scan.split(b"\n", 1)
            self.records.note_line(line)

    def take_until(self, terminators):
        """Waits for the first terminator; returns the bytes up to and including
        it, or None when the peer closed first."""
        with self.cond:
            while True:
                ends = [self.buffer.find(t) + len(t) for t in terminators if t in self.buffer]
                if ends:
                    end = min(ends)
                    taken, self.buffer = self.buffer[:end], self.buffer[end:]
                    return taken
                if self.closed_by_peer:
                    return None
                self.cond.wait()

    def wait_closed(self):
        with self.cond:
            while not self.closed_by_peer:
                self.cond.wait()

    def send(self, data):
        self.sock.sendall(data)

    def close(self):
        self.closed_by_us = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class Scenario:
    def __init__(self, listener, steps, records):
        self.listener = listener
        self.steps = steps
        self.records = records
        self.connections = []
        self.current = None
        self.data_sock = None

    def run(self):
        try:
            for number, step in enumerate(self.steps, 1):
                op = step["op"]
                self.records.event("step %d %s" % (number, op))
                if op == "silent":
                    break
                getattr(self, "op_" + op)(step)
            self.records.event("finished")
        except ScenarioFailed as failure:
            self.records.event("mismatch: step %d: %s" % (number, failure))
            self.close_all()
        except OSError as error:
            self.records.event("mismatch: step %d: socket error %s" % (number, error))
            self.close_all()

    def close_all(self):
        for connection in self.connections:
            connection.close()
        if self.data_sock is not None:
            self.data_sock.close()

    def conn(self):
        if self.current is None:
            self.op_accept({})
        return self.current

    def op_accept(self, step):
        sock, _ = self.listener.accept()
        # Each send leaves as a segment of its own: split replies stay split.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.records.event("accept")
        self.current = Connection(sock, self.records)
        self.connections.append(self.current)

    def op_send(self, step):
        self.conn().send(b64(step["data"]))

    def read_line(self, what):
        line = self.conn().take_until([b"\n"])
        if line is None:
            raise ScenarioFailed("connection closed by client while waiting for " + what)
        return line

    def op_expect(self, step):
        want = b64(step["line"])
        line = self.read_line(repr(want)).rstrip(b"\r\n")
        ok = re.fullmatch(want, line, re.DOTALL) if step.get("regex") else line == want
        if not ok:
            raise ScenarioFailed("expected %r, got %r" % (want, line))

    def op_readline(self, step):
        self.read_line("a line")

    def op_expect_closed(self, step):
        self.conn().wait_closed()

    def op_read_request(self, step):
        if self.conn().take_until([b"\r\n\r\n", b"\n\n"]) is None:
            raise ScenarioFailed("connection closed by client before the end of the request")

    def op_send_chunks(self, step):
        chunks = [b64(c) for c in step["chunks"]]
        for index, chunk in enumerate(chunks):
            if index:
                time.sleep(step.get("pause", 0))
            self.conn().send(chunk)

    def port_address(self):
        with self.records.lock:
            address = self.records.last_port
        if address is None:
            raise ScenarioFailed("no port command received")
        if not address[0].startswith("127."):
            raise ScenarioFailed("port address %s is not a loopback address" % address[0])
        return address

    def connect_data(self):
        address = self.port_address()
        try:
            sock = socket.create_connection(address, timeout=DATA_CONNECT_TIMEOUT)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            return sock
        except OSError as error:
            raise ScenarioFailed("data connection to %s:%d failed: %s" % (address + (error,)))

    def op_send_data(self, step):
        block = max(1, step.get("block", 65536))
        sock = self.connect_data()
        sock.settimeout(None)
        for index, piece in enumerate(payload_blocks(step, block)):
            if index:
                time.sleep(step.get("pause", 0))
            sock.sendall(piece)
        if step.get("keep_open"):
            self.data_sock = sock
        else:
            sock.close()

    def op_receive_data(self, step):
        sock = self.connect_data()
        sock.settimeout(None)
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            self.records.received_data(chunk)
        sock.close()

    def op_stream(self, step):
        sock = self.connect_data() if step.get("data_connection") else self.conn().sock
        block = b"x" * max(1, step.get("block", 1))
        try:
            while not peer_closed(sock):
                sock.sendall(block)
                time.sleep(step.get("pause", 0))
        except OSError:
            pass
        self.records.event("stream ended by the client")
        if step.get("data_connection"):
            sock.close()

    def op_close_data(self, step):
        if self.data_sock is not None:
            self.data_sock.close()
            self.data_sock = None

    def op_sleep(self, step):
        time.sleep(step["seconds"])

    def op_close(self, step):
        self.conn().close()
        self.current = None


def peer_closed(sock):
    """True once the peer has closed: the socket reads as ended. Bytes the
    peer sent are left alone (the connection's reader thread takes them)."""
    readable, _, _ = select.select([sock], [], [], 0)
    if not readable:
        return False
    try:
        return sock.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


def payload_blocks(step, block):
    """The bytes of a send_data step in blocks; a file is streamed, so that
    sparse files of several GiB need no memory."""
    if "file" in step:
        with open(step["file"], "rb") as source:
            while True:
                piece = source.read(block)
                if not piece:
                    return
                yield piece
    else:
        payload = b64(step["data"])
        for start in range(0, len(payload), block):
            yield payload[start:start + block]


def b64(text):
    return base64.b64decode(text)


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--transcript", required=True)
    parser.add_argument("--events", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--port", type=int, default=0)
    return parser.parse_args()


def main():
    args = parse_args()
    with open(args.script) as source:
        steps = json.load(source)
    records = Records(args.transcript, args.events, args.data)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(8)
    print("READY", listener.getsockname()[1], flush=True)
    Scenario(listener, steps, records).run()
    # Idle until killed; connections and the listener stay as they are.
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    sys.exit(main())
