#!/usr/bin/env bash
# Prints the first indented block (its lines without the four spaces) under
# the README heading that is the second argument, exactly; nothing when there
# is none. Arguments: the README and the heading line.
awk -v heading="$2" '$0 == heading { found = 1; next }
  found && /^    / { inblock = 1; print substr($0, 5); next }
  inblock { exit }' "$1"
