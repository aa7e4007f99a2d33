#!/usr/bin/python3
"""Loopback FTP server for tests and benchmarks (pyftpdlib).

Serves one folder on 127.0.0.1 with a user and password and, unless
--no-anonymous is given, anonymous access ("anonymous" in any letter case, as
most servers accept it). Binds a free port, prints "PORT <n>" on stdout once
it accepts connections, and stops on SIGTERM or when stdin reaches end of file
(so that it never outlives the test that started it).

With --tls explicit the server speaks FTP over TLS after "AUTH TLS" and
refuses the login and any transfer without it; with --tls implicit it speaks
TLS from the first byte. --tls-dir names a folder for the certificate: a
self-signed one (made out to 127.0.0.1 and localhost) is made there unless
cert.pem and key.pem exist, and pin.txt receives the pin of its public key
("sha256//<base64>", as libcurl and curl --pinnedpubkey take it).

--record FILE appends a line to FILE for every command the server reads,
"command tls|clear NAME" (the name only, never the argument), and for every
data connection as it closes, "data tls|clear BYTES": what crossed the link
encrypted and what in clear.

A distant agency (a WAN): --round-trip-ms N waits N ms before every reply on
the control connection and before a data connection is accepted (passive) or
made (active), as a round trip over the internet would; --rate B caps each
data connection at B bytes per second; --max-per-user N answers "421" to a
login beyond N connections of the same user, as real servers do. With any of
these the server runs one thread per connection, so that one connection's
waits never hold up another's.
"""

import argparse
import base64
import hashlib
import logging
import os
import signal
import subprocess
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
import time

from pyftpdlib.handlers import ActiveDTP, DTPHandler, FTPHandler, PassiveDTP, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer, ThreadedFTPServer


class Handler(FTPHandler):
    # Failed logins answer at once instead of after the default 3 s pause.
    auth_failed_timeout = 0.05
    # Listing times are UTC (pyftpdlib's default; stated here on purpose).
    use_gmt_times = True

    def ftp_USER(self, line):
        if line.lower() == "anonymous":
            line = "anonymous"
        return FTPHandler.ftp_USER(self, line)


def wan_handler(base, round_trip_ms, rate, max_per_user):
    """base with the waits, the bandwidth cap and the per-user limit of a
    distant server."""
    delay = round_trip_ms / 1000.0
    users = {}
    users_lock = threading.Lock()

    class SlowPassive(PassiveDTP):
        def handle_accepted(self, sock, addr):
            time.sleep(delay)
            return PassiveDTP.handle_accepted(self, sock, addr)

    class SlowActive(ActiveDTP):
        def __init__(self, ip, port, cmd_channel):
            time.sleep(delay)
            ActiveDTP.__init__(self, ip, port, cmd_channel)

    class Data(ThrottledDTPHandler if rate else base.dtp_handler):
        if rate:
            read_limit = rate
            write_limit = rate

    class Wan(base):
        passive_dtp = SlowPassive
        active_dtp = SlowActive
        dtp_handler = Data
        _counted_user = None

        def respond(self, resp, logfun=None):
            if delay:
                time.sleep(delay)
            if logfun is None:
                return base.respond(self, resp)
            return base.respond(self, resp, logfun)

        def handle_auth_success(self, home, password, msg_login):
            user = self.username
            if max_per_user:
                with users_lock:
                    if users.get(user, 0) >= max_per_user:
                        full = True
                    else:
                        full = False
                        users[user] = users.get(user, 0) + 1
                        self._counted_user = user
                if full:
                    self.respond("421 Too many connections for this user.")
                    self.close_when_done()
                    return
            return base.handle_auth_success(self, home, password, msg_login)

        def close(self):
            if self._counted_user is not None:
                with users_lock:
                    users[self._counted_user] -= 1
                self._counted_user = None
            return base.close(self)

    return Wan


def recording_handler(base, path):
    """base that records each command and each data connection in path, and
    whether it went over TLS."""
    lock = threading.Lock()

    def record(line):
        with lock, open(path, "a") as f:
            f.write(line + "\n")

    def secure(channel):
        return "tls" if getattr(channel, "_ssl_established", False) else "clear"

    class RecordedData(base.dtp_handler):
        _recorded = False

        def close(self):
            # Before the TLS shutdown, which forgets that TLS was on.
            if not self._recorded:
                self._recorded = True
                record("data %s %d" % (secure(self), self.tot_bytes_sent + self.tot_bytes_received))
            return base.dtp_handler.close(self)

    class Recording(base):
        dtp_handler = RecordedData

        def pre_process_command(self, line, cmd, arg):
            record("command %s %s" % (secure(self), cmd))
            return base.pre_process_command(self, line, cmd, arg)

    return Recording


def make_certificate(folder):
    """A self-signed certificate in folder unless one is there; returns the
    paths of the certificate and key and writes pin.txt."""
    os.makedirs(folder, exist_ok=True)
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    if not (os.path.exists(cert) and os.path.exists(key)):
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert,
             "-days", "2", "-subj", "/CN=127.0.0.1",
             "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    from OpenSSL import crypto
    with open(cert, "rb") as f:
        x509 = crypto.load_certificate(crypto.FILETYPE_PEM, f.read())
    spki = crypto.dump_publickey(crypto.FILETYPE_ASN1, x509.get_pubkey())
    pin = "sha256//" + base64.b64encode(hashlib.sha256(spki).digest()).decode()
    with open(os.path.join(folder, "pin.txt"), "w") as f:
        f.write(pin)
    return cert, key


def tls_handler(mode, cert, key):
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

    class TlsData(TLS_DTPHandler):
        # libcurl starts TLS on a data connection as soon as it connects,
        # before it sends LIST or RETR; pyftpdlib would take the idle
        # connection for a closed one and drop it. Let the handshake run, then
        # wait for the command.
        def readable(self):
            if self._ssl_requested and not self._initialized and not self.receive:
                return self._ssl_accepting or self._ssl_want_read
            return super().readable()

    class ExplicitTls(TLS_FTPHandler):
        dtp_handler = TlsData
        auth_failed_timeout = Handler.auth_failed_timeout
        use_gmt_times = True
        tls_control_required = True
        tls_data_required = True
        certfile = cert
        keyfile = key
        ftp_USER = Handler.ftp_USER

    class ImplicitTls(ExplicitTls):
        # TLS from the first byte: the greeting waits for the handshake.
        def handle(self):
            self.secure_connection(self.ssl_context)

        def handle_ssl_established(self):
            TLS_FTPHandler.handle(self)

        def ftp_AUTH(self, line):
            self.respond("503 Already using TLS.")

    return ExplicitTls if mode == "explicit" else ImplicitTls


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--no-anonymous", action="store_true")
    parser.add_argument("--tls", choices=["explicit", "implicit"])
    parser.add_argument("--tls-dir", default="")
    parser.add_argument("--round-trip-ms", type=int, default=0)
    parser.add_argument("--rate", type=int, default=0)
    parser.add_argument("--max-per-user", type=int, default=0)
    parser.add_argument("--record", default="")
    args = parser.parse_args()

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    logging.getLogger("pyftpdlib").setLevel(logging.WARNING)

    root = os.path.abspath(args.root)
    authorizer = DummyAuthorizer()
    if args.user:
        authorizer.add_user(args.user, args.password, root, perm="elradfmwMT")
    if not args.no_anonymous:
        authorizer.add_anonymous(root)
    handler = Handler
    if args.tls:
        if not args.tls_dir:
            parser.error("--tls needs --tls-dir")
        handler = tls_handler(args.tls, *make_certificate(args.tls_dir))
    if args.record:
        handler = recording_handler(handler, args.record)
    wan = args.round_trip_ms > 0 or args.rate > 0 or args.max_per_user > 0
    if wan:
        handler = wan_handler(handler, args.round_trip_ms, args.rate, args.max_per_user)
    handler.authorizer = authorizer
    handler.banner = "Plumwire test FTP server ready."

    server = (ThreadedFTPServer if wan else FTPServer)(("127.0.0.1", 0), handler)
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
