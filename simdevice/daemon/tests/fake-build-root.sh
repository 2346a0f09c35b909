#!/bin/sh
# Test double of simdevice/build-root.sh: the smallest device tree the
# daemon's tests need (a shell, writable storage, a private data folder,
# the profile's device.conf).
#   fake-build-root.sh PROFILE OUT
set -eu
out=$2
mkdir -p "$out/system/bin" "$out/system/xbin" "$out/system/etc/simdevice" "$out/data/local/tmp" \
  "$out/storage/emulated/0/Download" "$out/storage/emulated/0/Android/data/com.example"
ln -s /usr/bin/mksh "$out/system/bin/sh"
# The device's tools (su among them) read the profile where a built tree has it.
cp "$1/device.conf" "$out/system/etc/simdevice/device.conf"
ln -s /storage/emulated/0 "$out/sdcard"
echo "hello from the device" >"$out/storage/emulated/0/Download/hello.txt"
echo secret >"$out/storage/emulated/0/Android/data/com.example/secret.txt"
chmod 000 "$out/storage/emulated/0/Android/data/com.example"
