#!/bin/sh
# Packs the release package from the files in the current folder, so that its bytes depend
# only on theirs: the members in the order given, each with mode 0644 and one time, no extra
# attributes (owner, access times), no folder entries, the times in UTC. The time is
# SOURCE_DATE_EPOCH when it is set, else the time of the source's last commit, else a fixed
# one (the first of January 2000). KORVSET_KEEP_MODES=1 keeps the members' modes as they are.
#   make_package.sh ZIP SOURCE_DIR PACKAGE MEMBER...
set -eu
zip=$1 source=$2 package=$3
shift 3
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source" log -1 --format=%ct 2>/dev/null || true)}
case $epoch in
'' | *[!0-9]*) epoch=946684800 ;;
esac
for member in "$@"; do
    [ -n "${KORVSET_KEEP_MODES:-}" ] || chmod 0644 "$member"
    TZ=UTC0 touch -d "@$epoch" "$member"
done
rm -f "$package"
TZ=UTC0 "$zip" -q -X -D "$package" "$@"
