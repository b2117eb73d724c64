#!/usr/bin/env bash
# A stand-in for the program that leaves the terminal changed: another red, a blinking underline
# cursor in red, another title. Run in its place to see that run.sh notices each:
#
#   REALTERM_DOC=- bash tests/realterm/run.sh tests/realterm/spoil.sh
#
# must report "palette back", "cursor back" and "title back" as failed in every terminal that
# knows those sequences. Ends at Esc, or after 30 s.
printf '\033]4;1;rgb:ff/80/00\007\033[3 q\033]12;#ff0000\007\033]2;changed\007'
stty raw -echo
while IFS= read -r -n1 -t 30 key; do
  [ "$key" = $'\033' ] && break
done
stty sane
