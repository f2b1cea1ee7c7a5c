#!/bin/sh
# Started by WebKitWebDriver as the "browser": the program, then NAME=VALUE settings for its
# environment; every other argument ("--automation") goes to the program.
program=$1
shift
for arg; do
  shift
  case $arg in
    *=*) export "$arg" ;;
    *) set -- "$@" "$arg" ;;
  esac
done
# As root (CI containers) the program would read every folder; without the two capabilities
# that bypass permissions it meets them as a person does.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null 2>&1; then
  exec setpriv --bounding-set=-dac_override,-dac_read_search -- "$program" "$@"
fi
exec "$program" "$@"
