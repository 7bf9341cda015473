#!/usr/bin/env bash
# Checks the include direction between the folders of src/.
#
# The folders form layers, lowest first (see LAYERS): a file may include headers of its
# own folder and of folders below it, never of a folder above it, so no two folders can
# include each other.  A file belongs to the deepest listed folder that contains it
# (src/engine/options/X.cpp to engine/options, src/runtime/entries/X.inc to runtime).
# Every include that breaks the order is printed, and so is any folder missing from the
# list; a loop among the folders (which the order already rules out) is reported too.
# Exit status 1 when anything is wrong.
set -euo pipefail
cd "$(dirname "$0")/.."

LAYERS=(runtime threads options preview engine engine/options components)

# One line per cross-folder include: "file from to include", with from/to the deepest
# listed folders holding the file and the included header (empty when none holds it).
includes=$(find src -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.inc' \) -print0 | sort -z |
    xargs -0 awk -v layers="${LAYERS[*]}" '
        function layer_of(path,    i, best) {
            best = "-"
            for (i = 1; i <= n; i++)
                if (index(path, L[i] "/") == 1 && length(L[i]) > length(best == "-" ? "" : best))
                    best = L[i]
            return best
        }
        BEGIN { n = split(layers, L, " ") }
        FNR == 1 { rel = FILENAME; sub(/^src\//, "", rel); from = layer_of(rel) }
        /^[ \t]*#[ \t]*include[ \t]*"/ {
            inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*$/, "", inc)
            to = layer_of(inc)
            if (from != "-" && to != "-" && to != from) print FILENAME, from, to, inc
        }')

declare -A RANK=()
for i in "${!LAYERS[@]}"; do RANK[${LAYERS[$i]}]=$i; done

status=0
while IFS= read -r dir; do
    rel=${dir#src/} known=0
    for layer in "${LAYERS[@]}"; do
        case "$rel/" in "$layer"/*) known=1 ;; esac
    done
    if [ $known -eq 0 ]; then
        echo "check-layers: folder $dir has no place in the layer order"
        status=1
    fi
done < <(find src -mindepth 1 -type d | sort)

edges=""
while read -r file from to inc; do
    [ -n "$file" ] || continue
    edges+="$from $to"$'\n'
    if [ "${RANK[$to]}" -gt "${RANK[$from]}" ]; then
        echo "check-layers: $file includes \"$inc\": $from may not include $to"
        status=1
    fi
done <<<"$includes"

# Folders that include each other, directly or through others.
if [ -n "$edges" ] && ! sort -u <<<"$edges" | tsort >/dev/null 2>&1; then
    echo "check-layers: the folders include each other in a loop:"
    sort -u <<<"$edges" | tsort 2>&1 >/dev/null | sed 's/^/    /' || true
    status=1
fi

[ $status -eq 0 ] && echo "check-layers: includes follow ${LAYERS[*]}"
exit $status
