# Writes the man page korvset(1) from the manual's source, doc/korvset.txt.in:
#   awk -v version=X.Y.Z -f man_page.awk korvset.txt.in > korvset.1
# The page has the sections of a Linux man page, in their usual order, filled from the
# manual's numbered sections (the table "placed" below) and from its "@man" blocks, whose
# headings name a man section ("ENVIRONMENT") or a subsection of one ("DESCRIPTION: On
# Linux"). The "@dos" blocks and the sections for DOS alone are left out. DOS examples
# become Linux ones: "C:\> KORVSET" is "korvset", "C:\> SET NAME=VALUE" an export.
# A line underlined with dashes is a heading; a paragraph of unindented lines is filled; an
# option entry ("  /option value" with its text from column 17) and a status row ("  10  The
# file ...") are tagged paragraphs; every other block is kept as typed.

# Text as roff prints it: backslashes and minus signs literal, no request at a line's start.
function roff(text) {
    gsub(/\\/, "\\e", text)
    gsub(/-/, "\\-", text)
    if (text ~ /^[.']/) text = "\\&" text
    return text
}

# Text as one argument of a request, quoted: a double quote inside it is written twice.
function quoted(text) {
    text = roff(text)
    gsub(/"/, "\"\"", text)
    return "\"" text "\""
}

# A DOS example line as a Linux one.
function linux(line,    name) {
    if (match(line, /C:\\> SET [A-Z]+=/)) {
        name = substr(line, RSTART + 9, RLENGTH - 10)
        return substr(line, 1, RSTART - 1) "export " name "=\"" substr(line, RSTART + RLENGTH) "\""
    }
    sub(/C:\\> KORVSET/, "korvset", line)
    return line
}

# The program's name in running text, as a Linux page writes it: KORVSET alone, not in
# KORVSET.EXE, KORVSET.TXT or KORVSET_CARD.
function named(text,    done, next_char) {
    done = ""
    while (match(text, /KORVSET/)) {
        next_char = substr(text, RSTART + RLENGTH, 1)
        done = done substr(text, 1, RSTART - 1) (next_char ~ /[._A-Z]/ ? "KORVSET" : "korvset")
        text = substr(text, RSTART + RLENGTH)
    }
    return done text
}

function out(line) { page[target] = page[target] line "\n" }

function trim(text) {
    sub(/^ +/, "", text)
    sub(/ +$/, "", text)
    return text
}

# A block kept as typed, moved left as far as it must to fit 80 columns beside the page's
# indent: first its own blanks go, then the page's indent shrinks under it.
function print_kept(    i, widest, blanks, shift, strip) {
    widest = 0
    blanks = 80
    for (i = 1; i <= count; ++i) {
        block[i] = named(linux(block[i]))
        if (length(block[i]) > widest) widest = length(block[i])
        match(block[i], /^ */)
        if (RLENGTH < blanks) blanks = RLENGTH
    }
    shift = PAGE_INDENT + widest - 80
    if (shift < 0) shift = 0
    strip = shift < blanks ? shift : blanks
    if (shift > strip) out(".in -" (shift - strip) "n")
    out(".nf")
    for (i = 1; i <= count; ++i) out(roff(substr(block[i], strip + 1)))
    out(".fi")
    if (shift > strip) out(".in +" (shift - strip) "n")
}

# Option entries: the option and its value in bold and italics as the tag, the text filled
# beneath, the examples kept as typed under the text.
function print_entries(    i, line, head, value, examples) {
    examples = 0
    for (i = 1; i <= count; ++i) {
        line = block[i]
        if (line ~ /^  \//) {
            if (examples) { out(".fi"); examples = 0 }
            head = length(line) > 16 && substr(line, 16, 1) != " " ? trim(line) : trim(substr(line, 1, 16))
            value = head
            sub(/^[^ ]+ */, "", value)
            sub(/ .*$/, "", head)
            out(".TP")
            out(value == "" ? ".B " quoted(head) : ".BI " quoted(head) " " quoted(" " value))
            if (length(line) > 16) out(roff(named(trim(substr(line, 17)))))
        } else if (line ~ /C:\\> /) {
            if (!examples) { out(".br"); out(".nf"); examples = 1 }
            out(roff("    " trim(linux(line))))
        } else {
            if (examples) { out(".fi"); examples = 0 }
            out(roff(named(trim(line))))
        }
    }
    if (examples) out(".fi")
}

# Status rows: the number as the tag, its meaning filled beneath.
function print_rows(    i, line) {
    for (i = 1; i <= count; ++i) {
        line = block[i]
        if (match(line, /^ +[0-9]+  /)) {
            out(".TP")
            out(".B " trim(substr(line, 1, RLENGTH)))
            line = substr(line, RLENGTH + 1)
        }
        out(roff(named(trim(line))))
    }
}

# ENVIRONMENT and FILES entries: "  NAME   text", or "  NAME" alone with its text on the
# next lines.
function print_terms(    i, line) {
    for (i = 1; i <= count; ++i) {
        line = block[i]
        if (match(line, /^  [^ ]+/)) {
            out(".TP")
            out(".B " roff(trim(substr(line, 1, RLENGTH))))
            line = substr(line, RLENGTH + 1)
        }
        if (trim(line) != "") out(roff(named(trim(line))))
    }
}

function flush_block(    i, filled) {
    if (count == 0) return
    if (target == "") { count = 0; return }
    filled = 1
    for (i = 1; i <= count; ++i) if (block[i] ~ /^[ -]/) filled = 0
    if (filled && count == 1 && block[1] !~ /[.:]$/) {
        out(".SS " quoted(block[1]))  # a heading inside a section, such as "Sound Blaster (mode SB)"
    } else if (filled) {
        out(".PP")
        for (i = 1; i <= count; ++i) out(roff(named(block[i])))
    } else if (block[1] ~ /^  \//) {
        print_entries()
    } else if (block[1] ~ /^ +[0-9]+  [A-Z]/) {
        print_rows()
    } else if (target == "ENVIRONMENT" || target == "FILES") {
        print_terms()
    } else if (target == "OPTIONS") {  # a note between the entries
        out(".PP")
        for (i = 1; i <= count; ++i) out(roff(named(trim(block[i]))))
    } else {
        out(".PP")
        print_kept()
    }
    count = 0
}

# A heading: the man section it fills, and a subsection heading when it is one.
function heading(text,    number, place, parts) {
    flush_block()
    if (match(text, /^[0-9]+\. /)) {
        number = substr(text, 1, RLENGTH - 2)
        text = substr(text, RLENGTH + 1)
        place = (number in placed) ? placed[number] : ""
        target = place
        if (place == "") return
        title[number] = named(text)
        if (place ~ /:$/) {
            target = substr(place, 1, length(place) - 1)
            out(".SS " quoted(named(text)))
        }
        return
    }
    split(text, parts, ": ")
    target = parts[1]
    if (parts[2] != "") out(".SS " quoted(parts[2]))
}

BEGIN {
    count = 0; skipping = 0; target = ""
    PAGE_INDENT = 7  # the man macros indent text by 7
    # Where each numbered section of the manual goes; a colon: as a subsection. The others
    # (what you need, installing, AUTOEXEC.BAT, the license) are for DOS or said elsewhere.
    placed[1] = "DESCRIPTION"; placed[4] = "DESCRIPTION:"; placed[5] = "OPTIONS"
    placed[6] = "DESCRIPTION:"; placed[8] = "DESCRIPTION:"; placed[9] = "EXIT STATUS"
    order = "SYNOPSIS|DESCRIPTION|OPTIONS|EXIT STATUS|ENVIRONMENT|FILES|EXAMPLES|SEE ALSO"
}

{ sub(/\r$/, "") }

NR == 1 {
    sub(/@KORVSET_VERSION@/, version)
    name = $0
    sub(/^[^-]*- /, "", name)
    print ".TH KORVSET 1 \"\" \"korvset " version "\" \"User Commands\""
    print ".SH NAME"
    print "korvset \\- " roff(name)
    print ".nh"    # no word broken at a line's end: options and names stay whole
    print ".ad l"  # and no blanks stretched to fill a line
    next
}
NR == 2 && /^=+$/ { next }
$0 == "@dos" { skipping = 1; next }
$0 == "@man" { next }
$0 == "@end" { skipping = 0; next }
skipping { next }

# A heading: this line, then a line of dashes under it.
/^-+$/ && count >= 1 && length($0) == length(block[count]) {
    text = block[count]
    --count
    heading(text)
    next
}

/^ *$/ { flush_block(); next }
{ block[++count] = $0 }

END {
    flush_block()
    n = split(order, sections, "|")
    for (i = 1; i <= n; ++i) {
        if (!(sections[i] in page)) continue
        text = page[sections[i]]
        # "section 8" of the manual is the subsection that holds it here.
        while (match(text, /section [0-9]+/)) {
            number = substr(text, RSTART + 8, RLENGTH - 8)
            text = substr(text, 1, RSTART - 1) "\"" ((number in title) ? roff(title[number]) : "the manual") "\"" \
                   substr(text, RSTART + RLENGTH)
        }
        print ".SH \"" sections[i] "\""
        printf "%s", text
    }
}
