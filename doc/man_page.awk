# Writes the man page korvset(1) from the manual's source, doc/korvset.txt.in:
#   awk -v version=X.Y.Z -f man_page.awk korvset.txt.in > korvset.1
# The title line gives NAME; a line underlined with dashes is a section; a paragraph of
# unindented lines is filled; every other block (lists, examples, tables) is kept as typed.
# The "@dos" blocks (the contents list) are left out, the "@man" blocks kept.

# Text as roff prints it: backslashes and minus signs literal, no request at a line's start.
function roff(text) {
    gsub(/\\/, "\\e", text)
    gsub(/-/, "\\-", text)
    if (text ~ /^[.']/) text = "\\&" text
    return text
}

# A block kept as typed, moved left as far as it must to fit 80 columns beside the page's
# indent: first its own blanks go, then the page's indent shrinks under it.
function print_kept(    i, widest, blanks, shift, strip, n) {
    widest = 0
    blanks = 80
    for (i = 1; i <= count; ++i) {
        if (length(block[i]) > widest) widest = length(block[i])
        match(block[i], /^ */)
        if (RLENGTH < blanks) blanks = RLENGTH
    }
    shift = PAGE_INDENT + widest - 80
    if (shift < 0) shift = 0
    strip = shift < blanks ? shift : blanks
    if (shift > strip) print ".in -" (shift - strip) "n"
    print ".nf"
    for (i = 1; i <= count; ++i) print roff(substr(block[i], strip + 1))
    print ".fi"
    if (shift > strip) print ".in +" (shift - strip) "n"
}

function flush_block(    i, filled) {
    if (count == 0) return
    filled = 1
    for (i = 1; i <= count; ++i) if (block[i] ~ /^[ -]/) filled = 0
    if (filled && count == 1 && block[1] !~ /[.:]$/) {
        print ".SS " roff(block[1])  # a heading inside a section, such as "Sound Blaster (mode SB)"
    } else if (filled) {
        print ".PP"
        for (i = 1; i <= count; ++i) print roff(block[i])
    } else {
        print ".PP"
        print_kept()
    }
    count = 0
}

BEGIN { count = 0; skipping = 0; PAGE_INDENT = 7 }  # the man macros indent text by 7

{ sub(/\r$/, "") }

NR == 1 {
    sub(/@KORVSET_VERSION@/, version)
    name = $0
    sub(/^[^-]*- /, "", name)
    print ".TH KORVSET 1 \"\" \"korvset " version "\" \"User Commands\""
    print ".SH NAME"
    print "korvset \\- " roff(name)
    next
}
NR == 2 && /^=+$/ { next }
$0 == "@dos" { skipping = 1; next }
$0 == "@man" { next }
$0 == "@end" { skipping = 0; next }
skipping { next }

# A section heading: this line, then a line of dashes under it.
/^-+$/ && count == 1 && length($0) == length(block[1]) {
    heading = toupper(block[1])
    count = 0
    print ".SH \"" roff(heading) "\""
    next
}
/^-+$/ && count > 1 && length($0) == length(block[count]) {
    heading = toupper(block[count])
    --count
    flush_block()
    print ".SH \"" roff(heading) "\""
    next
}

/^ *$/ { flush_block(); next }
{ block[++count] = $0 }

END { flush_block() }
