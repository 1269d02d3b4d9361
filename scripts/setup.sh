#!/usr/bin/env bash
# Installs everything the build and the tests need; idempotent and quick when all is present.
set -euo pipefail

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

PKGS=(gcc-multilib g++-multilib cmake ninja-build systemtap-sdt-dev systemtap-sdt-dev:i386
      libc6-dev:i386 libstdc++-12-dev:i386
      libgc-dev:i386 zlib1g-dev:i386 libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386
      clang-14 libclang-rt-14-dev python3 ccache
      libplist-dev:i386 tzdata)

. /etc/os-release
CODENAME="${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}"
BACKPORTS_LIST=/etc/apt/sources.list.d/orva-backports.sources

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

qemu_ok() {
  command -v qemu-i386 >/dev/null 2>&1 || return 1
  local v
  v=$(qemu-i386 --version | sed -n 's/.*version \([0-9][0-9]*\)\..*/\1/p' | head -n1)
  [ -n "$v" ] && [ "$v" -ge 10 ]
}

need_qemu=0
qemu_ok || need_qemu=1

if [ ${#missing[@]} -gt 0 ] || [ $need_qemu = 1 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  if [ ! -f "$BACKPORTS_LIST" ]; then
    # Copy the machine's own Debian entry, suite changed to backports: the mirror address stays
    # whatever this machine is configured with.
    src=""
    for f in /etc/apt/sources.list.d/*.sources; do
      [ "$f" = "$BACKPORTS_LIST" ] && continue
      if grep -qE "^Suites:.*\b${CODENAME}\b" "$f"; then src="$f"; break; fi
    done
    [ -n "$src" ] || { echo "setup: no apt source entry for ${CODENAME} found to derive backports from" >&2; exit 1; }
    awk -v cn="$CODENAME" '
      BEGIN { RS=""; ORS="\n\n" }
      $0 ~ ("Suites:[^\n]*[ ]" cn "([ \n]|$)") || $0 ~ ("Suites: " cn "([ \n]|$)") {
        n = split($0, lines, "\n"); out = ""
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^Suites:/) lines[i] = "Suites: " cn "-backports"
          out = out lines[i] "\n"
        }
        printf "%s\n", out; exit
      }' "$src" | $SUDO tee "$BACKPORTS_LIST" >/dev/null
    grep -q "^URIs:" "$BACKPORTS_LIST" || { echo "setup: could not derive a backports entry from $src" >&2; exit 1; }
  fi
  $SUDO apt-get update -q
  if [ ${#missing[@]} -gt 0 ]; then
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
  if [ $need_qemu = 1 ]; then
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -t "${CODENAME}-backports" qemu-user
  fi
fi

if ! qemu_ok; then
  echo "setup: qemu-i386 10 or newer is required; found: $(qemu-i386 --version 2>/dev/null | head -n1 || echo none)" >&2
  exit 1
fi

# Managed tools: the SDK's C# compiler, and the IL assembler restored into the tool cache.
top=$(cd "$(dirname "$0")/.." && pwd)
command -v dotnet >/dev/null 2>&1 || { echo "setup: the .NET SDK (dotnet) is required" >&2; exit 1; }
if ! ls "$top"/.cache/nuget/runtime.linux-x64.microsoft.netcore.ilasm/*/runtimes/linux-x64/native/ilasm >/dev/null 2>&1; then
  work=$(mktemp -d)
  cp "$top/scripts/ilasm-restore.csproj" "$work/"
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet restore "$work/ilasm-restore.csproj" \
      --packages "$top/.cache/nuget" -v quiet >/dev/null
  rm -rf "$work"
  ls "$top"/.cache/nuget/runtime.linux-x64.microsoft.netcore.ilasm/*/runtimes/linux-x64/native/ilasm >/dev/null 2>&1 \
      || { echo "setup: could not restore the IL assembler package" >&2; exit 1; }
fi

# The IL disassembler and the metadata load context, for the checks of saved dynamic assemblies.
emit_tools_ok() {
  ls "$top"/.cache/nuget/runtime.linux-x64.microsoft.netcore.ildasm/10.0.14/runtimes/linux-x64/native/ildasm >/dev/null 2>&1 &&
  ls "$top"/.cache/nuget/system.reflection.metadataloadcontext/10.0.14/lib/net10.0/System.Reflection.MetadataLoadContext.dll >/dev/null 2>&1
}
if ! emit_tools_ok; then
  work=$(mktemp -d)
  cp "$top/scripts/emit-tools-restore.csproj" "$work/"
  DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 dotnet restore "$work/emit-tools-restore.csproj" \
      --packages "$top/.cache/nuget" -v quiet >/dev/null
  rm -rf "$work"
  emit_tools_ok || { echo "setup: could not restore the IL disassembler or the metadata load context package" >&2; exit 1; }
fi
