#!/usr/bin/env python3
"""A pseudo-terminal of a given size for the browser terminal's relay: runs the command on it,
copies standard input to it and its output to standard output, ends with the command.

    relay.py COLUMNS ROWS COMMAND...
"""
import fcntl
import os
import pty
import select
import struct
import sys
import termios


def main():
    columns, rows, command = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3:]
    pid, master = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    inputs = [master, 0]
    while True:
        ready, _, _ = select.select(inputs, [], [])
        if master in ready:
            try:
                data = os.read(master, 65536)
            except OSError:  # the command and all it started have closed the terminal
                break
            if not data:
                break
            os.write(1, data)
        if 0 in ready:
            data = os.read(0, 65536)
            if not data:  # the relay has gone: no more keys
                inputs.remove(0)
                continue
            os.write(master, data)
    _, status = os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
