#!/usr/bin/env bash
# The Python package as a user installs it: pip install --no-build-isolation . into a fresh
# virtual environment that sees Debian's numpy, Pillow and Dask (--system-site-packages), then
# import it from elsewhere, check its version and metadata, code an image, and uninstall it again;
# then build a wheel with python3 -m build, and a source distribution whose wheel builds from it
# alone. Offline: the build uses Debian's setuptools, wheel, pybind11 and CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

version="$(sed -n 's/^project(abic VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
if [ -z "$version" ]; then
  echo "python package: no project(abic VERSION ...) line in CMakeLists.txt" >&2
  exit 1
fi

/usr/bin/python3 -m venv --system-site-packages "$work/venv"
py="$work/venv/bin/python"
# The build's own folders (setuptools' build/temp.*, the egg-info) go to a copy of the tree, so
# the checkout is left as it was.
git ls-files -z --cached --others --exclude-standard | tar -C "$root" --null -T - -cf - |
  (mkdir "$work/src" && tar -C "$work/src" -xf -)

echo "== pip install --no-build-isolation ."
(cd "$work/src" && "$py" -m pip install --no-build-isolation --no-input -q .)

# From outside the source tree, so that what imports is the installed package.
cd "$work"
"$py" - "$version" <<'PY'
import sys
import numpy as np
import abic

want = sys.argv[1]
assert abic.__version__ == want, f"abic.__version__ is {abic.__version__}, the project is {want}"
assert "site-packages" in abic.__file__, abic.__file__
page = np.zeros((64, 100), dtype=bool)
page[10:20, 5:90] = True
data = abic.encode(page)
assert (abic.decode(data, 100, 64) == page).all()
assert abic.probe(data)[0] == abic.Size(100, 64, "bi-level"), abic.probe(data)
print(f"import abic {abic.__version__} from {abic.__file__}: round trip and probe work")
PY

"$py" -m pip show abic > show.txt
for field in "Name: abic" "Version: $version" "License: MIT" "Requires: numpy"; do
  if ! grep -qx "$field" show.txt; then
    echo "pip show abic lacks '$field':" >&2
    cat show.txt >&2
    exit 1
  fi
done
"$py" - <<'PY'
from importlib.metadata import metadata
extras = metadata("abic").get_all("Provides-Extra")
requires = metadata("abic").get_all("Requires-Dist")
assert {"image", "distributed"} <= set(extras), extras
assert any(r.startswith("Pillow") and "image" in r for r in requires), requires
assert any(r.startswith("dask") and "distributed" in r for r in requires), requires
PY
echo "pip show abic: name, version $version, licence MIT, numpy and the optional Pillow and Dask"

echo "== pip uninstall abic"
"$py" -m pip uninstall -y -q abic
if "$py" -c 'import abic' 2>/dev/null; then
  echo "python package: abic still imports after pip uninstall" >&2
  exit 1
fi

echo "== python3 -m build --wheel --no-isolation"
(cd "$work/src" && "$py" -m build --wheel --no-isolation --outdir "$work/dist" >/dev/null)
wheel="$(ls "$work"/dist/abic-"$version"-*.whl)"
"$py" - "$wheel" <<'PY'
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
for want in ("abic/__init__.py", "abic/distributed.py", "abic/pillow.py", "abic/py.typed",
             "abic/_abic.pyi"):
    assert want in names, (want, names)
assert any(n.startswith("abic/_abic.") and n.endswith(".so") for n in names), names
assert any(n.endswith(".dist-info/LICENSE") for n in names), names
PY
echo "wheel $(basename "$wheel"): the package, its module and the licence"

echo "== python3 -m build --no-isolation: a source distribution, and a wheel built from it alone"
(cd "$work/src" && "$py" -m build --no-isolation --outdir "$work/sdist" >/dev/null)
ls "$work/sdist/abic-$version.tar.gz" "$work"/sdist/abic-"$version"-*.whl >/dev/null
echo "source distribution abic-$version.tar.gz: it builds its wheel"
