# An independent count for tests/stress.sh: the report of `mtally FILE -t`
# made with awk.  Run with LC_ALL=C, and -v D=1 for the mtallyd rules.
#
# A file is read in pieces: carriage returns are dropped, a piece ends after
# its newline or after 510 bytes, and a Ctrl-Z ends the file (mtallyd), or
# ends the piece (mtallyp; one that starts a piece ends the file).  A piece
# is text up to its first NUL byte.  A piece holding "new messages in" is
# counted: its count is read at byte 6 (0-based) by the atol rule in 32
# bits, wrapping (mtallyd keeps the low 16 bits); the area name starts 16
# bytes after the start of the phrase and runs to the first byte of 32 or
# less (mtallyd: also 128 or more).  Areas are reported in first-seen order,
# names padded with dots to the longest name plus 2, then the total line.
BEGIN {
    W = D ? 65536 : 4294967296
    H = W / 2
    phrase = "new messages in"
    nameend = D ? "[\001- \200-\377]" : "[\001- ]"
}

function wrapw(v) {
    v = v % W
    if (v < 0) v += W
    return v >= H ? v - W : v
}

function atol6(t,    s, neg, c, digits, v, i) {
    s = substr(t, 7)
    match(s, /^[\011-\015 ]*/)
    s = substr(s, RLENGTH + 1)
    c = substr(s, 1, 1)
    neg = 0
    if (c == "-" || c == "+") {
        neg = c == "-"
        s = substr(s, 2)
    }
    match(s, /^[0-9]*/)
    digits = substr(s, 1, RLENGTH)
    if (RLENGTH <= 9) {
        v = digits + 0
    } else {
        v = 0
        for (i = 1; i <= RLENGTH; i++) v = (v * 10 + substr(digits, i, 1)) % 4294967296
    }
    if (neg) v = (4294967296 - v) % 4294967296
    if (v >= 2147483648) v -= 4294967296
    return wrapw(v)
}

function piece(t,    n, p, name) {
    n = index(t, "\0")
    if (n) t = substr(t, 1, n - 1)
    p = index(t, phrase)
    if (!p) return
    name = substr(t, p + 16)
    if (match(name, nameend)) name = substr(name, 1, RSTART - 1)
    if (!(name in sum)) {
        order[++areas] = name
        sum[name] = 0
        if (length(name) > width) width = length(name)
    }
    sum[name] = wrapw(sum[name] + atol6(t))
    found++
}

# The pieces of one run of text without a Ctrl-Z.  With ENDS_AT_Z the run
# stops at a Ctrl-Z: returns 1 when that ends the file.
function chunks(s, ends_at_z,    pos, len, last) {
    len = length(s)
    for (pos = 1; pos + 509 <= len; pos += 510) piece(substr(s, pos, 510))
    last = substr(s, pos)
    if (!ends_at_z) {
        if (last != "") piece(last)
        return 0
    }
    if (last == "") return 1      # the Ctrl-Z starts a read
    piece(last)
    return D ? 1 : 0
}

{
    line = $0
    if (index(line, "\r")) gsub(/\r/, "", line)
    line = line "\n"
    if (!index(line, "\032")) {
        chunks(line, 0)
        next
    }
    n = split(line, part, "\032")
    for (k = 1; k < n; k++)
        if (chunks(part[k], 1)) exit
    chunks(part[n], 0)
}

END {
    width = wrapw(width + 2)
    dots = ""
    while (length(dots) < width) dots = dots "."
    total = 0
    for (i = 1; i <= areas; i++) {
        name = order[i]
        printf "%s%s %d\n", name, substr(dots, 1, width - length(name)), sum[name]
        total = wrapw(total + sum[name])
    }
    printf "\nTotal %d messages in %d areas\n", total, wrapw(areas)
}
