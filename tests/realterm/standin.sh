#!/usr/bin/env bash
# A stand-in for the program, to see that run.sh tells a terminal left changed from one put back:
#
#   REALTERM_STANDIN=spoil REALTERM_DOC=- bash tests/realterm/run.sh tests/realterm/standin.sh
#
# "spoil" leaves another colour 1, a blinking red underline cursor and another title behind:
# "palette back", "cursor back" and "title back" must fail in every terminal. "tidy" (the
# default) makes the same changes and puts them back the way the program does (the colour reset,
# DECSCUSR 0, OSC 112, the title saved with CSI 22;0 t and restored with CSI 23;0 t): those
# three must pass wherever the terminal knows the sequences. Ends at Esc, or after 30 s.
printf '\033[22;0t\033]4;1;rgb:ff/80/00\007\033[3 q\033]12;#ff0000\007'
printf '\033]2;VYR Application Generator\007'
stty raw -echo
while IFS= read -r -n1 -t 30 key; do
  [ "$key" = $'\033' ] && break
done
stty sane
if [ "${REALTERM_STANDIN:-tidy}" != spoil ]; then
  printf '\033]104;1\007\033[0 q\033]112\007\033[23;0t'
fi
