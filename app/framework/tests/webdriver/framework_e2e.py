#!/usr/bin/env python3
"""End-to-end tests of the webview framework: the test application is started by
WebKitWebDriver (the W3C WebDriver HTTP API, spoken here with the standard library alone) and
checked from inside its page.

Usage: framework_e2e.py APP_BINARY TEST_NAME [OUTPUT_FOLDER]
Runs under run_under_xvfb.sh. Every test starts its own driver and application.
"""

import http.server
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
READY_TIMEOUT = 30.0


class TestFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def check_equal(actual, expected, what):
    if actual != expected:
        raise TestFailure(f"{what}: expected {expected!r}, got {actual!r}")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def sanitizer_suppressions(env):
    """LSAN_OPTIONS and UBSAN_OPTIONS extended with the suppressions for GTK and WebKit."""
    def extend(name, *options):
        return ":".join(filter(None, [env.get(name, ""), *options]))
    return {
        "LSAN_OPTIONS": extend("LSAN_OPTIONS", "suppressions=" + os.path.join(HERE, "lsan.supp"),
                               "print_suppressions=0"),
        "UBSAN_OPTIONS": extend("UBSAN_OPTIONS", "suppressions=" + os.path.join(HERE, "ubsan.supp")),
    }


# Stands in for the desktop's opener: records each call's arguments and the descriptors it was
# started with, one JSON line per call.
RECORDING_OPENER = """#!/usr/bin/env python3
import json, os, sys
fds = {}
for fd in os.listdir("/proc/self/fd"):
    try:
        fds[fd] = os.readlink(f"/proc/self/fd/{fd}")
    except OSError:
        pass
with open(os.environ["FRAMEWORK_TEST_OPENED"], "a") as record:
    record.write(json.dumps({"args": sys.argv[1:], "fds": fds, "ppid": os.getppid()}) + "\\n")
"""


def recording_opener(work, env):
    """Puts a recording `xdg-open` first on env's PATH; gives the file it records into."""
    folder = os.path.join(work, "opener")
    os.makedirs(folder, exist_ok=True)
    program = os.path.join(folder, "xdg-open")
    with open(program, "w") as script:
        script.write(RECORDING_OPENER)
    os.chmod(program, 0o755)
    record = os.path.join(work, "opened.jsonl")
    env["PATH"] = folder + os.pathsep + env.get("PATH", "")
    env["FRAMEWORK_TEST_OPENED"] = record
    return record


def read_opened(record):
    """The recording opener's calls so far: [{"args": [...], "fds": {fd: target}, "ppid": n}]."""
    if not os.path.exists(record):
        return []
    with open(record) as lines:
        return [json.loads(line) for line in lines if line.strip()]


class PageError(Exception):
    """A promise in the page rejected; `text` is what it was rejected with."""

    def __init__(self, text):
        super().__init__(text)
        self.text = text


class Session:
    """One WebKitWebDriver process and one session with the application."""

    def __init__(self, app, work):
        self.app = app
        self.work = work
        self.sanitizer_logs = os.path.join(work, "sanitizer")
        os.makedirs(self.sanitizer_logs, exist_ok=True)
        env = dict(os.environ)
        # Reports of the application's sanitizers go to files that the test reads afterwards:
        # its own output is the driver's business.
        env.update(sanitizer_suppressions(env))
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            prefix = os.path.join(self.sanitizer_logs, name.split("_")[0].lower())
            env[name] = ":".join(filter(None, [env.get(name, ""), f"log_path={prefix}"]))
        # Links the application opens reach a recording opener, never a real browser.
        self.opener_record = recording_opener(work, env)
        self.prepare_environment(env)
        self.port = free_port()
        self.driver_log_path = os.path.join(work, "webdriver.log")
        self.driver_log = open(self.driver_log_path, "wb")
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={self.port}"], stdout=self.driver_log,
            stderr=subprocess.STDOUT, env=env)
        self.session_id = None
        try:
            self._start(app)
        except BaseException:
            # Never leave the driver (and the application it started) behind.
            self.close()
            raise

    def prepare_environment(self, env):
        """A subclass's chance to change the environment of the driver and the application."""

    def opened(self):
        return read_opened(self.opener_record)

    def _start(self, app):
        deadline = time.monotonic() + READY_TIMEOUT
        while True:
            try:
                self.request("GET", "/status")
                break
            except (OSError, urllib.error.URLError):
                if time.monotonic() > deadline or self.driver.poll() is not None:
                    raise TestFailure("WebKitWebDriver did not start")
                time.sleep(0.05)
        capabilities = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": app, "args": ["--automation"]}}}}
        created = self.request("POST", "/session", capabilities)
        self.session_id = created["sessionId"]
        self.wait_for("document.readyState === 'complete' && window.fixture !== undefined"
                      " && window.fixture.frame !== null")

    def request(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(
            f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
            headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=120) as response:
                return json.loads(response.read() or b"null").get("value")
        except urllib.error.HTTPError as error:
            raise TestFailure(f"WebDriver {method} {path}: {error.read().decode(errors='replace')}")

    def execute(self, script, *args):
        return self.request("POST", f"/session/{self.session_id}/execute/sync",
                            {"script": script, "args": list(args)})

    def run(self, body, *args):
        """Runs `body` as an async function in the page; returns its value or raises PageError."""
        script = (
            "const done = arguments[arguments.length - 1];"
            "const args = Array.prototype.slice.call(arguments, 0, arguments.length - 1);"
            "(async (...args) => {" + body + "})(...args).then("
            "  (value) => done({ok: true, value: value === undefined ? null : value}),"
            "  (error) => done({ok: false, type: typeof error,"
            "    error: typeof error === 'string' ? error : String(error && error.message || error)}));")
        outcome = self.request("POST", f"/session/{self.session_id}/execute/async",
                               {"script": script, "args": list(args)})
        if not outcome["ok"]:
            raise PageError(outcome["error"])
        return outcome["value"]

    def rejection(self, body, *args):
        """Runs `body`, which must reject; returns [typeof reason, reason]."""
        return self.run("try { await (async () => {" + body + "})(); return ['resolved']; }"
                        " catch (e) { return [typeof e, typeof e === 'string' ? e : String(e)]; }",
                        *args)

    def click(self, css):
        """A real click (a user gesture for the page) on the element matching `css`."""
        found = self.request("POST", f"/session/{self.session_id}/element",
                             {"using": "css selector", "value": css})
        element = next(iter(found.values()))
        self.request("POST", f"/session/{self.session_id}/element/{element}/click", {})

    def wait_for(self, condition, timeout=READY_TIMEOUT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.execute(f"return Boolean({condition});"):
                return
            time.sleep(0.05)
        raise TestFailure(f"timed out waiting for: {condition}")

    def driver_children(self):
        children = []
        for task in os.listdir(f"/proc/{self.driver.pid}/task") if self.driver.poll() is None else []:
            try:
                with open(f"/proc/{self.driver.pid}/task/{task}/children") as listed:
                    children += [int(pid) for pid in listed.read().split()]
            except OSError:
                pass
        return children

    def close(self):
        children = self.driver_children()
        try:
            if self.session_id:
                self.request("DELETE", f"/session/{self.session_id}")
        finally:
            self.driver.terminate()
            try:
                self.driver.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.driver.kill()
                self.driver.wait()
            self.driver_log.close()
            # The application normally ends with its session; one that does not is stopped.
            deadline = time.monotonic() + 10
            for pid in children:
                while time.monotonic() < deadline and os.path.exists(f"/proc/{pid}"):
                    time.sleep(0.1)
                try:
                    if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(self.app):
                        os.kill(pid, 9)
                except OSError:
                    pass

    def sanitizer_reports(self):
        # close() has waited for the application to end, exit-time checks included.
        reports = []
        for name in sorted(os.listdir(self.sanitizer_logs)):
            with open(os.path.join(self.sanitizer_logs, name), errors="replace") as report:
                reports.append(f"--- {name}\n" + report.read())
        return reports


# --- tests -------------------------------------------------------------------------------------

def test_commands(s, _out):
    payload = {"a": 1, "text": "π ünïcode \"quoted\" \\ </script>", "nested": {"x": [1, None, True]},
               "big": 9007199254740991, "negative": -5, "fraction": 0.25}
    check_equal(s.run("return await nativeBridge.invoke('echo', args[0]);", payload), payload,
                "echoed arguments")
    check_equal(s.run("return await nativeBridge.invoke('echo');"), {}, "omitted arguments")
    check_equal(s.run("return await nativeBridge.invoke('echo', null);"), {}, "null arguments")
    check_equal(s.rejection("await nativeBridge.invoke('fail', {text: 'the error text, 中文'});"),
                ["string", "the error text, 中文"], "error text alone")
    check_equal(s.rejection("await nativeBridge.invoke('no_such_command', {});"),
                ["string", "Command no_such_command not found"], "unknown command")
    check_equal(s.rejection("await nativeBridge.invoke('Echo', {});"),
                ["string", "Command Echo not found"], "names are case-sensitive")
    check_equal(s.rejection("await nativeBridge.invoke('echo', [1, 2]);"),
                ["string", "command arguments must be an object"], "array arguments")
    check_equal(s.run("return await nativeBridge.invoke('echo_bytes', new Uint8Array([0, 1, 127, 128, 255]));"),
                {"has_bytes": True, "bytes": [0, 1, 127, 128, 255]}, "byte body")
    check_equal(s.run("return await nativeBridge.invoke('echo_bytes', new Uint8Array([9, 8, 7]).subarray(1));"),
                {"has_bytes": True, "bytes": [8, 7]}, "byte body from a view")
    results = s.run("""
        const calls = [];
        for (let i = 0; i < 40; i++) calls.push(nativeBridge.invoke('echo', {i}));
        return (await Promise.all(calls)).map((r) => r.i);""")
    check_equal(results, list(range(40)), "concurrent calls answered with their own results")
    info = s.run("return await nativeBridge.invoke('app_info');")
    check_equal(info["state"], "managed in setup", "state managed by the setup hook")
    check(info["executable"].endswith("framework_test_app"), f"executable path {info['executable']}")


def test_exactly_one_answer(s, _out):
    for command, text in (("throw_now", "command failed with an exception"),
                          ("throw_later", "command ended without an answer"),
                          ("forget", "command ended without an answer")):
        settled = s.run("""
            let count = 0, reason = null;
            const p = nativeBridge.invoke(args[0], {});
            p.then(() => { count++; }, (e) => { count++; reason = e; });
            await p.catch(() => {});
            await new Promise((r) => setTimeout(r, 300));
            return [count, reason];""", command)
        check_equal(settled, [1, text], f"{command} settles once with its text")
    check_equal(s.run("return await nativeBridge.invoke('echo', {after: true});"), {"after": True},
                "the application still answers")


def test_events(s, _out):
    payload = {"text": "héllo \"x\" \\ \u2028 ', `", "list": [1, 2, {"deep": None}], "n": 2**53 - 1}
    got = s.run("""
        const seen = [];
        const stop = nativeBridge.listen('test:event', (p) => seen.push(p));
        await nativeBridge.invoke('emit', {event: 'test:event', payload: args[0]});
        while (seen.length < 1) await new Promise((r) => setTimeout(r, 10));
        stop();
        return seen;""", payload)
    check_equal(got, [payload], "event payload")

    order = s.run("""
        const seen = [];
        const stop = nativeBridge.listen('seq', (p) => seen.push(p.i));
        await nativeBridge.invoke('emit_sequence', {count: 300});
        while (seen.length < 300) await new Promise((r) => setTimeout(r, 10));
        stop();
        return seen;""")
    check_equal(order, list(range(300)), "events arrive in emission order")

    # A listener that throws does not keep the next one from running; unlisten removes only its
    # own registration; a strange event name is data, not code.
    outcome = s.run("""
        const name = 'weird"name\\\\</script>${x}';
        const first = [], second = [], barrier = [];
        window.onerror = () => true;
        const stopThrowing = nativeBridge.listen(name, () => { throw new Error('listener failure'); });
        const stopFirst = nativeBridge.listen(name, (p) => first.push(p));
        const stopSecond = nativeBridge.listen(name, (p) => second.push(p));
        const stopBarrier = nativeBridge.listen('barrier', (p) => barrier.push(p));
        await nativeBridge.invoke('emit', {event: name, payload: 1});
        stopFirst();
        stopFirst();
        await nativeBridge.invoke('emit', {event: name, payload: 2});
        await nativeBridge.invoke('emit', {event: 'barrier', payload: 0});
        while (barrier.length < 1) await new Promise((r) => setTimeout(r, 10));
        stopThrowing(); stopSecond(); stopBarrier();
        return {first, second};""")
    check_equal(outcome, {"first": [1], "second": [1, 2]}, "listeners and unlisten")


STREAM_PAGE = """
    const [count, size, windowBytes, slowMs, closeAfter] = args;
    const received = [];
    let ends = 0, endedAfter = null, badContent = 0;
    const channel = new nativeBridge.Channel();
    channel.onmessage = (bytes) => {
        if (ends) badContent++;
        const index = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (bytes[3] * 16777216);
        received.push(index);
        if (bytes.length !== Math.max(size, 4)) badContent++;
        for (const j of [4, 5, bytes.length - 1]) {
            if (j >= 4 && j < bytes.length && bytes[j] !== ((index + j) & 255)) badContent++;
        }
        if (slowMs) { const until = performance.now() + slowMs; while (performance.now() < until) {} }
        if (closeAfter !== null && received.length === closeAfter) channel.close();
    };
    channel.onend = () => { ends++; endedAfter = received.length; };
    const request = {channel, count, size};
    if (windowBytes !== null) request.window = windowBytes;
    const result = await nativeBridge.invoke('stream', request);
    const deadline = performance.now() + 20000;
    while (closeAfter === null && ends === 0 && performance.now() < deadline)
        await new Promise((r) => setTimeout(r, 10));
    await new Promise((r) => setTimeout(r, 50));
    return {result, received, ends, endedAfter, badContent};
"""


def stream(s, count, size, window=None, slow_ms=0, close_after=None):
    return s.run(STREAM_PAGE, count, size, window, slow_ms, close_after)


def test_channels(s, _out):
    got = stream(s, 200, 1000)
    check_equal(got["received"], list(range(200)), "messages in order, each once")
    check_equal((got["ends"], got["endedAfter"]), (1, 200), "end marked once, after the last message")
    check_equal(got["badContent"], 0, "message bytes")
    check_equal(got["result"]["sent"], 200, "every send completed")

    big = stream(s, 3, 8 * 1024 * 1024)
    check_equal(big["received"], [0, 1, 2], "large messages")
    check_equal(big["badContent"], 0, "large message bytes")

    empty = stream(s, 0, 16)
    check_equal((empty["received"], empty["ends"]), ([], 1), "a channel without messages still ends")

    closed = stream(s, 50, 64, window=0, close_after=3)
    check_equal(closed["received"], [0, 1, 2], "nothing arrives after the page closed the channel")
    check_equal(closed["result"].get("error"), "channel closed", "the sender learns it")
    check(closed["result"]["failed_at"] >= 3, f"failed at {closed['result']['failed_at']}")

    twice = s.run("""
        const channel = new nativeBridge.Channel();
        await nativeBridge.invoke('stream', {channel, count: 0, size: 4});
        try { await nativeBridge.invoke('stream', {channel, count: 1, size: 4}); return 'accepted'; }
        catch (e) { return e; }""")
    check_equal(twice, "the channel is already in use", "a channel is taken once")
    check_equal(s.rejection("await nativeBridge.invoke('stream', {channel: 5, count: 1});"),
                ["string", "invalid type: expected a channel"], "not a channel")


class MemorySession(Session):
    """A session whose application returns freed memory for reuse at once: the sanitizer's
    quarantine would otherwise hold on to everything freed, which is not what is measured."""

    def prepare_environment(self, env):
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""),
                                                     "quarantine_size_mb=0",
                                                     "thread_local_quarantine_size_kb=0"]))


def app_memory(s, field):
    """A memory figure of the application's /proc status, in bytes."""
    app = next(pid for pid in s.driver_children()
               if os.path.realpath(f"/proc/{pid}/exe") == os.path.realpath(s.app))
    with open(f"/proc/{app}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return app, int(line.split()[1]) * 1024
    raise TestFailure(f"no {field} for the application")


def test_channel_memory(s, _out):
    # What a channel carries is not kept by the application once the page has it: the peak
    # resident size while 256 MiB go through stays far below what went through.
    warm = stream(s, 16, 1 << 20)
    check_equal(warm["badContent"], 0, "warm-up bytes")
    app, before = app_memory(s, "VmRSS")
    with open(f"/proc/{app}/clear_refs", "w") as reset:
        reset.write("5")  # the peak starts again from the current size
    sent = 256
    got = stream(s, sent, 1 << 20)
    check_equal((got["received"][-1:], got["badContent"]), ([sent - 1], 0), "messages and bytes")
    _, peak = app_memory(s, "VmHWM")
    grown = (peak - before) >> 20
    print(f"peak resident size grew by {grown} MiB while {sent} MiB went through")
    check(grown < sent // 2, f"the application grew by {grown} MiB for {sent} MiB sent")


def test_backpressure(s, _out):
    # No window: every send waits for the page, so the sender is never ahead of it.
    strict = stream(s, 15, 1024, window=0, slow_ms=15)
    check_equal(strict["received"], list(range(15)), "slow page still gets every message")
    taken = strict["result"]["taken_at_completion"]
    for index, count in enumerate(taken):
        check(count >= index + 1, f"send {index} completed when the page had taken only {count}")

    # A window of four messages: the sender runs at most four messages ahead of the slow page.
    windowed = stream(s, 30, 1024, window=4096, slow_ms=10)
    check_equal(windowed["received"], list(range(30)), "windowed delivery")
    taken = windowed["result"]["taken_at_completion"]
    for index, count in enumerate(taken):
        check(index + 1 - count <= 4, f"send {index} completed {index + 1 - count} messages ahead")
    print(f"most messages ahead of the page with a 4 KiB window: "
          f"{max(i + 1 - c for i, c in enumerate(taken))}")


HELD_STREAM_PAGE = """
    const [name, count, size, windowBytes] = args;
    window.heldStreams = window.heldStreams || {};
    const held = window.heldStreams[name] = {
        received: [], badSizes: 0, waiting: {}, result: null, ends: 0};
    // The bridge is not the page's own script, so the engine mutes what it reports: only the
    // number of reports can be checked.
    if (window.heldReports === undefined) {
        window.heldReports = 0;
        window.onerror = () => { window.heldReports++; return true; };
    }
    const channel = new nativeBridge.Channel();
    // Every message is taken only when the test settles the promise its handler answered with.
    channel.onmessage = (bytes) => {
        const index = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (bytes[3] * 16777216);
        held.received.push(index);
        if (bytes.length !== Math.max(size, 4)) held.badSizes++;
        return new Promise((resolve, reject) => { held.waiting[index] = {resolve, reject}; });
    };
    channel.onend = () => { held.ends++; };
    nativeBridge.invoke('stream', {channel, count, size, window: windowBytes, name})
        .then((result) => { held.result = result; }, (error) => { held.result = {error}; });
"""


class HeldStream:
    """A stream whose page handler answers every message with a promise the test settles."""

    def __init__(self, s, name, count, size, window):
        self.s, self.name = s, name
        s.run(HELD_STREAM_PAGE, name, count, size, window)

    def field(self, expression):
        return self.s.execute(f"const held = window.heldStreams[arguments[0]]; return {expression};",
                              self.name)

    def wait_received(self, count):
        self.s.wait_for(f"window.heldStreams[{self.name!r}].received.length >= {count}")

    def settle(self, index, error=None):
        self.s.execute("const w = window.heldStreams[arguments[0]].waiting[arguments[1]];"
                       "if (arguments[2] === null) w.resolve(); else w.reject(new Error(arguments[2]));",
                       self.name, index, error)

    def progress(self):
        """What the sender sees, asked for after the page's pending answers had their turn."""
        return self.s.run("return await nativeBridge.invoke('stream_progress', {name: args[0]});",
                          self.name)

    def wait_result(self):
        self.s.wait_for(f"window.heldStreams[{self.name!r}].result !== null")
        return self.field("held.result")


def test_deferred_taken(s, _out):
    # Window 0: each send waits for the page, so a handler's pending promise holds the sender.
    # Large messages travel in parts, which must not count as taken before their promise either.
    reports = 0
    for size in (1024, 3 * 1024 * 1024):
        held = HeldStream(s, f"strict-{size}", 3, size, 0)
        held.wait_received(1)
        check_equal(held.progress(), {"running": True, "completed": 0, "taken": 0},
                    f"{size}: sender while the first promise is pending")
        check_equal(held.field("held.received"), [0], f"{size}: nothing more was sent meanwhile")

        held.settle(0)
        held.wait_received(2)
        check_equal(held.progress(), {"running": True, "completed": 1, "taken": 1},
                    f"{size}: sender after the first promise fulfilled")

        # A rejected promise is reported, still counts as taken, and delivery goes on.
        held.settle(1, "held message refused")
        held.wait_received(3)
        check_equal(held.progress(), {"running": True, "completed": 2, "taken": 2},
                    f"{size}: sender after the second promise rejected")
        reports += 1
        s.wait_for(f"window.heldReports >= {reports}")

        held.settle(2)
        check_equal(held.wait_result(), {"sent": 3, "taken_at_completion": [1, 2, 3]},
                    f"{size}: every send completed once its message was taken")
        check_equal(held.field("[held.received, held.ends, held.badSizes]"), [[0, 1, 2], 1, 0],
                    f"{size}: messages, end mark and sizes")

    # A window of three messages: three sends complete at once and the fourth waits. Promises
    # that settle out of order do not let the page's answers overtake the first, still pending.
    held = HeldStream(s, "windowed", 4, 1024, 3 * 1024)
    held.wait_received(4)
    check_equal(held.field("held.received"), [0, 1, 2, 3], "all four handed over at once")
    check_equal(held.progress(), {"running": True, "completed": 3, "taken": 0},
                "sender while every promise is pending")
    for index in (3, 2, 1):
        held.settle(index)
    check_equal(held.progress(), {"running": True, "completed": 3, "taken": 0},
                "later promises settled: still nothing taken before the first")
    held.settle(0)
    result = held.wait_result()
    check_equal(result["sent"], 4, "the held send completed")
    check_equal(result["taken_at_completion"][:3], [0, 0, 0], "sends within the window")
    check_equal(held.field("[held.ends, held.badSizes]"), [1, 0], "end mark and sizes")
    check_equal(s.execute("return window.heldReports;"), reports,
                "one report per rejected promise, none for fulfilled ones")


def test_permissions(s, _out):
    check_equal(s.run("return await nativeBridge.invoke('app:version');"), "1.2.3", "granted operation")
    check_equal(s.run("return await nativeBridge.invoke('window:is_maximized');"), False,
                "granted window operation")
    for key in ("process:restart", "clipboard:other", "window:minimize", "nothing:here"):
        check_equal(s.rejection("await nativeBridge.invoke(args[0]);", key),
                    ["string", f"{key} not allowed"], f"refused {key}")
    check_equal(s.rejection("await nativeBridge.invoke('clipboard:no_such_operation');"),
                ["string", "clipboard:no_such_operation not found"], "granted but unknown")

    frame = s.execute("return window.fixture.frame;")
    check_equal(frame["origin"], "null", "the frame has another (opaque) origin")
    check_equal(frame["hasBridge"], "undefined", "no bridge injected into frames")
    check_equal(frame["topBridge"], "blocked", "the top frame's bridge is out of reach")
    refused = "rejected: call refused: not from the application's page"
    for key in ("withoutToken", "guessedToken"):
        check(frame[key] in (refused, "no handler"), f"frame call {key}: {frame[key]}")
    check(refused in (frame["withoutToken"], frame["guessedToken"]) or
          frame["withoutToken"] == "no handler", "direct handler calls are refused")


def test_clipboard(s, _out):
    text = "clipboard ✓ 中文 \n second line"
    check_equal(s.run("""
        await nativeBridge.invoke('clipboard:write_text', {text: args[0]});
        return await nativeBridge.invoke('clipboard:read_text');""", text), text, "round trip")
    check_equal(s.rejection("await nativeBridge.invoke('clipboard:write_text', {});"),
                ["string", "clipboard:write_text expects a text"], "write needs a text")
    # The core writes the clipboard, then emits: the page's listener already finds the text there.
    seen = s.run("""
        await nativeBridge.invoke('clipboard:write_text', {text: 'old text'});
        let read = null;
        const stop = nativeBridge.listen('clipboard-written', (p) => {
            read = nativeBridge.invoke('clipboard:read_text').then((t) => [p.text, t]);
        });
        await nativeBridge.invoke('clipboard_then_emit', {text: 'from the core'});
        while (read === null) await new Promise((r) => setTimeout(r, 10));
        stop();
        return await read;""")
    check_equal(seen, ["from the core", "from the core"], "clipboard written before the event")


def test_csp(s, _out):
    fixture = s.execute("return window.fixture;")
    check_equal(fixture["inlineScriptRan"], False, "inline script blocked")
    check_equal(fixture["evalBlocked"], True, "eval blocked")
    check(any(v.startswith("script-src") for v in fixture["violations"]),
          f"violations reported: {fixture['violations']}")
    headers = s.run("""
        const page = await fetch('/index.html');
        const script = await fetch('/fixture.js');
        const missing = await fetch('/no/such/file');
        return {page: page.headers.get('content-security-policy'), type: script.headers.get('content-type'),
                scriptPolicy: script.headers.get('content-security-policy'), missing: missing.status,
                body: (await page.text()).includes('Framework fixture')};""")
    check(headers["page"] and headers["page"].startswith("default-src 'self'; script-src 'self'"),
          f"policy header {headers['page']!r}")
    check_equal(headers["scriptPolicy"], headers["page"], "every response carries the policy")
    check_equal(headers["type"], "text/javascript", "script type")
    check_equal(headers["missing"], 404, "unknown path")
    check(headers["body"], "page served from the embedded table")


class RecordingHandler(http.server.BaseHTTPRequestHandler):
    requests = []

    def do_GET(self):  # noqa: N802 (the standard library's name)
        RecordingHandler.requests.append(self.path)
        body = b"<!doctype html><title>elsewhere</title>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def test_navigation(s, _out):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), RecordingHandler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        elsewhere = f"http://127.0.0.1:{server.server_address[1]}"
        load_id = s.execute("return window.fixture.loadId;")
        # A link clicked by the user, a script, a frame and a file address all try to leave.
        s.execute("document.getElementById('plain-link').href = arguments[0];", elsewhere + "/link")
        s.click("#plain-link")
        s.execute("location.href = arguments[0];", elsewhere + "/script")
        s.execute("const f = document.createElement('iframe'); f.src = arguments[0];"
                  " document.body.appendChild(f);", elsewhere + "/frame")
        s.execute("location.href = 'file:///etc/hostname';")
        # New windows: web links go to the desktop's browser, anything else goes nowhere.
        s.click("#web-link")
        for url in ("https://example.invalid/from-script", "app://localhost/index.html",
                    "ftp://example.invalid/"):
            s.execute("document.getElementById('open-button').dataset.url = arguments[0];", url)
            s.click("#open-button")
        # A refused navigation leaves no trace to wait for: give an allowed one plenty of time.
        time.sleep(2.0)
        check_equal(s.execute("return window.fixture.loadId;"), load_id, "same document")
        check_equal(s.execute("return location.href;"), "app://localhost/index.html", "same page")
        check_equal(RecordingHandler.requests, [], "nothing was fetched from elsewhere")
        check_equal(sorted(call["args"] for call in s.opened()),
                    [["https://example.invalid/docs?q=1"], ["https://example.invalid/from-script"]],
                    "web links opened outside, nothing else")
        check_equal(s.execute("return window.open('https://example.invalid/unasked');"), None,
                    "a script cannot open a window on its own")
    finally:
        server.shutdown()


def children_of(parents):
    """(pid, state, name) of every process whose parent is among `parents` (zombies included,
    which /proc/<pid>/task/<tid>/children does not always list)."""
    children = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                head, tail = stat.read().rsplit(")", 1)
        except OSError:
            continue
        state, parent = tail.split()[:2]
        if int(parent) in parents:
            children.append((int(entry), state, head.split("(", 1)[1]))
    return children


def test_links(s, _out):
    # What the terminal's link handler does: window.open(address, '_blank', 'noopener'), from a
    # click. The web addresses reach the opener exactly as given; everything else goes nowhere.
    web = ["https://example.invalid/docs/a%20b?q=1&r=%E4%B8%AD#part",
           "http://127.0.0.1:9/plain",
           "https://example.invalid/a;b$(touch%20/tmp/x)'c'|d&e"]
    refused = ["javascript:document.title='ran'", "file:///etc/hostname", "about:blank",
               "data:text/html,<p>x</p>", "ftp://example.invalid/", "app://localhost/index.html",
               "https://exa mple.invalid/", "http://", "https://[::1/"]
    for url in refused[:5] + web[:1] + refused[5:] + web[1:]:
        s.execute("document.getElementById('open-button').dataset.url = arguments[0];", url)
        s.click("#open-button")
    deadline = time.monotonic() + READY_TIMEOUT
    while len(s.opened()) < len(web) and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(1.0)  # room for a call that should not come
    calls = s.opened()
    check_equal(sorted(call["args"] for call in calls), sorted([url] for url in web),
                "the opener's arguments: each web address, unchanged, alone")
    for call in calls:
        inherited = {fd: target for fd, target in call["fds"].items()
                     if int(fd) > 2 and not target.startswith("/proc/")}
        check_equal(inherited, {}, "descriptors the opener got beyond the standard three")
    check_equal(s.execute("return document.title;"), "Framework fixture", "no script ran")
    zombies = [child for child in children_of(s.driver_children()) if child[1] == "Z"]
    check_equal(zombies, [], "children of the application left unreaped")


class DarkDesktopSession(Session):
    """A session on a desktop whose own GTK settings ask for the dark variant."""

    def prepare_environment(self, env):
        config = os.path.join(self.work, "config")
        os.makedirs(os.path.join(config, "gtk-3.0"), exist_ok=True)
        with open(os.path.join(config, "gtk-3.0", "settings.ini"), "w") as settings:
            settings.write("[Settings]\ngtk-application-prefer-dark-theme=true\n")
        env["XDG_CONFIG_HOME"] = config


def set_theme_colour(s, colour):
    """The page's <meta name="theme-color"> says `colour`; None removes it."""
    s.execute("""
        let meta = document.querySelector('meta[name="theme-color"]');
        if (arguments[0] === null) { if (meta) meta.remove(); return; }
        if (!meta) {
            meta = document.createElement('meta');
            meta.name = 'theme-color';
            document.head.appendChild(meta);
        }
        meta.content = arguments[0];""", colour)


def wait_for_dark_preference(s, dark, what):
    deadline = time.monotonic() + READY_TIMEOUT
    while True:
        prefers = s.run("return await nativeBridge.invoke('prefers_dark_theme');")
        if prefers == dark or time.monotonic() > deadline:
            check_equal(prefers, dark, what)
            return
        time.sleep(0.05)


def test_theme(s, _out):
    # GTK draws some of the page's parts itself (a <select>'s pop-up list): its dark variant
    # follows the page's theme colour, and the desktop's own choice holds while there is none.
    wait_for_dark_preference(s, True, "the desktop's choice while the page names no colour")
    for colour, dark in (("#f1f5f9", False), ("#0b1120", True), ("#f1f5f9", False),
                         (None, True), ("#1e293b", True), ("white", False),
                         ("not a colour", True)):
        set_theme_colour(s, colour)
        wait_for_dark_preference(s, dark, f"dark variant with the theme colour {colour!r}")


def changed_box(before, after):
    """The smallest box (x, y, width, height) holding every pixel that differs, or None."""
    width, height, old = before
    _, _, new = after
    rows = [y for y in range(height) if old[3 * width * y:3 * width * (y + 1)] !=
            new[3 * width * y:3 * width * (y + 1)]]
    if not rows:
        return None
    columns = [x for x in range(width)
               if any(old[3 * (y * width + x):3 * (y * width + x) + 3] !=
                      new[3 * (y * width + x):3 * (y * width + x) + 3] for y in rows[::4])]
    return columns[0], rows[0], columns[-1] - columns[0] + 1, rows[-1] - rows[0] + 1


def median_luminance(screen, box):
    width, _, rgb = screen
    x0, y0, w, h = box
    values = []
    for y in range(y0, y0 + h):
        row = rgb[3 * (y * width + x0):3 * (y * width + x0 + w)]
        values += [0.2126 * row[i] + 0.7152 * row[i + 1] + 0.0722 * row[i + 2]
                   for i in range(0, len(row), 3)]
    return sorted(values)[len(values) // 2]


def open_select_popup(s, work, name):
    """Clicks the fixture's <select> with real X input; gives the median luminance of what
    changed on screen (mostly its pop-up list), then closes the list again."""
    window_x, window_y, _, _ = window_geometry("Framework test")
    rect = s.execute("const r = document.getElementById('choice').getBoundingClientRect();"
                     " return [r.left + r.width / 2, r.top + r.height / 2];")
    before = screen_pixels(os.path.join(work, f"{name}-before.ppm"))
    subprocess.run(["xdotool", "mousemove", str(window_x + int(rect[0])),
                    str(window_y + int(rect[1])), "click", "1"], check=True)
    deadline = time.monotonic() + READY_TIMEOUT
    box = None
    while time.monotonic() < deadline:
        time.sleep(0.3)
        after = screen_pixels(os.path.join(work, f"{name}-after.ppm"))
        box = changed_box(before, after)
        if box and box[3] > 60:  # taller than the field itself: the list is up
            break
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    check(box and box[3] > 60, f"{name}: no pop-up list appeared (changed: {box})")
    return median_luminance(after, box)


def test_theme_popup(s, out):
    # The pop-up list GTK draws for a <select>, opened by a real click, in both themes.
    with tempfile.TemporaryDirectory(prefix="framework-popup-") as work:
        brightness = {}
        for colour, dark in (("#0b1120", True), ("#f1f5f9", False)):
            set_theme_colour(s, colour)
            wait_for_dark_preference(s, dark, f"dark variant with {colour}")
            time.sleep(0.3)
            brightness[dark] = open_select_popup(s, work, "dark" if dark else "light")
            time.sleep(0.5)
    check(brightness[True] < 100, f"pop-up list in the dark theme: luminance {brightness[True]:.0f}")
    check(brightness[False] > 180,
          f"pop-up list in the light theme: luminance {brightness[False]:.0f}")


def test_screenshot(s, out):
    s.run("""
        for (const line of ['bridge ready', 'events, commands and channels work',
                            'this window was captured by the test run'])
            await nativeBridge.invoke('emit', {event: 'log', payload: line});
        while (window.fixture.log.length < 3) await new Promise((r) => setTimeout(r, 10));""")
    time.sleep(0.5)
    target = os.path.join(out, "framework_test_window.png")
    subprocess.run(["import", "-window", "root", target], check=True)
    check(os.path.getsize(target) > 1000, "screenshot written")
    print(f"screenshot: {target}")


TESTS = {name[len("test_"):]: fn for name, fn in globals().items() if name.startswith("test_")}


def setup_failure(app, _out):
    env = dict(os.environ, FRAMEWORK_TEST_FAIL_SETUP="1")
    env.update(sanitizer_suppressions(env))
    done = subprocess.run([app], env=env, capture_output=True, text=True, timeout=120)
    check_equal(done.returncode, 101, f"exit status (stderr: {done.stderr})")
    check("Failed to setup app: error encountered during setup hook: asked to fail" in done.stderr,
          f"message: {done.stderr}")


def restart(app, _out):
    with tempfile.TemporaryDirectory(prefix="framework-restart-") as work:
        record = os.path.join(work, "starts")
        env = dict(os.environ, FRAMEWORK_TEST_RESTART=record)
        env.update(sanitizer_suppressions(env))
        done = subprocess.run([app, "first-argument", "second one"], env=env, capture_output=True,
                              text=True, timeout=120)
        check_equal(done.returncode, 7, f"exit status of the restarted program (stderr: {done.stderr})")
        with open(record) as starts:
            lines = starts.read().splitlines()
    check_equal(len(lines), 2, f"starts: {lines}")
    check_equal(lines[0], lines[1], "the same process and arguments after the restart")
    check(lines[0].endswith("framework_test_app first-argument second one"), f"arguments: {lines[0]}")


def window_geometry(title):
    """(x, y, width, height) of the window with this title, as xwininfo reports it."""
    listed = subprocess.run(["xwininfo", "-name", title], capture_output=True, text=True,
                            check=True).stdout
    values = {}
    for line in listed.splitlines():
        name, _, value = line.strip().partition(":")
        values[name] = value.strip()
    return tuple(int(values[key]) for key in ("Absolute upper-left X", "Absolute upper-left Y",
                                              "Width", "Height"))


def screen_pixels(path):
    """The screen as (width, height, RGB bytes), taken with ImageMagick's import."""
    subprocess.run(["import", "-window", "root", "-depth", "8", f"ppm:{path}"], check=True)
    with open(path, "rb") as picture:
        data = picture.read()
    fields, offset = [], 0
    while len(fields) < 4:  # magic, width, height, maximum
        while data[offset:offset + 1].isspace():
            offset += 1
        end = offset
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[offset:end])
        offset = end
    check_equal((fields[0], fields[3]), (b"P6", b"255"), "picture format")
    return int(fields[1]), int(fields[2]), data[offset + 1:]


def dark_pixels(screen, box):
    """How many pixels inside box (x, y, width, height) are dark, as text on a light ground."""
    width, _, rgb = screen
    x0, y0, w, h = box
    count = 0
    for y in range(y0, y0 + h):
        row = rgb[3 * (y * width + x0):3 * (y * width + x0 + w)]
        count += sum(1 for i in range(0, len(row), 3)
                     if 0.2126 * row[i] + 0.7152 * row[i + 1] + 0.0722 * row[i + 2] < 100)
    return count


GIVE_UP = "the interface could not start: the web page's process crashed again after 3 reloads"


def page_failure(app, out):
    """A page whose process is killed each time it starts: a few reloads, then the message."""
    env = dict(os.environ)
    env.update(sanitizer_suppressions(env))
    with tempfile.TemporaryDirectory(prefix="framework-page-failure-") as work:
        log_path = os.path.join(work, "app.log")
        with open(log_path, "wb") as log:
            app_process = subprocess.Popen([app], env=env, stdout=log, stderr=subprocess.STDOUT)

        def output():
            with open(log_path, errors="replace") as text:
                return text.read()

        try:
            # Each page process is ended once it has been up for a moment, as one that fails in
            # its start-up does. (WebKit itself aborts when one ends before it has even reported
            # its process id.)
            started = {}
            deadline = time.monotonic() + 120
            gave_up_at = None
            while gave_up_at is None or time.monotonic() < gave_up_at + 3:
                check(time.monotonic() < deadline,
                      f"no message after {len(started)} page processes")
                check(app_process.poll() is None, f"the application ended: {output()}")
                for pid, state, name in children_of({app_process.pid}):
                    if name.startswith("WebKitWebProc") and state != "Z":
                        seen = started.setdefault(pid, time.monotonic())
                        if time.monotonic() - seen > 1.0:
                            try:
                                os.kill(pid, 9)
                            except OSError:
                                pass
                check(len(started) <= 4, f"{len(started)} page processes started")
                if gave_up_at is None and GIVE_UP in output():
                    gave_up_at = time.monotonic()
                time.sleep(0.02)
            check_equal(len(started), 4, "page processes: the first and three reloads")
            check_equal(output().count(GIVE_UP), 1, f"the failure logged once in {output()!r}")
            check(app_process.poll() is None, "the application keeps running")
            check("Sanitizer" not in output(), f"sanitizer reports: {output()}")

            time.sleep(0.5)
            box = window_geometry("Framework test")
            screen = screen_pixels(os.path.join(work, "screen.ppm"))
            subprocess.run(["import", "-window", "root",
                            os.path.join(out, "framework_page_failure.png")], check=True)
            x, y, w, h = box
            middle = (x + w // 8, y + h // 4, 3 * w // 4, h // 2)
            outside = [(x, y, w, h // 4), (x, y + 3 * h // 4, w, h // 4)]
            text = dark_pixels(screen, middle)
            check(text > 500, f"text in the middle of the window: {text} dark pixels")
            check_equal([dark_pixels(screen, part) for part in outside], [0, 0],
                        "dark pixels above and below the message")
        finally:
            app_process.terminate()
            app_process.wait(timeout=30)


def parse_arguments(doc, known):
    """(app, test name, output folder) from `APP TEST [OUT]`, or the exit status of a bad call."""
    if len(sys.argv) < 3:
        print(doc, file=sys.stderr)
        return 2
    app, name = os.path.abspath(sys.argv[1]), sys.argv[2]
    out = sys.argv[3] if len(sys.argv) > 3 else os.getcwd()
    if name not in known:
        print(f"unknown test {name}; known: {', '.join(sorted(known))}", file=sys.stderr)
        return 2
    return app, name, out


def run_in_session(session_class, app, name, test, out, prefix,
                   errors=(TestFailure, PageError), on_failure=None):
    """Runs test(session, out) in a driver session of its own; a failure or a sanitizer report
    is printed with the driver's and the application's output. Gives the exit status."""
    with tempfile.TemporaryDirectory(prefix=prefix) as work:
        session = None
        failure = None
        try:
            session = session_class(app, work)
            test(session, out)
        except errors as error:
            failure = error
            if on_failure:
                on_failure()
        finally:
            if session:
                session.close()
        reports = session.sanitizer_reports() if session else []
        if failure or reports:
            print(f"FAILED {name}: {failure}" if failure else f"FAILED {name}: sanitizer reports",
                  file=sys.stderr)
            for report in reports:
                print(report, file=sys.stderr)
            log_path = os.path.join(work, "webdriver.log")
            if os.path.exists(log_path):
                with open(log_path, errors="replace") as log:
                    print("--- webdriver and application output\n" + log.read()[-20000:],
                          file=sys.stderr)
            return 1
    return 0


def main():
    own = {"setup_failure": setup_failure, "restart": restart, "page_failure": page_failure}
    parsed = parse_arguments(__doc__, set(TESTS) | set(own))
    if isinstance(parsed, int):
        return parsed
    app, name, out = parsed
    if name in own:
        own[name](app, out)
        return 0
    session_class = (DarkDesktopSession if name.startswith("theme")
                     else MemorySession if name == "channel_memory" else Session)
    return run_in_session(session_class, app, name, TESTS[name], out, "framework-e2e-")


if __name__ == "__main__":
    sys.exit(main())
