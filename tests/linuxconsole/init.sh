#!/bin/sh
# /init of the guest that run.sh boots (busybox sh). It talks to the host over the second serial
# port, one line at a time: it says "ready NAME" when the console shows something to take a
# picture of and waits for the host's "go"; everything it reports is a line "KEY VALUE".
#
# vyr.mode=session (the default): the reference picture, the program on tty1 as a login starts
# it, the reference picture again, then the exit status, the colour maps and the saved file.
# vyr.mode=probe: what a palette change needs to show on this console (see FINDINGS.md).
# No `set -e`: as process 1 it must reach the power-off whatever fails on the way.
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# The initramfs has no /dev/console of its own: the guest's messages go to the kernel's log.
exec </dev/console >/dev/console 2>&1
mount -t tmpfs tmpfs /tmp
link=/dev/ttyS1
stty -F "$link" raw -echo 115200
exec 3<>"$link"

say() { printf '%s\n' "$*" >&3; }

# Waits for the host's "go" (at most 60 s; the host ends the guest if it goes quiet).
ready() {
  say "ready $1"
  line=
  read -r -t 60 line <&3
}

mode=session
for word in $(cat /proc/cmdline); do
  case $word in vyr.mode=*) mode=${word#vyr.mode=} ;; esac
done

tty=/dev/tty1
esc=$(printf '\033')

# A reference picture: the sixteen colours as backgrounds on row 4 and as text on row 5 from
# column 3, the cursor parked at row 7 column 4; the rest black.
reference() {
  {
    printf '%s[0m%s[H%s[2J' "$esc" "$esc" "$esc"
    printf '%s[4;3H' "$esc"
    for k in 0 1 2 3 4 5 6 7; do printf '%s[4%dm  ' "$esc" "$k"; done
    for k in 0 1 2 3 4 5 6 7; do printf '%s[4%d;5m  ' "$esc" "$k"; done
    printf '%s[0m%s[5;3H' "$esc" "$esc"
    for k in 0 1 2 3 4 5 6 7; do printf '%s[3%dm##' "$esc" "$k"; done
    for k in 0 1 2 3 4 5 6 7; do printf '%s[1;3%dm##' "$esc" "$k"; done
    printf '%s[0m%s[7;4H' "$esc" "$esc"
  } >"$tty"
}

session() {
  mkdir -p /home/vyr
  stty -F "$tty" sane
  reference
  say "size $(stty -F "$tty" size)"
  say "console $(probe detect <"$tty" | tr '\n' ';')"
  say "cmap-before $(probe cmap <"$tty")"
  ready before
  # As a login starts a user's shell: tty1 and the home folder the user's own, a session of its
  # own with tty1 as its controlling terminal, TERM=linux, then the user's rights (user 1000).
  chown 1000:1000 "$tty" /home/vyr
  say "started"
  (cd /home/vyr && TERM=linux HOME=/home/vyr setsid -c probe as 1000 vyrapp <>"$tty" >&0 \
    2>/tmp/stderr)
  status=$?
  say "exit $status"
  say "stderr $(base64 -w0 </tmp/stderr)"
  stty -F "$tty" -echo
  reference
  say "cmap-after $(probe cmap <"$tty")"
  ready after
  for f in /home/vyr/*; do
    [ -f "$f" ] && say "file ${f##*/} $(base64 -w0 <"$f")" && say "owner $(stat -c %u "$f")"
  done
}

# One way of making a palette change show: colour 2 set to a new colour, a picture, then the
# way tried, timed as the console draws it, and another picture.
# The test screen's rows, each written in place: a green bar, green text, white on blue.
test_rows() {
  row=1
  while [ "$row" -le "$1" ]; do
    printf '%s[%d;1H%s[42;30mGREEN BAR %s[40;32m green text %s[44;37m blue %s[0m' \
      "$esc" "$row" "$esc" "$esc" "$esc" "$esc"
    row=$((row + 1))
  done
}

# The program's whole screen at its worst: 25 rows of 80 cells, each cell's colours its own.
screen_rows() {
  row=1
  while [ "$row" -le 25 ]; do
    printf '%s[%d;1H' "$esc" "$row"
    k=0
    while [ "$k" -lt 80 ]; do
      printf '%s[4%d;3%dm#' "$esc" $((k % 8)) $(((k + 2) % 8))
      k=$((k + 1))
    done
    row=$((row + 1))
  done
  printf '%s[0m' "$esc"
}

probe_way() {
  name=$1
  colour=$2
  printf '%s]P2%s' "$esc" "$colour" >"$tty"
  ready "$name-set"
  probe timed "/tmp/way-$name" 1 <"$tty" >"$tty" 2>/tmp/timed
  ready "$name-done"
  say "timed $name $(cat /tmp/timed)"
  probe timed "/tmp/way-$name" 20 <"$tty" >"$tty" 2>/tmp/timed
  say "timed20 $name $(cat /tmp/timed)"
}

probe_mode() {
  rows=$(stty -F "$tty" size | cut -d' ' -f1)
  say "size $(stty -F "$tty" size)"
  say "detect-root $(probe detect <"$tty" | tr '\n' ';')"
  # As a user who owns the console, as a login leaves it, with no group of its own.
  chown 1000:1000 "$tty"
  say "detect-user $(probe as 1000 probe detect <"$tty" | tr '\n' ';')"
  { printf '%s[0m%s[2J' "$esc" "$esc"; test_rows "$rows"; } >"$tty"
  ready base
  test_rows "$rows" >/tmp/way-rewrite
  { printf '%s[2J' "$esc"; test_rows "$rows"; } >/tmp/way-clear
  printf '%s[?5h%s[?5l' "$esc" "$esc" >/tmp/way-decscnm
  printf '' >/tmp/way-nothing
  screen_rows >/tmp/way-screen
  probe timed /tmp/way-screen 20 <"$tty" >"$tty" 2>/tmp/timed
  say "timed20 screen $(cat /tmp/timed)"
  { printf '%s[0m%s[2J' "$esc" "$esc"; test_rows "$rows"; } >"$tty"
  probe_way nothing ff0000
  probe_way rewrite ff00ff
  probe_way clear 00ffff
  probe_way decscnm ffff00
  printf '%s]P2ffffff' "$esc" >"$tty"
  ready chvt-set
  chvt 2
  chvt 1
  ready chvt-done
  # Each way again and again, the colours left as they are, while the host takes pictures as
  # fast as it can: any picture unlike the screen shows what a user would see flicker. The
  # cursor hidden, as it blinks.
  printf '%s[?25l' "$esc" >"$tty"
  for name in rewrite clear decscnm; do
    ready "flicker-$name"
    probe timed "/tmp/way-$name" 150 <"$tty" >"$tty" 2>/tmp/timed
    say "flicker-end $name $(cat /tmp/timed)"
  done
}

case $mode in
  probe) probe_mode ;;
  *) session ;;
esac
say "end"
sync
poweroff -f
