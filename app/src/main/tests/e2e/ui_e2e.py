#!/usr/bin/env python3
"""End-to-end tests of the talvik executable with its real embedded interface, driven through
WebKitWebDriver the way a user would: typing into the search box, answering the dialogs, typing
into the terminal and looking at what the remote desktop draws.

Usage: ui_e2e.py APP_BINARY TEST_NAME [OUTPUT_FOLDER]
Runs under the framework's run_under_xvfb.sh (own HOME and XDG folders). Needs root: the SSH
test makes a throw-away user with a password, and both servers are run here. Exits with 77
(skipped) without root or without the servers' programs.
"""

import os
import secrets
import shutil
import socket
import subprocess
import sys
import time

FRAMEWORK_DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "..", "framework", "tests", "webdriver")
sys.path.insert(0, os.path.abspath(FRAMEWORK_DRIVER))

from framework_e2e import (READY_TIMEOUT, PageError, Session, TestFailure,  # noqa: E402
                           check, check_equal, parse_arguments, run_in_session)

SKIPPED = 77
TERMINAL_INPUT = ".xterm-helper-textarea"
SEARCH_BOX = "input[placeholder='搜索或 user@host:port']"
ENTER = "\ue007"
# Waits for servers, logins and the first frames; generous for sanitizer builds.
SLOW = 90.0


class InterfaceSession(Session):
    """A driver session whose page is the real interface rather than a fixture page."""

    # The page counts as up once this element is there.
    READY_ELEMENT = SEARCH_BOX
    READY_WAIT = READY_TIMEOUT

    def _start(self, app):
        deadline = time.monotonic() + READY_TIMEOUT
        while True:
            try:
                self.request("GET", "/status")
                break
            except OSError:
                if time.monotonic() > deadline or self.driver.poll() is not None:
                    raise TestFailure("WebKitWebDriver did not start")
                time.sleep(0.05)
        capabilities = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": app, "args": ["--automation"]}}}}
        self.session_id = self.request("POST", "/session", capabilities)["sessionId"]
        self.wait_for(f"document.readyState === 'complete' && "
                      f"document.querySelector({self.READY_ELEMENT!r}) !== null", self.READY_WAIT)

    def type_into(self, css, text):
        """Real key presses into the element matching `css`."""
        found = self.request("POST", f"/session/{self.session_id}/element",
                             {"using": "css selector", "value": css})
        element = next(iter(found.values()))
        self.request("POST", f"/session/{self.session_id}/element/{element}/value",
                     {"text": text})

    def present(self, css):
        return self.execute("return document.querySelector(arguments[0]) !== null;", css)


def closed_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port, process, what):
    deadline = time.monotonic() + SLOW
    while time.monotonic() < deadline:
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", port)) == 0:
                return
        if process.poll() is not None:
            raise TestFailure(f"{what} exited with {process.returncode}")
        time.sleep(0.025)
    raise TestFailure(f"{what} did not start listening")


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def screenshot(out, name):
    target = os.path.join(out, name)
    subprocess.run(["import", "-window", "root", target], check=True)
    print(f"screenshot: {target}")


# --- SSH ---------------------------------------------------------------------------------------

class PasswordUser:
    """A throw-away local account with a password; removed again, home included."""

    def __init__(self, work):
        self.name = f"talvik-ui-{os.getpid()}"
        self.password = "pw-" + secrets.token_hex(8)
        self.home = os.path.join(work, "user-home")
        # The user passes through the work folder to reach its home.
        os.chmod(work, 0o711)
        subprocess.run(["useradd", "--create-home", "--home-dir", self.home, "--shell",
                        "/bin/bash", "--comment", "Talvik interface test user", self.name],
                       check=True, capture_output=True)
        subprocess.run(["chpasswd"], input=f"{self.name}:{self.password}\n", text=True,
                       check=True, capture_output=True)

    def remove(self):
        # The application may still hold its session open: end the account's login (sshd's
        # root-owned half included) so that userdel need not wait for it.
        subprocess.run(["pkill", "-KILL", "-f", f"^sshd: {self.name}"], capture_output=True)
        subprocess.run(["pkill", "-KILL", "-u", self.name], capture_output=True)
        # A login that is just ending may still run as the user: userdel refuses then.
        for attempt in range(1, 40):
            done = subprocess.run(["userdel", "--remove", self.name], capture_output=True)
            if done.returncode in (0, 6, 12):
                return
            time.sleep(0.025 * attempt)
        subprocess.run(["userdel", "--force", "--remove", self.name], capture_output=True)


class PasswordSshd:
    """OpenSSH on a loopback port that lets one user in with a password alone (or also with a
    key from the user's authorized_keys, for a client that must not prompt). Run as root without
    PAM, sshd checks the password against the shadow entry itself."""

    def __init__(self, work, user, keys_too=False):
        self.folder = os.path.join(work, "sshd")
        os.makedirs(self.folder)
        # sshd's privilege separation needs its empty folder; a fresh machine has none until
        # the service ran once.
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        host_key = os.path.join(self.folder, "host_ed25519")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", host_key],
                       check=True)
        self.port = closed_port()
        config = os.path.join(self.folder, "sshd_config")
        with open(config, "w") as out:
            out.write("\n".join([
                f"Port {self.port}", "ListenAddress 127.0.0.1", f"HostKey {host_key}",
                f"PidFile {self.folder}/sshd.pid", "UsePAM no", "StrictModes no",
                "PermitRootLogin no", f"AllowUsers {user}",
                f"PubkeyAuthentication {'yes' if keys_too else 'no'}",
                "PasswordAuthentication yes", "KbdInteractiveAuthentication no",
                "PermitEmptyPasswords no", "PrintMotd no", "PrintLastLog no", "UseDNS no",
                # A UTF-8 locale, as real servers have: in the C locale the shell's line editor
                # takes the bytes of a non-ASCII character for meta keys.
                "SetEnv LANG=C.UTF-8", ""]))
        self.log = open(os.path.join(self.folder, "sshd.log"), "wb")
        self.process = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", config],
                                        stdout=self.log, stderr=subprocess.STDOUT)
        try:
            wait_for_port(self.port, self.process, "sshd")
        except TestFailure:
            self.stop()
            raise

    def stop(self):
        stop(self.process)
        self.log.close()


# The rows as the terminal holds them, whichever renderer draws them: the DOM renderer's rows
# when it is there, otherwise the buffer of the widget the terminal pane's component keeps.
TERMINAL_ROWS = """
    const dom = document.querySelector('.terminal-pane .xterm-rows');
    if (dom && dom.children.length > 0)
      return Array.from(dom.children, (row) => row.textContent.replace(/\\u00a0/g, ' '));
    const pane = document.querySelector('.terminal-pane');
    const key = pane && Object.keys(pane).find((k) => k.startsWith('__reactFiber$'));
    for (let fiber = key ? pane[key] : null; fiber; fiber = fiber.return) {
      for (let hook = fiber.memoizedState; hook && typeof hook === 'object'; hook = hook.next) {
        const term = hook.memoizedState && hook.memoizedState.current;
        if (term && term.buffer && term.buffer.active && typeof term.rows === 'number') {
          const buffer = term.buffer.active;
          const rows = [];
          for (let y = 0; y < term.rows; y++) {
            const line = buffer.getLine(buffer.viewportY + y);
            rows.push(line ? line.translateToString(true) : '');
          }
          return rows;
        }
      }
    }
    return [];"""


def terminal_rows(s):
    """The visible rows, without the blanks at their ends."""
    return [row.rstrip() for row in s.execute(TERMINAL_ROWS)]


def wait_for_rows(s, test, what):
    deadline = time.monotonic() + SLOW
    rows = []
    while time.monotonic() < deadline:
        rows = terminal_rows(s)
        if test(rows):
            return rows
        time.sleep(0.1)
    raise TestFailure(f"timed out waiting for {what}; terminal rows: {rows!r}")


def type_command(s, line):
    """Types `line` at the shell's prompt in one burst of key presses and runs it: every key is a
    write command of its own, and the line must still reach the shell in typing order."""
    wait_for_rows(s, lambda rows: any(r.endswith("$") for r in rows), "a shell prompt")
    s.type_into(TERMINAL_INPUT, line)
    shown = ("$ " + line).rstrip()
    wait_for_rows(s, lambda rows: any(r.endswith(shown) for r in rows), f"the echo of {line!r}")
    s.type_into(TERMINAL_INPUT, ENTER)


def raw_line_feed_rows(rows):
    """`ab` on one row and `cd` on the next, below the `b`: a line feed without a return."""
    return any(rows[i].rstrip() == "ab" and rows[i + 1].rstrip() == "  cd"
               for i in range(len(rows) - 1))


HOST_KEY_DIALOG = "[role=dialog][aria-label='确认主机指纹']"
PASSWORD_FIELD = "input[aria-label='认证口令']"


def trust_host_key(s, out=None):
    s.wait_for(f"document.querySelector({HOST_KEY_DIALOG!r})", SLOW)
    if out:
        screenshot(out, "talvik_ui_ssh_host_key.png")
    s.click(HOST_KEY_DIALOG + " .modal-actions .primary")


def wait_for_terminal(s):
    """Until the tab's terminal is there, no dialog is left and the shell has prompted."""
    s.wait_for("document.querySelector('.xterm-helper-textarea') !== null && "
               "document.querySelector('[role=dialog]') === null", SLOW)
    wait_for_rows(s, lambda rows: any(r.endswith("$") for r in rows), "a shell prompt")


def quick_connect_login(s, user, server, out=None):
    """Quick connect from the search box, trust the new host key and give the password."""
    s.type_into(SEARCH_BOX, f"{user.name}@127.0.0.1:{server.port}")
    s.wait_for("document.querySelector('.quick-row') !== null")
    s.type_into(SEARCH_BOX, ENTER)
    trust_host_key(s, out)
    s.wait_for(f"document.querySelector({PASSWORD_FIELD!r})", SLOW)
    s.type_into(PASSWORD_FIELD, user.password + ENTER)
    wait_for_terminal(s)


def test_ssh_password(s, out):
    """Quick connect from the search box, trust the new host key, log in with a password, and
    run commands in the terminal."""
    user = PasswordUser(s.work)
    try:
        server = PasswordSshd(s.work, user.name)
        try:
            quick_connect_login(s, user, server, out)
            type_command(s, "echo talvik-$((40+2))")
            # The typed line holds "$((40+2))"; only the shell's answer holds the number.
            wait_for_rows(s, lambda rows: any(r.strip() == "talvik-42" for r in rows),
                          "the echo output")

            type_command(s, "stty -opost; printf 'ab\\ncd\\n'; stty opost")
            rows = wait_for_rows(s, raw_line_feed_rows, "a raw line feed")
            print("terminal rows:\n" + "\n".join(r for r in rows if r))
            # The window is drawn a moment after the page has changed; the picture is for
            # people, the checks above were made on the page.
            time.sleep(1)
            screenshot(out, "talvik_ui_ssh_terminal.png")
            check(not s.present("[role=dialog]"), "no dialog left open")
        finally:
            server.stop()
    finally:
        user.remove()


# --- RDP ---------------------------------------------------------------------------------------

FILL = (0xff, 0x00, 0x00)


class ShadowDesktop:
    """FreeRDP's shadow server sharing an X server of its own, filled with one colour; it
    accepts any credentials."""

    def __init__(self, work):
        self.folder = os.path.join(work, "shadow")
        home = os.path.join(self.folder, "home")
        os.makedirs(home)
        self.processes = []
        self.logs = []
        try:
            self._start_display()
            env = dict(os.environ, DISPLAY=self.display, HOME=home,
                       XDG_CONFIG_HOME=os.path.join(home, ".config"))
            # ImageMagick tiles the root window with a one-colour image (and reports a status
            # of 1 after doing so, so the status says nothing).
            tile = os.path.join(self.folder, "fill.png")
            subprocess.run(["convert", "-size", "8x8", "xc:#%02x%02x%02x" % FILL, tile],
                           check=True)
            subprocess.run(["display", "-window", "root", tile], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
            self.port = closed_port()
            log = self._log("shadow.log")
            shadow = subprocess.Popen(
                ["freerdp-shadow-cli", f"/port:{self.port}", "/bind-address:127.0.0.1",
                 "/sec:tls", "-auth"], env=env, stdout=log, stderr=subprocess.STDOUT)
            self.processes.append(shadow)
            wait_for_port(self.port, shadow, "freerdp-shadow-cli")
        except BaseException:
            self.stop()
            raise

    def _log(self, name):
        log = open(os.path.join(self.folder, name), "wb")
        self.logs.append(log)
        return log

    def _start_display(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "800x600x24", "-nolisten",
             "tcp", "-noreset"], pass_fds=(write_end,), stdout=self._log("xvfb.log"),
            stderr=subprocess.STDOUT)
        os.close(write_end)
        self.processes.append(xvfb)
        with os.fdopen(read_end) as reported:
            number = reported.readline().strip()
        if not number:
            raise TestFailure("the desktop's Xvfb did not start")
        self.display = f":{number}"

    def watch_keys(self):
        return KeyWatcher(self.display, os.path.join(self.folder, "keys.log"))

    def log_text(self):
        with open(os.path.join(self.folder, "shadow.log"), errors="replace") as log:
            return log.read()[-4000:]

    def stop(self):
        for process in reversed(self.processes):
            stop(process)
        for log in self.logs:
            log.close()


CANVAS_PIXELS = """
    const canvas = document.querySelector("canvas[aria-label='remote desktop']");
    if (!canvas || canvas.width === 0 || canvas.height === 0) return null;
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const step = Math.max(1, Math.floor(data.length / 4 / 4096));
    let fill = 0, sampled = 0;
    for (let i = 0; i < data.length; i += 4 * step) {
      sampled++;
      if (data[i] === arguments[0][0] && data[i + 1] === arguments[0][1] &&
          data[i + 2] === arguments[0][2] && data[i + 3] === 255) fill++;
    }
    return {width: canvas.width, height: canvas.height, sampled, fill};"""


def test_rdp_desktop(s, out):
    """Quick connect to an RDP desktop, trust its certificate, give credentials, and see the
    desktop's colour on the canvas."""
    desktop = ShadowDesktop(s.work)
    try:
        s.type_into(SEARCH_BOX, f"rdp://tester@127.0.0.1:{desktop.port}")
        s.wait_for("document.querySelector('.quick-row') !== null")
        s.type_into(SEARCH_BOX, ENTER)

        certificate = "[role=dialog][aria-label='确认 RDP 服务器证书']"
        credentials = "[role=dialog][aria-label='RDP 凭据']"
        answered = set()
        pixels = None
        deadline = time.monotonic() + SLOW
        # The certificate and the credentials may be asked for in either order.
        while time.monotonic() < deadline:
            if s.present(certificate):
                if "certificate" not in answered:
                    screenshot(out, "talvik_ui_rdp_certificate.png")
                answered.add("certificate")
                s.click(certificate + " .modal-actions .primary")
            elif s.present(credentials):
                answered.add("credentials")
                s.type_into(credentials + " input[type=password]", "any-password" + ENTER)
            else:
                pixels = s.execute(CANVAS_PIXELS, list(FILL))
                if pixels and pixels["fill"] > pixels["sampled"] // 2:
                    break
            time.sleep(0.1)
        else:
            raise TestFailure(f"no desktop on the canvas: {pixels!r}; answered {answered}; "
                              f"shadow log:\n{desktop.log_text()}")
        check("certificate" in answered, "the certificate was asked about")
        check_equal((pixels["width"], pixels["height"]), (800, 600), "canvas size")
        screenshot(out, "talvik_ui_rdp_desktop.png")
        check_keyboard_field(s, desktop)
    finally:
        desktop.stop()


def check_keyboard_field(s, desktop):
    """A click on the canvas gives the keyboard to the hidden text field (an input method needs
    an editable element), keys pressed there reach the remote desktop, and no text piles up in
    the field."""
    keys = desktop.watch_keys()
    try:
        s.click("canvas[aria-label='remote desktop']")
        s.wait_for("document.activeElement !== null && "
                   "document.activeElement.classList.contains('rdp-ime')")
        s.type_into(".rdp-ime", "talvik")
        deadline = time.monotonic() + SLOW
        while time.monotonic() < deadline:
            pressed = keys.pressed()
            if "".join(pressed).endswith("talvik"):
                break
            time.sleep(0.1)
        else:
            raise TestFailure(f"the desktop saw the keys {keys.pressed()!r}, not 'talvik'")
        check_equal(s.execute("return document.querySelector('.rdp-ime').value;"), "",
                    "text left in the keyboard field")
        s.execute("""
            window.__compositions = [];
            const field = document.querySelector('.rdp-ime');
            for (const type of ['compositionstart', 'compositionupdate', 'compositionend'])
              field.addEventListener(type, (e) => window.__compositions.push([type, e.data]));""")
        # GTK's own input method composes a character from its code after Ctrl+Shift+U: a real
        # composition in the field, which the page turns into Unicode input.
        s.type_into(".rdp-ime", "\ue009\ue008u\ue000" + "4e2d ")
        s.wait_for("window.__compositions.some(([type, data]) => "
                   "type === 'compositionend' && data === '\u4e2d')")
        print("compositions:", s.execute("return window.__compositions;"))
        check_equal(s.execute("return document.querySelector('.rdp-ime').value;"), "",
                    "text left in the keyboard field after the composition")
    finally:
        keys.stop()


class KeyWatcher:
    """Key presses on an X display as xev reports them on the root window (no window manager:
    the keyboard goes to the window under the pointer, and the root holds it)."""

    def __init__(self, display, log_path):
        self.log_path = log_path
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen(["xev", "-root", "-event", "keyboard"],
                                        env=dict(os.environ, DISPLAY=display),
                                        stdout=self.log, stderr=subprocess.STDOUT)

    def pressed(self):
        """The one-character key names pressed so far, in order."""
        with open(self.log_path, errors="replace") as text:
            lines = text.read().splitlines()
        names = []
        for index, line in enumerate(lines):
            if line.startswith("KeyPress") and index + 2 < len(lines):
                # "    state 0x0, keycode 38 (keysym 0x61, a), same_screen YES,"
                detail = lines[index + 2]
                if "(keysym " in detail:
                    name = detail.split("(keysym ", 1)[1].split(")", 1)[0].split(", ", 1)[-1]
                    if len(name) == 1:
                        names.append(name)
        return names

    def stop(self):
        stop(self.process)
        self.log.close()


TESTS = {name[len("test_"):]: fn for name, fn in globals().items() if name.startswith("test_")}
NEEDS = {"ssh_password": ["/usr/sbin/sshd", "useradd", "userdel", "chpasswd", "ssh-keygen"],
         "rdp_desktop": ["freerdp-shadow-cli", "Xvfb", "convert", "display", "xev"]}


def run_interface_test(doc, tests, programs, prefix):
    """Runs the test the command line names in a driver session of its own, with a picture of
    the screen when it fails: skipped (77) without root or without one of `programs(name)`."""
    parsed = parse_arguments(doc, tests)
    if isinstance(parsed, int):
        return parsed
    app, name, out = parsed
    if os.geteuid() != 0:
        print("skipped: needs root to make a test user and run the servers", file=sys.stderr)
        return SKIPPED
    needed = programs(name) + ["WebKitWebDriver", "import"]
    if missing := [p for p in needed if shutil.which(p) is None]:
        print(f"skipped: needs {', '.join(missing)}", file=sys.stderr)
        return SKIPPED
    return run_in_session(
        InterfaceSession, app, name, tests[name], out, f"{prefix}-e2e-",
        errors=(TestFailure, PageError, subprocess.CalledProcessError),
        on_failure=lambda: subprocess.run(
            ["import", "-window", "root", os.path.join(out, f"talvik_{prefix}_{name}_failure.png")],
            check=False))


def main():
    return run_interface_test(__doc__, TESTS, lambda name: NEEDS[name], "ui")


if __name__ == "__main__":
    sys.exit(main())
