#!/usr/bin/env python3
"""End-to-end tests of self-updating in the talvik executable with its real interface: a copy of
the executable, pointed at a loopback HTTPS release server through TALVIK_UPDATER_OVERRIDE,
finds a newer release, downloads it, verifies its minisign signature, installs it over itself
and starts again from the installed file.

Usage: update_e2e.py APP_BINARY TEST_NAME [OUTPUT_FOLDER]
Runs under the framework's run_under_xvfb.sh (own HOME and XDG folders). Exits with 77 (skipped)
without the programs it needs.
"""

import base64
import hashlib
import http.server
import json
import os
import secrets
import shutil
import ssl
import stat
import subprocess
import sys
import tempfile
import threading
import time

FRAMEWORK_DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "..", "framework", "tests", "webdriver")
sys.path.insert(0, os.path.abspath(FRAMEWORK_DRIVER))

from framework_e2e import (PageError, TestFailure, check, check_equal,  # noqa: E402
                           parse_arguments)
from ui_e2e import InterfaceSession  # noqa: E402

SKIPPED = 77
OVERRIDE = "TALVIK_UPDATER_OVERRIDE"
# Start-up, the silent check and a large download; generous for sanitizer builds.
SLOW = 120.0
# Newer than any version this program will carry.
NEW_VERSION = "99.0.0"
RELEASE_DATE = "2025-03-01T23:30:00-05:00"
RELEASE_DATE_SHOWN = "2025-03-02"
NOTES = "修复若干问题\n- line two\n- line three"
TRIGGER = ".update-trigger"
DIALOG = "[role=dialog][aria-label='软件更新']"
MANIFEST_PATH = "/talvik/latest.json"
PACKAGE_PATH = "/talvik/talvik-" + NEW_VERSION


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, capture_output=True, **kwargs)


def read_bytes(path):
    with open(path, "rb") as source:
        return source.read()


def write_bytes(path, data):
    with open(path, "wb") as out:
        out.write(data)


def screenshot(out, name):
    target = os.path.join(out, name)
    subprocess.run(["import", "-window", "root", target], check=True)
    print(f"screenshot: {target}")


def wait_until(test, what, timeout=SLOW):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if test():
            return
        time.sleep(0.05)
    raise TestFailure(f"timed out waiting for {what}")


def format_bytes(n):
    """The dialog's size text."""
    if n <= 0:
        return "0 B"
    if n < 1024:
        return f"{round(n)} B"
    if n < 1048576:
        return f"{n / 1024:.1f} KB"
    return f"{n / 1048576:.2f} MB"


# --- the release side ----------------------------------------------------------------------------

class Certificates:
    """A throw-away certificate authority and a server certificate for 127.0.0.1 signed by it."""

    def __init__(self, folder):
        os.makedirs(folder)
        self.ca_file = os.path.join(folder, "ca.pem")
        self.server_cert = os.path.join(folder, "server.pem")
        self.server_key = os.path.join(folder, "server.key")
        ca_key = os.path.join(folder, "ca.key")
        request = os.path.join(folder, "server.csr")
        extensions = os.path.join(folder, "server.ext")
        with open(extensions, "w") as out:
            out.write("basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                      "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n")
        curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run(["openssl", "req", "-x509", *curve, "-keyout", ca_key, "-out", self.ca_file,
             "-days", "2", "-subj", "/CN=Talvik Update Test CA",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        run(["openssl", "req", *curve, "-keyout", self.server_key, "-out", request,
             "-subj", "/CN=127.0.0.1"])
        run(["openssl", "x509", "-req", "-in", request, "-CA", self.ca_file, "-CAkey", ca_key,
             "-CAcreateserial", "-out", self.server_cert, "-days", "2", "-extfile", extensions])


class SigningKey:
    """A throw-away minisign key pair without a password."""

    def __init__(self, folder):
        os.makedirs(folder)
        self.public_key = os.path.join(folder, "minisign.pub")
        self.secret_key = os.path.join(folder, "minisign.key")
        run(["minisign", "-G", "-W", "-p", self.public_key, "-s", self.secret_key])

    def setting(self):
        """The updater's form of the public key: Base64 of the two-line key text."""
        return base64.b64encode(read_bytes(self.public_key)).decode()

    def sign(self, path):
        """The manifest's form of the signature: Base64 of the .minisig file."""
        run(["minisign", "-S", "-s", self.secret_key, "-m", path, "-x", path + ".minisig",
             "-t", "talvik update test"])
        return base64.b64encode(read_bytes(path + ".minisig")).decode()


class ReleaseServer:
    """HTTPS on a loopback port serving the manifest and the package. The package's first half
    goes out at once and the rest only after release_package(), so that the download can be
    looked at while it stands still."""

    def __init__(self, certificates, package):
        self.package = package
        self.half = len(package) // 2
        self.gate = threading.Event()
        self.lock = threading.Lock()
        self.manifest_requests = 0
        self.log = []
        self.manifest = b"{}"
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                if self.path == MANIFEST_PATH:
                    with server.lock:
                        server.manifest_requests += 1
                    self._answer(server.manifest, "application/json")
                elif self.path == PACKAGE_PATH:
                    self._send_package()
                else:
                    self.send_error(404)

            def _answer(self, body, kind):
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def _send_package(self):
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(server.package)))
                self.end_headers()
                try:
                    self.wfile.write(server.package[:server.half])
                    self.wfile.flush()
                    if not server.gate.wait(SLOW):
                        return
                    self.wfile.write(server.package[server.half:])
                except (OSError, ssl.SSLError) as error:
                    server.log.append(f"package transfer ended: {error!r}")

            def log_message(self, fmt, *args):
                server.log.append(fmt % args)

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificates.server_cert, certificates.server_key)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"https://127.0.0.1:{self.port}{path}"

    def requests(self):
        with self.lock:
            return self.manifest_requests

    def release_package(self):
        self.gate.set()

    def stop(self):
        self.gate.set()
        self.httpd.shutdown()
        self.httpd.server_close()


def write_override(path, endpoint, public_key, ca_file):
    with open(path, "w") as out:
        json.dump({"endpoint": endpoint, "public_key": public_key, "ca_file": ca_file}, out)


# --- the application side ------------------------------------------------------------------------

class UpdateSession(InterfaceSession):
    """A driver session with the real interface. Once the application has replaced itself, the
    driver has lost it: ending the session may fail then, and that says nothing."""

    READY_ELEMENT = TRIGGER
    READY_WAIT = SLOW
    restarted = False

    def close(self):
        try:
            super().close()
        except (TestFailure, OSError):
            if not self.restarted:
                raise

    def app_pid(self):
        for pid in self.driver_children():
            try:
                if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(self.app):
                    return pid
            except OSError:
                pass
        raise TestFailure("the application's process was not found")

    def attribute(self, css, name):
        return self.execute("const e = document.querySelector(arguments[0]);"
                            "return e ? e.getAttribute(arguments[1]) : null;", css, name)

    def texts(self, css):
        return self.execute("return Array.from(document.querySelectorAll(arguments[0]),"
                            " (e) => e.textContent);", css)

    def present(self, css):
        return self.execute("return document.querySelector(arguments[0]) !== null;", css)


def check_available(s, current):
    """The dialog in its `available` state, opened from the known update."""
    s.wait_for(f"document.querySelector({DIALOG!r} + ' .update-versions') !== null")
    check_equal(s.attribute(DIALOG, "aria-modal"), "true", "dialog is modal")
    check_equal(s.texts(DIALOG + " h2, " + DIALOG + " h1, " + DIALOG + " h3"), ["软件更新"],
                "dialog heading")
    check_equal(s.texts(DIALOG + " .version-pill"), [f"v{current}", f"v{NEW_VERSION}"],
                "version pills")
    check_equal(s.texts(DIALOG + " .version-pill.target"), [f"v{NEW_VERSION}"], "target pill")
    check_equal(s.texts(DIALOG + " .version-arrow"), ["→"], "arrow")
    check_equal(s.texts(DIALOG + " .update-meta"), [f"发布日期：{RELEASE_DATE_SHOWN}"],
                "release date in UTC")
    check_equal(s.texts(DIALOG + " pre.update-notes"), [NOTES], "release notes")
    check_equal(s.texts(DIALOG + " button.secondary"), ["稍后提醒"], "secondary button")
    check_equal(s.texts(DIALOG + " button.primary"), ["立即更新并重启"], "primary button")


def check_downloading(s, total, half):
    """The dialog while the server holds the package's second half back."""
    meta = [f"{format_bytes(half)} / {format_bytes(total)}", "50%"]
    meta_css = DIALOG + " .progress-meta span"
    deadline = time.monotonic() + SLOW
    while s.texts(meta_css) != meta:
        if s.present(DIALOG + " .update-error"):
            raise TestFailure(f"the download failed: {s.texts(DIALOG + ' .update-error')!r}")
        if time.monotonic() > deadline:
            raise TestFailure(f"progress: expected {meta!r}, got {s.texts(meta_css)!r}")
        time.sleep(0.05)
    check_equal(s.texts(DIALOG + " .update-state > div:first-child"),
                [f"正在下载并校验签名 v{NEW_VERSION}…"], "downloading text")
    check_equal(s.attribute(DIALOG + " .progress-track", "aria-valuenow"), "50", "progress value")
    check_equal(s.attribute(DIALOG + " .progress-fill", "style"), "width: 50%;", "fill width")
    check_equal(s.texts(DIALOG + " button"), [], "no way out of the dialog while downloading")


def test_install(s, ctx):
    server, copy, package, out = ctx["server"], ctx["copy"], ctx["package"], ctx["out"]
    pid = s.app_pid()
    before = os.stat(copy)

    # The silent check finds the release and marks the button; the dialog stays closed.
    s.wait_for(f"document.querySelector({TRIGGER!r} + ' .update-dot') !== null", SLOW)
    current = s.texts(TRIGGER)[0]
    check(current.startswith("v") and len(current) > 1, f"button text {current!r}")
    current = current[1:]
    check_equal(s.attribute(TRIGGER + " .update-dot", "aria-hidden"), "true", "dot hidden")
    check_equal(s.attribute(TRIGGER, "aria-label"), f"发现新版本 v{NEW_VERSION}", "button name")
    check_equal(s.attribute(TRIGGER, "title"), f"发现新版本 v{NEW_VERSION}，点击更新",
                "button tooltip")
    check(not s.present(DIALOG), "the silent check opens no dialog")
    check_equal(server.requests(), 1, "manifest requests of the silent check")

    # A click opens the known update without a new check; "later" keeps it and its dot.
    s.click(TRIGGER)
    check_available(s, current)
    s.click(DIALOG + " button.secondary")
    s.wait_for(f"document.querySelector({DIALOG!r}) === null")
    check(s.present(TRIGGER + " .update-dot"), "the dot stays after 稍后提醒")
    s.click(TRIGGER)
    check_available(s, current)
    check_equal(server.requests(), 1, "manifest requests after opening the dialog twice")
    screenshot(out, "talvik_update_available.png")

    s.click(DIALOG + " button.primary")
    check_downloading(s, len(package), server.half)
    check_equal(os.stat(copy).st_ino, before.st_ino, "the executable before the download ends")
    time.sleep(1)  # the window is drawn a moment after the page has changed
    screenshot(out, "talvik_update_downloading.png")

    # From here on the application verifies, installs and replaces itself: the page goes away
    # with the old process image, so only the file and the process are looked at.
    s.restarted = True
    server.release_package()
    wait_until(lambda: os.stat(copy).st_ino != before.st_ino, "the install over the executable")
    installed = os.stat(copy)
    check_equal(stat.S_IMODE(installed.st_mode), 0o755, "mode of the installed executable")
    check_equal(hashlib.sha256(read_bytes(copy)).hexdigest(), hashlib.sha256(package).hexdigest(),
                "installed executable is the package")
    leftovers = [n for n in os.listdir(os.path.dirname(copy)) if n != os.path.basename(copy)]
    check_equal(leftovers, [], "files left beside the executable")

    # The restart replaces the process image with the installed file, and its page checks again.
    wait_until(lambda: os.stat(f"/proc/{pid}/exe").st_ino == installed.st_ino,
               "the process to run the installed executable")
    wait_until(lambda: server.requests() >= 2, "the restarted application's update check")
    time.sleep(1)
    screenshot(out, "talvik_update_restarted.png")


def prepare_install(work, app, out):
    """The copy that runs, the signed package, the server and the override file."""
    folder = os.path.join(work, "installed")
    os.makedirs(folder)
    copy = os.path.join(folder, "talvik")
    # Without debug information: a sanitizer build's alone is larger than the updater accepts
    # for a package. The copy still runs, and so does the package made from it.
    run(["objcopy", "--strip-debug", app, copy])
    os.chmod(copy, 0o755)
    package = read_bytes(copy) + b"\ntalvik-update-marker-" + secrets.token_hex(8).encode() + b"\n"
    release = os.path.join(work, "release")
    os.makedirs(release)
    package_file = os.path.join(release, "talvik-" + NEW_VERSION)
    write_bytes(package_file, package)
    key = SigningKey(os.path.join(work, "key"))
    certificates = Certificates(os.path.join(work, "tls"))
    server = ReleaseServer(certificates, package)
    server.manifest = json.dumps({
        "version": NEW_VERSION, "notes": NOTES, "pub_date": RELEASE_DATE,
        "platforms": {"linux-x86_64": {"url": server.url(PACKAGE_PATH),
                                       "signature": key.sign(package_file)}}}).encode()
    override = os.path.join(work, "updater.json")
    write_override(override, server.url(MANIFEST_PATH), key.setting(), certificates.ca_file)
    os.environ[OVERRIDE] = override
    return {"server": server, "copy": copy, "package": package, "out": out}


def run_install(app, work, out):
    ctx = prepare_install(work, app, out)
    session = None
    failure = None
    try:
        session = UpdateSession(ctx["copy"], work)
        test_install(session, ctx)
    except (TestFailure, PageError, subprocess.CalledProcessError) as error:
        failure = error
        subprocess.run(["import", "-window", "root",
                        os.path.join(out, "talvik_update_install_failure.png")], check=False)
    finally:
        if session:
            session.close()
        ctx["server"].stop()
    reports = session.sanitizer_reports() if session else []
    if failure or reports:
        print(f"FAILED install: {failure}" if failure else "FAILED install: sanitizer reports",
              file=sys.stderr)
        for report in reports:
            print(report, file=sys.stderr)
        print("--- release server\n" + "\n".join(ctx["server"].log), file=sys.stderr)
        log_path = os.path.join(work, "webdriver.log")
        if os.path.exists(log_path):
            with open(log_path, errors="replace") as log:
                print("--- webdriver and application output\n" + log.read()[-20000:],
                      file=sys.stderr)
        return 1
    return 0


# --- a bad override file -------------------------------------------------------------------------

def run_bad_override(app, work, _out):
    """Every malformed override file stops the start with its own clear message, before any
    window; nothing crashes."""
    key = SigningKey(os.path.join(work, "key")).setting()
    ca_file = os.path.join(work, "ca.pem")
    write_bytes(ca_file, b"not checked before a connection\n")
    good = {"endpoint": "https://127.0.0.1:1/talvik/latest.json", "public_key": key,
            "ca_file": ca_file}
    cases = [
        ("missing file", None, "the file cannot be read"),
        ("not JSON", b"{\"endpoint\": ", "it is not valid JSON"),
        ("not an object", b"[1, 2]", "it is not a JSON object"),
        ("no key", dict(good, public_key=None), "\"public_key\" is missing or not a non-empty"),
        ("empty endpoint", dict(good, endpoint=""), "\"endpoint\" is missing or not a non-empty"),
        ("plain HTTP", dict(good, endpoint="http://127.0.0.1:1/talvik/latest.json"),
         "\"endpoint\" is not an https:// address"),
        ("key not Base64", dict(good, public_key="not a key!"), "\"public_key\" is not usable: "),
        ("key of another kind", dict(good, public_key=base64.b64encode(b"hello").decode()),
         "\"public_key\" is not usable: "),
        ("no CA file", dict(good, ca_file=os.path.join(work, "absent.pem")),
         "\"ca_file\" " + os.path.join(work, "absent.pem") + " cannot be read"),
        ("CA file a number", dict(good, ca_file=7), "\"ca_file\" is missing or not a non-empty"),
        ("typo", dict(good, ca_flie=ca_file), "unknown member \"ca_flie\""),
    ]
    failures = []
    for index, (name, content, expected) in enumerate(cases):
        path = os.path.join(work, f"override-{index}.json")
        if isinstance(content, dict):
            write_bytes(path, json.dumps({k: v for k, v in content.items()
                                          if v is not None}).encode())
        elif content is not None:
            write_bytes(path, content)
        done = subprocess.run([app], env=dict(os.environ, **{OVERRIDE: path}),
                              capture_output=True, text=True, timeout=SLOW)
        message = f"failed to run Talvik: {OVERRIDE} ({path}): {expected}"
        if done.returncode != 101 or message not in done.stderr:
            failures.append(f"{name}: status {done.returncode}, expected 101 and {message!r}; "
                            f"stderr:\n{done.stderr[-4000:]}")
        else:
            print(f"{name}: {done.stderr.strip()}")
    if failures:
        print("FAILED bad_override:\n" + "\n".join(failures), file=sys.stderr)
        return 1
    return 0


TESTS = {"install": run_install, "bad_override": run_bad_override}
NEEDS = {"install": ["WebKitWebDriver", "import", "openssl", "minisign", "objcopy"],
         "bad_override": ["minisign"]}


def main():
    parsed = parse_arguments(__doc__, TESTS)
    if isinstance(parsed, int):
        return parsed
    app, name, out = parsed
    if missing := [p for p in NEEDS[name] if shutil.which(p) is None]:
        print(f"skipped: needs {', '.join(missing)}", file=sys.stderr)
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="update-e2e-") as work:
        return TESTS[name](app, work, out)


if __name__ == "__main__":
    sys.exit(main())
