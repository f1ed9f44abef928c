#!/bin/sh
# Stands in for the package installer in the update tests: records its
# arguments and a copy of the package it was given in $HOME (and one line per
# run in stub-installer.runs), then waits for the
# test's go-ahead ($HOME/stub-installer.continue, at most 60 s) and ends with
# status 1, as a cancelled authorisation would.
for last in "$@"; do :; done
echo "$last" >> "$HOME/stub-installer.runs"
printf '%s\n' "$@" > "$HOME/stub-installer.args.tmp"
cp "$last" "$HOME/stub-installer.deb"
mv "$HOME/stub-installer.args.tmp" "$HOME/stub-installer.args"
i=0
while [ ! -e "$HOME/stub-installer.continue" ] && [ "$i" -lt 600 ]; do
  sleep 0.1
  i=$((i + 1))
done
exit 1
