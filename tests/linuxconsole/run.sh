#!/usr/bin/env bash
# Plays the program on a real Linux console: Debian's own kernel booted under QEMU (standard
# VGA, no window) from an initramfs of busybox, the program and the libraries it needs. Twice:
# in the VGA's text mode (80x25) and on a 1024x768 truecolor framebuffer (vga=0x318, 128x48).
# Keys go in through QEMU's monitor (sendkey), pictures come out through it (screendump) and
# are read by pixel; the guest sends back the exit status, the saved file and the console's
# colour map over a serial port.
#
#   bash tests/linuxconsole/run.sh [path/to/vyrapp]
#
# Without a path it builds the program into build-linuxconsole/. The kernel and busybox packages
# are fetched with apt-get download (never installed) into build-linuxconsole/cache/; pictures,
# the guests' reports and the table go to build-linuxconsole/out/ (LINUXCONSOLE_OUT overrides).
# LINUXCONSOLE_ACCEL=tcg holds QEMU to its emulator even where /dev/kvm works;
# LINUXCONSOLE_BOOTS picks boots ("text framebuffer"; "probe probe-text probe-8bit" for the
# experiment that FINDINGS.md describes, on the truecolor framebuffer, in text mode and on a
# framebuffer of 256 colours). Exits 1 when a check fails that is not a known failure, 2 when it
# cannot run (it says why), 0 when all pass.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$root/build-linuxconsole
out=${LINUXCONSOLE_OUT:-$work/out}
cache=$work/cache
read -r -a boots <<<"${LINUXCONSOLE_BOOTS:-text framebuffer}"

cannot() {
  echo "linuxconsole/run.sh: cannot run: $*" >&2
  exit 2
}

# What it needs from Debian, on the host. The kernel and busybox are fetched, not installed.
packages=(qemu-system-x86 python3 g++ libc6-dev)
. "$root/tools/packages.sh"
install_packages linuxconsole/run.sh "${packages[@]}" || cannot "the packages above are missing"

if [ $# -ge 1 ]; then
  vyrapp=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
else
  cmake -S "$root" -B "$work" -DVYR_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null &&
    cmake --build "$work" --target vyrapp -j 6 >/dev/null || cannot "the program did not build"
  vyrapp=$work/vyrapp
fi
[ -x "$vyrapp" ] || cannot "no program at $vyrapp"

# Debian's kernel: the one linux-image-amd64 depends on, and busybox-static, each unpacked.
mkdir -p "$cache"
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9].*-amd64\)$/\1/p' | head -1
}
image=$(kernel_package)
if [ -z "$image" ] && [ "$(id -u)" -eq 0 ]; then
  timeout 600 apt-get update -qq || cannot "apt-get update failed"
  image=$(kernel_package)
fi
[ -n "$image" ] || cannot "apt-cache knows no linux-image-amd64 (run apt-get update as root)"
fetch() {
  local package=$1
  if [ ! -e "$cache/$package.unpacked" ]; then
    rm -rf "$cache/$package" "$cache"/"$package"_*.deb
    (cd "$cache" && timeout 300 apt-get download -q "$package" >/dev/null 2>&1) ||
      cannot "apt-get download $package failed"
    dpkg-deb -x "$cache"/"$package"_*.deb "$cache/$package" || cannot "could not unpack $package"
    rm -f "$cache"/"$package"_*.deb
    touch "$cache/$package.unpacked"
  fi
}
fetch "$image"
fetch busybox-static
kernel=$(ls "$cache/$image"/boot/vmlinuz-* 2>/dev/null | head -1 || true)
busybox=$cache/busybox-static/bin/busybox
[ -n "$kernel" ] && [ -x "$busybox" ] || cannot "no kernel or busybox in the packages"

# The initramfs: busybox and its applets, /init, the program with the libraries ldd names (at
# the same paths), the probe helper.
rm -rf "$out"
mkdir -p "$out"
tree=$out/initramfs
mkdir -p "$tree"/{bin,dev,proc,sys,tmp,home}
cp "$busybox" "$tree/bin/busybox"
for applet in $("$busybox" --list); do
  [ "$applet" = busybox ] || ln -s busybox "$tree/bin/$applet"
done
cp "$here/init.sh" "$tree/init"
chmod 755 "$tree/init"
cp "$vyrapp" "$tree/bin/vyrapp"
g++ -std=c++20 -O2 -Wall -Wextra -static -o "$tree/bin/probe" "$here/probe.cpp" ||
  cannot "the probe helper did not build"
for lib in $(ldd "$vyrapp" | grep -o '/[^ ]*'); do
  mkdir -p "$tree$(dirname "$lib")"
  cp -L "$lib" "$tree$lib"
done
(cd "$tree" && find . | "$busybox" cpio -o -H newc 2>/dev/null | gzip -1 >"$out/initrd.gz") ||
  cannot "could not pack the initramfs"

# KVM where it works: /dev/kvm may open and still run no guest (inside some containers), so a
# guest must print its first kernel line within 10 s; otherwise QEMU's emulator, TCG.
kvm_works() {
  [ -r /dev/kvm ] && [ -w /dev/kvm ] || return 1
  timeout -k 5 10 qemu-system-x86_64 -accel kvm -m 256 -display none -vga std -no-reboot \
    -monitor none -kernel "$kernel" -append "console=ttyS0 panic=-1" \
    -serial file:"$out/kvm-probe.log" </dev/null >/dev/null 2>&1 || true
  grep -q 'Linux version' "$out/kvm-probe.log" 2>/dev/null
}
accel=${LINUXCONSOLE_ACCEL:-}
if [ -z "$accel" ]; then
  if kvm_works; then accel=kvm; else accel=tcg; fi
fi
echo "$accel" >"$out/accel"
printf '%s\n%s\n' "$image" "$(qemu-system-x86_64 --version | head -1)" >"$out/versions"

# Kernel messages to the first serial port, none on the console; a panic ends QEMU at once.
common=(console=ttyS0 quiet loglevel=3 logo.nologo consoleblank=0 panic=-1 rdinit=/init)
arguments() {
  case $1 in
    text | probe-text) printf '%s\n' "${common[@]}" ;;
    framebuffer | probe) printf '%s\n' "${common[@]}" vga=0x318 ;;
    probe-8bit) printf '%s\n' "${common[@]}" vga=0x305 ;; # 1024x768, 256 colours
  esac
}

# The boots side by side (each QEMU keeps one processor busy), each bounded by boot.py's waits
# and by a time-out on top.
pids=()
end_boots() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap end_boots EXIT
trap 'echo "linuxconsole/run.sh: stopped" >&2; exit 2' INT TERM HUP
start=$(date +%s)
for boot in "${boots[@]}"; do
  mode=session
  case $boot in probe*) mode=probe ;; esac
  mapfile -t extra < <(arguments "$boot")
  ((${#extra[@]})) || cannot "no such boot: $boot"
  echo "== $boot ($accel)" >&2
  timeout -k 10 600 python3 "$here/boot.py" "$out/$boot" "$kernel" "$out/initrd.gz" "$accel" \
    "$mode" "${extra[@]}" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done
pids=()
echo "boots took $(($(date +%s) - start)) s ($accel)" | tee "$out/seconds" >&2
rm -rf "$tree"

sessions=()
for boot in "${boots[@]}"; do
  case $boot in
    probe*) echo "== $boot: $out/$boot/report" && cat "$out/$boot/report" ;;
    *) sessions+=("$boot") ;;
  esac
done
((${#sessions[@]})) || exit 0
python3 "$here/analyse.py" "$out" "${sessions[@]}"
