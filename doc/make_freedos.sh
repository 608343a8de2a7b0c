#!/bin/sh
# Packs the FreeDOS package from the files staged in the current folder, as FreeDOS's package
# tools (FDNPKG, FDIMPLES, FDINST) install it: APPINFO/KORVSET.LSM, BIN/KORVSET.EXE,
# DOC/KORVSET/ (the manual and the license) and SOURCE/KORVSET/SOURCES.ZIP, the sources in a
# zip of their own, since their names are not 8.3. Its bytes, and those of the zip inside,
# depend only on the files: make_package.sh packs both, the sources in their sorted order,
# each with the mode 0644 or, when executable, 0755.
#   make_freedos.sh ZIP SOURCE_DIR BUILD_DIR PACKAGE
set -eu
zip=$1 source=$(cd "$2" && pwd -P) build=$(cd "$3" && pwd -P) package=$4
here=$(cd "$(dirname "$0")" && pwd)

# The sources: the repository's files when it is one, else every file but the build folders;
# never the build folder itself, wherever it is.
case $build/ in
"$source"/*) own_build=./${build#"$source"/} ;;
*) own_build=./build ;;
esac
rm -rf src
mkdir -p src/korvset SOURCE/KORVSET
if [ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null | xargs -r realpath 2>/dev/null)" = "$source" ]; then
    (cd "$source" && git ls-files --cached --others --exclude-standard | sed 's|^|./|')
else
    (cd "$source" && find . -path './build*' -prune -o -path ./.git -prune -o -name node_modules -prune -o -type f -print)
fi | awk -v own="$own_build/" 'index($0, own) != 1' | LC_ALL=C sort >files.list
(cd "$source" && tar -cf - --no-recursion --ignore-failed-read -T "$OLDPWD/files.list" 2>/dev/null) | tar -C src/korvset -xf -
rm files.list
find src -type d -exec chmod 0755 {} +
find src -type f -perm -u+x -exec chmod 0755 {} +
find src -type f ! -perm -u+x -exec chmod 0644 {} +
(cd src && find korvset -type f | LC_ALL=C sort >../sources.list)
(cd src && KORVSET_KEEP_MODES=1 sh "$here/make_package.sh" "$zip" "$source" ../SOURCE/KORVSET/SOURCES.ZIP $(cat ../sources.list))
rm -rf src sources.list

sh "$here/make_package.sh" "$zip" "$source" "$package" APPINFO/KORVSET.LSM BIN/KORVSET.EXE \
    DOC/KORVSET/KORVSET.TXT DOC/KORVSET/LICENSE.TXT SOURCE/KORVSET/SOURCES.ZIP
