#!/usr/bin/env python3
"""The Updater end to end under Wine against a loopback update server.

One scenario a run: the server publishes a version file and a setup program
(or fails to), the real program runs in the test's Wine prefix, every message
box it shows is read and answered by clicking a button (answer_dialog.exe),
and the Downloads folder, the server's log and the started file manager are
checked afterwards.

The program under test is the Updater built against the loopback address,
copied to a folder of its own as "Updater.exe" so that its boxes carry the
title the shipped program shows.
"""
import argparse
import getpass
import glob
import http.server
import os
import re
import shutil
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wine import Wine, is_pe32  # noqa: E402

def program(size):
    """A Windows program as far as its headers go: MZ, and at the offset the
    DOS header names, the PE signature."""
    data = bytearray((i * 7 + 3) % 256 for i in range(size))
    data[0:2] = b"MZ"
    data[0x3C:0x40] = (0x80).to_bytes(4, "little")
    data[0x80:0x84] = b"PE\0\0"
    return bytes(data)


SETUP = program(300_000)  # the new setup program


class Server:
    """Serves /version.txt and /program.exe from a table.

    An entry is bytes (200 with Content-Length), None (404), ("cut", bytes)
    (announces the full length, sends half and hangs up), ("chunked-cut",
    bytes) (a chunked body that ends without its last chunk), ("silent",)
    (takes the request and never answers), ("drip", bytes) (announces the
    full length, then sends a byte a second), ("slow", bytes) (sends half
    at once, then a byte every half second), ("pause", bytes) (sends half,
    waits three seconds, sends the rest), ("status", code, bytes) (that
    status with the bytes), ("huge",) (announces 10^12 bytes and sends until
    the client hangs up), ("late", bytes) (the headers after 8 s, the body
    after 16 s), ("chunked", bytes) (a chunked body with its last chunk),
    ("chunked-reset", bytes) (one chunk, then the connection is reset) or
    ("redirect", address) (302 to the address, "{port}" replaced by the
    server's). Bytes of a body sent so far are counted in sent[path].
    """

    def __init__(self, port, files, tls=None):
        """tls, when given, is an ssl.SSLContext: a connection that opens
        with a TLS handshake is then served over TLS on the same port."""
        self.files = files
        self.requests = []
        self.sent = {}
        self.stop = threading.Event()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_GET(self):
                # A proxy is asked for the whole address; it answers from the
                # same table as the server itself.
                path = urllib.parse.urlsplit(self.path).path
                outer.requests.append((path, dict(self.headers)))
                entry = outer.files.get(path)
                if entry is None:
                    body = b"<html><body>404 Not Found</body></html>"
                    self.send_response(404)
                    self.send_header("Content-Type", "text/html")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                if isinstance(entry, tuple) and entry[0] == "cut":
                    data = entry[1]
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data[: len(data) // 2])
                    self.wfile.flush()
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                if isinstance(entry, tuple) and entry[0] == "chunked-cut":
                    data = entry[1]
                    self.send_response(200)
                    self.send_header("Transfer-Encoding", "chunked")
                    self.end_headers()
                    half = data[: len(data) // 2]
                    self.wfile.write(b"%x\r\n" % len(half) + half + b"\r\n")
                    self.wfile.flush()
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                kind = entry[0] if isinstance(entry, tuple) else None
                if kind in ("status", "redirect", "chunked", "chunked-reset", "huge", "late",
                            "pause"):
                    self.special(path, entry)
                    return
                if isinstance(entry, tuple) and entry[0] == "silent":
                    outer.stop.wait(300)
                    return
                if isinstance(entry, tuple) and entry[0] in ("drip", "slow"):
                    data = entry[1]
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    start, pause = (0, 1.0) if entry[0] == "drip" else (len(data) // 2, 0.5)
                    try:
                        self.wfile.write(data[:start])
                        self.wfile.flush()
                        outer.sent[path] = start
                        for i in range(start, len(data)):
                            if outer.stop.wait(pause):
                                break
                            self.wfile.write(data[i:i + 1])
                            self.wfile.flush()
                            outer.sent[path] = i + 1
                    except OSError:
                        pass  # the client gave up
                    self.close_connection = True
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(entry)))
                self.end_headers()
                self.wfile.write(entry)

            def special(self, path, entry):
                kind = entry[0]
                if kind == "status":
                    self.send_response(entry[1])
                    self.send_header("Content-Length", str(len(entry[2])))
                    if entry[1] == 206:
                        self.send_header("Content-Range", "bytes 0-%d/%d"
                                         % (len(entry[2]) - 1, 2 * len(entry[2])))
                    self.end_headers()
                    self.wfile.write(entry[2])
                elif kind == "redirect":
                    self.send_response(302)
                    self.send_header("Location", entry[1].replace("{port}", str(port)))
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif kind in ("chunked", "chunked-reset"):
                    data = entry[1]
                    self.send_response(200)
                    self.send_header("Transfer-Encoding", "chunked")
                    self.end_headers()
                    half = len(data) // 2
                    for part in (data[:half], data[half:]):
                        self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
                        self.wfile.flush()
                        if kind == "chunked-reset":
                            # The connection breaks after the first chunk:
                            # reset, as a failing network or middlebox does.
                            # No orderly close first (the server's own
                            # shutdown would send one): that some clients
                            # take for the body's end.
                            time.sleep(0.5)
                            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                                       struct.pack("ii", 1, 0))
                            self.rfile.close()
                            self.wfile.close()
                            self.connection.close()
                            self.close_connection = True
                            return
                    self.wfile.write(b"0\r\n\r\n")
                elif kind == "huge":
                    self.send_response(200)
                    self.send_header("Content-Length", str(10 ** 12))
                    self.end_headers()
                    block = bytes(65536)
                    try:
                        while not outer.stop.is_set():
                            self.wfile.write(block)
                            outer.sent[path] = outer.sent.get(path, 0) + len(block)
                    except OSError:
                        pass  # the client gave up
                    self.close_connection = True
                elif kind == "late":
                    data = entry[1]
                    if outer.stop.wait(8):
                        return
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.flush()
                    if outer.stop.wait(8):
                        return
                    self.wfile.write(data)
                elif kind == "pause":
                    data = entry[1]
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    try:
                        self.wfile.write(data[:len(data) // 2])
                        self.wfile.flush()
                        outer.stop.wait(3)
                        self.wfile.write(data[len(data) // 2:])
                    except OSError:
                        pass
                self.wfile.flush()

        class Listener(http.server.ThreadingHTTPServer):
            allow_reuse_address = True
            daemon_threads = True

            def get_request(self):
                sock, addr = super().get_request()
                if tls is not None:
                    sock.settimeout(30)
                    if sock.recv(1, socket.MSG_PEEK) == b"\x16":
                        sock = tls.wrap_socket(sock, server_side=True)
                    sock.settimeout(None)
                return sock, addr

            def handle_error(self, request, client_address):
                # A client that gives up on a body (too long, too slow) closes
                # the connection under the writer: expected, not news.
                if not isinstance(sys.exc_info()[1], OSError):
                    super().handle_error(request, client_address)

        # The port is fixed by the test build; another run of these tests
        # (another build folder) may hold it for a while.
        deadline = time.monotonic() + 180
        while True:
            try:
                self.httpd = Listener(("127.0.0.1", port), Handler)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.5)
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.stop.set()
        self.httpd.shutdown()
        self.httpd.server_close()


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def parse(output):
    d = {}
    for line in output.splitlines():
        key, sep, value = line.partition("=")
        if sep and key in ("caption", "text", "buttons", "icon", "rect", "title"):
            d[key] = value.rstrip("\r")
    return d


def parse_progress(output):
    for line in output.splitlines():
        if line.startswith("label="):
            return line[len("label="):].rstrip("\r")
    return ""


def explorer_processes():
    """Process ids and command lines of the Wine file managers now running
    (Wine gives each Windows process its command line as argv)."""
    found = {}
    for path in glob.glob("/proc/[0-9]*/cmdline"):
        try:
            with open(path, "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
        except OSError:
            continue
        if "explorer.exe" in cmd.lower() and "/desktop" not in cmd.lower():
            found[path.split("/")[2]] = cmd
    return found


INTERNET_SETTINGS = (r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings"
                     r"\Connections")


def connection_settings(flags, proxy="", script=""):
    """The user's proxy settings as the system stores them: a header (the
    format's mark 0x46, a counter, the flags) and three counted strings
    (fixed proxy, bypass list, configuration script address), as hex."""
    def counted(text):
        data = text.encode("ascii")
        return len(data).to_bytes(4, "little") + data
    blob = (0x46).to_bytes(4, "little") + (1).to_bytes(4, "little") + flags.to_bytes(4, "little")
    blob += counted(proxy) + counted("") + counted(script) + bytes(32)
    return blob.hex().upper()


def updater_processes(work):
    """Unix process ids of the Updater under test (its command line names the
    program in the test's own folder)."""
    found = []
    mark = os.path.basename(work).lower()
    for path in glob.glob("/proc/[0-9]*/cmdline"):
        try:
            with open(path, "rb") as f:
                cmd = f.read().replace(b"\0", b" ").decode("utf-8", "replace").lower()
        except OSError:
            continue
        if "updater.exe" in cmd and mark in cmd and "answer_dialog" not in cmd:
            found.append(int(path.split("/")[2]))
    return found


def wait_until(cond, seconds):
    deadline = time.monotonic() + seconds
    while not cond():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
    return True


def make_publisher(work, name, subject=None):
    """A self-made code-signing certificate and a new key: (certificate,
    key). The subject is the publisher's name unless given."""
    crt, key = (os.path.join(work, name + ext) for ext in (".crt", ".key"))
    subject = subject or name
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650",
                    "-sha256", "-subj",
                    "/CN=Test Publisher %s/O=Test Publisher %s" % (subject, subject),
                    "-addext", "extendedKeyUsage=codeSigning", "-keyout", key, "-out", crt],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    return crt, key


def sign(path, publisher):
    """Signs the program at path in place (osslsigncode)."""
    crt, key = publisher
    signed = path + ".signed"
    subprocess.run(["osslsigncode", "sign", "-certs", crt, "-key", key, "-h", "sha256",
                    "-n", "Test", "-in", path, "-out", signed],
                   check=True, stdout=subprocess.DEVNULL, timeout=60)
    os.replace(signed, path)


# The boxes the Updater shows.
TITLE = "Updater"


def ok_box(text):
    return dict(caption=TITLE, text=text, buttons="OK", icon="0", click="OK")


def question(ver, answer):
    return dict(caption="Update", buttons="Yes|No", icon="0", click=answer,
                text="New version available: %s. Update?" % ver)


def late(box):
    """The boxes that end a cut-off transfer come only after the Updater's
    own deadline or minimum rate is missed: well within this."""
    return dict(box, wait=120000)


VERSION_ERROR = ok_box("Error checking version: Could not download version file")
NO_VERSION = ok_box("Error checking version: The version file holds no version")
UPDATE_ERROR = ok_box("Error: Could not download update file")
OLD_SETUP = {"update_quorvane.exe": b"old setup"}  # the user's earlier copy


def offered(ver):
    """A version file naming ver, whose offer the user declines."""
    return dict(files={"/version.txt": ver.encode("utf-8") + b"\n"}, boxes=[question(ver, "No")])


def not_a_version(body):
    return dict(files={"/version.txt": body}, boxes=[NO_VERSION])


def update_refused(program, box=UPDATE_ERROR):
    """The setup program is asked for and fails to come; the earlier copy stays."""
    return dict(files={"/program.exe": program}, user_files=OLD_SETUP,
                boxes=[question("1.8", "Yes"), box], expect_update=b"old setup")


def update_failed(program):
    return dict(files={"/program.exe": program}, boxes=[question("1.8", "Yes"), UPDATE_ERROR])


DOWNLOADED = dict(boxes=[question("1.8", "Yes")], expect_update=SETUP, expect_explorer=True)


def update_in_use(run):
    # The earlier copy is open in another program: the new one cannot
    # take its name, and the box says why.
    in_use = "Error: Cannot create file \"%supdate_quorvane.exe\". " % run.win_downloads
    return dict(user_files=OLD_SETUP, expect_update=b"old setup", action="hold",
                boxes=[question("1.8", "Yes"), dict(ok_box(in_use), prefix=True)])


def signed(kind):
    """The Updater carries a signature of publisher A: a download signed by A
    is taken, one signed by B, by another key under A's very name, or not
    at all, is refused."""
    def setup(run):
        a_pub = make_publisher(run.work, "A")
        b_pub = make_publisher(run.work, "B", subject="A" if kind == "same_subject" else None)
        sign(run.exe, a_pub)
        program = os.path.join(run.work, "setup.exe")
        shutil.copyfile(run.args.answer, program)
        if kind != "unsigned":
            sign(program, a_pub if kind == "same_publisher" else b_pub)
        with open(program, "rb") as f:
            body = f.read()
        if kind == "same_publisher":
            return dict(DOWNLOADED, files={"/program.exe": body}, user_files=OLD_SETUP,
                        expect_update=body)
        return update_refused(body)
    return setup


def through_proxy(kind):
    """The whole download road with the user's proxy settings: a fixed proxy,
    a configuration script that names the proxy, or a script that cannot be
    fetched (so the fixed proxy is used after all)."""
    def setup(run):
        proxy_address = "127.0.0.1:%d" % (run.args.port + 1)
        script = "http://127.0.0.1:%d/proxy.pac" % run.args.port
        direct, fixed, pac = 1, 2, 4
        files = {}
        if kind == "fixed":
            settings = connection_settings(direct | fixed, proxy=proxy_address)
        elif kind == "script":
            settings = connection_settings(direct | pac, script=script)
            files["/proxy.pac"] = (b'function FindProxyForURL(url, host) '
                                   b'{ return "PROXY %s"; }\n' % proxy_address.encode())
        else:
            settings = connection_settings(direct | fixed | pac, proxy=proxy_address, script=script)
        return dict(DOWNLOADED, files=files, settings=settings)
    return setup


VICTIM = b"a file outside Downloads"


def outside(run, name):
    """A folder of the prefix outside the user's folders."""
    path = os.path.join(run.args.prefix, "drive_c", "qv-outside", name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    run.outside = path
    return path


def link_for_temp(run):
    victim = os.path.join(outside(run, "swap"), "victim.bin")
    with open(victim, "wb") as f:
        f.write(VICTIM)
    in_downloads = "Error: Cannot create file \"%supdate_quorvane.exe\". " % run.win_downloads
    return dict(files={"/program.exe": ("pause", SETUP)}, user_files=OLD_SETUP,
                expect_update=b"old setup", action="swap",
                boxes=[question("1.8", "Yes"), dict(ok_box(in_downloads), prefix=True)])


def downloads_link(run):
    target = outside(run, "downloads")
    shutil.rmtree(run.downloads)
    os.symlink(target, run.downloads)
    in_downloads = "Error: Cannot create file \"%supdate_quorvane.exe\". " % run.win_downloads
    return dict(boxes=[question("1.8", "Yes"), dict(ok_box(in_downloads), prefix=True)])


def redirect_to_http(run):
    """The loopback server also speaks TLS, with a certificate the prefix
    trusts for the run."""
    crt, key, der = (os.path.join(run.work, "tls" + e) for e in (".crt", ".key", ".cer"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
                    "-sha256", "-subj", "/CN=127.0.0.1",
                    # Wine matches the host against the DNS names only.
                    "-addext", "subjectAltName=DNS:127.0.0.1,IP:127.0.0.1",
                    "-addext", "extendedKeyUsage=serverAuth", "-keyout", key, "-out", crt],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    subprocess.run(["openssl", "x509", "-in", crt, "-outform", "DER", "-out", der], check=True,
                   timeout=60)
    rc, out = run.answer("--trust", der)
    check(rc == 0, "the test's certificate could not be trusted: %s" % out)
    run.trusted = der
    return dict(files={"/version.txt": ("redirect", "https://127.0.0.1:{port}/secure.txt"),
                       "/secure.txt": ("redirect", "http://127.0.0.1:{port}/v2.txt"),
                       "/v2.txt": b"1.8\r\n"},
                tls=(crt, key), boxes=[VERSION_ERROR], asked=["/version.txt", "/secure.txt"])


# Scenario name: what differs from a run in which the server offers version
# 1.8 and SETUP and nothing else happens. A callable is given the run and
# returns that, for what depends on the run (its folders, port, programs).
SCENARIOS = {
    "same_version": dict(files={"/version.txt": b"1.7\r\n"},
                         boxes=[ok_box("There is no new version!")]),
    "older_version": offered("1.6"),
    "longer_version": offered("1.7.0"),
    # Letters outside [0-9A-Za-z.+_-] make no version, however they are encoded.
    "utf8_version": not_a_version("2.0 \u00e9t\u00e9\n".encode("utf-8")),
    # "1.7" wrapped in what shows nothing: a no-break space, a zero-width
    # space, a second byte-order mark, direction marks. It is the same
    # version.
    "invisible_version": dict(
        files={"/version.txt": "\ufeff\ufeff\u200f1.7\u00a0\u200b\u200e\r\n".encode("utf-8")},
        boxes=[ok_box("There is no new version!")]),
    # Five bytes whose headers come at 8 s and whose body comes at 16 s: no
    # single wait is too long, the whole is within the deadline, and a body
    # this small shows no rate.
    "version_at_16s": dict(files={"/version.txt": ("late", b"1.8\r\n")},
                           boxes=[question("1.8", "No")]),
    # A version file sent chunked is taken when it ends with its last chunk;
    # one whose connection breaks after the first chunk is not.
    "version_chunked": dict(files={"/version.txt": ("chunked", b"1.8\r\n")},
                            boxes=[question("1.8", "No")]),
    "version_chunked_cut": dict(files={"/version.txt": ("chunked-reset", b"1.8\r\n")},
                                boxes=[VERSION_ERROR]),
    # A redirect is followed only within the update server: to another host
    # name (of the very same server here), never.
    "redirect_other_host": dict(
        files={"/version.txt": ("redirect", "http://localhost:{port}/v2.txt"),
               "/v2.txt": b"1.8\r\n"},
        boxes=[VERSION_ERROR]),
    # From http up to https on the same server is fine; from there down to
    # http is not, even back on the same server.
    "redirect_to_http": redirect_to_http,
    # Only 200 is success: a 206 with half the program is refused.
    "update_partial": update_refused(("status", 206, SETUP[:len(SETUP) // 2])),
    # A length of 10^12 is refused before a byte is written.
    "update_oversized": update_refused(("huge",)),
    # Another program of the session replaces every new file in Downloads
    # by a link to a file outside while the setup program arrives: the
    # Updater writes only through its own handle and refuses to rename
    # what took its file's name; the file outside is neither emptied, nor
    # filled, nor moved.
    "link_for_temp": link_for_temp,
    # Downloads itself is a link to a folder outside: nothing is written.
    "downloads_link": downloads_link,
    # Another program holds the name a plain single-instance check would
    # use: no Updater runs, so the Updater goes on.
    "squatted_name": dict(DOWNLOADED, action="squat"),
    # Not a version: an empty file, a captive portal's page, an answer far
    # too long to be one, a version followed by binary junk.
    "empty_version": not_a_version(b""),
    "html_version": not_a_version(b"<html><body>Sign in</body></html>"),
    "huge_version": not_a_version(b"1.8" * 350_000),
    "nul_version": not_a_version(b"1.7\0junk"),
    # A server that takes the request and never answers, and one that sends
    # the (valid) version a byte a second.
    "version_silent": dict(files={"/version.txt": ("silent",)}, boxes=[late(VERSION_ERROR)]),
    "version_drip": dict(files={"/version.txt": ("drip", b"1.8" + b" " * 80)},
                         boxes=[late(VERSION_ERROR)]),
    "update_silent": update_refused(("silent",), late(UPDATE_ERROR)),
    "update_drip": update_refused(("drip", SETUP), late(UPDATE_ERROR)),
    # The Updater is ended from outside halfway through the setup program:
    # nothing of it may stay in Downloads.
    "update_killed": dict(files={"/program.exe": ("slow", SETUP)}, user_files=OLD_SETUP,
                          boxes=[question("1.8", "Yes")], expect_update=b"old setup",
                          action="kill"),
    # What a captive portal or a broken mirror sends instead of the program:
    # refused, and the earlier copy stays.
    "update_html": update_refused(b"<html>Please sign in</html>\r\n"),
    "update_empty": update_refused(b""),
    "update_text": update_refused(b"MZ but not a program at all"),
    "update_in_use": update_in_use,
    "signed_same_publisher": signed("same_publisher"),
    "signed_other_publisher": signed("other_publisher"),
    "signed_unsigned": signed("unsigned"),
    "signed_same_subject": signed("same_subject"),
    # While the setup program arrives the window shows its progress, and
    # Cancel ends the download: nothing of it stays, the earlier copy does.
    "update_cancel": dict(files={"/program.exe": ("slow", SETUP)}, user_files=OLD_SETUP,
                          boxes=[question("1.8", "Yes")], expect_update=b"old setup",
                          action="cancel"),
    # While the version check waits the window can be moved and closed,
    # which ends the Updater without a box.
    "window_close": dict(files={"/version.txt": ("silent",)}, action="close"),
    # A second Updater started while one asks says so and ends.
    "second_instance": dict(boxes=[question("1.8", "No")], action="second"),
    # An older copy of the setup program is replaced; the user's own
    # "version.txt" is neither overwritten nor deleted.
    "download": dict(DOWNLOADED, user_files={"update_quorvane.exe": b"old setup",
                                             "version.txt": b"my notes"}),
    "version_missing": dict(files={"/version.txt": None}, boxes=[VERSION_ERROR]),
    "server_down": dict(server_up=False, boxes=[VERSION_ERROR]),
    "update_missing": update_failed(None),
    "update_cut": update_failed(("cut", SETUP)),
    "update_chunked_cut": update_failed(("chunked-cut", SETUP)),
    "update_missing_keeps_old": update_refused(None),
    "download_proxy_fixed": through_proxy("fixed"),
    "download_proxy_script": through_proxy("script"),
    "download_proxy_script_missing": through_proxy("script_missing"),
}


class Scenario:
    """What one run serves, does and expects."""

    def __init__(self, files=None, user_files=None, boxes=(), action=None, settings=None,
                 server_up=True, expect_update=None, expect_explorer=False, tls=None,
                 asked=None):
        self.files = {"/version.txt": b"1.8\r\n", "/program.exe": SETUP, **(files or {})}
        self.user_files = dict(user_files or {})
        self.boxes = list(boxes)
        self.action = action  # what the test does while the Updater runs
        self.settings = settings  # the user's proxy settings for this run, when any
        self.tls = tls  # (certificate file, key file) when the server also speaks TLS
        self.asked = asked  # every path the server must have been asked, when given
        self.server_up = server_up
        self.expect_update = expect_update  # bytes the update file must hold; None: absent
        self.expect_explorer = expect_explorer


class Run:
    """One run's folders, programs and processes."""

    def __init__(self, args):
        self.args = args
        user = os.environ.get("USER") or getpass.getuser()
        self.downloads = os.path.join(args.prefix, "drive_c", "users", user, "Downloads")
        self.win_downloads = "C:\\users\\%s\\Downloads\\" % user
        self.work = tempfile.mkdtemp(prefix="qv-updater-e2e-")
        self.exe = os.path.join(self.work, "Updater.exe")
        shutil.copyfile(args.updater, self.exe)
        self.wine = Wine(args.emulator, args.prefix, self.work)
        self.env = None  # the Updater's environment, when not the test's own
        self.server = self.proxy = self.proc = self.holder = None
        self.before_explorers = set()
        self.outside = None  # a folder outside Downloads the scenario watches
        self.swapped = []  # names in Downloads the test replaced by links
        self.watching = None
        self.trusted = None  # a certificate the prefix trusts for this run

    def log(self, name):
        return os.path.join(self.work, name)

    def answer(self, *args, timeout=60):
        return self.wine.run(self.args.answer, *args, timeout=timeout)


def parse_args():
    ap = argparse.ArgumentParser()
    ap.add_argument("--scenario", required=True)
    ap.add_argument("--emulator", required=True)
    ap.add_argument("--prefix", required=True)
    ap.add_argument("--updater", required=True)
    ap.add_argument("--answer", required=True)
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--plant", help="a DLL to plant beside the program under each name of"
                    " --plant-names; Wine is told to prefer those copies")
    ap.add_argument("--plant-names", default="")
    ap.add_argument("--probe", help="a program that loads a DLL by name the plain way")
    return ap.parse_args()


def plant_dlls(run):
    """Wine's preference for the copies beside the program stands in for
    Windows' search order; a copy that is loaded leaves "NAME.dll.loaded".
    False when a plain load does not pick up a planted copy."""
    a = run.args
    names = a.plant_names.split(",")
    for name in names:
        shutil.copyfile(a.plant, os.path.join(run.work, name + ".dll"))
    run.env = dict(os.environ, WINEDLLOVERRIDES=a.plant_names +
                   "=n,b;mscoree,mshtml=;winemenubuilder.exe=d")
    probe = os.path.join(run.work, "dll_probe.exe")
    shutil.copyfile(a.probe, probe)
    run.wine.run(probe, names[0] + ".dll", env=run.env)
    marker = os.path.join(run.work, names[0] + ".dll.loaded")
    if not os.path.exists(marker):
        return False
    os.remove(marker)
    return True


def empty_downloads(run):
    """Downloads starts empty unless the scenario puts the user's files there.
    Wine makes a missing shell folder as a link to a folder of the Unix home:
    such a link is taken away, never emptied."""
    if os.path.islink(run.downloads):
        os.unlink(run.downloads)
    os.makedirs(run.downloads, exist_ok=True)
    for name in os.listdir(run.downloads):
        os.remove(os.path.join(run.downloads, name))


def set_up(run, sc):
    """The user's files, the servers and the proxy settings; False when the
    settings could not be written."""
    for name, data in sc.user_files.items():
        with open(os.path.join(run.downloads, name), "wb") as f:
            f.write(data)
    run.before_explorers = set(explorer_processes())
    tls = None
    if sc.tls:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(*sc.tls)
    run.server = Server(run.args.port, sc.files, tls) if sc.server_up else None
    run.proxy = Server(run.args.port + 1, sc.files) if sc.settings else None
    if sc.settings:
        rc, out = run.wine.run("reg.exe", "add", INTERNET_SETTINGS, "/v",
                               "DefaultConnectionSettings", "/t", "REG_BINARY", "/d", sc.settings,
                               "/f")
        if rc != 0:
            print("FAILED: the proxy settings could not be written: " + out)
            return False
    return True


ALREADY_RUNNING = "The Updater is already running."


def start_second_instance(run):
    """The first Updater is asking; a second one started now sees it, says
    so and ends, without a request."""
    rc, out = run.answer("Updater.exe", "-", "30000")
    check(rc == 0, "the first Updater shows no question: %s" % out)
    asked_before = len(run.server.requests)
    second = run.wine.start(run.exe, log=run.log("second.log"), env=run.env)
    rc, out = run.answer("Updater.exe", "OK", "30000", ALREADY_RUNNING)
    print("second Updater's box:", parse(out))
    check(rc == 0 and parse(out).get("caption") == TITLE,
          "the second Updater showed no box saying it runs: %s" % out)
    try:
        rc = second.wait(60)
    except subprocess.TimeoutExpired:
        raise Failure("the second Updater did not end")
    check(rc == 0, "the second Updater exited with %d" % rc)
    check(len(run.server.requests) == asked_before,
          "the second Updater asked the server: %r" % run.server.requests[asked_before:])


def swap_new_files(run, victim, known):
    """Replaces each new file in Downloads by a link to victim, as a program
    of the user's session can, until the scenario ends."""
    while not run.watching.is_set():
        for name in os.listdir(run.downloads):
            path = os.path.join(run.downloads, name)
            if name in known or os.path.islink(path):
                continue
            try:
                os.unlink(path)
                os.symlink(victim, path)
                run.swapped.append(name)
            except OSError:
                pass
        time.sleep(0.005)


def start_action(run, sc):
    """What runs beside the Updater from its start."""
    if sc.action == "swap":
        victim = os.path.join(run.outside, "victim.bin")
        run.watching = threading.Event()
        threading.Thread(target=swap_new_files, daemon=True,
                         args=(run, victim, set(sc.user_files))).start()
    if sc.action == "squat":
        run.holder = run.wine.start(run.args.answer, "--squat", "Local\\Quorvane.Updater",
                                    "120000", log=run.log("squat.log"))
        check(wait_until(lambda: b"held" in open(run.log("squat.log"), "rb").read(), 30),
              "the name could not be squatted")


def check_outside(run, sc):
    """Nothing of the Updater's reached the folder outside Downloads."""
    if run.watching is not None:
        run.watching.set()
        print("replaced by links:", run.swapped)
        check(run.swapped, "no new file appeared in Downloads: the check proves nothing")
    if run.outside is None:
        return
    left = sorted(os.listdir(run.outside))
    print("outside:", left)
    if sc.action == "swap":
        check(left == ["victim.bin"], "outside holds %r" % left)
        with open(os.path.join(run.outside, "victim.bin"), "rb") as f:
            check(f.read() == VICTIM, "the file outside Downloads was changed")
    else:
        check(left == [], "the Updater wrote outside Downloads: %r" % left)


def hold_earlier_copy(run):
    held = run.win_downloads + "update_quorvane.exe"
    run.holder = run.wine.start(run.args.answer, "--hold", held, "60000", log=run.log("hold.log"))
    check(wait_until(lambda: b"held" in open(run.log("hold.log"), "rb").read(), 30),
          "the earlier copy could not be held open")


def answer_box(run, boxes, i):
    """Waits for box i, checks it and clicks its button."""
    box = boxes[i]
    # The box answered before may still be on its way out: the next one is
    # the first box showing another text.
    wait = box.get("wait", 30000) / 1000
    deadline = time.monotonic() + wait
    while True:
        rc, out = run.answer("Updater.exe", "-", str(int(wait * 1000)), timeout=wait + 60)
        seen = parse(out)
        if rc != 0 or i == 0 or seen.get("text") != boxes[i - 1]["text"]:
            break
        if time.monotonic() > deadline:
            break
        time.sleep(0.3)
    if rc == 0:
        rc, out = run.answer("Updater.exe", box["click"], "10000")
        seen = parse(out)
    print("box %d: %r" % (i + 1, seen))
    check(rc == 0, "box %d (%r) did not appear or could not be answered: %s"
          % (i + 1, box["text"], out))
    for key in ("caption", "text", "buttons", "icon"):
        if key == "text" and box.get("prefix"):
            check(seen.get(key, "").startswith(box[key]) and len(seen[key]) > len(box[key]),
                  "box %d: text %r, expected %r and a reason" % (i + 1, seen.get(key), box[key]))
            continue
        check(seen.get(key) == box[key],
              "box %d: %s is %r, expected %r" % (i + 1, key, seen.get(key), box[key]))


def answer_boxes(run, sc):
    for i in range(len(sc.boxes)):
        if sc.action == "second" and i == 0:
            start_second_instance(run)
        if sc.action == "hold" and i == 0:
            hold_earlier_copy(run)
        answer_box(run, sc.boxes, i)


def kill_mid_download(run, sc):
    check(wait_until(lambda: run.server.sent.get("/program.exe", 0) > len(SETUP) // 2, 60),
          "the setup program's download never got under way")
    time.sleep(2)
    print("Downloads while downloading:", sorted(os.listdir(run.downloads)))
    pids = updater_processes(run.work)
    check(pids, "the Updater's process is not found")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    try:
        run.proc.wait(30)
    except subprocess.TimeoutExpired:
        raise Failure("the killed Updater did not go")
    # The system closes the dead process's handles: give it a moment.
    wait_until(lambda: sorted(os.listdir(run.downloads)) == sorted(sc.user_files), 15)


def end_updater(run, sc):
    """The scenario's end: killed, closed from outside, or by itself."""
    if sc.action == "kill":
        kill_mid_download(run, sc)
    elif sc.action == "cancel":
        rc, out = run.answer("--progress", "Updater.exe", "Updater", "60000", "Cancel")
        print("progress:", " ".join(out.split()))
        label = parse_progress(out)
        check(rc == 0, "the Updater showed no progress or no Cancel: %s" % out)
        check(re.match(r"\d+ KB of 293 KB(, \d+ KB/s, [\d:]+ left)?$", label),
              "the progress label says %r" % label)
    elif sc.action == "close":
        rc, out = run.answer("--move-and-close", "Updater.exe", "Updater", "30000")
        print("window:", " ".join(out.split()))
        check(rc == 0, "the Updater's window did not answer, move or close: %s" % out)
    if sc.action != "kill":
        try:
            rc = run.proc.wait(60)
        except subprocess.TimeoutExpired:
            raise Failure("the Updater did not end after its last box")
        check(rc == 0, "the Updater exited with %d" % rc)
    if run.holder is not None:
        os.killpg(run.holder.pid, signal.SIGKILL)
        run.holder.wait(30)


def check_requests(run, sc):
    """What the server was asked: the version file always, without a cache
    answering; the setup program only after a Yes. Through the proxy when the
    settings name one: then the server itself is asked for nothing but the
    configuration script."""
    server, proxy = run.server, run.proxy
    if proxy is not None:
        direct = [p for p, _ in server.requests if p != "/proxy.pac"]
        print("asked directly:", [p for p, _ in server.requests], "through the proxy:",
              [p for p, _ in proxy.requests])
        check(not direct, "the server was asked directly for %r" % direct)
        if "/proxy.pac" in sc.files:
            check(any(p == "/proxy.pac" for p, _ in server.requests),
                  "the configuration script was never fetched")
    asked = proxy if proxy is not None else server
    if asked is None:
        return
    paths = [p for p, _ in asked.requests]
    print("requests:", paths)
    if sc.asked is not None:
        check(paths == sc.asked, "the server was asked %r, expected %r" % (paths, sc.asked))
    check(paths[:1] == ["/version.txt"], "first request %r" % paths[:1])
    headers = {k.lower(): v for k, v in asked.requests[0][1].items()}
    check("no-cache" in headers.get("cache-control", ""),
          "version request without Cache-Control: no-cache: %r" % headers)
    asked_setup = "/program.exe" in paths
    said_yes = any(b["click"] == "Yes" for b in sc.boxes)
    check(asked_setup == said_yes, "setup program requested: %s" % asked_setup)


def check_downloads(run, sc):
    # The links the test planted are its own: the Updater leaves them be
    # (removing a name it no longer holds would remove whatever took it).
    for name in run.swapped:
        path = os.path.join(run.downloads, name)
        check(not os.path.exists(path) or os.path.islink(path),
              "%s is no longer the test's link" % name)
    left = sorted(n for n in os.listdir(run.downloads) if n not in run.swapped)
    print("Downloads:", left)
    expected_left = sorted(set(sc.user_files) |
                           ({"update_quorvane.exe"} if sc.expect_update else set()))
    check(left == expected_left, "Downloads holds %r, expected %r" % (left, expected_left))
    if sc.action == "close" or sc.action == "second":
        rc, out = run.answer("Updater.exe", "-", "2000")
        check(rc != 0, "a box is still shown: %s" % out)
    for name, data in sc.user_files.items():
        if name != "update_quorvane.exe":
            with open(os.path.join(run.downloads, name), "rb") as f:
                check(f.read() == data, "the user's %s changed" % name)
    if sc.expect_update is not None:
        with open(os.path.join(run.downloads, "update_quorvane.exe"), "rb") as f:
            check(f.read() == sc.expect_update,
                  "update_quorvane.exe does not hold what is expected")


def check_file_manager(run, sc):
    def new_explorers():
        return [c for pid, c in explorer_processes().items() if pid not in run.before_explorers]

    started = new_explorers()
    deadline = time.monotonic() + 10
    while sc.expect_explorer and not started and time.monotonic() < deadline:
        time.sleep(0.2)
        started = new_explorers()
    print("file manager:", started)
    if not sc.expect_explorer:
        check(not started, "a file manager was started: %r" % started)
        return
    want = "/select," + run.win_downloads + "update_quorvane.exe"
    check(any(want.lower() in c.lower() for c in started),
          "no file manager with %s among %r" % (want, started))
    # A 32-bit program starts the 32-bit file manager, which under qemu
    # emulation now and then never shows its window: there the command line
    # above is what the Updater is answerable for.
    if not is_pe32(run.args.updater):
        rc, out = run.answer("--window", "ExplorerWClass", "Downloads", "15000")
        check(rc == 0 and parse(out).get("title") == "Downloads",
              "the file manager shows no Downloads window: %s" % out)


def check_planted_dlls(run):
    loaded = sorted(n for n in os.listdir(run.work) if n.endswith(".loaded"))
    print("planted DLLs loaded:", loaded)
    check(not loaded, "the Updater loaded DLLs from its own folder: %r" % loaded)


def report_failure(run, e):
    print("FAILED:", e)
    if run.proc is not None and run.proc.poll() is None:
        os.killpg(run.proc.pid, signal.SIGKILL)
    # What Wine and the emulator said of the Updater's run.
    with open(run.log("updater.log"), "rb") as f:
        said = f.read().decode("utf-8", "replace")[-4000:]
    if said.strip():
        print("the Updater's run printed:\n" + said)


def clean_up(run, sc):
    if sc is not None and sc.settings:
        run.wine.run("reg.exe", "delete", INTERNET_SETTINGS, "/v", "DefaultConnectionSettings",
                     "/f")
    for srv in {run.server, run.proxy} - {None}:
        srv.close()
    if run.watching is not None:
        run.watching.set()
    if run.trusted is not None:
        run.answer("--untrust", run.trusted)
    if os.path.islink(run.downloads):
        os.unlink(run.downloads)
        os.makedirs(run.downloads, exist_ok=True)
    if run.outside is not None:
        shutil.rmtree(os.path.dirname(run.outside), ignore_errors=True)
    shutil.rmtree(run.work, ignore_errors=True)


def main():
    a = parse_args()
    entry = SCENARIOS.get(a.scenario)
    if entry is None:
        print("unknown scenario " + a.scenario)
        return 2
    run = Run(a)
    sc = None
    try:
        if a.plant and not plant_dlls(run):
            print("FAILED: a plain load does not pick up the planted DLL: the check proves nothing")
            return 1
        empty_downloads(run)
        sc = Scenario(**(entry(run) if callable(entry) else entry))
        if not set_up(run, sc):
            return 1
        try:
            start_action(run, sc)
            run.proc = run.wine.start(run.exe, log=run.log("updater.log"), env=run.env)
            answer_boxes(run, sc)
            end_updater(run, sc)
            check_outside(run, sc)
            check_requests(run, sc)
            check_downloads(run, sc)
            check_file_manager(run, sc)
            if a.plant:
                check_planted_dlls(run)
        except Failure as e:
            report_failure(run, e)
            return 1
    finally:
        clean_up(run, sc)
    print("passed:", a.scenario)
    return 0


if __name__ == "__main__":
    sys.exit(main())
