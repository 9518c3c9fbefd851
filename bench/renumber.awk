# Renumbers a control file the way a sysop might with awk: a yardstick for timing tallyset, not an
# exact copy of it (lines are not split at 255 bytes and Ctrl-Z does not end the input).
# Usage: awk -f renumber.awk in.ctl > out.new

function header(keyword) {
    print keyword " " n
    n = n == 32767 ? -32768 : n + 1   # area numbers are 16-bit
}

BEGIN { ORS = "\r\n"; n = 0 }

{ gsub(/\r/, "") }

/End (Msg|File)Area/           { print; next }
/^[ \t]*[%;]/ && /(Msg|File)Area/ { print; next }   # comments keep the areas they name
/FileArea/                     { header("FileArea"); next }
/MsgArea/                      { header("MsgArea"); next }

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
