"""Writes a wheel of the kestrix package from its `cmake --install --component python`
folder, with no package index and no build backend.

    python3 make_wheel.py <installed folder> <version> <output folder>

Zip files hold no symbolic links: a library is stored under the name the loader asks for
(the link's name) and a file that only a link leads to is not stored again.
"""

import base64
import hashlib
import os
import sys
import sysconfig
import zipfile

NAME = "kestrix"


def platform_tag():
    return sysconfig.get_platform().replace("-", "_").replace(".", "_")


def python_tag():
    return f"cp{sys.version_info.major}{sys.version_info.minor}"


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def package_files(root):
    top = os.path.join(root, NAME)
    for folder, subfolders, names in os.walk(top):
        subfolders.sort()
        names.sort()
        linked = {os.path.realpath(os.path.join(folder, n)) for n in names if os.path.islink(os.path.join(folder, n))}
        for n in names:
            path = os.path.join(folder, n)
            if not os.path.islink(path) and os.path.realpath(path) in linked:
                continue
            with open(path, "rb") as f:
                yield os.path.relpath(path, root).replace(os.sep, "/"), f.read(), os.stat(path).st_mode


def main(root, version, out_folder):
    tag = f"{python_tag()}-{python_tag()}-{platform_tag()}"
    info = f"{NAME}-{version}.dist-info"
    metadata = (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {version}\n"
                "Summary: Animated GIFs from NumPy frames and AVI metadata edited in place\n"
                "Requires-Python: >=3.8\nRequires-Dist: numpy\n")
    wheel = f"Wheel-Version: 1.0\nGenerator: kestrix make_wheel.py\nRoot-Is-Purelib: false\nTag: {tag}\n"
    os.makedirs(out_folder, exist_ok=True)
    target = os.path.join(out_folder, f"{NAME}-{version}-{tag}.whl")
    records = []
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as whl:
        def add(name, data, mode=0o644):
            entry = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            entry.external_attr = (mode & 0o777 | 0o100000) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            whl.writestr(entry, data)
            records.append(record_line(name, data))

        for name, data, mode in package_files(root):
            add(name, data, mode)
        add(f"{info}/METADATA", metadata.encode())
        add(f"{info}/WHEEL", wheel.encode())
        records.append(f"{info}/RECORD,,")  # the record cannot hold its own hash
        record = zipfile.ZipInfo(f"{info}/RECORD", date_time=(1980, 1, 1, 0, 0, 0))
        record.external_attr = (0o644 | 0o100000) << 16
        whl.writestr(record, "\n".join(records) + "\n", zipfile.ZIP_DEFLATED)
    print(target)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
