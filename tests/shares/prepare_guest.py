#!/usr/bin/env python3
"""Prepares the small virtual machine the share tests boot: Debian 12's 6.1
kernel (downloaded as a package, extracted, never installed), its
uncompressed vmlinux, the modules the share clients need and a busybox
initramfs with the guest's /init and the static test programs.

Everything is cached in OUT (the build tree); a second run with the same
inputs does nothing. Exits 77 when something it needs is missing here (no
network to fetch the kernel, no busybox-static, ...), with the reason on
standard error.

    prepare_guest.py OUT --init INIT.sh --program NAME=PATH ...
"""

import argparse
import glob
import hashlib
import lzma
import os
import shutil
import subprocess
import sys
import zlib

SKIP = 77

# The file systems' clients and what they need that their modules do not
# declare: SMB 3 signs and encrypts with these crypto modules, and SMB 3.1.1
# hashes its negotiation with SHA-512.
MODULES = ["virtio_pci", "virtio_net", "cifs", "nfs", "nfsv3", "nfsv4",
           "ctr", "ghash_generic", "gcm", "ccm", "cmac", "seqiv", "ecb", "sha512_generic"]


def skip(reason):
    print("skipped: " + reason, file=sys.stderr)
    sys.exit(SKIP)


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, **kwargs)


def newest_kernel_package():
    """The 6.1 image package that Debian 12's linux-image-amd64 points at."""
    try:
        out = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True,
                             text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return None
    for line in out.splitlines():
        name = line.split(":", 1)[-1].strip()
        if line.strip().startswith("Depends:") and name.startswith("linux-image-6.1.0-"):
            return name
    return None


def fetch_kernel(cache):
    debs = sorted(glob.glob(os.path.join(cache, "linux-image-6.1.0-*-amd64_*.deb")))
    if debs:
        return debs[-1]
    package = newest_kernel_package()
    if package is None:
        skip("apt-cache knows no linux-image-6.1.0-*-amd64 (run apt-get update)")
    result = subprocess.run(["apt-get", "download", "-q", package], cwd=cache, capture_output=True, text=True)
    debs = sorted(glob.glob(os.path.join(cache, "linux-image-6.1.0-*-amd64_*.deb")))
    if result.returncode != 0 or not debs:
        skip("could not download " + package + ": " + result.stderr.strip()[-300:])
    return debs[-1]


def extract_vmlinux(bzimage, out):
    """What scripts/extract-vmlinux does: find the compressed payload in the
    bzImage by its magic bytes and unpack the first one that is an ELF file."""
    data = open(bzimage, "rb").read()

    def candidates(magic):
        start = data.find(magic)
        while start >= 0:
            yield start
            start = data.find(magic, start + 1)

    unpackers = [
        (b"\xfd7zXZ\x00", lambda d: lzma.LZMADecompressor().decompress(d)),
        (b"\x1f\x8b\x08", lambda d: zlib.decompressobj(31).decompress(d)),
        (b"\x28\xb5\x2f\xfd", lambda d: subprocess.run(["zstd", "-dc"], input=d, capture_output=True).stdout),
    ]
    for magic, unpack in unpackers:
        for start in candidates(magic):
            try:
                payload = unpack(data[start:])
            except (lzma.LZMAError, zlib.error, OSError):
                continue
            if payload[:4] == b"\x7fELF":
                with open(out, "wb") as f:
                    f.write(payload)
                return
    skip("no ELF kernel found inside " + bzimage)


def module_closure(root, version):
    """The .ko files to load, in load order, from modprobe's own answer."""
    order = []
    for module in MODULES:
        out = run(["modprobe", "-d", root, "-S", version, "--show-depends", module],
                  capture_output=True, text=True).stdout
        for line in out.splitlines():
            words = line.split()
            if words and words[0] == "insmod" and words[1] not in order:
                order.append(words[1])
    return order


def cpio_newc(entries, out):
    """Writes a newc cpio archive of (name, mode, bytes or link target)."""
    def header(ino, name, mode, size):
        fields = [ino, mode, 0, 0, 1, 0, size, 0, 0, 0, 0, len(name) + 1, 0]
        return ("070701" + "".join("%08x" % f for f in fields)).encode() + name.encode() + b"\0"

    def pad(n):
        return b"\0" * ((4 - n % 4) % 4)

    blob = bytearray()
    for ino, (name, mode, content) in enumerate(entries, start=1):
        head = header(ino, name, mode, len(content))
        blob += head + pad(len(head)) + content + pad(len(content))
    trailer = header(0, "TRAILER!!!", 0, 0)
    blob += trailer + pad(len(trailer))
    blob += b"\0" * ((512 - len(blob) % 512) % 512)
    # Left uncompressed: unpacking costs more than reading under emulation.
    with open(out, "wb") as f:
        f.write(blob)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--init", required=True)
    parser.add_argument("--program", action="append", default=[], help="NAME=PATH of a static program")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)

    busybox = "/bin/busybox"
    if not os.path.exists(busybox) or b"/lib64/ld-linux" in open(busybox, "rb").read():
        skip("needs busybox-static (scripts/setup-deps installs it)")
    if shutil.which("modprobe") is None:
        skip("needs modprobe (kmod)")

    deb = fetch_kernel(args.out)
    root = os.path.join(args.out, "root")
    stamp = os.path.join(root, ".extracted-from")
    if not os.path.exists(stamp) or open(stamp).read() != deb:
        shutil.rmtree(root, ignore_errors=True)
        run(["dpkg-deb", "-x", deb, root])
        with open(stamp, "w") as f:
            f.write(deb)
    versions = os.listdir(os.path.join(root, "lib", "modules"))
    version = versions[0]
    vmlinux = os.path.join(args.out, "vmlinux")
    if not os.path.exists(vmlinux) or os.path.getmtime(vmlinux) < os.path.getmtime(stamp):
        extract_vmlinux(os.path.join(root, "boot", "vmlinuz-" + version), vmlinux + ".part")
        os.replace(vmlinux + ".part", vmlinux)
    if not os.path.exists(os.path.join(root, "lib", "modules", version, "modules.dep")):
        run(["depmod", "-b", root, version])

    modules = module_closure(root, version)
    entries = [(d, 0o40755, b"") for d in
               ["bin", "dev", "etc", "mnt", "proc", "sys", "tmp", "run", "lib", "lib/modules"]]
    entries.append(("bin/busybox", 0o100755, open(busybox, "rb").read()))
    entries.append(("init", 0o100755, open(args.init, "rb").read()))
    order = []
    for path in modules:
        name = "lib/modules/" + os.path.basename(path)
        entries.append((name, 0o100644, open(path, "rb").read()))
        order.append("/" + name)
    entries.append(("lib/modules/order", 0o100644, ("\n".join(order) + "\n").encode()))
    for program in args.program:
        name, path = program.split("=", 1)
        entries.append(("bin/" + name, 0o100755, open(path, "rb").read()))

    digest = hashlib.sha256()
    for name, mode, content in entries:
        digest.update(name.encode() + b"\0" + str(mode).encode() + b"\0" + content)
    initramfs = os.path.join(args.out, "initramfs.cpio")
    if not os.path.exists(initramfs) or open(initramfs + ".sha256").read() != digest.hexdigest():
        cpio_newc(entries, initramfs + ".part")
        os.replace(initramfs + ".part", initramfs)
        with open(initramfs + ".sha256", "w") as f:
            f.write(digest.hexdigest())
    print(vmlinux)
    print(initramfs)


if __name__ == "__main__":
    main()
