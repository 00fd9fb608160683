#!/usr/bin/env python3
"""Reads the DaemonSet manifest as Kubernetes would (one YAML document, PyYAML's safe loader),
checks what the pod is given, and prints the container's command line one word a line, with the
program replaced by PROGRAM and each volume's mountPath by the directory given for its hostPath.

Usage: daemonset_command.py MANIFEST PROGRAM HOST_PATH=DIR...
Exit 1 with one line per fault when the manifest lacks what reapwatch needs in a pod."""
import sys

import yaml


def main():
    manifest, program = sys.argv[1], sys.argv[2]
    host_dirs = dict(pair.split("=", 1) for pair in sys.argv[3:])
    with open(manifest, encoding="utf-8") as f:
        documents = [d for d in yaml.safe_load_all(f) if d is not None]
    faults = []
    if len(documents) != 1 or documents[0].get("kind") != "DaemonSet":
        sys.exit("the manifest is not one DaemonSet")
    daemonset = documents[0]
    if daemonset.get("apiVersion") != "apps/v1":
        faults.append("apiVersion is not apps/v1")
    workload = daemonset["spec"]
    template = workload["template"]
    labels = template["metadata"]["labels"]
    if any(labels.get(k) != v for k, v in workload["selector"]["matchLabels"].items()):
        faults.append("the selector does not match the pod template's labels")
    pod = template["spec"]
    containers = pod["containers"]
    if len(containers) != 1:
        sys.exit("the pod has %d containers, not one" % len(containers))
    container = containers[0]
    context = container.get("securityContext", {})
    capabilities = context.get("capabilities", {})
    if capabilities.get("drop") != ["ALL"]:
        faults.append("capabilities are not dropped: drop is %r" % capabilities.get("drop"))
    if not set(capabilities.get("add", [])) <= {"SYS_PTRACE"}:
        faults.append("capabilities beyond SYS_PTRACE: %r" % capabilities.get("add"))
    for key, wanted in (("allowPrivilegeEscalation", False), ("readOnlyRootFilesystem", True)):
        if context.get(key) is not wanted:
            faults.append("securityContext.%s is not %r" % (key, wanted))
    if context.get("privileged"):
        faults.append("the container is privileged")

    host_path_of = {v["name"]: v["hostPath"]["path"] for v in pod.get("volumes", [])
                    if "hostPath" in v}
    mapped = {}  # mountPath -> the test's directory
    for mount in container.get("volumeMounts", []):
        host_path = host_path_of.get(mount["name"])
        if host_path is None:
            faults.append("volume %s is no hostPath" % mount["name"])
            continue
        if host_path == "/proc" and mount.get("readOnly") is not True:
            faults.append("the host's /proc is mounted writable")
        if host_path not in host_dirs:
            faults.append("no directory given for hostPath %s" % host_path)
            continue
        mapped[mount["mountPath"]] = host_dirs[host_path]

    words = list(container.get("command", [])) + [str(a) for a in container.get("args", [])]
    if not words:
        sys.exit("the container has no command")
    proc_mounts = [m["mountPath"] for m in container.get("volumeMounts", [])
                   if host_path_of.get(m["name"]) == "/proc"]
    if "--proc-root" not in words[:-1] or words[words.index("--proc-root") + 1] not in proc_mounts:
        faults.append("--proc-root does not name where the host's /proc is mounted")
    out = [program]
    for word in words[1:]:
        for point, directory in mapped.items():
            if word == point or word.startswith(point + "/"):
                word = directory + word[len(point):]
                break
        out.append(word)
    if faults:
        sys.exit("\n".join(faults))
    print("\n".join(out))


if __name__ == "__main__":
    main()
