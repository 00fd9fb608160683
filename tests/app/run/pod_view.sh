#!/bin/sh
# Runs a command as a pod on a node runs it, inside a zombie scene (which stands in for the
# node): the scene's proc is mounted a second time at POD_ROOT, as a DaemonSet mounts the host's
# /proc at /host/proc. With POD_NEST set, the command runs in a PID namespace of its own below
# the scene's, with a /proc of that namespace (where the scene's zombies do not live), as a pod
# without hostPID does.
#
# Environment: POD_ROOT the directory; POD_ROOT_OPTIONS and POD_PROC_OPTIONS the mount options
# of the second proc and of the nested /proc; POD_USER "UID:GID" to run the command with these
# ids and no capabilities.
# Usage: pod_view.sh COMMAND [ARG...]
set -eu
mount -t proc ${POD_ROOT_OPTIONS:+-o "$POD_ROOT_OPTIONS"} proc "$POD_ROOT"
as_user='if [ -n "${POD_USER:-}" ]; then
    exec setpriv --reuid="${POD_USER%:*}" --regid="${POD_USER#*:}" --clear-groups "$@"
fi
exec "$@"'
if [ -z "${POD_NEST:-}" ]; then
    exec sh -c "$as_user" pod "$@"
fi
exec unshare --pid --fork --mount sh -c '
    mount -t proc ${POD_PROC_OPTIONS:+-o "$POD_PROC_OPTIONS"} proc /proc
    '"$as_user" pod "$@"
