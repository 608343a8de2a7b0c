#!/bin/sh
# Packs the FreeDOS package from the files staged in the current folder, as FreeDOS's package
# tools (FDNPKG, FDIMPLES, FDINST) install it: APPINFO/KORVSET.LSM, BIN/KORVSET.EXE,
# DOC/KORVSET/ (the manual and the license) and SOURCE/KORVSET/SOURCES.ZIP, the sources in a
# zip of their own, since their names are not 8.3. Its bytes, and those of the zip inside,
# depend only on the files: make_package.sh packs both, the sources in their sorted order,
# each with the mode 0644 or, when executable, 0755.
#   make_freedos.sh ZIP SOURCE_DIR PACKAGE
set -eu
zip=$1 source=$2 package=$3
here=$(cd "$(dirname "$0")" && pwd)

# The sources: the repository's files when it is one, else every file but the build folders.
rm -rf src
mkdir -p src/korvset SOURCE/KORVSET
if git -C "$source" rev-parse --show-toplevel >/dev/null 2>&1 &&
   [ "$(cd "$(git -C "$source" rev-parse --show-toplevel)" && pwd -P)" = "$(cd "$source" && pwd -P)" ]; then
    git -C "$source" ls-files -z --cached --others --exclude-standard |
        (cd "$source" && xargs -0 tar -cf - --no-recursion --ignore-failed-read 2>/dev/null) | tar -C src/korvset -xf -
else
    tar -C "$source" --exclude='./build*' --exclude=./.git --exclude='*/node_modules' -cf - . | tar -C src/korvset -xf -
fi
find src -type d -exec chmod 0755 {} +
find src -type f -perm -u+x -exec chmod 0755 {} +
find src -type f ! -perm -u+x -exec chmod 0644 {} +
(cd src && find korvset -type f | LC_ALL=C sort >../sources.list)
(cd src && KORVSET_KEEP_MODES=1 sh "$here/make_package.sh" "$zip" "$source" ../SOURCE/KORVSET/SOURCES.ZIP $(cat ../sources.list))
rm -rf src sources.list

sh "$here/make_package.sh" "$zip" "$source" "$package" APPINFO/KORVSET.LSM BIN/KORVSET.EXE \
    DOC/KORVSET/KORVSET.TXT DOC/KORVSET/LICENSE.TXT SOURCE/KORVSET/SOURCES.ZIP
