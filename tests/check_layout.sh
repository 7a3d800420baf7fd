#!/usr/bin/env bash
# Checks the rule of the source layout: no source outside tools/ and tests/ includes a file under
# tools/ (nor names one in its CMake files), and imageio/ includes no header of the codec, the
# framework, the decode road or the tool: it uses common/, jbig2/ (the JBIG2 encoder, standard
# library alone), libpng, libtiff and the standard library alone; ocr/ includes, of the project's
# files, those of imageio/ and common/ alone. Quoted includes are resolved from the including
# file's folder and from the source root (the include path of the tests, fuzzers and benchmarks).
#   check_layout.sh SOURCE_ROOT
set -euo pipefail
root=$(cd "$1" && pwd)
cd "$root"
bad=0

# The file a quoted include of `name` in `file` names, relative to the root, or the name itself.
resolve() {
  local file=$1 name=$2 path
  for path in "$(dirname "$file")/$name" "$name"; do
    if [ -e "$path" ]; then
      realpath -m --relative-to="$root" "$path"
      return
    fi
  done
  realpath -m --relative-to="$root" "$(dirname "$file")/$name"
}

complain() {
  echo "check_layout: $1" >&2
  bad=1
}

# The project's files: git's list in a checkout, else every file but those of build folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  sources=$(git ls-files --cached --others --exclude-standard -- \
    '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' 'CMakeLists.txt' '*/CMakeLists.txt' '*.cmake')
else
  sources=$(find . \( -name .git -o -name 'build*' \) -prune -o -type f \( -name '*.c' -o \
    -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name CMakeLists.txt -o \
    -name '*.cmake' \) -print | sed 's|^\./||')
fi
for file in $sources; do
  [ -f "$file" ] || continue
  case "$file" in tools/* | tests/*) continue ;; esac
  case "$file" in
    *CMakeLists.txt | *.cmake)
      # Only the top-level add_subdirectory(tools) leads into the tool; no CMake file outside it
      # names a source or folder under tools/.
      while IFS= read -r line; do
        complain "$file:${line%%:*}: names a path under tools/"
      done < <(grep -n 'tools/' "$file" | grep -v '^[0-9]*:[[:space:]]*#' || true)
      continue
      ;;
  esac
  quoted='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)"'
  angled='^[[:space:]]*#[[:space:]]*include[[:space:]]*<([^>]*)>'
  while IFS= read -r line; do
    number=${line%%:*}
    include=${line#*:}
    target=""
    system=""
    if [[ $include =~ $quoted ]]; then
      target=$(resolve "$file" "${BASH_REMATCH[1]}")
    elif [[ $include =~ $angled ]]; then
      system=${BASH_REMATCH[1]}
    fi
    case "$target" in
      tools/*) complain "$file:$number: includes $target, a file of the tool" ;;
    esac
    case "$file" in
      imageio/*)
        case "$target" in
          "" | imageio/* | common/* | g4/* | jbig2/*) ;;
          *) complain "$file:$number: imageio includes $target; it may use common/, g4/ and jbig2/ alone" ;;
        esac
        case "$system" in
          abic/* | corvane/*) complain "$file:$number: imageio includes <$system>" ;;
        esac
        ;;
      ocr/*)
        case "$target" in
          "" | ocr/* | imageio/* | common/*) ;;
          *) complain "$file:$number: ocr includes $target; it may use imageio/ and common/ alone" ;;
        esac
        case "$system" in
          abic/* | corvane/*) complain "$file:$number: ocr includes <$system>" ;;
        esac
        ;;
      g4/* | jbig2/*)
        case "$target" in
          "" | "${file%%/*}"/*) ;;
          *) complain "$file:$number: ${file%%/*} includes $target; it uses the standard library alone" ;;
        esac
        ;;
    esac
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done

if [ "$bad" -ne 0 ]; then
  echo "check_layout: the sources break the layout's dependency rule (README, Layout)" >&2
  exit 1
fi
