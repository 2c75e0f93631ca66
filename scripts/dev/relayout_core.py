#!/usr/bin/env python3
"""Moves the files of core/src/model, core/src/session and core/src/rdp/session (and their tests)
into the subfolders of their concerns, and rewrites every #include that named an old place.

Re-runnable: a file already in its subfolder stays where it is, so after a branch that still adds
files to a flat folder has landed, running this again moves just those files and mends the
includes that name them (or anything moved before) by the old path. A source file that no rule
places stops the run before anything moves: add a rule for it below. A test file that no rule
places stays at the top of its test folder.

Usage, from anywhere in the repository:
    scripts/dev/relayout_core.py [--dry-run] [model] [session] [rdp]
With no area named, all three are done. Every file whose includes were rewritten is then put
through clang-format, as the include order may change.
"""

import argparse
import fnmatch
import os
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass

# (file-name pattern, subfolder): the first pattern that matches decides; "" is the top of the
# folder.
Rules = list[tuple[str, str]]


@dataclass
class Area:
    name: str
    source: str  # the folder, from the repository's root
    include_prefix: str  # how includes name the folder
    tests: str  # its tests' folder
    source_rules: Rules
    test_rules: Rules


MODEL = Area(
    name="model",
    source="core/src/model",
    include_prefix="model",
    tests="core/tests/model",
    source_rules=[
        ("host_profile.*", "records"),
        ("settings.*", "records"),
        ("validation*", "records"),
        ("json_forms.*", "records"),
        ("host_store.*", "stores"),
        ("settings_store.*", "stores"),
        ("store_*", "stores"),
        ("paths.*", "stores"),
        ("credential_store.*", "credentials"),
        ("*secret_facade.*", "credentials"),
        ("secret_service_*", "credentials"),
        ("glib_handles.*", "credentials"),
        ("session_bus_address.*", "credentials"),
    ],
    test_rules=[
        ("json_forms_test.cpp", "records"),
        ("validation*_test.cpp", "records"),
        ("host_store*_test.cpp", "stores"),
        ("settings_store*_test.cpp", "stores"),
        ("store_*", "stores"),
        ("paths*_test.cpp", "stores"),
        ("credential_store*_test.cpp", "credentials"),
        ("*secret*_test.cpp", "credentials"),
        ("session_bus_address*_test.cpp", "credentials"),
    ],
)

SESSION = Area(
    name="session",
    source="core/src/session",
    include_prefix="session",
    tests="core/tests/session",
    source_rules=[
        # The session task and what travels between it and the rest of the system.
        ("ssh_session.*", ""),
        ("connect_ssh.*", ""),
        ("session_error.*", ""),
        ("session_records.*", ""),
        ("record_json.*", ""),
        ("prompt_*", "prompts"),
        ("ssh_connection.*", "connection"),
        ("client_config.*", "connection"),
        ("libssh_handles.*", "connection"),
        ("socket_readiness.*", "connection"),
        ("host_key_*", "host_keys"),
        ("ssh_authenticate.*", "authentication"),
        ("auth_*", "authentication"),
        ("*_auth.*", "authentication"),
        ("private_key*", "private_keys"),
        ("terminal_*", "terminal"),
        ("pump_*", "terminal"),
    ],
    test_rules=[
        ("record_json_test.cpp", ""),
        ("session_*", ""),
        ("sshd_session_test.cpp", ""),
        ("stalled_server_test.cpp", ""),
        ("test_agent.*", ""),
        ("test_peers_test.cpp", ""),
        ("auth_*", "authentication"),
        ("stalled_agent_test.cpp", "authentication"),
        ("host_key_*", "host_keys"),
        ("private_key*", "private_keys"),
        ("prompt_*", "prompts"),
        ("socket_readiness*", "connection"),
        ("terminal_*", "terminal"),
        ("pump_*", "terminal"),
    ],
)

RDP = Area(
    name="rdp",
    source="core/src/rdp/session",
    include_prefix="rdp/session",
    tests="core/tests/rdp",
    source_rules=[
        # The session task, its queues, its errors and its prompts.
        ("rdp_session.*", ""),
        ("rdp_command.*", ""),
        ("rdp_event.*", ""),
        ("rdp_event_sending.*", ""),
        ("rdp_error.*", ""),
        ("rdp_prompt.*", ""),
        ("rdp_blocking.*", ""),
        ("rdp_config.*", "config"),
        ("rdp_connector_config.*", "config"),
        ("rdp_desktop_size.*", "config"),
        ("rdp_clock.*", "config"),
        ("rdp_address.*", "network"),
        ("rdp_socket.*", "network"),
        ("rdp_frame_*", "frames"),
        ("rdp_desktop_pixels.*", "frames"),
        ("rdp_freerdp_*", "freerdp"),
        ("rdp_input*", "input"),
        ("rdp_clipboard*", "clipboard"),
        ("rdp_known_certs*", "certificates"),
        ("rdp_fingerprint.*", "certificates"),
        ("rdp_pinned_verifier.*", "certificates"),
        ("rdp_server_public_key.*", "certificates"),
        ("rdp_server_name.*", "certificates"),
        ("rdp_tls.*", "certificates"),
        ("rdp_time_text.*", "certificates"),
        ("rdp_handover*", "handover"),
        ("rdp_launch_client.*", "handover"),
        ("rdp_file_text.*", "handover"),
    ],
    test_rules=[
        ("rdp_async_test_support.hpp", ""),
        ("rdp_error_test.cpp", ""),
        ("rdp_event_sending_test.cpp", ""),
        ("rdp_prompt_test.cpp", ""),
        ("rdp_session_lifecycle_test.cpp", ""),
        ("known_certs_*", "certificates"),
        ("rdp_known_certs*", "certificates"),
        ("rdp_tls*", "certificates"),
        ("rdp_fingerprint*", "certificates"),
        ("certificate_fixture.*", "certificates"),
        ("rdp_clipboard*", "clipboard"),
        ("rdp_config*", "config"),
        ("rdp_frame_*", "frames"),
        ("rdp_desktop_pixels*", "frames"),
        ("rdp_handover*", "handover"),
        ("rdp_input*", "input"),
    ],
)

AREAS = {area.name: area for area in (MODEL, SESSION, RDP)}

# Where includes are rewritten, and what is never looked into.
SCAN_ROOTS = ("core", "app", "bench")
SKIP_DIRS = {".git", "build", "node_modules"}
CODE_SUFFIXES = (".cpp", ".hpp", ".h", ".cc", ".ipp")
HEADER_SUFFIXES = (".hpp", ".h")
TESTS_ROOT = "core/tests"  # the include root of the test helpers

INCLUDE = re.compile(r'^(\s*#\s*include\s*")([^"]+)(")', re.MULTILINE)


def fail(message):
    print(f"relayout: {message}", file=sys.stderr)
    sys.exit(1)


def place(name, rules):
    for pattern, folder in rules:
        if fnmatch.fnmatchcase(name, pattern):
            return folder
    return None


def flat_files(folder):
    if not os.path.isdir(folder):
        return []
    return sorted(n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n)))


def planned_moves(area):
    """(old, new) paths from the repository's root; stops on a source file no rule places."""
    moves, unplaced = [], []
    for name in flat_files(area.source):
        folder = place(name, area.source_rules)
        if folder is None:
            unplaced.append(os.path.join(area.source, name))
        elif folder:
            moves.append((os.path.join(area.source, name), os.path.join(area.source, folder, name)))
    if unplaced:
        fail("no rule places these files; add one to the mapping:\n  " + "\n  ".join(unplaced))
    for name in flat_files(area.tests):
        folder = place(name, area.test_rules)
        if folder is None:
            if name.endswith(CODE_SUFFIXES):
                print(f"relayout: {os.path.join(area.tests, name)} stays at the top")
        elif folder:
            moves.append((os.path.join(area.tests, name), os.path.join(area.tests, folder, name)))
    return moves


def move(old, new, dry_run):
    print(f"  {old} -> {new}")
    if dry_run:
        return
    os.makedirs(os.path.dirname(new), exist_ok=True)
    tracked = subprocess.run(["git", "ls-files", "--error-unmatch", old],
                             capture_output=True).returncode == 0
    if tracked:
        subprocess.run(["git", "mv", old, new], check=True)
    else:
        shutil.move(old, new)


def headers_below(folder):
    """Every header under folder, as paths relative to it."""
    found = []
    for root, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if d not in SKIP_DIRS]
        for name in files:
            if name.endswith(HEADER_SUFFIXES):
                found.append(os.path.relpath(os.path.join(root, name), folder))
    return found


def source_include_map(area):
    """The old include of each header in a subfolder ("session/x.hpp") -> its new one."""
    mapping, seen = {}, {}
    for relative in headers_below(area.source):
        name = os.path.basename(relative)
        if name in seen and seen[name] != relative:
            fail(f"two headers named {name} in {area.source}: {seen[name]}, {relative}")
        seen[name] = relative
        if relative != name and not os.path.exists(os.path.join(area.source, name)):
            mapping[f"{area.include_prefix}/{name}"] = f"{area.include_prefix}/{relative}"
    return mapping


def test_helper_index(area):
    """Each test helper header's name -> its path from core/tests."""
    index = {}
    for relative in headers_below(area.tests):
        name = os.path.basename(relative)
        if name in index:
            fail(f"two test headers named {name} in {area.tests}")
        index[name] = os.path.relpath(os.path.join(area.tests, relative), TESTS_ROOT)
    return index


def code_files():
    for top in SCAN_ROOTS:
        for root, dirs, files in os.walk(top):
            dirs[:] = [d for d in dirs if d not in SKIP_DIRS]
            for name in files:
                if name.endswith(CODE_SUFFIXES):
                    yield os.path.join(root, name)


def test_include(path, included, areas, indexes):
    """The include a file should write for a test helper of one of the areas, or None."""
    here = os.path.dirname(path)
    for area in areas:
        index = indexes[area.name]
        if "/" not in included:
            # A helper of the same folder keeps its bare name; one elsewhere is named from the
            # tests' root, like every helper shared between folders.
            if not path.startswith(area.tests + os.sep):
                continue
            if os.path.exists(os.path.join(here, included)) or included not in index:
                return None
            return index[included]
        target = os.path.join(TESTS_ROOT, included)
        if not target.startswith(area.tests + os.sep):
            continue
        name = os.path.basename(included)
        if not os.path.exists(target) and name in index:
            target = os.path.join(TESTS_ROOT, index[name])
        if os.path.exists(target):
            if os.path.dirname(target) == here:
                return name
            return os.path.relpath(target, TESTS_ROOT)
    return None


def rewrite_includes(areas):
    mapping = {}
    for area in areas:
        mapping.update(source_include_map(area))
    indexes = {area.name: test_helper_index(area) for area in areas}
    changed = []
    for path in code_files():
        with open(path, encoding="utf-8") as f:
            text = f.read()

        def replace(match):
            included = match.group(2)
            new = mapping.get(included) or test_include(path, included, areas, indexes)
            return match.group(1) + (new or included) + match.group(3)

        new_text = INCLUDE.sub(replace, text)
        if new_text != text:
            changed.append(path)
            with open(path, "w", encoding="utf-8") as f:
                f.write(new_text)
    return changed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("areas", nargs="*", metavar="area",
                        help="model, session or rdp (default: all three)")
    parser.add_argument("--dry-run", action="store_true",
                        help="only list the moves (the includes follow from the moved tree)")
    args = parser.parse_args()
    unknown = [name for name in args.areas if name not in AREAS]
    if unknown:
        fail(f"unknown area {', '.join(unknown)}; the areas are {', '.join(AREAS)}")
    top = subprocess.run(["git", "rev-parse", "--show-toplevel"], check=True,
                         capture_output=True, text=True).stdout.strip()
    os.chdir(top)
    areas = [AREAS[name] for name in (args.areas or AREAS)]

    moves = [m for area in areas for m in planned_moves(area)]
    print(f"relayout: {len(moves)} files to move")
    for old, new in moves:
        move(old, new, args.dry_run)
    if args.dry_run:
        return

    changed = rewrite_includes(areas)
    print(f"relayout: includes rewritten in {len(changed)} files")
    for path in changed:
        print(f"  {path}")
    if changed:
        if shutil.which("clang-format") is None:
            fail("clang-format not found; format the files above yourself")
        subprocess.run(["clang-format", "-i", *changed], check=True)


if __name__ == "__main__":
    main()
