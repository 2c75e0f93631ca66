#!/usr/bin/env python3
"""End-to-end tests of the talvik executable where the user meets it: pictures of the real
window on the X display and real key presses and clicks through the X test extension, against
a loopback sshd. The page is only asked where a thing is (an element's rectangle, the
terminal's rows); what counts is what the screen shows and what reaches the server.

Usage: desktop_e2e.py APP_BINARY TEST_NAME [OUTPUT_FOLDER]
Runs under the framework's run_under_xvfb.sh. Needs root (a throw-away user with a password and
an sshd of the test's own); exits with 77 (skipped) without root or without the programs.
"""

import json
import os
import sys
import time
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ui_e2e import (SLOW, PasswordSshd, PasswordUser, PASSWORD_FIELD,  # noqa: E402
                    quick_connect_login, run_interface_test, screenshot, terminal_rows,
                    trust_host_key, wait_for_rows, wait_for_terminal)
from framework_e2e import TestFailure, check, check_equal  # noqa: E402
import x_screen  # noqa: E402
from x_screen import click, grab, near, press, type_text  # noqa: E402

UI_SOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..",
                          "ui", "src")
TERMINAL_BACKGROUND = (0x0f, 0x17, 0x2a)
CURSOR = (0x2d, 0xd4, 0xbf)
PANEL = (0x11, 0x1c, 0x31)  # the dark theme's dialog background
# How long after the terminal holds a block of output the screen must show it.
DRAWN_WITHIN = 1.0


def rect(s, css, nth=0):
    """The element's rectangle in screen coordinates: left, top, right, bottom."""
    box = s.execute("""
        const e = document.querySelectorAll(arguments[0])[arguments[1]];
        if (!e) return null;
        const r = e.getBoundingClientRect();
        return [r.left, r.top, r.right, r.bottom];""", css, nth)
    if box is None:
        raise TestFailure(f"no element {css!r}")
    x, y = x_screen.window_origin("Talvik")
    return (round(box[0]) + x, round(box[1]) + y, int(box[2]) + x, int(box[3]) + y)


def centre(box):
    return ((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)


def wait_until(test, what, timeout=SLOW, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = test()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TestFailure(f"timed out waiting for {what}")
        time.sleep(step)


def server_file(user, name, timeout=SLOW):
    """The bytes of a file the remote shell wrote into the user's home, once it is complete."""
    path = os.path.join(user.home, name)
    wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, f"~/{name}", timeout)
    time.sleep(0.2)
    with open(path, "rb") as written:
        return written.read()


def run_line(line):
    """Types a command line with real key presses and runs it with the Return key."""
    type_text(line)
    press("Return")


def pane_picture(s, height=None):
    """The terminal's pane on the screen, or its top `height` pixels."""
    box = rect(s, ".terminal-pane")
    return grab().crop(box[0], box[1], box[2] - box[0], height or box[3] - box[1])


# --- the terminal ------------------------------------------------------------------------------

def ink(picture):
    """Pixels of text: neither the terminal's background nor its cursor."""
    return picture.positions(lambda c: not near(c, TERMINAL_BACKGROUND, 40) and not near(c, CURSOR, 40))


def check_block_drawn(s, mode, marker, colour):
    """A program sets the cursor's blink mode, waits, then prints a coloured block with nothing
    else happening: the block must be on the screen within DRAWN_WITHIN of reaching the
    terminal."""
    r, g, b = colour
    run_line(f"clear; printf '\\e[?12{mode}'; sleep 1; printf '\\e[48;2;{r};{g};{b}m%s\\e[0m\\n' "
             f"{marker}; sleep 60")
    wait_for_rows(s, lambda rows: any(row.strip() == marker for row in rows), f"{marker} in the terminal")
    held = time.monotonic()
    deadline = held + DRAWN_WITHIN
    while True:
        # After `clear` the block is on the first rows: only they are looked at, so that a look
        # takes a small part of the time allowed.
        shown = len(pane_picture(s, 120).positions(lambda c: near(c, colour, 30)))
        if shown > 50:
            break
        if time.monotonic() > deadline:
            raise TestFailure(f"{marker} was in the terminal but not on the screen {DRAWN_WITHIN} s "
                              f"later ({shown} pixels of its colour)")
    print(f"{marker} on the screen {time.monotonic() - held:.2f} s after it reached the terminal")
    press("ctrl+c")


def test_terminal(s, out):
    """After a quick connect the prompt is on the screen and the keyboard is the terminal's;
    output is drawn at once whatever the cursor's blink mode; a larger font refits the grid
    and the server's pseudo-terminal; the grid never spills out of its pane."""
    user = PasswordUser(s.work)
    try:
        server = PasswordSshd(s.work, user.name)
        try:
            quick_connect_login(s, user, server)
            # The prompt is drawn, not just in the terminal's memory.
            wait_until(lambda: len(ink(pane_picture(s))) > 40, "the prompt on the screen", DRAWN_WITHIN)

            # Typed at once, with no click: the keys reach the server, non-ASCII ones as UTF-8.
            run_line("printf '%s\\n' 'typed-é-中' > ~/typed.txt")
            check_equal(server_file(user, "typed.txt"), "typed-é-中\n".encode(), "what the server got")

            check_block_drawn(s, "l", "BLINK-OFF", (255, 0, 255))
            check_block_drawn(s, "h", "BLINK-ON", (255, 128, 0))
            check_font_refit(s, user)
            screenshot(out, "talvik_desktop_terminal.png")
        finally:
            server.stop()
    finally:
        user.remove()


def changed_pixels(before, after):
    """Roughly how many pixels differ: every fourth pixel's red and green are compared."""
    step = 12
    pairs = zip(before.pixels[::step], after.pixels[::step], before.pixels[1::step], after.pixels[1::step])
    return 4 * sum(1 for r0, r1, g0, g1 in pairs if abs(r0 - r1) > 16 or abs(g0 - g1) > 16)


def stty_size(user, name):
    run_line(f"stty size > ~/{name}")
    rows, cols = server_file(user, name).split()
    return int(rows), int(cols)


def check_font_refit(s, user):
    before = stty_size(user, "size-before.txt")
    # Typed into the terminal the keys would go to the remote side; from the tab strip they
    # are the window's shortcut.
    click(*centre(rect(s, ".tab.active")))
    time.sleep(0.5)
    small = pane_picture(s)
    press("ctrl+equal", "ctrl+equal", "ctrl+equal")
    s.wait_for("document.querySelector('.statusbar').textContent.includes('17px')")
    # What the terminal held is drawn again in the new size at once, with no new output.
    wait_until(lambda: changed_pixels(small, pane_picture(s)) > 500,
               "the terminal redrawn after the font grew", DRAWN_WITHIN)
    click(*centre(rect(s, ".terminal-pane")))
    after = stty_size(user, "size-after.txt")
    check(after[0] < before[0] and after[1] < before[1],
          f"the server's terminal is {after} after the font grew, {before} before")

    green = (0, 255, 0)
    run_line("clear; printf '\\e[38;2;0;255;0m%s\\e[0m\\n' \"$(printf '#%.0s' $(seq $(tput cols)))\"")
    wait_for_rows(s, lambda rows: any(row.strip() == "#" * after[1] for row in rows), "a full row of #")
    time.sleep(0.3)
    pane = rect(s, ".terminal-pane")
    screen = rect(s, ".terminal-pane .xterm-screen")
    window = grab()
    drawn = window.crop(0, pane[1], window.width, pane[3] - pane[1]).positions(lambda c: near(c, green, 60))
    check(drawn, "the row of # is not on the screen")
    rightmost = max(x for x, _ in drawn)
    cell = (screen[2] - screen[0]) / after[1]
    check(rightmost <= pane[2], f"text at x={rightmost} right of the pane's edge {pane[2]}")
    check(rightmost >= screen[2] - 2 * cell, f"the row ends at x={rightmost}, the grid at {screen[2]}")
    below = window.crop(0, pane[3], window.width, window.height - pane[3]).positions(lambda c: near(c, green, 60))
    check(not below, f"terminal text below the pane at {below[:3]}")
    check(s.execute("return document.scrollingElement.scrollHeight <= window.innerHeight && "
                    "document.scrollingElement.scrollWidth <= window.innerWidth;"),
          "the page grew scroll bars")


# --- links ---------------------------------------------------------------------------------------

def opened(s):
    """The addresses the desktop's opener was given (the driver session puts a recording
    `xdg-open` first on the application's PATH)."""
    return [call["args"] for call in s.opened()]


def click_text(s, rows_at, cols, text):
    """Points at the middle of `text` where the terminal shows it, and clicks."""
    rows = terminal_rows(s)
    index = next(i for i, row in enumerate(rows) if row.strip() == text)
    screen = rect(s, ".terminal-pane .xterm-screen")
    cell_width = (screen[2] - screen[0]) / cols
    cell_height = (screen[3] - screen[1]) / rows_at
    x = screen[0] + cell_width * (rows[index].index(text) + len(text) / 2)
    y = screen[1] + cell_height * (index + 0.5)
    x_screen.xdotool("mousemove", int(x), int(y))
    time.sleep(0.3)  # the terminal finds the link under the pointer as it moves
    click(x, y)


def test_links(s, out):
    """A web address printed by the server, clicked, reaches the desktop's opener exactly;
    text that merely looks like a javascript: or file: address opens nothing."""
    user = PasswordUser(s.work)
    try:
        server = PasswordSshd(s.work, user.name)
        try:
            quick_connect_login(s, user, server)
            rows_at, cols = stty_size(user, "size.txt")
            address = "https://example.com/talvik?q=1&r=%20#top"
            texts = ["javascript:alert(1)", "file:///etc/passwd", address]
            run_line("clear; printf '%s\\n' " + " ".join(f"'{t}'" for t in texts))
            wait_for_rows(s, lambda rows: any(row.strip() == address for row in rows), "the address")
            for text in texts:
                click_text(s, rows_at, cols, text)
            wait_until(lambda: opened(s), "the opener to be called", 10)
            time.sleep(1)
            check_equal(opened(s), [[address]], "addresses handed to the opener")
        finally:
            server.stop()
    finally:
        user.remove()


# --- a saved host --------------------------------------------------------------------------------

def save_hosts(profiles):
    folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "io.quillmar.talvik")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "hosts.json"), "w") as out:
        json.dump(profiles, out, ensure_ascii=False)


def test_saved_host(s, out):
    """A double click on a saved host opens one session; after the login the keys typed go to
    its terminal (not to the host row, whose Enter would open a second session)."""
    user = PasswordUser(s.work)
    try:
        server = PasswordSshd(s.work, user.name)
        try:
            save_hosts([{
                "schema_version": 1, "id": "saved-1", "name": "测试主机", "host": "127.0.0.1",
                "port": server.port, "username": user.name, "group": "测试", "notes": "",
                "auth": {"kind": "password", "save_to_keyring": False}, "keepalive_secs": 30,
                "protocol": "ssh", "rdp": None}])
            s.request("POST", f"/session/{s.session_id}/refresh", {})
            s.wait_for("document.querySelector('.host-row') !== null")
            click(*centre(rect(s, ".host-row")), repeat=2)
            trust_host_key(s)
            s.wait_for(f"document.activeElement === document.querySelector({PASSWORD_FIELD!r})", SLOW)
            type_text(user.password)
            press("Return")
            wait_for_terminal(s)
            run_line("echo $((6*7)) > ~/answer.txt")
            check_equal(server_file(user, "answer.txt"), b"42\n", "what the shell wrote")
            press("Return")
            time.sleep(1)
            check_equal(s.execute("return document.querySelectorAll('.tab').length;"), 1, "open tabs")
            with open(os.path.join(server.folder, "sshd.log"), errors="replace") as log:
                check_equal(log.read().count("Accepted password"), 1, "logins at the server")
            screenshot(out, "talvik_desktop_saved_host.png")
        finally:
            server.stop()
    finally:
        user.remove()


# --- the interface's own controls --------------------------------------------------------------------

def ui_symbols():
    """Every non-letter character outside ASCII and outside the CJK blocks that the interface's
    sources hold: the marks and signs it shows."""
    found = set()
    for folder, _, names in os.walk(UI_SOURCES):
        for name in names:
            if name.endswith((".ts", ".tsx")) and ".test." not in name:
                with open(os.path.join(folder, name), encoding="utf-8") as source:
                    found.update(source.read())
    cjk = ((0x2e80, 0x9fff), (0xf900, 0xfaff), (0xfe30, 0xfe4f), (0xff00, 0xffef))
    return sorted(c for c in found if ord(c) > 0x7f and not unicodedata.category(c).startswith(("L", "M", "Z", "C"))
                  and not any(low <= ord(c) <= high for low, high in cjk))


# Characters no font has: what the page shows for them is the missing-glyph box.
MISSING = ["\U0010fffd", "\U0010fffc"]


def glyph_shapes(s, characters):
    """Each character drawn large, white on black, in the interface's own font; its shape as
    the set of lit pixels of its cell."""
    boxes = s.execute("""
        const probe = document.createElement('div');
        probe.id = 'glyph-probe';
        probe.style.cssText = 'position:fixed;left:0;top:0;z-index:99999;background:#000;color:#fff;' +
          'display:flex;flex-wrap:wrap;width:1000px;font-size:30px;line-height:44px';
        for (const c of arguments[0]) {
          const cell = document.createElement('span');
          cell.style.cssText = 'display:inline-block;width:44px;height:44px;text-align:center';
          cell.textContent = c;
          probe.appendChild(cell);
        }
        document.body.appendChild(probe);
        return [...probe.children].map((e) => { const r = e.getBoundingClientRect(); return [r.left, r.top]; });""",
        characters)
    time.sleep(0.5)
    x, y = x_screen.window_origin("Talvik")
    picture = grab()
    s.execute("document.getElementById('glyph-probe').remove();")
    shapes = []
    for left, top in boxes:
        cell = picture.crop(int(left) + x, int(top) + y, 44, 44)
        lit = cell.positions(lambda c: sum(c) > 384)
        shapes.append(frozenset((px - cell.left, py - cell.top) for px, py in lit))
    return shapes


def check_symbols_drawn(s):
    symbols = ui_symbols()
    check(len(symbols) > 10, f"only {symbols} found in the interface's sources")
    shapes = glyph_shapes(s, MISSING + symbols)
    box, other_box = shapes[0], shapes[1]
    check(box and box == other_box, "two unknown characters drew differently: no fixed missing-glyph box")
    missing = []
    for symbol, shape in zip(symbols, shapes[2:]):
        if not shape or len(shape ^ box) < max(8, len(box) // 20):
            missing.append(f"U+{ord(symbol):04X} {symbol}")
    check(not missing, f"drawn as the missing-glyph box (or not at all): {', '.join(missing)}")
    print(f"{len(symbols)} symbols drawn: {''.join(symbols)}")


def check_select_readable(s, out):
    s.click("button[aria-label='new host']")
    s.wait_for("document.querySelector(\"select[aria-label='协议']\") !== null")
    time.sleep(0.3)
    box = rect(s, "select[aria-label='协议']")
    closed = grab().crop(box[0] + 2, box[1] + 2, box[2] - box[0] - 4, box[3] - box[1] - 4)
    check(closed.text_contrast() >= 4.5, f"closed select: contrast {closed.text_contrast():.2f}")
    click(*centre(box))
    time.sleep(1)
    picture = grab()
    screenshot(out, "talvik_desktop_select_open.png")
    below = picture.crop(box[0], box[3] + 2, box[2] - box[0], 50)
    check(below.text_contrast() >= 4.5, f"open select list: contrast {below.text_contrast():.2f}")
    # The list is the desktop's own pop-up: in the dark theme it is dark too.
    list_colour = below.background()
    check(x_screen.luminance(list_colour) < 0.1, f"the open list is light ({list_colour}) in the dark theme")
    press("Escape")
    time.sleep(0.3)
    print(f"select contrast: closed {closed.text_contrast():.2f}, open {below.text_contrast():.2f}")


def check_update_dialog_on_top(s, out):
    """The update dialog opened over the host editor is drawn above it, and the editor lies
    under the backdrop."""
    # The top bar lies under the editor's backdrop: the trigger is reached with the keyboard.
    s.execute("document.querySelector('.update-trigger').focus();")
    press("Return")
    s.wait_for("document.querySelector('.update-modal') !== null")
    time.sleep(0.5)
    update = rect(s, ".update-modal")
    editor = rect(s, ".host-modal")
    picture = grab()
    screenshot(out, "talvik_desktop_dialogs_stacked.png")
    inside_update = picture.at(update[0] + 6, update[1] + 6)
    check(near(inside_update, PANEL, 3), f"the update dialog is not on top: {inside_update} at its corner")
    # A point of the editor that the update dialog does not cover.
    point = (editor[0] + 8, editor[3] - 8) if editor[3] > update[3] else (editor[0] + 8, editor[1] + 8)
    check(not (update[0] <= point[0] <= update[2] and update[1] <= point[1] <= update[3]), "no free point")
    under = picture.at(*point)
    check(x_screen.luminance(under) < x_screen.luminance(PANEL) * 0.7,
          f"the editor is not under the backdrop: {under} at {point}")


def test_interface(s, out):
    """Every symbol the interface shows has a glyph; a select box is readable closed and open
    in the dark theme; the newest dialog lies on top."""
    check_symbols_drawn(s)
    check_select_readable(s, out)
    check_update_dialog_on_top(s, out)


TESTS = {name[len("test_"):]: fn for name, fn in globals().items() if name.startswith("test_")}
PROGRAMS = ["/usr/sbin/sshd", "useradd", "userdel", "chpasswd", "ssh-keygen", "convert", "xdotool"]


def main():
    return run_interface_test(__doc__, TESTS, lambda _name: PROGRAMS, "desktop")


if __name__ == "__main__":
    sys.exit(main())
