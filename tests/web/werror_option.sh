#!/usr/bin/env bash
# The viewer's build follows ABIC_WERROR as the library's does: configured with it off, no
# compile command carries -Werror; with it on, every one does.
#   werror_option.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src="$1"
work="$2"
if [ -d /usr/share/nodejs ]; then
  export NODE_PATH="/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}"
fi
rm -rf "$work"
status=0
for setting in OFF ON; do
  dir="$work/$setting"
  emcmake cmake -S "$src/web" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DABIC_WERROR="$setting" >"$work.$setting.log" 2>&1 || {
    echo "configuring the viewer with ABIC_WERROR=$setting failed:" >&2
    cat "$work.$setting.log" >&2
    exit 1
  }
  commands=$(grep -c '"command"' "$dir/compile_commands.json")
  # The bare flag alone: -Werror=NAME (such as dpkg-buildflags' -Werror=format-security, which a
  # packager's CXXFLAGS bring) turns one warning into an error, not all of them.
  with=$(grep '"command"' "$dir/compile_commands.json" | grep -cE -- ' -Werror( |"|$)' || true)
  expected=0
  [ "$setting" = ON ] && expected="$commands"
  if [ "$commands" -eq 0 ] || [ "$with" -ne "$expected" ]; then
    echo "ABIC_WERROR=$setting: $with of $commands compile commands carry -Werror, not $expected" >&2
    status=1
  fi
done
rm -rf "$work" "$work.OFF.log" "$work.ON.log"
exit "$status"
