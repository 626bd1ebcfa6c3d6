#!/usr/bin/env bash
# scripts/check-translations against copies of the catalogue: the catalogue as it is passes; a
# message left unfinished, and a translation holding a variant the glossary refuses, each fail
# and are named.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

check() {
    QM7_TRANSLATIONS="$1" "$root/scripts/check-translations" >"$scratch/out" 2>&1
}

cp "$root/translations/qm7cal_ja.ts" "$scratch/as-is.ts"
check "$scratch/as-is.ts" || { cat "$scratch/out"; echo "FAIL: the catalogue as it is" >&2; exit 1; }

sed 's|<translation>注意</translation>|<translation type="unfinished"></translation>|' \
    "$root/translations/qm7cal_ja.ts" >"$scratch/unfinished.ts"
if check "$scratch/unfinished.ts" || ! grep -q "CPDrv: not translated: 'note'" "$scratch/out"; then
    cat "$scratch/out"
    echo "FAIL: an unfinished message passed or was not named" >&2
    exit 1
fi

sed 's|<translation>ポート割当て (%1。|<translation>ポートマップ (%1。|' \
    "$root/translations/qm7cal_ja.ts" >"$scratch/refused.ts"
if check "$scratch/refused.ts" ||
    ! grep -q "'ポートマップ' where the glossary says 'ポート割当て'" "$scratch/out"; then
    cat "$scratch/out"
    echo "FAIL: a refused variant passed or was not named" >&2
    exit 1
fi
echo "ok: the catalogue passes; an unfinished message and a refused variant fail"
