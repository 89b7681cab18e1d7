#!/usr/bin/env bash
# The Windows programs on a console. Wine gives a program a console when its
# standard output is a terminal, so under `script` (a pseudo-terminal with a
# UTF-8 locale) ipconv.exe and ipconv-check.exe take their WriteConsoleW
# path, and the terminal must show their texts as UTF-8 characters.
#   windows_console_test.sh WORK EMULATOR... -- IPCONV.EXE IPCONV-CHECK.EXE
set -euo pipefail
work=$1
shift
emulator=()
while [[ $1 != -- ]]; do
  emulator+=("$1")
  shift
done
shift
ipconv=$1
check=$2

rm -rf "$work"
mkdir -p "$work"
cd "$work"
# The one-entry source: 0.0.0.0-255.255.255.255, "CN<TAB>北京<TAB><TAB>".
{
  printf '\x00\x00\x08\x0C'
  head -c 1024 /dev/zero
  printf '\xFF\xFF\xFF\xFF\x00\x00\x00\x0B'
  printf 'CN\t\xE5\x8C\x97\xE4\xBA\xAC\t\t'
} >17monipdb.dat

fail() {
  echo "windows_console_test: FAIL: $*" >&2
  exit 1
}

# Runs a command on a terminal and puts what it showed in $shown; presses
# Enter (a carriage return, as a terminal sends it) once "完成" (done) shows.
# No command substitution: Wine's server outlives the program and would hold
# its pipe open.
on_a_terminal() {
  local command line pid done=0 waited=0
  shown=""
  printf -v command '%q ' "$@"
  coproc TERMINAL { LC_ALL=C.UTF-8 script -qec "$command" /dev/null; }
  pid=$TERMINAL_PID
  # Wine's console may drop a key that comes before the program reads, so
  # Enter is pressed again each second until the program ends.
  while ((waited < 120)); do
    if IFS= read -r -t 1 line <&"${TERMINAL[0]}"; then
      shown+="$line"$'\n'
      [[ $line == *完成* ]] && done=1
    elif (($? <= 128)); then
      break  # the end of its output
    else
      waited=$((waited + 1))
    fi
    ((done)) && printf '\r' >&"${TERMINAL[1]}"
  done
  wait "$pid" || true
}

# Redirected, the bytes stay as documented: GBK for ipconv.
"${emulator[@]}" "$ipconv" </dev/null >redirected.txt
grep -q $'\xD7\xAA\xBB\xBB\xCD\xEA\xB3\xC9' redirected.txt ||
  fail "ipconv.exe's redirected messages are not GBK"
rm qqwry.dat

# Wine's server must not start inside the terminal's session, where it
# would hold the terminal open after the program ends: start it here, to
# stay a while after its last program (a running one makes this a no-op).
for arg in "${emulator[@]}"; do [[ -d $arg ]] && prefix=$arg; done
WINEPREFIX=$prefix wineserver -p 30 </dev/null >/dev/null 2>&1 || true

on_a_terminal "${emulator[@]}" "$ipconv"
[[ $shown == *正在转换中* && $shown == *转换完成* ]] || fail "ipconv.exe showed: $shown"
[[ -f qqwry.dat ]] || fail "ipconv.exe wrote no qqwry.dat"

on_a_terminal "${emulator[@]}" "$check" lookup 1.2.3.4
[[ $shown == *'"CN" "北京"'* ]] || fail "ipconv-check.exe showed: $shown"

echo "windows_console_test: 2 passed, 0 failed"
