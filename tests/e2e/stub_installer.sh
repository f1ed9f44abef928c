#!/bin/sh
# Stands in for the package installer in the update tests: called as the
# installing helper is (PACKAGE SIGNATURE last), it records its arguments and
# copies of the package and its signature file in $HOME (and one line per run
# in stub-installer.runs), then waits for the test's go-ahead
# ($HOME/stub-installer.continue, at most 60 s) and ends with status 1, as a
# cancelled authorisation would.
eval "package=\${$(($# - 1))} signature=\${$#}"
echo "$package" >> "$HOME/stub-installer.runs"
printf '%s\n' "$@" > "$HOME/stub-installer.args.tmp"
cp "$package" "$HOME/stub-installer.deb"
cp "$signature" "$HOME/stub-installer.minisig"
mv "$HOME/stub-installer.args.tmp" "$HOME/stub-installer.args"
i=0
while [ ! -e "$HOME/stub-installer.continue" ] && [ "$i" -lt 600 ]; do
  sleep 0.1
  i=$((i + 1))
done
exit 1
