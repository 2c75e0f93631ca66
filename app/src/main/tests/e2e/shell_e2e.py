#!/usr/bin/env python3
"""End-to-end tests of the talvik executable: the real shell on the real bridge, started by
WebKitWebDriver with a fixture page embedded in place of the interface.

Usage: shell_e2e.py APP_BINARY TEST_NAME [OUTPUT_FOLDER]
Runs under the framework's run_under_xvfb.sh (own HOME and XDG folders).
"""

import getpass
import os
import socket
import subprocess
import sys
import time

FRAMEWORK_DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "..", "framework", "tests", "webdriver")
sys.path.insert(0, os.path.abspath(FRAMEWORK_DRIVER))

from framework_e2e import (Session, check, check_equal, parse_arguments,  # noqa: E402
                           run_in_session, sanitizer_suppressions)

PROFILE = {"schema_version": 1, "id": "web-1", "name": "web", "host": "127.0.0.1", "port": 22,
           "username": "ops", "group": "", "notes": "", "auth": {"kind": "auto"},
           "keepalive_secs": 30, "protocol": "ssh", "rdp": None}


def test_commands(s, _out):
    check_equal(s.run("return await nativeBridge.invoke('list_hosts', {extra: 1});"), [],
                "empty host list")
    check_equal(s.run("return await nativeBridge.invoke('upsert_host', args[0]);",
                      {"profile": PROFILE, "secret": None}), None, "upsert answer")
    hosts = s.run("return await nativeBridge.invoke('list_hosts');")
    check_equal([h["id"] for h in hosts], ["web-1"], "saved host")
    check_equal(hosts[0], PROFILE, "host as saved")
    config = os.path.join(os.environ["XDG_CONFIG_HOME"], "io.quillmar.talvik", "hosts.json")
    check(os.path.isfile(config), f"{config} written")
    check_equal(s.rejection("await nativeBridge.invoke('delete_host', {});"),
                ["string", "invalid args `id` for command `delete_host`: command delete_host "
                 "missing required key id"], "missing key")
    check_equal(s.rejection("await nativeBridge.invoke('session_resize', "
                            "{sessionId: 's', cols: -1, rows: 1});"),
                ["string", "invalid args `cols` for command `session_resize`: invalid type: "
                 "integer `-1`, expected u32"], "negative number")
    check_equal(s.rejection("await nativeBridge.invoke('List_hosts');"),
                ["string", "Command List_hosts not found"], "names are case-sensitive")
    check_equal(s.rejection("await nativeBridge.invoke('session_write', "
                            "{sessionId: 'session-1', data: []});"),
                ["string", "session not found"], "unknown SSH session")
    check_equal(s.rejection("await nativeBridge.invoke('rdp_send_cad', {sessionId: 'x'});"),
                ["string", "RDP 会话不存在"], "unknown RDP session")
    check_equal(s.run("return await nativeBridge.invoke('get_settings');"),
                {"schema_version": 1, "theme": "dark", "default_keepalive_secs": 30}, "settings")
    check_equal(s.run("return await nativeBridge.invoke('delete_host', {id: 'web-1'});"), None,
                "delete answer")
    check_equal(s.run("return await nativeBridge.invoke('list_hosts');"), [], "host deleted")


def test_permissions(s, _out):
    check_equal(s.run("return await nativeBridge.invoke('app:version');"), "0.2.0", "version")
    check_equal(s.run("await nativeBridge.invoke('window:minimize'); return 1;"), 1,
                "granted window operation")
    for key in ("process:exit", "app:name", "updater:download"):
        refused = s.rejection(f"await nativeBridge.invoke('{key}');")
        check(refused[0] == "string" and key in refused[1], f"{key} refused: {refused}")


def test_csp(s, _out):
    check_equal(s.execute("return window.inlineScriptRan === undefined;"), True,
                "inline script blocked")
    check("script-src" in " ".join(s.execute("return window.fixture.violations;")),
          "violation reported")


def closed_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def test_ssh_session(s, _out):
    """A session that cannot connect: its events reach the page in order, its channel ends, and
    the ended session is gone from the shell's registry."""
    profile = dict(PROFILE, port=closed_port())
    outcome = s.run("""
        const channel = new nativeBridge.Channel();
        let ended = false;
        channel.onend = () => { ended = true; };
        const id = await nativeBridge.invoke('session_connect',
            {request: {profile: args[0], tab_id: 'tab-e2e'}, channel});
        while (!ended) await new Promise((r) => setTimeout(r, 20));
        return id;""", profile)
    check(outcome.startswith("session-"), f"session id {outcome}")
    events = s.execute("return window.fixture.events;")
    names = [e["name"] for e in events]
    check_equal(names[0], "session:state", "first event")
    check_equal(events[0]["payload"], {"reason": None, "session_id": outcome,
                                        "state": "connecting", "tab_id": "tab-e2e"},
                "connecting payload")
    check_equal(names[-2:], ["session:error", "session:state"], "last events")
    last = events[-1]["payload"]
    check_equal(last["state"], "disconnected", "final state")
    check_equal(last["reason"], events[-2]["payload"]["message"], "reason is the error message")
    check_equal(s.rejection("await nativeBridge.invoke('session_write', "
                            "{sessionId: args[0], data: [1]});", outcome),
                ["string", "session not found"], "ended session removed")
    check_equal(s.run("return await nativeBridge.invoke('session_disconnect', "
                      "{sessionId: args[0]});", outcome), None, "disconnect of an ended session")


class LoopbackSshd:
    """A real OpenSSH server on a loopback port, running as the current user with fresh keys in
    a folder of its own; it lets in one key, written beside it for the client."""

    def __init__(self, work):
        self.folder = os.path.join(work, "sshd")
        os.makedirs(self.folder)
        host_key = os.path.join(self.folder, "host_ed25519")
        self.client_key = os.path.join(self.folder, "client_ed25519")
        for key in (host_key, self.client_key):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key], check=True)
        authorized = os.path.join(self.folder, "authorized_keys")
        with open(self.client_key + ".pub") as public, open(authorized, "w") as out:
            out.write(public.read())
        os.chmod(authorized, 0o600)
        self.port = closed_port()
        config = os.path.join(self.folder, "sshd_config")
        with open(config, "w") as out:
            out.write("\n".join([
                f"Port {self.port}", "ListenAddress 127.0.0.1", f"HostKey {host_key}",
                f"AuthorizedKeysFile {authorized}", f"PidFile {self.folder}/sshd.pid",
                "PubkeyAuthentication yes", "PasswordAuthentication no",
                "KbdInteractiveAuthentication no", "UsePAM no", "StrictModes no",
                "PermitRootLogin yes", ""]))
        self.log = open(os.path.join(self.folder, "sshd.log"), "wb")
        self.process = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", config],
                                        stdout=self.log, stderr=subprocess.STDOUT)
        for _ in range(400):
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            time.sleep(0.025)
        raise TestFailure("sshd did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.log.close()


def test_ssh_loopback(s, _out):
    """A real session: the server-key question, a key-file login, terminal bytes on the channel
    in the page, and the end of the channel after the disconnect."""
    server = LoopbackSshd(s.work)
    try:
        profile = dict(PROFILE, port=server.port, username=getpass.getuser(),
                       auth={"kind": "private_key", "path": server.client_key,
                             "save_passphrase": False})
        text = s.run("""
            const decoder = new TextDecoder();
            let output = '';
            let ended = false;
            const channel = new nativeBridge.Channel((bytes) => {
              if (!(bytes instanceof Uint8Array)) throw new Error('not bytes');
              output += decoder.decode(bytes, {stream: true});
            });
            channel.onend = () => { ended = true; };
            const until = async (test) => { while (!test()) await new Promise((r) => setTimeout(r, 20)); };
            const id = await nativeBridge.invoke('session_connect',
                {request: {profile: args[0], tab_id: 'tab-ssh'}, channel});
            const find = (name, state) => window.fixture.events.find((e) => e.name === name &&
                (state === undefined || e.payload.state === state));
            await until(() => find('session:host-key-prompt') || find('session:error'));
            const question = find('session:host-key-prompt');
            if (!question) throw new Error(JSON.stringify(window.fixture.events));
            await nativeBridge.invoke('session_respond_host_key',
                {sessionId: id, promptId: question.payload.prompt.prompt_id, accept: true});
            await until(() => find('session:state', 'connected') || find('session:error'));
            if (!find('session:state', 'connected')) throw new Error(JSON.stringify(window.fixture.events));
            const line = new TextEncoder().encode('echo talvik-$((6*7))\\n');
            await nativeBridge.invoke('session_write', {sessionId: id, data: Array.from(line)});
            await until(() => output.includes('talvik-42'));
            await nativeBridge.invoke('session_disconnect', {sessionId: id});
            await until(() => ended && find('session:state', 'disconnected'));
            return output;""", profile)
        check("talvik-42" in text, f"terminal output: {text!r}")
    finally:
        server.stop()


def test_screenshot(s, out):
    s.run("return await nativeBridge.invoke('list_hosts');")
    target = os.path.join(out, "talvik_shell_window.png")
    subprocess.run(["import", "-window", "root", target], check=True)
    check(os.path.getsize(target) > 1000, "screenshot written")
    print(f"screenshot: {target}")


TESTS = {name[len("test_"):]: fn for name, fn in globals().items() if name.startswith("test_")}


def setup_failure(app):
    """A file where the configuration folder belongs stops the start with status 101."""
    blocker = os.path.join(os.environ["XDG_CONFIG_HOME"], "io.quillmar.talvik")
    os.makedirs(os.path.dirname(blocker), exist_ok=True)
    with open(blocker, "w") as f:
        f.write("not a folder")
    env = dict(os.environ)
    env.update(sanitizer_suppressions(env))
    done = subprocess.run([app], env=env, capture_output=True, text=True, timeout=120)
    os.remove(blocker)
    check_equal(done.returncode, 101, f"exit status (stderr: {done.stderr})")
    check("Failed to setup app: error encountered during setup hook: " in done.stderr,
          f"message: {done.stderr}")


def main():
    parsed = parse_arguments(__doc__, set(TESTS) | {"setup_failure"})
    if isinstance(parsed, int):
        return parsed
    app, name, out = parsed
    if name == "setup_failure":
        setup_failure(app)
        return 0
    return run_in_session(Session, app, name, TESTS[name], out, "shell-e2e-")


if __name__ == "__main__":
    sys.exit(main())
