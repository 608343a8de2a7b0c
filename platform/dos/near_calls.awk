# Near calls for KORVS386.EXE: g++ -m16 knows only 32-bit calls and returns (CALLL, 6 bytes,
# and RETL, 2), though the whole program lies in one 64 KiB segment. This turns them into 16-bit
# CALL (3 bytes) and RET (1) in the compiler's assembly, for every function where that cannot
# change what the code reads:
# - it takes no argument on the stack: it returns, and every return is a plain RET or a tail
#   call (with -mrtd a function with stack arguments pops them, RET n), and it is not variadic
#   (mangled names end in "z");
# - it is only ever called directly: its name appears nowhere but after CALL or JMP (a function
#   whose address is taken is called through a pointer, with CALLL);
# - it has a C++ name (the start-up's and the handlers' entries, called from assembly, keep
#   theirs) and jumps through no register;
# - a tail call (a jump, conditional or not, to a function) joins two functions that both
#   change or both keep theirs, and so does a part split off a function (NAME.cold) with it.
# Inline assembly (#APP to #NO_APP) is left as it stands.
#
#   awk -f near_calls.awk FILE.s FILE.s > NEAR.s   (the file twice: once read, once written)

function base_name(name) {
    sub(/\.(constprop|isra|part|cold)\.[0-9]+$/, "", name)
    return name
}

# Every name in the operands of a line, other than after CALL or JMP, is a reference.
function note_references(line,    rest, token) {
    rest = line
    while (match(rest, /[A-Za-z_.][A-Za-z0-9_.]*/)) {
        token = substr(rest, RSTART, RLENGTH)
        referenced[token] = 1
        rest = substr(rest, RSTART + RLENGTH)
    }
}

FNR == NR {
    if ($0 ~ /^#APP/) { in_asm = 1; next }
    if ($0 ~ /^#NO_APP/) { in_asm = 0; next }
    if ($0 ~ /^\t\.type\t[^,]+, @function$/) {
        name = $0
        sub(/^\t\.type\t/, "", name)
        sub(/, @function$/, "", name)
        is_function[name] = 1
        next
    }
    if (match($0, /^[A-Za-z_.][A-Za-z0-9_.]*:/)) {
        label = substr($0, 1, RLENGTH - 1)
        if (label in is_function) current = label
        next
    }
    if ($0 ~ /^\t\.size\t/) { current = ""; next }
    if ($0 ~ /^\t\.(globl|local|weak|hidden|type|size)\t/) next
    if (in_asm) {
        note_references($0)
        next
    }
    if (current != "") {
        if ($0 ~ /^\tret$/) plain_return[current] = 1
        else if ($0 ~ /^\tret[lw]?\t/ || $0 ~ /^\tret[lw]$/) other_return[current] = 1
        if ($0 ~ /^\tjmp\t\*/) register_jump[current] = 1
    }
    if ($0 ~ /^\t(call|j[a-z]+)\t[A-Za-z_][A-Za-z0-9_.]*$/) {
        target = $0
        sub(/^\t[a-z]+\t/, "", target)
        if ($0 ~ /^\tj/ && current != "") {
            tail_exit[current] = 1
            tail_count++
            tail_from[tail_count] = current
            tail_to[tail_count] = target
        }
        next
    }
    note_references($0)
    next
}

FNR == 1 {
    for (f in is_function) {
        if (!((f in plain_return) || (f in tail_exit)) || (f in other_return) || (f in register_jump) || (f in referenced)) continue
        if (f !~ /^_Z/ || base_name(f) ~ /z$/) continue
        near[f] = 1
    }
    # A part split off a function returns for it: the two stay as they are.
    for (f in is_function) {
        if (f !~ /\.cold(\.[0-9]+)?$/) continue
        delete near[f]
        part_of = f
        sub(/\.cold(\.[0-9]+)?$/, "", part_of)
        delete near[part_of]
    }
    # A tail call hands its caller's return address on: both ends alike, until nothing changes.
    do {
        changed = 0
        for (i = 1; i <= tail_count; ++i) {
            from = tail_from[i]
            to = tail_to[i]
            if (!(to in is_function)) {
                if (from in near) { delete near[from]; changed = 1 }
                continue
            }
            if ((from in near) != (to in near)) {
                if (from in near) delete near[from]
                if (to in near) delete near[to]
                changed = 1
            }
        }
    } while (changed)
    in_asm = 0
    current = ""
}

{
    if ($0 ~ /^#APP/) in_asm = 1
    else if ($0 ~ /^#NO_APP/) in_asm = 0
    else if (!in_asm) {
        if (match($0, /^[A-Za-z_.][A-Za-z0-9_.]*:/)) {
            label = substr($0, 1, RLENGTH - 1)
            if (label in is_function) current = label
        } else if ($0 ~ /^\t\.size\t/) {
            current = ""
        } else if ($0 ~ /^\tret$/ && (current in near)) {
            $0 = "\tretw"
        } else if ($0 ~ /^\tcall\t[A-Za-z_][A-Za-z0-9_.]*$/) {
            target = $0
            sub(/^\tcall\t/, "", target)
            if (target in near) $0 = "\tcallw\t" target
        }
    }
    print
}
