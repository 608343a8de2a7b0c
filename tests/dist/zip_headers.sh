# The member headers of a zip, read from its bytes, and their check; sourced after check_lib.sh.
# A reproducible package's members carry no extra fields (zip's extended times and owner ids,
# which differ between builds and users), one time for all, no data descriptors, and fixed
# modes.

# One line per member, in the central directory's order: its name, the lengths of the extra
# fields of its local and its central header, its DOS time and date in the local and the
# central header, its Unix mode (octal) and its flags.
zip_headers() {  # ZIP
    od -An -v -tu1 "$1" | awk '
        { for (i = 1; i <= NF; ++i) b[n++] = $i }
        function u16(p) { return b[p] + 256 * b[p + 1] }
        function u32(p) { return u16(p) + 65536 * u16(p + 2) }
        function name(p, len,    s, i) { s = ""; for (i = 0; i < len; ++i) s = s sprintf("%c", b[p + i]); return s }
        END {
            for (e = n - 22; e >= 0 && u32(e) != 101010256; --e) {}
            if (e < 0) { print "no end of central directory"; exit 1 }
            p = u32(e + 16)
            for (k = 0; k < u16(e + 10); ++k) {
                if (u32(p) != 33639248) { print "no central header at " p; exit 1 }
                local = u32(p + 42)
                if (u32(local) != 67324752) { print "no local header at " local; exit 1 }
                printf "%s\t%d\t%d\t%d %d\t%d %d\t%o\t%d\n", name(p + 46, u16(p + 28)), u16(local + 28), u16(p + 30),
                       u16(local + 10), u16(local + 12), u16(p + 12), u16(p + 14), int(u32(p + 38) / 65536) % 4096, u16(p + 8)
                p += 46 + u16(p + 28) + u16(p + 30) + u16(p + 32)
            }
        }'
}

# The DOS time and date of a Unix time, as zip writes them in UTC: "TIME DATE". DOS times count
# two seconds; zip rounds an odd second up.
dos_time() {  # EPOCH
    set -- $(date -u -d "@$(( ($1 + 1) / 2 * 2 ))" '+%Y %-m %-d %-H %-M %-S')
    echo "$(( ($4 << 11) + ($5 << 5) + $6 / 2 )) $(( (($1 - 1980) << 9) + ($2 << 5) + $3 ))"
}

# Fails for each member with an extra field or a data descriptor, a time other than the
# others' (or than EPOCH's, when given), a local time other than its central one, or a mode
# other than 644 (or 755, when EXECUTABLES is "755").
check_zip_headers() {  # ZIP [EPOCH [EXECUTABLES]]
    zip_headers "$1" >"$work/headers" || { fail "$1: $(cat "$work/headers")"; return; }
    [ -s "$work/headers" ] || fail "$1: no members"
    expected=${2:+$(dos_time "$2")}
    [ -n "$expected" ] || expected=$(head -n 1 "$work/headers" | cut -f 4)
    bad=$(awk -F '\t' -v time="$expected" -v modes="644 ${3:-}" '
        BEGIN { split(modes, m, " "); for (i in m) allowed[m[i]] = 1 }
        $2 != 0 || $3 != 0 { print $1 ": extra fields of " $2 " and " $3 " bytes" }
        $4 != time || $5 != time { print $1 ": time " $4 " and " $5 ", not " time }
        !($6 in allowed) { print $1 ": mode " $6 }
        int($7 / 8) % 2 == 1 { print $1 ": a data descriptor" }' "$work/headers" | head -n 5)
    [ -z "$bad" ] || fail "$1: members' headers: $bad"
}
