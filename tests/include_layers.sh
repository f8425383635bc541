#!/bin/sh
# Walks the #include lines of the driver code under a source tree and fails on
#  - an include from a lower layer to a higher one (platform < host and
#    firmware < framework < device < display < asic < driver);
#  - driver code including sim/, tools/, tests/ or bench/;
#  - folders of one layer that include each other in a loop (platform/pe32
#    counts as platform: it implements platform's declarations).
# sim/, tools/, tests/ and bench/ may include anything and are not walked.
set -eu
root="${1:?usage: include_layers.sh SOURCE_DIR}"
cd "$root"

dirs=
for d in platform firmware host framework device display asic driver; do
    [ -d "$d" ] && dirs="$dirs $d"
done
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT

# "file:line:text" for every quoted include of a path with a folder.
grep -rHn --include='*.h' --include='*.cpp' --include='*.inc' -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]*/' $dirs |
awk -v edges="$edges" '
function rank(top) {
    if (top == "platform") return 0
    if (top == "host" || top == "firmware") return 1
    if (top == "framework") return 2
    if (top == "device") return 3
    if (top == "display") return 4
    if (top == "asic") return 5
    if (top == "driver") return 6
    if (top == "sim" || top == "tools" || top == "tests" || top == "bench") return 100
    return -1
}
function folder(path, top) {
    if (top == "platform") return "platform"
    sub(/\/[^\/]*$/, "", path)
    return path
}
{
    split($0, colon, ":")
    file = colon[1]
    inc = $0
    sub(/^[^"]*"/, "", inc)
    sub(/".*$/, "", inc)
    split(file, f, "/")
    split(inc, t, "/")
    from = rank(f[1])
    to = rank(t[1])
    if (to < 0)
        next
    if (to == 100) {
        printf "%s:%s: driver code includes %s\n", file, colon[2], inc
        bad = 1
    } else if (to > from) {
        printf "%s:%s: %s includes %s, a higher layer\n", file, colon[2], f[1], t[1]
        bad = 1
    } else if (to == from && folder(file, f[1]) != folder(inc, t[1])) {
        print folder(file, f[1]), folder(inc, t[1]) > edges
    }
}
END { exit bad }
' || status=1

# tsort fails on a loop and names its folders.
if ! loop=$(tsort <"$edges" 2>&1 >/dev/null); then
    echo "folders include each other in a loop:"
    echo "$loop" | grep -v 'input contains a loop' | sed 's/^tsort: //'
    status=1
fi
exit "${status:-0}"
