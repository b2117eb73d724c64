# shellcheck shell=bash
# Sourced by play.sh and session.sh, which meet through files in one folder.

# Waits for a file, at most $2 seconds.
wait_for() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    [ -e "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
