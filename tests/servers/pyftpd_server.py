#!/usr/bin/python3
"""pyftpdlib on 127.0.0.1 for Ferrow's tests.

Serves --root anonymously with full write permission and, with --user and
--password, also a named account. Every command and reply goes to --log
("<- stor x" / "-> 226 ..."). Binds the given port, or a free one for port 0,
and prints "READY <port>" once it listens. Passive mode is served as well:
--masquerade names another address in the PASV replies than the server's own,
and --no-epsv refuses EPSV (as servers that know only PASV do). --rate-limit
caps each data connection at that many bytes a second both ways (so that a
transfer is still under way when a test stops it). With --certificate and
--key it speaks FTP over TLS (AUTH TLS) and refuses the log-in and every data
connection in clear text.

Run with the system interpreter (/usr/bin/python3), which sees Debian's
python3-pyftpdlib.
"""
import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import ActiveDTP, FTPHandler, ThrottledDTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

ALL_PERMISSIONS = "elradfmwMT"


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--masquerade", default="")
    parser.add_argument("--no-epsv", action="store_true")
    parser.add_argument("--rate-limit", type=int, default=0)
    parser.add_argument("--certificate", default="")
    parser.add_argument("--key", default="")
    return parser.parse_args()


def configure_log(path):
    handler = logging.FileHandler(path)
    handler.setFormatter(logging.Formatter("%(message)s"))
    logger = logging.getLogger("pyftpdlib")
    logger.setLevel(logging.DEBUG)
    logger.addHandler(handler)


class ActiveDTPHandingOver(ActiveDTP):
    """Forgets its descriptor once it has handed the socket to the data channel.

    pyftpdlib keeps the connector after the hand-over and closes it at the
    session's next PORT, USER or disconnect. That close unregisters the old
    descriptor number from the event loop without checking who owns it now:
    once the data channel has closed, the number is often reused by another
    session's control connection, which then never hears its next command.
    The batch opens such connections right after a listing, so its tests would
    wait out reply time-outs.
    """

    def handle_connect(self):
        super().handle_connect()
        self._fileno = None


def make_handler(args):
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(os.path.abspath(args.root), perm=ALL_PERMISSIONS)
    if args.user:
        authorizer.add_user(args.user, args.password, os.path.abspath(args.root),
                            perm=ALL_PERMISSIONS)

    base = TLS_FTPHandler if args.certificate else FTPHandler

    class Handler(base):
        pass

    if args.certificate:
        Handler.certfile = args.certificate
        Handler.keyfile = args.key
        Handler.tls_control_required = True
        Handler.tls_data_required = True

    if args.no_epsv:
        # An unknown command to this server: "500 Command not understood."
        Handler.proto_cmds = {name: spec for name, spec in base.proto_cmds.items() if name != "EPSV"}
    if args.masquerade:
        Handler.masquerade_address = args.masquerade
    if args.rate_limit:
        class Throttled(ThrottledDTPHandler):
            read_limit = args.rate_limit
            write_limit = args.rate_limit
        Handler.dtp_handler = Throttled
    Handler.authorizer = authorizer
    Handler.active_dtp = ActiveDTPHandingOver
    # A wrong password answers at once instead of after pyftpdlib's 3 s delay.
    Handler.auth_failed_timeout = 0.01
    return Handler


def main():
    args = parse_args()
    configure_log(args.log)
    server = FTPServer(("127.0.0.1", args.port), make_handler(args))
    print("READY", server.socket.getsockname()[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
