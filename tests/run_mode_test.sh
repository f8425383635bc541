#!/bin/sh
# cmake/run takes the way its build tree recorded (or, for an i386 tree, the
# override) and no other: each case runs a stand-in program under a stand-in
# emulator that say which of them ran, and with which sanitizer options.
#   tests/run_mode_test.sh SOURCE_DIR BUILD_DIR
set -u
src=$1
build=$2
run=$src/cmake/run
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
check() {   # name, expected output, actual output
    if [ "$2" != "$3" ]; then
        echo "FAIL $1: expected '$2', got '$3'"
        failed=1
    fi
}

mkdir -p "$tmp/tree/bin" "$tmp/path"
cat >"$tmp/tree/bin/prog" <<'P'
#!/bin/sh
echo "native $* [${ASAN_OPTIONS:-}]"
P
cat >"$tmp/path/qemu-i386" <<'P'
#!/bin/sh
echo "emulated $(basename "$1") [${ASAN_OPTIONS:-}]"
P
chmod +x "$tmp/tree/bin/prog" "$tmp/path/qemu-i386"
prog=$tmp/tree/bin/prog
export PATH="$tmp/path:$PATH"

echo "i386 native" >"$tmp/tree/run-mode"
check "recorded native" "native a b [halt_on_error=1]" "$(ASAN_OPTIONS=halt_on_error=1 VELMOR_RUN_I386= "$run" "$prog" a b)"
check "override emulated" "emulated prog [detect_leaks=0:quarantine_size_mb=16]" "$(ASAN_OPTIONS= VELMOR_RUN_I386=emulated "$run" "$prog" a)"
echo "i386 emulated" >"$tmp/tree/run-mode"
check "recorded emulated" "emulated prog [detect_leaks=0:quarantine_size_mb=16:halt_on_error=1]" \
    "$(ASAN_OPTIONS=halt_on_error=1 VELMOR_RUN_I386= "$run" "$prog" a)"
check "override native" "native a []" "$(ASAN_OPTIONS= VELMOR_RUN_I386=native "$run" "$prog" a)"
check "--mode" "emulated" "$(VELMOR_RUN_I386= "$run" --mode "$prog")"
# A tree of the machine's own width runs its programs directly, whatever the
# i386 override says.
echo "x86-64 native" >"$tmp/tree/run-mode"
check "x86-64 tree" "native a []" "$(ASAN_OPTIONS= VELMOR_RUN_I386=emulated "$run" "$prog" a)"

# Refusals: an unknown override, a program in no tree, no emulator to run on.
echo "i386 native" >"$tmp/tree/run-mode"
VELMOR_RUN_I386=fast "$run" "$prog" >/dev/null 2>&1
check "unknown override" 2 $?
mkdir "$tmp/loose"
cp "$prog" "$tmp/loose/prog"
VELMOR_RUN_I386= "$run" "$tmp/loose/prog" >/dev/null 2>&1
check "no tree" 2 $?
mkdir "$tmp/bare"
for tool in dirname cat; do ln -s "$(command -v $tool)" "$tmp/bare/$tool"; done
PATH="$tmp/bare" VELMOR_RUN_I386=emulated "$run" "$prog" >/dev/null 2>&1
check "no emulator" 127 $?

# This tree's record names a width and a way, and an i386 tree that runs its
# programs natively sits on a kernel that runs the probe.
record=$(cat "$build/run-mode" 2>/dev/null)
case "$record" in
"i386 native")
    "$build/arch-probe/i386-probe" >/dev/null 2>&1 || check "i386 tree run natively" "probe runs" "probe refused" ;;
"i386 emulated"|"x86-64 native") ;;
*) check "this tree's record" "a width and a way" "$record" ;;
esac
exit $failed
