#!/usr/bin/python3
"""Loopback FTP server for tests and benchmarks (pyftpdlib).

Serves one folder on 127.0.0.1 with a user and password and, unless
--no-anonymous is given, anonymous access ("anonymous" in any letter case, as
most servers accept it). Binds a free port, prints "PORT <n>" on stdout once
it accepts connections, and stops on SIGTERM or when stdin reaches end of file
(so that it never outlives the test that started it).
"""

import argparse
import logging
import os
import signal
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class Handler(FTPHandler):
    # Failed logins answer at once instead of after the default 3 s pause.
    auth_failed_timeout = 0.05
    # Listing times are UTC (pyftpdlib's default; stated here on purpose).
    use_gmt_times = True

    def ftp_USER(self, line):
        if line.lower() == "anonymous":
            line = "anonymous"
        return FTPHandler.ftp_USER(self, line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--no-anonymous", action="store_true")
    args = parser.parse_args()

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    logging.getLogger("pyftpdlib").setLevel(logging.WARNING)

    root = os.path.abspath(args.root)
    authorizer = DummyAuthorizer()
    if args.user:
        authorizer.add_user(args.user, args.password, root, perm="elradfmwMT")
    if not args.no_anonymous:
        authorizer.add_anonymous(root)
    Handler.authorizer = authorizer
    Handler.banner = "Plumwire test FTP server ready."

    server = FTPServer(("127.0.0.1", 0), Handler)
    server.max_cons = 256
    port = server.socket.getsockname()[1]

    def stop(*_):
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        finally:
            os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()

    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    main()
