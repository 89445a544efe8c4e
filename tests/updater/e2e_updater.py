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
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse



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
    full length, then sends a byte a second) or ("slow", bytes) (sends half
    at once, then a byte every half second). Bytes of a body sent so far are
    counted in sent[path].
    """

    def __init__(self, port, files):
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

        class Listener(http.server.ThreadingHTTPServer):
            allow_reuse_address = True
            daemon_threads = True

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


class Wine:
    def __init__(self, emulator, prefix, workdir):
        self.emulator = emulator
        self.prefix = prefix
        self.workdir = workdir

    def start(self, exe, *args, log, env=None):
        # Output to files only: nothing wine starts may keep the test's pipes.
        out = open(log, "wb")
        return subprocess.Popen(
            [self.emulator, "--prefix=" + self.prefix, exe, *args],
            stdin=subprocess.DEVNULL, stdout=out, stderr=out, start_new_session=True, env=env)

    def run(self, exe, *args, timeout=60, env=None):
        log = os.path.join(self.workdir, "helper.log")
        p = self.start(exe, *args, log=log, env=env)
        try:
            rc = p.wait(timeout)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            raise
        with open(log, "rb") as f:
            return rc, f.read().decode("utf-8", "replace")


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


def make_publisher(work, name):
    """A self-made code-signing certificate and key: (certificate, key)."""
    crt, key = (os.path.join(work, name + ext) for ext in (".crt", ".key"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650",
                    "-sha256", "-subj", "/CN=Test Publisher %s/O=Test Publisher %s" % (name, name),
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


def is_pe32(path):
    """Whether the program is a 32-bit (i386) one."""
    with open(path, "rb") as f:
        head = f.read(4096)
    pe = int.from_bytes(head[0x3C:0x40], "little")
    return head[pe + 4:pe + 6] == b"\x4c\x01"


def main():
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
    a = ap.parse_args()

    user = os.environ.get("USER") or getpass.getuser()
    downloads = os.path.join(a.prefix, "drive_c", "users", user, "Downloads")
    win_downloads = "C:\\users\\%s\\Downloads\\" % user
    work = tempfile.mkdtemp(prefix="qv-updater-e2e-")
    exe = os.path.join(work, "Updater.exe")
    shutil.copyfile(a.updater, exe)
    wine = Wine(a.emulator, a.prefix, work)
    updater_env = None
    if a.plant:
        # Wine's preference for the copies beside the program stands in for
        # Windows' search order; a copy that is loaded leaves "NAME.dll.loaded".
        names = a.plant_names.split(",")
        for name in names:
            shutil.copyfile(a.plant, os.path.join(work, name + ".dll"))
        updater_env = dict(os.environ, WINEDLLOVERRIDES=a.plant_names +
                           "=n,b;mscoree,mshtml=;winemenubuilder.exe=d")
        probe = os.path.join(work, "dll_probe.exe")
        shutil.copyfile(a.probe, probe)
        wine.run(probe, names[0] + ".dll", env=updater_env)
        marker = os.path.join(work, names[0] + ".dll.loaded")
        if not os.path.exists(marker):
            print("FAILED: a plain load does not pick up the planted DLL: the check proves nothing")
            return 1
        os.remove(marker)

    # Downloads starts empty unless the scenario puts the user's files there.
    # Wine makes a missing shell folder as a link to a folder of the Unix
    # home: such a link is taken away, never emptied.
    if os.path.islink(downloads):
        os.unlink(downloads)
    os.makedirs(downloads, exist_ok=True)
    for name in os.listdir(downloads):
        os.remove(os.path.join(downloads, name))

    title = "Updater"
    ok_box = lambda text: dict(caption=title, text=text, buttons="OK", icon="0", click="OK")
    question = lambda ver, answer: dict(caption="Update", buttons="Yes|No", icon="0", click=answer,
                                        text="New version available: %s. Update?" % ver)
    # The boxes that end a cut-off transfer come only after the Updater's
    # own deadline or minimum rate is missed: well within this.
    late = lambda box: dict(box, wait=120000)
    version_error = ok_box("Error checking version: Could not download version file")
    no_version = ok_box("Error checking version: The version file holds no version")
    update_error = ok_box("Error: Could not download update file")
    action = None  # what the test does while the Updater runs
    files = {"/version.txt": b"1.8\r\n", "/program.exe": SETUP}
    user_files = {}
    boxes = []
    settings = None  # the user's proxy settings for this run, when any
    server_up = True
    expect_update = None  # bytes the update file must hold at the end; None: absent
    expect_explorer = False
    s = a.scenario
    if s == "same_version":
        files["/version.txt"] = b"1.7\r\n"
        boxes = [ok_box("There is no new version!")]
    elif s in ("older_version", "longer_version", "utf8_version"):
        ver = {"older_version": "1.6", "longer_version": "1.7.0", "utf8_version": "2.0 \u00e9t\u00e9"}[s]
        files["/version.txt"] = ver.encode("utf-8") + b"\n"
        boxes = [question(ver, "No")]
    elif s in ("empty_version", "html_version", "huge_version", "nul_version"):
        # Not a version: an empty file, a captive portal's page, an answer
        # far too long to be one, a version followed by binary junk.
        files["/version.txt"] = {
            "empty_version": b"", "html_version": b"<html><body>Sign in</body></html>",
            "huge_version": b"1.8" * 350_000, "nul_version": b"1.7\0junk"}[s]
        boxes = [no_version]
    elif s in ("version_silent", "version_drip"):
        # A server that takes the request and never answers, and one that
        # sends the (valid) version a byte a second.
        files["/version.txt"] = ("silent",) if s == "version_silent" else ("drip", b"1.8" + b" " * 80)
        boxes = [late(version_error)]
    elif s in ("update_silent", "update_drip"):
        files["/program.exe"] = ("silent",) if s == "update_silent" else ("drip", SETUP)
        user_files = {"update_quorvane.exe": b"old setup"}
        boxes = [question("1.8", "Yes"), late(update_error)]
        expect_update = b"old setup"
    elif s == "update_killed":
        # The Updater is ended from outside halfway through the setup
        # program: nothing of it may stay in Downloads.
        files["/program.exe"] = ("slow", SETUP)
        user_files = {"update_quorvane.exe": b"old setup"}
        boxes = [question("1.8", "Yes")]
        expect_update = b"old setup"
        action = "kill"
    elif s in ("update_html", "update_empty", "update_text"):
        # What a captive portal or a broken mirror sends instead of the
        # program: refused, and the earlier copy stays.
        files["/program.exe"] = {"update_html": b"<html>Please sign in</html>\r\n",
                                 "update_empty": b"",
                                 "update_text": b"MZ but not a program at all"}[s]
        user_files = {"update_quorvane.exe": b"old setup"}
        boxes = [question("1.8", "Yes"), update_error]
        expect_update = b"old setup"
    elif s == "update_in_use":
        # The earlier copy is open in another program: the new one cannot
        # take its name, and the box says why.
        user_files = {"update_quorvane.exe": b"old setup"}
        in_use = ("Error: Cannot create file \"%supdate_quorvane.exe\". " % win_downloads)
        boxes = [question("1.8", "Yes"), dict(ok_box(in_use), prefix=True)]
        expect_update = b"old setup"
        action = "hold"
    elif s.startswith("signed_"):
        # The Updater carries a signature of publisher A: a download signed
        # by A is taken, one signed by B, or not at all, is refused.
        a_pub, b_pub = make_publisher(work, "A"), make_publisher(work, "B")
        sign(exe, a_pub)
        setup = os.path.join(work, "setup.exe")
        shutil.copyfile(a.answer, setup)
        kind = s[len("signed_"):]
        if kind != "unsigned":
            sign(setup, a_pub if kind == "same_publisher" else b_pub)
        with open(setup, "rb") as f:
            files["/program.exe"] = f.read()
        user_files = {"update_quorvane.exe": b"old setup"}
        if kind == "same_publisher":
            boxes = [question("1.8", "Yes")]
            expect_update = files["/program.exe"]
            expect_explorer = True
        else:
            boxes = [question("1.8", "Yes"), update_error]
            expect_update = b"old setup"
    elif s == "window_close":
        # While the version check waits the window can be moved and closed,
        # which ends the Updater without a box.
        files["/version.txt"] = ("silent",)
        action = "close"
    elif s == "second_instance":
        boxes = [question("1.8", "No")]
        action = "second"
    elif s == "download":
        # An older copy of the setup program is replaced; the user's own
        # "version.txt" is neither overwritten nor deleted.
        user_files = {"update_quorvane.exe": b"old setup", "version.txt": b"my notes"}
        boxes = [question("1.8", "Yes")]
        expect_update = SETUP
        expect_explorer = True
    elif s == "version_missing":
        files["/version.txt"] = None
        boxes = [ok_box("Error checking version: Could not download version file")]
    elif s == "server_down":
        server_up = False
        boxes = [ok_box("Error checking version: Could not download version file")]
    elif s in ("update_missing", "update_cut", "update_chunked_cut"):
        files["/program.exe"] = {"update_missing": None, "update_cut": ("cut", SETUP),
                                 "update_chunked_cut": ("chunked-cut", SETUP)}[s]
        boxes = [question("1.8", "Yes"), ok_box("Error: Could not download update file")]
    elif s == "update_missing_keeps_old":
        files["/program.exe"] = None
        user_files = {"update_quorvane.exe": b"old setup"}
        boxes = [question("1.8", "Yes"), ok_box("Error: Could not download update file")]
        expect_update = b"old setup"
    elif s.startswith("download_proxy_"):
        # The whole download road with the user's proxy settings: a fixed
        # proxy, a configuration script that names the proxy, or a script
        # that cannot be fetched (so the fixed proxy is used after all).
        boxes = [question("1.8", "Yes")]
        expect_update = SETUP
        expect_explorer = True
        proxy_address = "127.0.0.1:%d" % (a.port + 1)
        script = "http://127.0.0.1:%d/proxy.pac" % a.port
        direct, fixed, pac = 1, 2, 4
        kind = s[len("download_proxy_"):]
        if kind == "fixed":
            settings = connection_settings(direct | fixed, proxy=proxy_address)
        elif kind == "script":
            settings = connection_settings(direct | pac, script=script)
            files["/proxy.pac"] = (b'function FindProxyForURL(url, host) '
                                   b'{ return "PROXY %s"; }\n' % proxy_address.encode())
        elif kind == "script_missing":
            settings = connection_settings(direct | fixed | pac, proxy=proxy_address,
                                           script=script)
        else:
            print("unknown scenario " + s)
            return 2
    else:
        print("unknown scenario " + s)
        return 2

    for name, data in user_files.items():
        with open(os.path.join(downloads, name), "wb") as f:
            f.write(data)
    before_explorers = set(explorer_processes())

    server = Server(a.port, files) if server_up else None
    proxy = Server(a.port + 1, files) if settings else None
    proc = None
    if settings:
        rc, out = wine.run("reg.exe", "add", INTERNET_SETTINGS, "/v", "DefaultConnectionSettings",
                           "/t", "REG_BINARY", "/d", settings, "/f")
        if rc != 0:
            print("FAILED: the proxy settings could not be written: " + out)
            return 1
    try:
        proc = wine.start(exe, log=os.path.join(work, "updater.log"), env=updater_env)
        holder = None
        for i, box in enumerate(boxes):
            if action == "second" and i == 0:
                # The first Updater is asking; a second one started now sees
                # it and ends at once, without a box or a request.
                rc, out = wine.run(a.answer, "Updater.exe", "-", "30000")
                check(rc == 0, "the first Updater shows no question: %s" % out)
                asked_before = len(server.requests)
                second = wine.start(exe, log=os.path.join(work, "second.log"), env=updater_env)
                try:
                    rc = second.wait(60)
                except subprocess.TimeoutExpired:
                    raise Failure("the second Updater did not end")
                check(rc == 0, "the second Updater exited with %d" % rc)
                check(len(server.requests) == asked_before,
                      "the second Updater asked the server: %r" % server.requests[asked_before:])
            if action == "hold" and i == 0:
                holder = wine.start(a.answer, "--hold", win_downloads + "update_quorvane.exe",
                                    "60000", log=os.path.join(work, "hold.log"))
                check(wait_until(lambda: b"held" in open(os.path.join(work, "hold.log"), "rb").read(),
                                 30), "the earlier copy could not be held open")
            # The box answered before may still be on its way out: the next
            # one is the first box showing another text.
            wait = box.get("wait", 30000) / 1000
            deadline = time.monotonic() + wait
            while True:
                rc, out = wine.run(a.answer, "Updater.exe", "-", str(int(wait * 1000)),
                                   timeout=wait + 60)
                seen = parse(out)
                if rc != 0 or i == 0 or seen.get("text") != boxes[i - 1]["text"]:
                    break
                if time.monotonic() > deadline:
                    break
                time.sleep(0.3)
            if rc == 0:
                rc, out = wine.run(a.answer, "Updater.exe", box["click"], "10000")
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
        if action == "kill":
            check(wait_until(lambda: server.sent.get("/program.exe", 0) > len(SETUP) // 2, 60),
                  "the setup program's download never got under way")
            time.sleep(2)
            print("Downloads while downloading:", sorted(os.listdir(downloads)))
            pids = updater_processes(work)
            check(pids, "the Updater's process is not found")
            for pid in pids:
                os.kill(pid, signal.SIGKILL)
            try:
                proc.wait(30)
            except subprocess.TimeoutExpired:
                raise Failure("the killed Updater did not go")
            # The system closes the dead process's handles: give it a moment.
            wait_until(lambda: sorted(os.listdir(downloads)) == sorted(user_files), 15)
        elif action == "close":
            rc, out = wine.run(a.answer, "--move-and-close", "Updater.exe", "Updater", "30000")
            print("window:", " ".join(out.split()))
            check(rc == 0, "the Updater's window did not answer, move or close: %s" % out)
        if action != "kill":
            try:
                rc = proc.wait(60)
            except subprocess.TimeoutExpired:
                raise Failure("the Updater did not end after its last box")
            check(rc == 0, "the Updater exited with %d" % rc)
        if holder is not None:
            os.killpg(holder.pid, signal.SIGKILL)
            holder.wait(30)

        # What the server was asked: the version file always, without a
        # cache answering; the setup program only after a Yes. Through the
        # proxy when the settings name one: then the server itself is asked
        # for nothing but the configuration script.
        if proxy is not None:
            direct = [p for p, _ in server.requests if p != "/proxy.pac"]
            print("asked directly:", [p for p, _ in server.requests], "through the proxy:",
                  [p for p, _ in proxy.requests])
            check(not direct, "the server was asked directly for %r" % direct)
            if "/proxy.pac" in files:
                check(any(p == "/proxy.pac" for p, _ in server.requests),
                      "the configuration script was never fetched")
        asked = proxy if proxy is not None else server
        if asked is not None:
            paths = [p for p, _ in asked.requests]
            print("requests:", paths)
            check(paths[:1] == ["/version.txt"], "first request %r" % paths[:1])
            headers = {k.lower(): v for k, v in asked.requests[0][1].items()}
            check("no-cache" in headers.get("cache-control", ""),
                  "version request without Cache-Control: no-cache: %r" % headers)
            asked_setup = "/program.exe" in paths
            said_yes = any(b["click"] == "Yes" for b in boxes)
            check(asked_setup == said_yes, "setup program requested: %s" % asked_setup)

        left = sorted(os.listdir(downloads))
        print("Downloads:", left)
        expected_left = sorted(set(user_files) | ({"update_quorvane.exe"} if expect_update else set()))
        check(left == expected_left, "Downloads holds %r, expected %r" % (left, expected_left))
        if action == "close" or action == "second":
            rc, out = wine.run(a.answer, "Updater.exe", "-", "2000")
            check(rc != 0, "a box is still shown: %s" % out)
        for name, data in user_files.items():
            if name != "update_quorvane.exe":
                with open(os.path.join(downloads, name), "rb") as f:
                    check(f.read() == data, "the user's %s changed" % name)
        if expect_update is not None:
            with open(os.path.join(downloads, "update_quorvane.exe"), "rb") as f:
                check(f.read() == expect_update, "update_quorvane.exe does not hold what is expected")

        def new_explorers():
            return [c for pid, c in explorer_processes().items() if pid not in before_explorers]

        started = new_explorers()
        deadline = time.monotonic() + 10
        while expect_explorer and not started and time.monotonic() < deadline:
            time.sleep(0.2)
            started = new_explorers()
        print("file manager:", started)
        if expect_explorer:
            want = "/select," + win_downloads + "update_quorvane.exe"
            check(any(want.lower() in c.lower() for c in started),
                  "no file manager with %s among %r" % (want, started))
            # A 32-bit program starts the 32-bit file manager, which under
            # qemu emulation now and then never shows its window: there the
            # command line above is what the Updater is answerable for.
            if not is_pe32(a.updater):
                rc, out = wine.run(a.answer, "--window", "ExplorerWClass", "Downloads", "15000")
                check(rc == 0 and parse(out).get("title") == "Downloads",
                      "the file manager shows no Downloads window: %s" % out)
        else:
            check(not started, "a file manager was started: %r" % started)
        if a.plant:
            loaded = sorted(n for n in os.listdir(work) if n.endswith(".loaded"))
            print("planted DLLs loaded:", loaded)
            check(not loaded, "the Updater loaded DLLs from its own folder: %r" % loaded)
    except Failure as e:
        print("FAILED:", e)
        if proc is not None and proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
        # What Wine and the emulator said of the Updater's run.
        with open(os.path.join(work, "updater.log"), "rb") as f:
            said = f.read().decode("utf-8", "replace")[-4000:]
        if said.strip():
            print("the Updater's run printed:\n" + said)
        return 1
    finally:
        if settings:
            wine.run("reg.exe", "delete", INTERNET_SETTINGS, "/v", "DefaultConnectionSettings",
                     "/f")
        for srv in {server, proxy} - {None}:
            srv.close()
        shutil.rmtree(work, ignore_errors=True)
    print("passed:", s)
    return 0


if __name__ == "__main__":
    sys.exit(main())
