#!/bin/sh
# Writes the files of the Unicode path host into SCRATCH_DIR, named in UTF-8 on the Linux side
# ("张三-Ünïcødé.bin" and "café.bin", the same bytes: 0x1A, CR, LF, zero and high bytes), and
# runs the host:
#   with_named_files.sh SCRATCH_DIR HOST... BASE_URL  ->  HOST... BASE_URL SCRATCH_DIR SHA256
# Wine maps Unix names to Unicode through the locale's character set: UTF-8 here.
set -u
scratch=$1
shift
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
export LC_ALL=C.UTF-8
bytes=$scratch/bytes
: >"$bytes"
i=0
while [ "$i" -lt 300 ]; do
    printf 'clip\032\r\n\000\377\344\270\211\n' >>"$bytes"
    i=$((i + 1))
done
sha=$(sha256sum "$bytes" | cut -d' ' -f1)
cp "$bytes" "$scratch/$(printf '\345\274\240\344\270\211-\303\234n\303\257c\303\270d\303\251.bin')"
cp "$bytes" "$scratch/$(printf 'caf\303\251.bin')"
"$@" "$scratch" "$sha"
