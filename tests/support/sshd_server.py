#!/usr/bin/python3
"""Loopback SFTP server for tests: OpenSSH's sshd on 127.0.0.1, on a free port.

Everything it needs is made in --dir at start: an Ed25519 host key
(host_key, host_key.pub, host_key.sha256 with the fingerprint as
"SHA256:<base64>" like "ssh-keygen -l" shows it), a client key that may log
in (client_key, client_key.pub), one that may not (other_key), and the sshd
configuration. Only the current user, only by key, only SFTP (internal-sftp,
listing times in UTC). sshd runs as a child in the foreground (-D), logging
to --dir/sshd.log; "PORT <n>" is printed on stdout once it answers with its
SSH banner. Stops sshd and itself on SIGTERM or when stdin reaches end of file
(so that it never outlives the test that started it).
"""

import argparse
import base64
import hashlib
import os
import pwd
import signal
import socket
import subprocess
import sys
import threading
import time

SSHD = "/usr/sbin/sshd"


def keygen(path, comment):
    if not os.path.exists(path):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", comment, "-f", path],
                       check=True, stdout=subprocess.DEVNULL)


def fingerprint(pub_path):
    with open(pub_path) as f:
        blob = base64.b64decode(f.read().split()[1])
    return "SHA256:" + base64.b64encode(hashlib.sha256(blob).digest()).decode().rstrip("=")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def banner(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            return s.recv(64).startswith(b"SSH-")
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    args = parser.parse_args()
    d = os.path.abspath(args.dir)
    os.makedirs(d, exist_ok=True)

    keygen(os.path.join(d, "host_key"), "plumwire-test-host")
    keygen(os.path.join(d, "client_key"), "plumwire-test-client")
    keygen(os.path.join(d, "other_key"), "plumwire-test-other")
    with open(os.path.join(d, "host_key.sha256"), "w") as f:
        f.write(fingerprint(os.path.join(d, "host_key.pub")))
    with open(os.path.join(d, "client_key.pub")) as src, \
            open(os.path.join(d, "authorized_keys"), "w") as dst:
        dst.write(src.read())
    os.chmod(os.path.join(d, "authorized_keys"), 0o600)

    # sshd run by root wants its privilege separation folder.
    if os.geteuid() == 0:
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)

    user = pwd.getpwuid(os.getuid()).pw_name
    env = dict(os.environ, TZ="UTC")  # the SFTP listing shows the server's local time

    proc = None
    for _ in range(20):
        port = free_port()
        config = os.path.join(d, "sshd_config")
        with open(config, "w") as f:
            f.write("\n".join([
                "ListenAddress 127.0.0.1:%d" % port,
                "HostKey " + os.path.join(d, "host_key"),
                "PidFile none",
                "AuthorizedKeysFile " + os.path.join(d, "authorized_keys"),
                "StrictModes no",
                "UsePAM no",
                "PubkeyAuthentication yes",
                "PasswordAuthentication yes",
                "KbdInteractiveAuthentication no",
                "PermitRootLogin prohibit-password",
                "AllowUsers " + user,
                "AllowTcpForwarding no",
                "X11Forwarding no",
                "MaxStartups 100",
                "Subsystem sftp internal-sftp",
                "ForceCommand internal-sftp",
                "LogLevel VERBOSE",
                "",
            ]))
        log = open(os.path.join(d, "sshd.log"), "ab")
        proc = subprocess.Popen([SSHD, "-D", "-e", "-f", config], stdin=subprocess.DEVNULL,
                                stdout=log, stderr=log, env=env)
        deadline = time.monotonic() + 10
        while proc.poll() is None and time.monotonic() < deadline and not banner(port):
            time.sleep(0.05)
        if proc.poll() is None and banner(port):
            break
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        proc = None
    if proc is None:
        sys.stderr.write("sshd did not start; see %s\n" % os.path.join(d, "sshd.log"))
        sys.exit(1)

    def stop(*_):
        try:
            proc.terminate()
            proc.wait(timeout=5)
        except Exception:
            proc.kill()
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()
    try:
        while sys.stdin.buffer.read(4096):
            pass
    finally:
        stop()


if __name__ == "__main__":
    main()
