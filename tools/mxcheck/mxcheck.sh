#!/bin/sh
# mxcheck: checks the configuration of the gateway or of a field driver. The two
# programs each have their own configuration reader, so each has its own checker;
# this front-end runs the one asked for, installed next to it.
here=$(dirname "$(readlink -f "$0" 2>/dev/null || echo "$0")")

usage() {
    cat <<EOF
Usage: mxcheck gateway DIR NAME
       mxcheck driver DIR NAME

Reads the configuration that the program started as NAME would read from DIR, with
that program's own reader, and prints what it will do with it and every warning.
  gateway: NAME.xml, LinkList.xml, XMLConfig.xml, AlmList.xml, DBList.xml, VarList.xml
  driver:  NAME.xml and NAME_Reg.xml
Example: mxcheck driver /home/mxstor/mxfiles meter1
Exit status: 0 usable (warnings allowed), 1 errors, 2 bad arguments.
'mxcheck gateway --help' and 'mxcheck driver --help' tell more.
EOF
}

case "$1" in
    gateway|driver)
        kind=$1
        shift
        exec "$here/mxcheck-$kind" "$@"
        ;;
    -h|--help)
        usage
        exit 0
        ;;
    *)
        usage >&2
        exit 2
        ;;
esac
