#!/usr/bin/env python3
"""Boots the guest once under QEMU and plays it, for run.sh:

    boot.py OUT KERNEL INITRD ACCEL MODE [KERNEL ARGUMENT...]

ACCEL is kvm or tcg; MODE session or probe (init.sh's vyr.mode). QEMU runs with the standard VGA
and no window (-display none); its monitor and the guest's second serial port connect to unix
sockets this script listens on. Keys go in through the monitor's sendkey, pictures come out
through its screendump and are kept as PNG in OUT, with every line the guest reported
(OUT/report) and the guest's kernel log (OUT/kernel.log). Every wait is bounded; QEMU is ended on
the way out. Exits 0 when the guest said all it had to, 1 otherwise (OUT/broken says why).
"""
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time

import pictures

# The VGA form, entry 3 of the menu: an answer "v1" to "v32" in each of its 32 fields.
ANSWERS = ["v%d" % k for k in range(1, 33)]
FADE_SECONDS = 4.0  # pictures are taken while the menu fades in, one each FADE_STEP at most
FADE_STEP = 0.02
CURSOR_ROWS = 4  # the most pixel rows a blinking cursor changes (an underline: 2)


class Broken(Exception):
    pass


class Line:
    """A socket read line by line, every read bounded."""

    def __init__(self, sock):
        self.sock, self.buffer = sock, b""

    def read_until(self, marker, seconds):
        end = time.monotonic() + seconds
        while marker not in self.buffer:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                raise Broken(f"waited {seconds} s for {marker!r}")
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Broken(f"connection closed while waiting for {marker!r}")
            self.buffer += chunk
        head, _, self.buffer = self.buffer.partition(marker)
        return head

    def has(self, marker):
        """Whether `marker` has come, without waiting."""
        while marker not in self.buffer and select.select([self.sock], [], [], 0)[0]:
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            self.buffer += chunk
        return marker in self.buffer


class Guest:
    def __init__(self, out, report):
        self.out, self.report = out, report
        self.monitor = self.data = None
        self.shots = 0

    def command(self, text, seconds=20):
        self.monitor.sock.sendall(text.encode() + b"\n")
        return self.monitor.read_until(b"(qemu) ", seconds)

    def key(self, name):
        self.command(f"sendkey {name} 20")
        time.sleep(0.05)

    def type(self, text):
        names = {"\r": "ret", " ": "spc"}
        for c in text:
            self.key(names.get(c, c))

    def shot(self, name):
        ppm = os.path.join(self.out, name + ".ppm")
        self.command(f"screendump {ppm}")
        picture = pictures.read_ppm(ppm)
        os.unlink(ppm)
        pictures.write_png(picture, os.path.join(self.out, name + ".png"))
        self.shots += 1
        return picture

    def settle(self, name, seconds=10):
        """A picture once the screen has stopped changing but for a blinking cursor (a few
        pixel rows), waiting at most `seconds`."""
        end = time.monotonic() + seconds
        last = self.shot(name)
        while time.monotonic() < end:
            time.sleep(0.3)
            now = self.shot(name)
            if sum(a != b for a, b in zip(now.rows, last.rows)) <= CURSOR_ROWS:
                break
            last = now
        return last

    def line(self, seconds):
        text = self.data.read_until(b"\n", seconds).decode(errors="replace").rstrip("\r")
        self.report.write(text + "\n")
        self.report.flush()
        return text

    def wait_for(self, word, seconds):
        """Reads the guest's lines until one starts with `word`."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                raise Broken(f"waited {seconds} s for the guest to say {word!r}")
            text = self.line(left)
            if text.split(" ", 1)[0] == word:
                return text

    def ready(self, name, seconds=60):
        text = self.wait_for("ready", seconds)
        if text != f"ready {name}":
            raise Broken(f"the guest said {text!r}, not 'ready {name}'")

    def go(self):
        self.data.sock.sendall(b"go\n")


def play_session(guest, started):
    guest.ready("before", 120)
    guest.report.write(f"boot-seconds {time.monotonic() - started:.1f}\n")
    for i in range(3):
        guest.shot(f"before-{i}")
        time.sleep(0.2)
    guest.go()
    guest.wait_for("started", 10)
    begun = time.monotonic()
    # The studio card, then any key: the title card; any key: the menu fades in.
    time.sleep(5)
    guest.shot("card")
    guest.key("spc")
    time.sleep(3)
    guest.settle("title")
    guest.key("spc")
    t = time.monotonic()
    i = 0
    while time.monotonic() - t < FADE_SECONDS:
        guest.shot(f"fade-{i:03d}")
        i += 1
        time.sleep(max(0.0, t + i * FADE_STEP - time.monotonic()))
    guest.settle("menu")
    # Down twice and Enter: the VGA form; its answers, Y to save, any key back to the menu.
    for name in ("down", "down", "ret"):
        guest.key(name)
    time.sleep(3)
    guest.settle("form")
    guest.type("".join(a + "\r" for a in ANSWERS))
    time.sleep(2)
    guest.settle("question")
    guest.key("y")
    time.sleep(3)
    guest.settle("closing")
    guest.key("spc")
    time.sleep(3)
    guest.settle("menu-again")
    guest.key("esc")
    guest.wait_for("exit", 30)
    guest.report.write(f"run-seconds {time.monotonic() - begun:.1f}\n")
    guest.ready("after", 20)
    for i in range(3):
        guest.shot(f"after-{i}")
        time.sleep(0.2)
    guest.go()


def play_probe(guest, started):
    guest.ready("base", 120)
    guest.report.write(f"boot-seconds {time.monotonic() - started:.1f}\n")
    guest.shot("base")
    guest.go()
    for way in ("nothing", "rewrite", "clear", "decscnm", "chvt"):
        for step in ("set", "done"):
            guest.ready(f"{way}-{step}")
            time.sleep(0.5)
            guest.shot(f"{way}-{step}")
            guest.go()
    for way in ("rewrite", "clear", "decscnm"):
        guest.ready(f"flicker-{way}")
        steady = guest.shot(f"flicker-{way}")
        guest.go()
        taken = unlike = worst = 0
        end = time.monotonic() + 30
        while not guest.data.has(b"flicker-end") and time.monotonic() < end:
            picture = guest.shot("flicker-now")
            taken += 1
            if not picture.same(steady):
                unlike += 1
                rows = sum(a != b for a, b in zip(picture.rows, steady.rows))
                if rows > worst:
                    worst = rows
                    os.replace(os.path.join(guest.out, "flicker-now.png"),
                               os.path.join(guest.out, f"flicker-{way}-unlike.png"))
        guest.report.write(f"flicker {way} {unlike} of {taken} pictures unlike the screen, "
                           f"at most {worst} pixel rows of {steady.height}\n")
        guest.wait_for("flicker-end", 10)


def main():
    out, kernel, initrd, accel, mode = sys.argv[1:6]
    arguments = sys.argv[6:]
    os.makedirs(out, exist_ok=True)
    sockets = tempfile.mkdtemp(prefix="vyr-qemu-")  # unix socket paths must stay short
    listeners = {}
    for name in ("monitor", "data"):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(os.path.join(sockets, name))
        s.listen(1)
        listeners[name] = s
    command = [
        "qemu-system-x86_64", "-accel", accel, "-m", "512", "-smp", "1", "-vga", "std",
        "-display", "none", "-no-reboot", "-kernel", kernel, "-initrd", initrd,
        "-append", " ".join([f"vyr.mode={mode}"] + arguments),
        "-serial", "file:" + os.path.join(out, "kernel.log"),
        "-serial", "unix:" + os.path.join(sockets, "data"),
        "-monitor", "unix:" + os.path.join(sockets, "monitor"),
    ]
    # Ended from outside (run.sh's time-out): QEMU is ended too, on the way out below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(3))
    started = time.monotonic()
    qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                            stdout=open(os.path.join(out, "qemu.log"), "w"),
                            stderr=subprocess.STDOUT)
    report = open(os.path.join(out, "report"), "w")
    guest = Guest(out, report)
    status = 0
    try:
        for name, s in listeners.items():
            s.settimeout(30)
            try:
                connection, _ = s.accept()
            except socket.timeout:
                raise Broken(f"QEMU did not connect its {name} (see qemu.log)") from None
            setattr(guest, name, Line(connection))
        guest.monitor.read_until(b"(qemu) ", 10)
        (play_session if mode == "session" else play_probe)(guest, started)
        guest.wait_for("end", 60)
        qemu.wait(timeout=30)
    except (Broken, OSError, subprocess.TimeoutExpired, ValueError) as e:
        with open(os.path.join(out, "broken"), "w") as f:
            f.write(f"{e}\n")
        status = 1
    finally:
        if qemu.poll() is None:
            qemu.kill()
            qemu.wait(timeout=10)
        report.write(f"shots {guest.shots}\n")
        report.write(f"seconds {time.monotonic() - started:.1f}\n")
        report.close()
        for name in listeners:
            os.unlink(os.path.join(sockets, name))
        os.rmdir(sockets)
    sys.exit(status)


if __name__ == "__main__":
    main()
