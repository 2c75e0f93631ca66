#!/usr/bin/env python3
"""The page's terminal under a flood, in the real application, side by side with a native
terminal on the same loopback sshd in the same run.

1. Throughput: `cat` of a file of printable text lines (64 MiB by default) in the application's
   SSH tab, timed from the Enter key reaching the terminal widget until the widget has parsed an
   end marker that the shell prints after the file (so every byte before it has been processed
   by xterm.js). The same `ssh -tt HOST cat FILE` in Debian's xterm, timed until xterm exits,
   with the time of `ssh -tt HOST true` in xterm (start-up and login) shown beside it so that the
   net time can be read off. `ssh -tt HOST cat FILE >/dev/null` gives the transport's own limit.
2. Echo latency during a flood: while one `cat` prints several copies of the file, single keys
   (distinct upper-case letters, which the file never holds) are typed into the terminal, one
   every quarter second; each is timed from its key-down event in the page until the widget has
   parsed the chunk that carries its echo (and until the next animation frame after that, when
   it can be on screen). Keys pressed with less than 1 MiB of the flood still to come are left
   out; keys whose echo the widget discarded are counted as "without echo".

The page is watched through WebDriver: the terminal widget's write is wrapped to count bytes,
count what the widget throws away above its buffer limit, and stamp parse callbacks. For every
process of the application (the application itself and WebKit's web and network processes) the
resident memory is printed idle (logged in, before the first flood) and at its peak (VmHWM)
during the cat runs and during the echo test's flood, each peak measured from the start of its
phase.

Not a test: it prints a table and asserts nothing.

Build (an optimised build with WebDriver automation; the Release build type refuses automation,
so use RelWithDebInfo with Release's flags):
    cmake -S . -B build/termbench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTALVIK_TESTS=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O3 -DNDEBUG" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O3 -DNDEBUG"
    cmake --build build/termbench --target talvik
Run as root (a throw-away user and an sshd are made), with xterm, Xvfb and WebKitWebDriver:
    sh app/framework/tests/webdriver/run_under_xvfb.sh \
        python3 bench/terminal_flood_bench.py build/termbench/app/src/main/talvik
or bench/terminal_flood_bench.sh, which does the same.
Options: --size-mib N (64), --runs N (3), --keys N (20), --skip-native, --skip-latency.
"""

import argparse
import math
import os
import secrets
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "app", "src", "main", "tests", "e2e"))

from ui_e2e import (ENTER, SEARCH_BOX, TERMINAL_INPUT, InterfaceSession,  # noqa: E402
                    PasswordSshd, PasswordUser, TestFailure, type_command)

CTRL = "\ue009"
RELEASE = "\ue000"
SLOW = 90.0
RUN_TIMEOUT = 600.0
# The file holds lower-case letters, digits and spaces only: upper-case letters in the output
# can then only be the end marker or the echo of a typed key.
LINE_WIDTH = 79
# In the remote home folder, where both the shell and `ssh host cmd` start.
REMOTE_FILE = "flood.txt"
# The echo test prints the file in one `cat` as many times as the page needs to be kept busy for
# twice the typing (at the rate of the cat runs); the keys are typed meanwhile, one every
# KEY_INTERVAL seconds. Without flow control the application buffers what the page has not
# taken yet: the flood is stopped when its resident memory passes MEMORY_GUARD.
KEY_INTERVAL = 0.25
MEMORY_GUARD = 6 << 30
FLOOD_TAIL = 1 << 20
KEYS = "ABCFGHIJKLMNOPQRSTUVWXYZ"


class BenchUser(PasswordUser):
    """The throw-away account; its processes are ended one by one, by their ids."""

    def processes(self):
        uid = int(subprocess.run(["id", "-u", self.name], capture_output=True, text=True,
                                 check=True).stdout)
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/status") as status:
                    owner = next(int(line.split()[1]) for line in status
                                 if line.startswith("Uid:"))
                with open(f"/proc/{entry}/cmdline", "rb") as cmdline:
                    command = cmdline.read().split(b"\0")[0].decode(errors="replace")
            except (OSError, StopIteration, ValueError):
                continue
            if owner == uid or command.startswith(f"sshd: {self.name}"):
                found.append(int(entry))
        return found

    def remove(self):
        for attempt in range(1, 40):
            try:
                for pid in self.processes():
                    try:
                        os.kill(pid, 9)
                    except OSError:
                        pass
            except subprocess.CalledProcessError:
                return
            done = subprocess.run(["userdel", "--remove", self.name], capture_output=True)
            if done.returncode in (0, 6):
                return
            time.sleep(0.025 * attempt)
        subprocess.run(["userdel", "--force", "--remove", self.name], capture_output=True)


def make_text_file(path, size):
    """`size` bytes of numbered lines of lower-case text, each LINE_WIDTH columns wide."""
    words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor " * 4
    with open(path, "wb") as out:
        written = number = 0
        while written < size:
            head = f"{number:08d} "
            offset = number % 61
            line = (head + words[offset:offset + LINE_WIDTH - len(head)]) + "\n"
            block = line.encode()
            if written + len(block) > size:
                block = block[:size - written - 1] + b"\n"
            out.write(block)
            written += len(block)
            number += 1


def authorise_key(work, user):
    """A throw-away client key accepted for the user; returns the private key's path."""
    key = os.path.join(work, "client_ed25519")
    subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
    ssh_folder = os.path.join(user.home, ".ssh")
    os.makedirs(ssh_folder, exist_ok=True)
    shutil.copy(key + ".pub", os.path.join(ssh_folder, "authorized_keys"))
    subprocess.run(["chown", "-R", f"{user.name}:", ssh_folder], check=True)
    return key


def ssh_command(key, user, port, *remote):
    return ["ssh", "-tt", "-i", key, "-p", str(port), "-o", "IdentitiesOnly=yes",
            "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no",
            "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
            f"{user}@127.0.0.1", *remote]


def children(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as listed:
                found += [int(child) for child in listed.read().split()]
        except OSError:
            pass
    return found


def memory_of(pid, field):
    """A memory figure of /proc/PID/status in bytes (0 once the process is gone)."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


# --- the page ----------------------------------------------------------------------------------

# Finds the widget the terminal pane's component keeps and wraps its write: chunks are counted,
# and a chunk holding an awaited upper-case byte gets a parse callback that stamps the time.
INSTALL_HOOKS = """
    const pane = document.querySelector('.terminal-pane');
    const key = pane && Object.keys(pane).find((k) => k.startsWith('__reactFiber$'));
    let term = null;
    for (let fiber = key ? pane[key] : null; fiber && !term; fiber = fiber.return) {
      for (let hook = fiber.memoizedState; hook && typeof hook === 'object'; hook = hook.next) {
        const held = hook.memoizedState && hook.memoizedState.current;
        if (held && held.buffer && held.buffer.active && typeof held.rows === 'number') {
          term = held;
          break;
        }
      }
    }
    if (!term) return null;
    const now = () => performance.timeOrigin + performance.now();
    const b = window.__bench = {term, bytes: 0, chunks: 0, discarded: 0, armed: null,
                                pending: [], enter: null, keydown: {}, echo: {}, keyBytes: {},
                                frame: {}, markerAt: null};
    const lastRowsHold = (text) => {
      const buffer = term.buffer.active;
      const end = buffer.baseY + buffer.cursorY;
      for (let y = end; y >= Math.max(0, end - 4); y--) {
        const line = buffer.getLine(y);
        if (line && line.translateToString(true).includes(text)) return true;
      }
      return false;
    };
    const has = (data, code) => typeof data === 'string'
        ? data.indexOf(String.fromCharCode(code)) >= 0 : data.indexOf(code) >= 0;
    const write = b.rawWrite = term.write.bind(term);
    term.write = (data, callback) => {
      b.bytes += data.length;
      b.chunks += 1;
      let done = callback;
      const armed = b.armed;
      if (armed && armed.kind === 'marker' && b.enter !== null &&
          (armed.seen || has(data, 0x44))) {
        armed.seen = true;
        done = () => {
          if (b.markerAt === null && lastRowsHold(armed.text)) b.markerAt = now();
          if (callback) callback();
        };
      } else if (b.pending.length > 0) {
        const echoed = b.pending.filter((name) => has(data, name.charCodeAt(0)));
        if (echoed.length > 0) {
          b.pending = b.pending.filter((name) => !echoed.includes(name));
          done = () => {
            const at = now();
            for (const name of echoed) b.echo[name] = at;
            requestAnimationFrame(() => { for (const name of echoed) b.frame[name] = now(); });
            if (callback) callback();
          };
        }
      }
      try {
        return write(data, done);
      } catch (error) {
        b.discarded += data.length;
        throw error;
      }
    };
    term.onData((data) => { if (data === '\\r' && b.enter === null) b.enter = now(); });
    document.querySelector('.xterm-helper-textarea').addEventListener('keydown', (event) => {
      if (event.key.length === 1 && b.keydown[event.key] === undefined) {
        b.keydown[event.key] = performance.timeOrigin + event.timeStamp;
        b.keyBytes[event.key] = b.bytes;
      }
    }, true);
    const dom = document.querySelector('.terminal-pane .xterm-rows');
    return {cols: term.cols, rows: term.rows,
            renderer: dom && dom.children.length > 0 ? 'DOM' : 'WebGL'};"""


class AppSide:
    def __init__(self, app, work, user, port):
        self.s = InterfaceSession(app, work)
        try:
            self._log_in(user, port)
        except BaseException:
            self.s.close()
            raise
        self.textarea = self._element(TERMINAL_INPUT)
        self.app_pid = next(pid for pid in self.s.driver_children()
                            if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(app))

    def _log_in(self, user, port):
        s = self.s
        s.type_into(SEARCH_BOX, f"{user.name}@127.0.0.1:{port}")
        s.wait_for("document.querySelector('.quick-row') !== null")
        s.type_into(SEARCH_BOX, ENTER)
        s.wait_for("document.querySelector("
                   "'[role=dialog][aria-label=\"确认主机指纹\"]')", SLOW)
        s.click("[role=dialog][aria-label='确认主机指纹'] .modal-actions .primary")
        s.wait_for("document.querySelector('input[aria-label=\"认证口令\"]')", SLOW)
        s.type_into("input[aria-label='认证口令']", user.password + ENTER)
        s.wait_for("document.querySelector('.xterm-helper-textarea') !== null && "
                   "document.querySelector('[role=dialog]') === null", SLOW)
        self.grid = s.execute(INSTALL_HOOKS)
        if not self.grid:
            raise TestFailure("the terminal widget was not found in the page")
        self.run_until_marker("true")

    def _element(self, css):
        found = self.s.request("POST", f"/session/{self.s.session_id}/element",
                               {"using": "css selector", "value": css})
        return next(iter(found.values()))

    def keys(self, text):
        self.s.request("POST", f"/session/{self.s.session_id}/element/{self.textarea}/value",
                       {"text": text})

    def state(self):
        return self.s.execute("const b = window.__bench; return {bytes: b.bytes, chunks: "
                              "b.chunks, discarded: b.discarded, enter: b.enter, markerAt: "
                              "b.markerAt, keydown: b.keydown, echo: b.echo, keyBytes: b.keyBytes, "
                              "frame: b.frame};")

    def run_until_marker(self, command, timeout=SLOW):
        """Runs `command`, then an echo whose output only the shell can make; returns the
        seconds from Enter until the widget parsed that output, and the page counters."""
        tag = secrets.token_hex(4)
        number = secrets.randbelow(10 ** 6)
        text = f"DONE-{number + 1}-{tag}"
        before = self.state()
        self.s.execute("const b = window.__bench; b.enter = null; b.markerAt = null;"
                       "b.armed = {kind: 'marker', text: arguments[0], seen: false};", text)
        type_command(self.s, f"{command}; echo DONE-$(({number}+1))-{tag}")
        deadline = time.monotonic() + timeout
        while True:
            state = self.state()
            if state["markerAt"] is not None:
                break
            if time.monotonic() > deadline:
                raise TestFailure(f"no end marker after {timeout:.0f} s: {state!r}")
            time.sleep(0.1)
        self.s.execute("window.__bench.armed = null;")
        return {"seconds": (state["markerAt"] - state["enter"]) / 1000.0,
                "bytes": state["bytes"] - before["bytes"],
                "chunks": state["chunks"] - before["chunks"],
                "discarded": state["discarded"] - before["discarded"]}

    def echo_latencies(self, count, copies):
        """Keys typed at a steady pace while the remote side prints the file several times;
        each key is a distinct letter, so its echo can be told apart from the others'."""
        self.run_until_marker("true")
        before = self.state()
        type_command(self.s, " ".join(["cat"] + [REMOTE_FILE] * copies))
        self.s.execute("const b = window.__bench; b.keydown = {}; b.echo = {}; b.frame = {};"
                       "b.keyBytes = {}; b.pending = [];")
        self.keys(ENTER)
        time.sleep(1.0)  # the flood is under way and the queues are filling
        sent, guard = {}, None
        for name in KEYS[:count]:
            if (rss := self.app_rss()) > MEMORY_GUARD:
                guard = rss
                break
            self.s.execute("window.__bench.pending.push(arguments[0]);", name)
            sent[name] = time.time() * 1000.0
            self.keys(name)
            time.sleep(KEY_INTERVAL)
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and guard is None:
            state = self.state()
            if all(name in state["echo"] for name in sent):
                break
            if (rss := self.app_rss()) > MEMORY_GUARD:
                guard = rss
            time.sleep(0.1)
        state = self.state()
        self.keys(CTRL + "c" + RELEASE)
        self.s.execute("window.__bench.pending = [];")
        self.settle()
        flood_end = self.state()["bytes"]
        # Output that the widget discarded may have held the prompt: ask the shell for another.
        self.keys(ENTER)
        self.run_until_marker("true", timeout=RUN_TIMEOUT)
        rows, late = [], 0
        for name in sent:
            if name in state["echo"] and name in state["keydown"]:
                # A key pressed with little output still to come met no flood.
                if flood_end - state["keyBytes"][name] < FLOOD_TAIL:
                    late += 1
                    continue
                rows.append({"parsed": state["echo"][name] - state["keydown"][name],
                             "frame": state["frame"].get(name, state["echo"][name])
                             - state["keydown"][name],
                             "sent": state["echo"][name] - sent[name]})
        if guard is not None:
            print(f"  the application's memory reached {guard >> 20} MiB: flood stopped early")
        if late:
            print(f"  {late} keys were pressed after the flood had ended; left out")
        return rows, len(sent) - len(rows) - late, state["discarded"] - before["discarded"]

    def app_rss(self):
        return memory_of(self.app_pid, "VmRSS")

    def processes(self):
        """(pid, name) of the application and every process below it (WebKit's web and network
        processes)."""
        found, frontier = [(self.app_pid, "application")], [self.app_pid]
        while frontier:
            below = [pid for parent in frontier for pid in children(parent)]
            for pid in below:
                try:
                    name = os.path.basename(os.path.realpath(f"/proc/{pid}/exe"))
                except OSError:
                    continue
                found.append((pid, name))
            frontier = below
        return found

    def memory(self, field):
        """{(pid, name): bytes} of a /proc status field for every process of the application."""
        return {entry: memory_of(entry[0], field) for entry in self.processes()}

    def restart_peaks(self):
        """Lets every process's peak resident size (VmHWM) start again from its current size."""
        for pid, _name in self.processes():
            try:
                with open(f"/proc/{pid}/clear_refs", "w") as reset:
                    reset.write("5")
            except OSError:
                pass

    def settle(self):
        """Waits until no output arrives for a second and the widget has parsed all of it."""
        last, quiet_since = None, time.monotonic()
        deadline = time.monotonic() + RUN_TIMEOUT
        while time.monotonic() < deadline:
            received = self.state()["bytes"]
            if received != last:
                last, quiet_since = received, time.monotonic()
            elif time.monotonic() - quiet_since > 1.0:
                break
            time.sleep(0.2)
        self.s.execute("const b = window.__bench; b.drainedAt = null;"
                       "b.rawWrite('', () => { b.drainedAt = Date.now(); });")
        while (self.s.execute("return window.__bench.drainedAt;") is None
               and time.monotonic() < deadline):
            time.sleep(0.1)

    def close(self):
        self.s.close()


# --- the native terminal -----------------------------------------------------------------------

def xterm_seconds(grid, command, work):
    """Seconds from starting xterm until it exits; its exit status says nothing of the command,
    so a shell inside it leaves the command's status in a file."""
    status = os.path.join(work, "xterm.status")
    if os.path.exists(status):
        os.unlink(status)
    start = time.monotonic()
    subprocess.run(["xterm", "-geometry", f"{grid['cols']}x{grid['rows']}", "-e", "sh", "-c",
                    '"$@"; echo $? >"$0"', status, *command],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=RUN_TIMEOUT)
    seconds = time.monotonic() - start
    with open(status) as written:
        if written.read().strip() != "0":
            raise TestFailure(f"the command in xterm failed: {command!r}")
    return seconds


def pipe_seconds(command):
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                   timeout=RUN_TIMEOUT)
    return time.monotonic() - start


# --- report ------------------------------------------------------------------------------------

def summary(values):
    """The median of the runs, with the lowest and the highest beside it."""
    return statistics.median(values), min(values), max(values)


def print_memory(idle, flood, echo):
    """Resident memory of every process of the application: idle (logged in, before the first
    flood), and the peak (VmHWM, restarted at the beginning of each phase) during the cat runs
    and during the echo test's flood."""
    print()
    print("resident memory of every process of the application, MiB (peak = VmHWM of the phase):")
    print(f"{'process':<30} {'idle':>8} {'peak cat runs':>14} {'peak echo flood':>16} "
          f"{'most over idle':>15}")
    for entry in sorted(set(idle) | set(flood) | set(echo or {}), key=lambda e: e[0]):
        pid, name = entry
        values = [idle.get(entry, 0), flood.get(entry, 0), (echo or {}).get(entry, 0)]
        over = max(values[1], values[2]) - values[0]
        echo_text = f"{values[2] >> 20:16d}" if echo is not None else f"{'-':>16}"
        print(f"{name + ' ' + str(pid):<30} {values[0] >> 20:8d} {values[1] >> 20:14d} "
              f"{echo_text} {over >> 20:15d}")


def print_table(size, results, latencies, missed, dropped, grid):
    mib = size / (1 << 20)
    print()
    print(f"cat of {mib:.0f} MiB of text over loopback ssh, terminal {grid['cols']}x"
          f"{grid['rows']}, page renderer {grid['renderer']}; load average "
          f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}, {os.cpu_count()} CPUs")
    print(f"{'side':<44} {'median s':>9} {'[min..max]':>17} {'MiB/s (median)':>15}  runs")
    for name, values in results:
        if not values:
            continue
        median, low, high = summary(values)
        rate = f"{mib / median:15.1f}" if median > 0 else f"{'-':>15}"
        spread = f"[{low:.3f}..{high:.3f}]"
        print(f"{name:<44} {median:9.3f} {spread:>17} {rate}  "
              + " ".join(f"{v:.3f}" for v in values))
    if latencies:
        print()
        print(f"key echo during a flood, {len(latencies)} keys ({missed} without echo; the "
              f"widget discarded {dropped} bytes of the flood meanwhile), ms:")
        for label, key in (("key-down to echo parsed", "parsed"),
                           ("key-down to next frame after it", "frame"),
                           ("WebDriver send to echo parsed", "sent")):
            values = sorted(row[key] for row in latencies)
            print(f"  {label:<34} median {statistics.median(values):8.1f}   min "
                  f"{values[0]:8.1f}   max {values[-1]:8.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("app", help="the talvik executable of a build with automation")
    parser.add_argument("--size-mib", type=int, default=64)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--keys", type=int, default=20)
    parser.add_argument("--skip-native", action="store_true")
    parser.add_argument("--skip-latency", action="store_true")
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("needs root: it makes a throw-away user and runs sshd", file=sys.stderr)
        return 2
    if "DISPLAY" not in os.environ:
        print("needs an X display: run it under run_under_xvfb.sh", file=sys.stderr)
        return 2
    needs = ["WebKitWebDriver", "/usr/sbin/sshd", "ssh", "ssh-keygen", "useradd"]
    if not args.skip_native:
        needs.append("xterm")
    if missing := [p for p in needs if shutil.which(p) is None]:
        print(f"missing programs: {', '.join(missing)}", file=sys.stderr)
        return 2
    args.keys = min(args.keys, len(KEYS))
    size = args.size_mib << 20

    work = tempfile.mkdtemp(prefix="termbench-")
    user = app = server = None
    try:
        user = BenchUser(work)
        server = PasswordSshd(work, user.name, keys_too=True)
        key = authorise_key(work, user)
        path = os.path.join(user.home, REMOTE_FILE)
        make_text_file(path, size)
        os.chmod(path, 0o644)
        print(f"started {time.strftime('%Y-%m-%d %H:%M:%S %Z')}; app {args.app}")

        app = AppSide(os.path.abspath(args.app), work, user, server.port)
        grid = app.grid
        # Logged in, the shell answered: the idle figures, and the peaks start from them.
        time.sleep(1.0)
        idle = app.memory("VmRSS")
        app.restart_peaks()
        page, native, logins, transport = [], [], [], []
        for run in range(1, args.runs + 1):
            outcome = app.run_until_marker(f"cat {REMOTE_FILE}", timeout=RUN_TIMEOUT)
            page.append(outcome["seconds"])
            print(f"run {run}: page {outcome['seconds']:.3f} s ({outcome['bytes']} bytes in "
                  f"{outcome['chunks']} writes, {outcome['discarded']} discarded)", flush=True)
            if outcome["bytes"] < size:
                print(f"  note: the page received fewer bytes ({outcome['bytes']}) than the file "
                      f"holds ({size})")
            if not args.skip_native:
                native.append(xterm_seconds(grid, ssh_command(key, user.name, server.port,
                                                              "cat", REMOTE_FILE), work))
                logins.append(xterm_seconds(grid, ssh_command(key, user.name, server.port,
                                                              "true"), work))
                transport.append(pipe_seconds(ssh_command(key, user.name, server.port,
                                                          "cat", REMOTE_FILE)))
                print(f"run {run}: xterm {native[-1]:.3f} s, xterm login only "
                      f"{logins[-1]:.3f} s, ssh to /dev/null {transport[-1]:.3f} s", flush=True)
        busy = 2 * (1.0 + args.keys * KEY_INTERVAL)
        copies = max(2, math.ceil(busy / statistics.median(page)))
        flood_peaks = app.memory("VmHWM")
        app.restart_peaks()
        latencies, missed, dropped = (([], 0, 0) if args.skip_latency
                                      else app.echo_latencies(args.keys, copies))
        echo_peaks = app.memory("VmHWM")
        net = [n - statistics.median(logins) for n in native] if logins else []
        print_memory(idle, flood_peaks, None if args.skip_latency else echo_peaks)
        print_table(size, [("talvik page (Enter to marker parsed)", page),
                           ("xterm (start to exit)", native),
                           ("xterm net (minus median login-only run)", net),
                           ("xterm login only (ssh -tt host true)", logins),
                           ("ssh -tt host cat >/dev/null (transport)", transport)],
                    latencies, missed, dropped, grid)
        print(f"finished {time.strftime('%Y-%m-%d %H:%M:%S %Z')}")
        return 0
    finally:
        if app:
            app.close()
        if server:
            server.stop()
        if user:
            user.remove()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
