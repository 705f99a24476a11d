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

With --tls-cert and --tls-key every accepted connection speaks TLS (HTTPS),
and so do the FTP data connections, as the TLS server (FTP over TLS).
send_data closes such a data connection without ending the TLS session.
Such a connection is read only while a step reads (an OpenSSL connection
must not be read and written from two threads at once); "close" then ends
the connection without ending the TLS session, "end_tls" ends it properly.

Byte values in the scenario are base64 ("b64" keys). Steps (key "op"):
  send {data}                       raw bytes on the current connection
  expect {line, regex}              next line, CR/LF stripped, equal to / fullmatching line
  readline                          next line, any content
  expect_closed                     wait until the client closes the connection
  read_request                      read up to and including the blank line
  send_chunks {chunks, pause}       send each chunk, sleeping pause seconds between
  send_data {data | file, keep_open, block, pause, await_close}
                                    connect to the last PORT address and send;
                                    with await_close, shut the sending side and
                                    wait for the client to close (event "data
                                    connection closed by client" or "... left
                                    open by client")
  receive_data                      connect to the last PORT address, read until EOF
  intrude {data, source, address}   a stranger's data connection: from `source` to
                                    `address` (default: the last PORT address) at the
                                    last PORT port; sends data, reads until the client
                                    closes; event "intruder refused" or "intruder
                                    received N bytes"
  stream {data, pause, limit, data_connection}
                                    sends data again and again, pause seconds apart (a
                                    trickle, or a flood without pause), on the current
                                    connection or on a new data connection (as send_data
                                    makes it), until the client closes that connection
                                    (event "stream stopped by client") or limit bytes
                                    went out ("stream not stopped"; no limit if absent);
                                    a client that neither reads nor closes for
                                    STREAM_STALL_TIMEOUT seconds fails the scenario
  close_data                        close a data connection kept open
  passive {reply, announce, decoy}  FTP passive mode: listens on the control connection's
                                    address at a free port and sends `reply` with
                                    "{addr}" (the announced IPv4 address, commas for dots;
                                    default the real one), "{p1}", "{p2}" and "{port}"
                                    filled in; the next send_data / receive_data takes
                                    the client's connection there. With `decoy`, a
                                    listener on the announced address at the same port
                                    records "decoy contacted" for every connection to it
  end_tls                           TLS: ends the session properly, then closes
  sleep {seconds}
  silent                            end of scenario; everything stays open
  close                             close the current connection
  accept                            wait for the next connection

The first step that needs a connection accepts one. After the last step (or
a mismatch, which also closes every connection) the script idles until it is
killed.

With --serve FOLDER instead of --script it is a small FTP server over that
folder (anonymous, read-only, active mode, any number of connections) that
answers every failed command later than the one before it, as several widely
used servers do against password guessing: the n-th failed command in a row
of a connection waits n times --failure-delay seconds before its reply; a
command that succeeds ends the row. Each failed reply is an event "failure
run N" (N its place in the row). --listing dos gives the long listing in the
DOS form ("01-01-24  12:00PM  <DIR>  name") instead of the "ls -l" form.
"""
import argparse
import base64
import json
import os
import posixpath
import re
import select
import socket
import ssl
import stat
import sys
import threading
import time

PORT_LINE = re.compile(rb"^port\s+(\d+),(\d+),(\d+),(\d+),(\d+),(\d+)\s*$", re.IGNORECASE)
DATA_CONNECT_TIMEOUT = 10
AWAIT_CLOSE_TIMEOUT = 5
INTRUDER_READ_TIMEOUT = 3
STREAM_STALL_TIMEOUT = 15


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

    def __init__(self, sock, records, background=True):
        self.sock = sock
        self.records = records
        self.buffer = b""
        self.closed_by_peer = False
        self.closed_by_us = False
        self.cond = threading.Condition()
        self.line_scan = b""
        self.background = background
        if background:
            threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while self._read_once():
            pass

    def _read_once(self):
        """Takes one chunk into the buffer; False once the peer has closed."""
        try:
            chunk = self.sock.recv(65536)
        except OSError:
            chunk = b""
        if chunk:
            self.records.received(chunk)
            self._note_lines(chunk)
            with self.cond:
                self.buffer += chunk
                self.cond.notify_all()
            return True
        if not self.closed_by_us:
            self.records.event("closed by client")
        with self.cond:
            self.closed_by_peer = True
            self.cond.notify_all()
        return False

    def _wait(self):
        """Waits for more bytes: from the reader thread, or by reading here."""
        if self.background:
            self.cond.wait()
            return
        self.cond.release()
        try:
            self._read_once()
        finally:
            self.cond.acquire()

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
                self._wait()

    def wait_closed(self):
        with self.cond:
            while not self.closed_by_peer:
                self._wait()

    def send(self, data):
        self.sock.sendall(data)

    def close(self):
        self.closed_by_us = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def end_tls(self):
        self.closed_by_us = True
        self.sock = self.sock.unwrap()
        self.sock.close()


class Scenario:
    def __init__(self, listener, steps, records, tls=None):
        self.listener = listener
        self.steps = steps
        self.records = records
        self.tls = tls
        self.connections = []
        self.current = None
        self.data_sock = None
        self.passive_listener = None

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
        if self.tls is not None:
            sock = self.tls.wrap_socket(sock, server_side=True)
        self.current = Connection(sock, self.records, background=self.tls is None)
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

    def op_passive(self, step):
        host = self.conn().sock.getsockname()[0]
        listener = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET, socket.SOCK_STREAM)
        listener.bind((host, 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        self.passive_listener = listener
        announced = step.get("announce") or host
        if step.get("decoy") and announced != host:
            decoy = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            decoy.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            decoy.bind((announced, port))
            decoy.listen(4)
            threading.Thread(target=self.watch_decoy, args=(decoy,), daemon=True).start()
        reply = b64(step["reply"]).decode("latin-1")
        for key, value in (("{addr}", announced.replace(".", ",")), ("{p1}", str(port // 256)),
                           ("{p2}", str(port % 256)), ("{port}", str(port))):
            reply = reply.replace(key, value)
        self.conn().send(reply.encode("latin-1") + b"\r\n")

    def watch_decoy(self, decoy):
        while True:
            sock, address = decoy.accept()
            self.records.event("decoy contacted from %s" % address[0])
            sock.close()

    def accept_passive(self):
        listener, self.passive_listener = self.passive_listener, None
        listener.settimeout(DATA_CONNECT_TIMEOUT)
        try:
            sock, address = listener.accept()
        except OSError as error:
            raise ScenarioFailed("no passive data connection: %s" % error)
        finally:
            listener.close()
        self.records.event("passive connection from %s" % address[0])
        sock.settimeout(None)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return sock

    def op_end_tls(self, step):
        self.conn().end_tls()
        self.current = None

    def connect_data(self):
        if self.passive_listener is not None:
            return self.accept_passive()
        address = self.port_address()
        try:
            sock = socket.create_connection(address, timeout=DATA_CONNECT_TIMEOUT)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if self.tls is not None:
                sock = self.tls.wrap_socket(sock, server_side=True)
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
        if step.get("await_close"):
            self.await_close(sock)
        elif step.get("keep_open"):
            self.data_sock = sock
        else:
            sock.close()

    def await_close(self, sock):
        sock.shutdown(socket.SHUT_WR)
        sock.settimeout(AWAIT_CLOSE_TIMEOUT)
        try:
            while sock.recv(65536):
                pass
            self.records.event("data connection closed by client")
        except OSError:
            self.records.event("data connection left open by client")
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

    def op_intrude(self, step):
        address, port = self.port_address()
        try:
            sock = socket.create_connection((step.get("address") or address, port), timeout=DATA_CONNECT_TIMEOUT,
                                            source_address=(step["source"], 0))
        except OSError:
            self.records.event("intruder refused")
            return
        received = 0
        try:
            sock.sendall(b64(step["data"]))
            sock.shutdown(socket.SHUT_WR)
            sock.settimeout(INTRUDER_READ_TIMEOUT)
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                received += len(chunk)
        except OSError:
            pass  # the client reset or ignored the connection
        sock.close()
        self.records.event("intruder received %d bytes" % received)

    def op_stream(self, step):
        on_data_connection = step.get("data_connection", False)
        sock = self.connect_data() if on_data_connection else self.conn().sock
        data = b64(step["data"])
        pause = step.get("pause", 0)
        limit = step.get("limit", 0)
        sent = 0
        stopped = False
        while not limit or sent < limit:
            if peer_closed(sock):
                stopped = True
                break
            _, writable, _ = select.select([], [sock], [], STREAM_STALL_TIMEOUT)
            if not writable:
                raise ScenarioFailed("the client stopped reading the stream without closing")
            try:
                sent += send_now(sock, data)
            except BlockingIOError:
                continue
            except OSError:
                stopped = True
                break
            if pause:
                time.sleep(pause)
        self.records.event("stream stopped by client" if stopped else "stream not stopped")
        if on_data_connection:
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
    peer sent are left alone (the connection's reader thread takes them). A
    TLS connection cannot be peeked at: its close shows as a failed send."""
    if isinstance(sock, ssl.SSLSocket):
        return False
    readable, _, _ = select.select([sock], [], [], 0)
    if not readable:
        return False
    try:
        return sock.recv(1, socket.MSG_PEEK) == b""
    except OSError:
        return True


def send_now(sock, data):
    """Sends what the socket takes of data without waiting; the count sent."""
    if isinstance(sock, ssl.SSLSocket):
        return sock.send(data)
    return sock.send(data, socket.MSG_DONTWAIT)


class FolderSession:
    """One connection to the folder server, served on a thread of its own."""

    def __init__(self, sock, root, records, delay, listing):
        self.sock = sock
        self.root = os.path.realpath(root)
        self.records = records
        self.delay = delay
        self.listing = listing
        self.cwd = "/"
        self.port_address = None
        self.rest = 0
        self.failures = 0
        self.reader = sock.makefile("rb")

    def run(self):
        try:
            self.reply(220, "ready")
            for raw in self.reader:
                self.records.received(raw)
                line = raw.rstrip(b"\r\n").decode("utf-8", "surrogateescape")
                verb, _, arg = line.partition(" ")
                handler = getattr(self, "cmd_" + verb.lower(), None)
                if handler is None:
                    self.reply(502, "command not implemented")
                elif handler(arg) == "quit":
                    break
        except OSError:
            pass
        finally:
            self.sock.close()

    def reply(self, code, text):
        if code >= 400:
            self.failures += 1
            self.records.event("failure run %d" % self.failures)
            time.sleep(self.delay * self.failures)
        else:
            self.failures = 0
        self.sock.sendall(("%d %s\r\n" % (code, text)).encode("utf-8", "surrogateescape"))

    def local(self, arg):
        """The virtual path of arg and the real one, or None outside the folder."""
        virtual = posixpath.normpath(posixpath.join(self.cwd, arg)) if arg else self.cwd
        virtual = "/" + virtual.lstrip("/")
        real = os.path.realpath(self.root + virtual)
        if real != self.root and not real.startswith(self.root + os.sep):
            return virtual, None
        return virtual, real

    def cmd_user(self, arg):
        self.reply(331, "password please")

    def cmd_pass(self, arg):
        self.reply(230, "logged in")

    def cmd_syst(self, arg):
        self.reply(215, "UNIX Type: L8")

    def cmd_noop(self, arg):
        self.reply(200, "ok")

    def cmd_type(self, arg):
        self.reply(200, "type set")

    def cmd_pwd(self, arg):
        self.reply(257, '"%s" is the current directory' % self.cwd)

    def cmd_cwd(self, arg):
        virtual, real = self.local(arg)
        if real is None or not os.path.isdir(real):
            self.reply(550, "Failed to change directory.")
            return
        self.cwd = virtual
        self.reply(250, "Directory successfully changed.")

    def cmd_port(self, arg):
        numbers = [int(n) for n in arg.split(",")]
        self.port_address = ("%d.%d.%d.%d" % tuple(numbers[:4]), numbers[4] * 256 + numbers[5])
        self.reply(200, "PORT command successful.")

    def cmd_rest(self, arg):
        self.rest = int(arg)
        self.reply(350, "Restart position accepted (%d)." % self.rest)

    def cmd_size(self, arg):
        _, real = self.local(arg)
        if real is None or not os.path.isfile(real):
            self.reply(550, "Could not get file size.")
        else:
            self.reply(213, str(os.path.getsize(real)))

    def cmd_retr(self, arg):
        _, real = self.local(arg)
        offset, self.rest = self.rest, 0
        if real is None or not os.path.isfile(real):
            self.reply(550, "Failed to open file.")
            return
        with open(real, "rb") as source:
            source.seek(offset)
            data = source.read()
        self.send_data("Opening BINARY mode data connection for %s (%d bytes)." %
                       (posixpath.basename(arg), offset + len(data)), data)

    def cmd_nlst(self, arg):
        self.send_data("Here comes the directory listing.",
                       b"".join(name + b"\r\n" for name in self.entries()))

    def cmd_list(self, arg):
        self.send_data("Here comes the directory listing.",
                       b"".join(self.long_line(name) + b"\r\n" for name in self.entries()))

    def cmd_quit(self, arg):
        self.reply(221, "Goodbye.")
        return "quit"

    def entries(self):
        _, real = self.local("")
        return sorted(os.listdir(os.fsencode(real)))

    def long_line(self, name):
        path = os.path.join(os.fsencode(self.local("")[1]), name)
        info = os.lstat(path)
        if self.listing == "dos":
            stamp = time.strftime("%m-%d-%y  %I:%M%p", time.gmtime(info.st_mtime)).encode()
            size = b"<DIR>         " if stat.S_ISDIR(info.st_mode) else b"%14d" % info.st_size
            return stamp + b"       " + size + b" " + name
        line = b"%s %4d ftp      ftp      %12d %s %s" % (
            stat.filemode(info.st_mode).encode(), info.st_nlink, info.st_size,
            time.strftime("%b %d %H:%M", time.gmtime(info.st_mtime)).encode(), name)
        if stat.S_ISLNK(info.st_mode):
            line += b" -> " + os.readlink(path)
        return line

    def send_data(self, opening, data):
        if self.port_address is None:
            self.reply(425, "Use PORT first.")
            return
        try:
            data_sock = socket.create_connection(self.port_address, timeout=DATA_CONNECT_TIMEOUT)
        except OSError:
            self.reply(425, "Failed to establish connection.")
            return
        self.reply(150, opening)
        with data_sock:
            data_sock.sendall(data)
        self.reply(226, "Transfer complete.")


def serve_folder(listener, args, records):
    while True:
        sock, _ = listener.accept()
        records.event("accept")
        session = FolderSession(sock, args.serve, records, args.failure_delay, args.listing)
        threading.Thread(target=session.run, daemon=True).start()


class RangeSession:
    """One HTTP connection to the range server: a GET of a file below the
    folder, answered 206 from the byte its range line names (or, with
    ignore_range, 200 with the whole file). With cut_once, the first reply
    that starts past byte 0 is cut after that many body bytes: the
    connection closes (event "cut at N")."""

    lock = threading.Lock()
    cut_done = False

    def __init__(self, sock, root, records, ignore_range, cut_once):
        self.sock = sock
        self.root = os.path.realpath(root)
        self.records = records
        self.ignore_range = ignore_range
        self.cut_once = cut_once

    def read_request(self):
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = self.sock.recv(4096)
            if not chunk:
                return None
            self.records.received(chunk)
            request += chunk
        return request.decode("latin-1")

    def run(self):
        try:
            request = self.read_request()
            if request is not None:
                self.answer(request)
        except OSError:
            pass
        finally:
            self.sock.close()

    def answer(self, request):
        path = request.split(" ")[1]
        real = os.path.realpath(self.root + "/" + path.lstrip("/"))
        with open(real, "rb") as source:
            body = source.read()
        start = 0
        for line in request.split("\r\n"):
            name, _, value = line.partition(":")
            if name.lower() == "range" and not self.ignore_range:
                start = int(value.split("=")[1].strip().rstrip("-"))
        part = body[start:]
        if self.ignore_range or start == 0 and "range" not in request.lower():
            head = "HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body)
        else:
            head = ("HTTP/1.1 206 Partial Content\r\nContent-Length: %d\r\n"
                    "Content-Range: bytes %d-%d/%d\r\n\r\n" % (len(part), start, len(body) - 1, len(body)))
        self.sock.sendall(head.encode("latin-1"))
        if self.cut_once and start > 0:
            with RangeSession.lock:
                cut = not RangeSession.cut_done
                RangeSession.cut_done = True
            if cut:
                self.sock.sendall(part[:self.cut_once])
                self.records.event("cut at %d" % (start + self.cut_once))
                return
        self.sock.sendall(part)


def serve_ranges(listener, args, records):
    while True:
        sock, _ = listener.accept()
        records.event("accept")
        session = RangeSession(sock, args.serve_ranges, records, args.ignore_range, args.cut_once)
        threading.Thread(target=session.run, daemon=True).start()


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
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--script")
    mode.add_argument("--serve", metavar="FOLDER")
    mode.add_argument("--serve-ranges", metavar="FOLDER")
    parser.add_argument("--ignore-range", action="store_true")
    parser.add_argument("--cut-once", type=int, default=0)
    parser.add_argument("--failure-delay", type=float, default=0.1)
    parser.add_argument("--listing", choices=["unix", "dos"], default="unix")
    parser.add_argument("--transcript", required=True)
    parser.add_argument("--events", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls-cert", default="")
    parser.add_argument("--tls-key", default="")
    return parser.parse_args()


def main():
    args = parse_args()
    steps = None
    if args.script:
        with open(args.script) as source:
            steps = json.load(source)
    records = Records(args.transcript, args.events, args.data)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(32)
    tls = None
    if args.tls_cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.tls_cert, args.tls_key)
    print("READY", listener.getsockname()[1], flush=True)
    if args.serve:
        serve_folder(listener, args, records)
    if args.serve_ranges:
        serve_ranges(listener, args, records)
    Scenario(listener, steps, records, tls).run()
    # Idle until killed; connections and the listener stay as they are.
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    sys.exit(main())
