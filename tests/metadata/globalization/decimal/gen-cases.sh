#!/bin/sh
# Regenerates decimal-cases.txt with the SDK's runtime: compiles gen-cases.cs against the SDK's
# reference assemblies and runs it with `dotnet`. Run once by hand; the output is checked in.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=${DOTNET_ROOT:-/usr/share/dotnet}
csc=$(ls -d "$root"/sdk/*/Roslyn/bincore/csc.dll | tail -1)
ref=$(ls -d "$root"/packs/Microsoft.NETCore.App.Ref/*/ref/net* | tail -1)
fx=$(basename "$(ls -d "$root"/shared/Microsoft.NETCore.App/* | tail -1)")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
refs=
for r in "$ref"/*.dll; do refs="$refs -r:$r"; done
dotnet "$csc" -nologo -noconfig -nostdlib+ -target:exe -out:"$tmp/gen.dll" $refs "$here/gen-cases.cs"
printf '{ "runtimeOptions": { "tfm": "net%s", "framework": { "name": "Microsoft.NETCore.App", "version": "%s" } } }\n' \
  "$(echo "$fx" | cut -d. -f1-2)" "$fx" > "$tmp/gen.runtimeconfig.json"
dotnet "$tmp/gen.dll" "$@" > "${OUT:-$here/decimal-cases.txt}"
