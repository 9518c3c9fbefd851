# Renumbers a control file the way a sysop might with awk: a yardstick for timing tallyset, not an
# exact copy of it (lines are not split at 255 bytes and Ctrl-Z does not end the input).
# Usage: awk -f renumber.awk in.ctl > out.new

function header(keyword) {
    print keyword " " n
    n = n == 32767 ? -32768 : n + 1   # area numbers are 16-bit
}

BEGIN { ORS = "\r\n"; n = 0; bom = "\357\273\277" }

{
    gsub(/\r/, "")
    line = $0                          # a byte-order mark opening the file counts as blanks
    if (NR == 1 && index(line, bom) == 1) line = substr(line, 4)
}

/End (Msg|File)Area/                    { print; next }
line ~ /^[ \t]*FileArea([ \t]|$)/      { header("FileArea"); next }
line ~ /^[ \t]*MsgArea([ \t]|$)/       { header("MsgArea"); next }
/(Msg|File)Area/                        { print; next }   # named elsewhere on the line: copied

/%#tallyset/ {
    print
    v = $0
    sub(/[ \t]+$/, "", v)
    sub(/.* /, "", v)                 # the number follows the last blank
    if (v + 0 < n) {
        printf "tallyset %d on line %d is below the count %d\n", v, NR, n > "/dev/stderr"
        exit 1
    }
    n = v + 0
    next
}

{ print }
