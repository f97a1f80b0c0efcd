# The mawk reference for the benchmark: the same report as `mtally FILE -t`
# on the generated logs. A line that holds "new messages in" is counted; its
# count is the number at byte 6 (awk column 7); the area name starts 16 bytes
# after the phrase and runs to the first byte of 32 or less. Areas are
# reported in the order of their first appearance, names padded with dots to
# the longest name plus 2, then the total line.
# (mtally reads a line longer than 510 bytes as several pieces; the generated
# logs keep the phrase out of such lines, so both give the same report.)
# Sums wrap at 32 bits, as mtallyp's do.
function wrap(v) {
    v = v % 4294967296
    if (v < 0) v += 4294967296
    return v >= 2147483648 ? v - 4294967296 : v
}
{
    p = index($0, "new messages in")
    if (p == 0) next
    name = substr($0, p + 16)
    sub(/[\001- ].*/, "", name)
    if (!(name in sum)) {
        order[++areas] = name
        sum[name] = 0
        if (length(name) > width) width = length(name)
    }
    sum[name] = wrap(sum[name] + int(substr($0, 7)))
}
END {
    width += 2
    dots = ""
    while (length(dots) < width) dots = dots "."
    for (i = 1; i <= areas; i++) {
        name = order[i]
        printf "%s%s %d\n", name, substr(dots, 1, width - length(name)), sum[name]
        total = wrap(total + sum[name])
    }
    printf "\nTotal %d messages in %d areas\n", total, areas
}
