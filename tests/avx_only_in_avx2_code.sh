#!/bin/sh
# usage: avx_only_in_avx2_code.sh OBJDUMP PROGRAM...
# Each PROGRAM must hold AVX instructions (VEX-encoded, their names begin with "v"), and the BMI1
# instructions that other CPUs do not know (andn, bextr, blsi, blsmsk, blsr), in its AVX2 code
# only: the functions whose names say AVX2. Anything else may run on a CPU without them, so one
# such instruction elsewhere, from a function compiled twice and taken from the wrong build, would
# end the run there with an illegal instruction; tzcnt runs there as bsf. Each PROGRAM must also
# hold some AVX2 code, or this would prove nothing.
set -eu
objdump=$1
shift
for program in "$@"; do
  counts=$("$objdump" -d --no-show-raw-insn -C "$program" | awk '
    /^[0-9a-f]+ <.*>:$/ { function_name = $0; next }
    $2 ~ /^v[a-z]/ || $2 ~ /^(andn|bextr|blsi|blsmsk|blsr)$/ {
      if (tolower(function_name) ~ /avx2/) avx2++
      else if (!(function_name in elsewhere)) { elsewhere[function_name] = 1; print "elsewhere: " function_name }
    }
    END { print "avx2: " avx2 + 0 }')
  if printf '%s\n' "$counts" | grep -q '^elsewhere: '; then
    echo "$program holds AVX or BMI1 instructions outside its AVX2 code:" >&2
    printf '%s\n' "$counts" | sed -n 's/^elsewhere: /  /p' >&2
    exit 1
  fi
  if printf '%s\n' "$counts" | grep -q '^avx2: 0$'; then
    echo "$program holds no AVX2 code" >&2
    exit 1
  fi
  echo "$program: $(printf '%s\n' "$counts" | sed -n 's/^avx2: //p') AVX and BMI1 instructions, all in its AVX2 code"
done
