# shellcheck shell=bash
# Sourced first by every set-up, build and test script: stop at the first
# command that fails, in functions and subshells too, and say which one and
# where, so that no script ever ends without a word.
set -Eeuo pipefail
trap 'strict_status=$?
      echo "${BASH_SOURCE[0]##*/}: line $LINENO: \"$BASH_COMMAND\" failed with status $strict_status" >&2
      exit "$strict_status"' ERR
