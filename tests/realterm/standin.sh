#!/usr/bin/env bash
# A stand-in for the program, to see that run.sh tells a terminal left changed from one put back:
#
#   REALTERM_STANDIN=spoil bash tests/realterm/run.sh tests/realterm/standin.sh
#
# "spoil" leaves another colour 1, a blinking red underline cursor and another title behind:
# "palette back", "cursor back" and "title back" must fail in every terminal. "tidy" (the
# default) makes the same changes and puts them back the way the program does (the colour reset,
# DECSCUSR 0, OSC 112, the title saved with CSI 22;0 t and restored with CSI 23;0 t): those
# three must pass wherever the terminal knows the sequences, and it also draws the menu's bar on a
# black window as the centred screen has it. Saves no file ("file saved" fails), and ends at
# Esc, or after 30 s.
printf '\033[22;0t\033]4;1;rgb:ff/80/00\007\033[3 q\033]12;#ff0000\007'
printf '\033]2;VYR Application Generator\007'
if [ "${REALTERM_STANDIN:-tidy}" != spoil ]; then
  # The whole window black and the menu's highlight bar where the centred screen has it, in
  # 24-bit colour: "bar", "margin" and "centred" must pass wherever 24-bit colour is exact.
  read -r rows cols < <(stty size)
  printf '\033[48;2;0;0;0m\033[2J\033[%d;%dH\033[48;2;0;170;0m%26s\033[48;2;0;0;0m' \
    $(((rows - 25) / 2 + 11)) $(((cols - 80) / 2 + 27)) ''
fi
stty raw -echo
while IFS= read -r -n1 -t 30 key; do
  [ "$key" = $'\033' ] && break
done
stty sane
if [ "${REALTERM_STANDIN:-tidy}" != spoil ]; then
  printf '\033[0m\033]104;1\007\033[0 q\033]112\007\033[23;0t'
fi
