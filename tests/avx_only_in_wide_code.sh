#!/bin/sh
# usage: avx_only_in_wide_code.sh OBJDUMP PROGRAM...
# Each PROGRAM must hold AVX instructions (VEX-encoded, their names begin with "v") and the BMI1
# instructions that other CPUs do not know (andn, bextr, blsi, blsmsk, blsr) in the code built for
# the wider vectors only, the functions whose names say AVX2 or AVX-512; and AVX-512 instructions
# (EVEX-encoded, their first byte 62, and the mask instructions, whose names begin with "k") and
# BMI2's in the AVX-512 code only. Any other code may run on a CPU without them, so one such
# instruction there, from a function compiled more than once and taken from the wrong build, would
# end the run with an illegal instruction; tzcnt runs there as bsf. Each PROGRAM must also hold
# code of both wider builds, or this would prove nothing.
set -eu
objdump=$1
shift
for program in "$@"; do
  counts=$("$objdump" -d --insn-width=16 -C "$program" | awk -F '\t' '
    /^[0-9a-f]+ <.*>:$/ {
      name = tolower($0)
      code = name ~ /avx512/ ? "avx512" : name ~ /avx2/ ? "avx2" : "every CPU"
      next
    }
    NF < 3 { next }
    {
      split($3, words, " ")
      mnemonic = words[1]
      avx512 = $2 ~ /^62 / || mnemonic ~ /^k[a-z]/ ||
        mnemonic ~ /^(bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx)$/
      avx = mnemonic ~ /^v[a-z]/ || mnemonic ~ /^(andn|bextr|blsi|blsmsk|blsr)$/
      if (!avx512 && !avx) next
      if (code == "avx512") { in512++; next }
      if (code == "avx2" && !avx512) { in2++; next }
      if (!((code, name) in wrong)) {
        wrong[code, name] = 1
        print "wrong: " (avx512 ? "AVX-512 or BMI2" : "AVX or BMI1") " in code for " code ", " \
          substr(name, index(name, "<")) " " $3
      }
    }
    END { print "avx2: " in2 + 0; print "avx512: " in512 + 0 }')
  if printf '%s\n' "$counts" | grep -q '^wrong: '; then
    echo "$program holds instructions outside the code built for them:" >&2
    printf '%s\n' "$counts" | sed -n 's/^wrong: /  /p' >&2
    exit 1
  fi
  for build in avx2 avx512; do
    if printf '%s\n' "$counts" | grep -q "^$build: 0\$"; then
      echo "$program holds no $build code" >&2
      exit 1
    fi
  done
  echo "$program: $(printf '%s\n' "$counts" | sed -n 's/^avx2: //p') such instructions in its" \
    "AVX2 code, $(printf '%s\n' "$counts" | sed -n 's/^avx512: //p') in its AVX-512 code, none elsewhere"
done
