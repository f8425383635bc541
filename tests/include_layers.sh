#!/bin/sh
# Walks the #include lines of the driver code under a source tree and fails on
#  - an include from a lower layer to a higher one (platform < host and
#    firmware < framework < device < display < asic < driver);
#  - driver code including sim/, tools/, tests/ or bench/;
#  - folders of one layer that include each other in a loop (platform/pe32
#    counts as platform: it implements platform's declarations);
#  - a family folder under asic/ including a later generation's folder
#    (common < r100 < r600 < rv770 < evergreen < ni < si < cik): the shared
#    home asic/common includes no family folder, an older generation no
#    newer one; files directly in asic/ (the dispatch tables) may include
#    every generation, and a folder under asic/ outside that order is a fault.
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
# The generation of a path below asic/: 0 the shared home, 1 (r100) to 7
# (cik), 99 for a file directly in asic/, -1 for an unknown folder.
function generation(path,    n, p) {
    n = split(path, p, "/")
    if (n < 3) return 99
    if (p[2] == "common") return 0
    if (p[2] == "r100") return 1
    if (p[2] == "r600") return 2
    if (p[2] == "rv770") return 3
    if (p[2] == "evergreen") return 4
    if (p[2] == "ni") return 5
    if (p[2] == "si") return 6
    if (p[2] == "cik") return 7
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
    if (f[1] == "asic" && t[1] == "asic") {
        g_from = generation(file)
        g_to = generation(inc)
        if (g_from < 0 || g_to < 0) {
            printf "%s:%s: %s includes %s: a folder under asic/ outside the generations\n", file, colon[2], file, inc
            bad = 1
        } else if (g_from == 0 && g_to > 0) {
            printf "%s:%s: the shared asic/common includes %s, a family folder\n", file, colon[2], inc
            bad = 1
        } else if (g_to > g_from) {
            printf "%s:%s: %s includes %s, a later generation\n", file, colon[2], folder(file, "asic"), inc
            bad = 1
        }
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
