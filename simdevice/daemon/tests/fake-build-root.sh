#!/bin/sh
# Test double of simdevice/build-root.sh: the smallest device tree the
# daemon's tests need (a shell, writable storage, a private data folder).
#   fake-build-root.sh PROFILE OUT
set -eu
out=$2
mkdir -p "$out/system/bin" "$out/system/xbin" "$out/data/local/tmp" \
  "$out/storage/emulated/0/Download" "$out/storage/emulated/0/Android/data/com.example"
ln -s /usr/bin/mksh "$out/system/bin/sh"
ln -s /storage/emulated/0 "$out/sdcard"
echo "hello from the device" >"$out/storage/emulated/0/Download/hello.txt"
echo secret >"$out/storage/emulated/0/Android/data/com.example/secret.txt"
chmod 000 "$out/storage/emulated/0/Android/data/com.example"
