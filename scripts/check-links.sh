#!/usr/bin/env bash
# Checks that every relative link in README.md and docs/*.md names an existing file.
# Links are Markdown links and images, [text](target) and ![alt](target); web and mail
# addresses and links within the same page (#heading) are left alone, a target's
# "#heading" part is not checked, and code (indented or fenced) is not read.
# Usage: scripts/check-links.sh [ROOT]    (ROOT: the repository, by default this one)
set -euo pipefail
root=${1:-"$(dirname "$0")/.."}
cd "$root"

status=0
for page in README.md docs/*.md; do
    [ -f "$page" ] || continue
    dir=$(dirname "$page")
    # One target per line, with the page's line number before it.
    while IFS=$'\t' read -r line target; do
        case "$target" in
            http://* | https://* | mailto:* | '#'*) continue ;;
        esac
        path=${target%%#*}
        path=${path%% *}    # a title after the target: [text](file "title")
        if [ -z "$path" ] || [ ! -e "$dir/$path" ]; then
            echo "$page:$line: broken link: $target" >&2
            status=1
        fi
    done < <(awk '
        /^ *```/ { fenced = !fenced; next }
        fenced || /^(    |\t)/ { next }
        {
            rest = $0
            while (match(rest, /\]\([^)]*\)/)) {
                printf "%d\t%s\n", FNR, substr(rest, RSTART + 2, RLENGTH - 3)
                rest = substr(rest, RSTART + RLENGTH)
            }
        }' "$page")
done
[ $status -eq 0 ] && echo "links: all relative links of README.md and docs/*.md name existing files"
exit $status
