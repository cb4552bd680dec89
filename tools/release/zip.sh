#!/usr/bin/env bash
# A ZIP archive that depends only on the files' contents: members sorted by
# name, every time stamp SOURCE_DATE_EPOCH, fixed permissions, no extra
# fields (zip -X) and no directory entries.
# Usage: zip.sh FOLDER TOP ZIP    (archives FOLDER/TOP as TOP/...)
set -euo pipefail
folder=$1 top=$2 zip=$3
: "${SOURCE_DATE_EPOCH:?}"
export LC_ALL=C TZ=UTC

find "$folder/$top" -type d -exec chmod 0755 {} +
find "$folder/$top" -type f -exec chmod 0644 {} +
find "$folder/$top" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
rm -f "$zip"
(cd "$folder" && find "$top" -type f | sort | zip -q -X -D -9 "$zip" -@)
