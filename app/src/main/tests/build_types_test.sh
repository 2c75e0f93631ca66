#!/bin/sh
# What each kind of build is configured with: only a test build (tests built, for debugging)
# gets WebDriver automation and the updater's test override unasked; a shipping build type
# refuses them; and only a test build may go without the built web interface.
#
#   build_types_test.sh <source folder> <case>
set -eu

source=$1
case=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/talvik-build-types-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Configures a scratch build; its output goes to $work/log, its status is returned.
configure() {
    cmake -S "$source" -B "$work/build" -G Ninja "$@" >"$work/log" 2>&1
}

fail() {
    echo "FAIL: $*" >&2
    cat "$work/log" >&2
    exit 1
}

# Whether CMake's messages say the text (CMake wraps them over lines).
log_says() {
    tr '\n' ' ' <"$work/log" | tr -s ' ' | grep -qF -- "$1"
}

# The application's own compile definitions, as the generated build compiles it.
automation_in_app() {
    grep -q -- '-DTALVIK_AUTOMATION=1' "$work/build/build.ninja"
}

mkdir -p "$work/no-ui"
case $case in
    optimised_builds_without_automation)
        for type in RelWithDebInfo MinSizeRel release Release; do
            rm -rf "$work/build"
            configure -DCMAKE_BUILD_TYPE="$type" || fail "$type did not configure"
            ! automation_in_app || fail "$type compiles the automation and updater override in"
        done
        ;;
    debug_test_build_has_automation)
        configure -DCMAKE_BUILD_TYPE=Debug || fail "Debug did not configure"
        automation_in_app || fail "the Debug test build lacks the automation"
        ;;
    automation_refused_outside_test_builds)
        for args in "-DCMAKE_BUILD_TYPE=release" "-DCMAKE_BUILD_TYPE=MinSizeRel" \
            "-DCMAKE_BUILD_TYPE=Debug -DTALVIK_TESTS=OFF"; do
            rm -rf "$work/build"
            # shellcheck disable=SC2086
            if configure $args -DTALVIK_AUTOMATION=ON; then
                fail "$args configured with TALVIK_AUTOMATION=ON"
            fi
            log_says "is for test builds only" || fail "$args: no reason given"
        done
        ;;
    release_build_needs_the_interface)
        if configure -DCMAKE_BUILD_TYPE=Release -DTALVIK_TESTS=OFF -DTALVIK_UI_DIST="$work/no-ui"; then
            fail "a release build configured without the web interface"
        fi
        log_says "The web interface is not built" || fail "no reason given"
        log_says "cd ui && npm ci && npm run build" || fail "the command is not named"
        ;;
    test_build_may_use_the_placeholder)
        configure -DCMAKE_BUILD_TYPE=Debug -DTALVIK_UI_DIST="$work/no-ui" ||
            fail "a test build did not configure without the web interface"
        log_says "embeds a placeholder page" || fail "no warning given"
        ;;
    *)
        echo "unknown case: $case" >&2
        exit 2
        ;;
esac
echo "ok: $case"
