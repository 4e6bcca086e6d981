#!/usr/bin/env python3
"""Makes a home of tens of thousands of directories for trying jd beside its peers, and the five
tasks to try in it.

    make_home.py HOME [DIRECTORIES]      make HOME (default 24000 directories) and HOME.tasks
    make_home.py --positions LIST TASKS  where each task's target stands in LIST's order

The home holds a kernel-like source tree (linux/), vendored libraries (lib/vendor/), a copy of
a system tree (opt/sysroot/usr/), forty projects (projects/) and the client work whose names
collide (work/client-acme, client-beta, client-zeta: backend/api, backend/parser, backend/tests,
frontend/tests; a vendored copy inside client-zeta). The same arguments give the same tree.

The five tasks, one of each kind, with their positions among the matches of their term in list
order (the order listscan writes: a directory's subdirectories sorted by name, letters folded,
listed together, then the same for each of them; a match is a line whose last component
contains the term, letters a to z folded):

    unique     kestrel  projects/kestrel-notes            the only match
    first      parser   work/client-acme/backend/parser   first of its matches
    17th       backend  work/client-acme/backend          17th
    333rd      api      work/client-acme/backend/api      333rd
    past 400   tests    work/client-acme/backend/tests    409th

Every bulk name that would contain a term by chance is left out, and names holding the terms
are then planted in the bulk (all of which comes before work/ in list order) until each
target stands where it should; the order is worked out here the way listscan sorts, and
--positions checks it on the list listscan really wrote. Each task names its decoys: the
same-named directories of the other clients, which the harness visits as often as the
targets. HOME.tasks holds one task a line: kind, term, target, decoys (colon-separated),
all relative to HOME, tab-separated.
"""
import os
import random
import sys

# kind, term, target, wanted position, decoys (visited as often as the target)
TASKS = (
    ("unique", "kestrel", "projects/kestrel-notes", 1, ()),
    ("first", "parser", "work/client-acme/backend/parser", 1,
     ("work/client-beta/backend/parser", "work/client-zeta/backend/parser")),
    ("17th", "backend", "work/client-acme/backend", 17,
     ("work/client-beta/backend", "work/client-zeta/backend")),
    ("333rd", "api", "work/client-acme/backend/api", 333,
     ("work/client-beta/backend/api", "work/client-zeta/backend/api")),
    ("past 400", "tests", "work/client-acme/backend/tests", 409,
     ("work/client-acme/frontend/tests", "work/client-beta/backend/tests")),
)
TERMS = tuple(t[1] for t in TASKS)
# The planted names for each term, in turn: the exact name and the longer ones a tree has.
PLANTED = {
    "parser": ("parser", "parsers", "argparser", "json-parser"),
    "backend": ("backend", "backends", "gl-backend", "backend_x11"),
    "api": ("api", "api", "apis", "api-v2", "restapi", "api_docs"),
    "tests": ("tests", "tests", "selftests", "unittests", "tests-data", "kunit-tests"),
}

SYLLABLES = ("ab ac ad al am an ar as at ba be bo bu ca ce co cu da de di do du el em en er es "
             "fa fe fi fo ga ge go gu ha he hi ho ja je jo ka ke ki ko la le li lo lu ma me mi "
             "mo mu na ne ni no nu or os pa pe pi po pu ra re ri ro ru sa se si so su ta te ti "
             "to tu va ve vi vo wa we xa xe yo za ze zo").split()
KERNEL_TOP = ("arch block certs crypto Documentation drivers fs include init io_uring ipc kernel "
              "lib mm net rust samples scripts security sound tools usr virt").split()
ARCHES = ("alpha arc arm arm64 csky hexagon loongarch m68k microblaze mips nios2 openrisc parisc "
          "powerpc riscv s390 sh sparc um x86 xtensa").split()
ARCH_SUB = "boot configs include kernel lib mm crypto pci platforms power net xen kvm".split()
SUBSYSTEMS = ("acpi ata auxdisplay base bcma block bluetooth bus cdrom char clk clocksource comedi "
              "cpufreq cpuidle crypto cxl dax dca devfreq dma edac extcon firewire firmware fpga "
              "gnss gpio gpu greybus hid hsi hv hwmon hwspinlock i2c i3c iio infiniband input "
              "interconnect iommu ipack irqchip isdn leds mailbox mcb md media memory memstick mfd "
              "misc mmc most mtd mux net nfc ntb nvdimm nvme nvmem of opp parport pci pcmcia perf "
              "phy pinctrl platform pnp power pps ptp pwm ras regulator remoteproc reset "
              "rpmsg rtc s390 scsi sh siox slimbus soc soundwire spi spmi ssb staging target tee "
              "thermal thunderbolt tty ufs uio usb vdpa vfio vhost video virt virtio w1 watchdog "
              "xen zorro").split()
VENDORS = ("amd intel arm qcom nvidia broadcom realtek mediatek samsung rockchip allwinner "
           "marvell renesas ti nxp st microchip cirrus analog maxim").split()
DRIVER_SUB = ("core host phy common dev bridge display panel sensor codec firmware hw dma irq "
              "link mac ctrl bus chip board power clock regs debug util").split()
FS = ("9p adfs affs afs autofs befs bfs btrfs cachefiles ceph coda configfs cramfs debugfs "
      "devpts dlm ecryptfs efivarfs efs erofs exfat ext2 ext4 f2fs fat freevxfs fuse gfs2 "
      "hfs hfsplus hostfs hpfs hugetlbfs iomap isofs jbd2 jffs2 jfs kernfs lockd minix netfs "
      "nfs nfsd nilfs2 nls notify ntfs3 ocfs2 omfs openpromfs orangefs overlayfs proc pstore "
      "qnx4 qnx6 quota ramfs romfs smb squashfs sysfs sysv tracefs ubifs udf ufs unicode "
      "vboxsf verity xfs zonefs").split()
NET = ("802 8021q 9p appletalk atm ax25 batman-adv bluetooth bpf bridge caif can ceph core dcb "
       "dccp devlink dns_resolver dsa ethernet ethtool handshake hsr ieee802154 ife ipv4 ipv6 "
       "iucv kcm key l2tp l3mdev lapb llc mac80211 mac802154 mctp mpls mptcp ncsi netfilter "
       "netlabel netlink nfc nsh openvswitch packet phonet psample qrtr rds rfkill rose rxrpc "
       "sched sctp smc strparser sunrpc switchdev tipc tls unix vmw_vsock wireless x25 xdp "
       "xfrm").split()
DOC_TOPICS = ("admin-guide arch block bpf core-api crypto dev-tools devicetree doc-guide "
              "driver-api fault-injection filesystems firmware-guide gpu hwmon i2c infiniband "
              "input kbuild locking maintainer mm netlabel networking pcmcia power process "
              "scheduler scsi security sound spi staging timers trace translations usb userspace "
              "virt watchdog").split()
USR_TOP = "bin include lib libexec local sbin share src".split()
SHARE = ("doc man locale icons info applications fonts mime perl5 pixmaps sounds themes zoneinfo "
         "bash-completion common-licenses dict emacs fish glib-2.0 gtk-doc help java lintian "
         "menu metainfo polkit-1 xml").split()
LANGS = ("af am ar as ast az be bg bn br bs ca cs cy da de el en_GB eo es et eu fa fi fr ga gl "
         "gu he hi hr hu hy id is it ja ka kk km kn ko ku lt lv mk ml mn mr ms my nb ne nl nn "
         "oc or pa pl pt pt_BR ro ru si sk sl sq sr sv ta te tg th tr uk ur uz vi zh_CN zh_TW").split()
LIB_SUB = ("src include docs examples cmake scripts benchmarks tools contrib third_party "
           "bindings python java ports extras samples data fixtures config build").split()
MODULES = ("core util io net http json xml yaml codec crypto hash compress image audio video "
           "text unicode regex time log config cli plugin render geometry math stats graph "
           "cache store queue sched thread sync memory alloc buffer stream format print").split()
PROJECT_SUB = "src docs scripts build assets config examples tools ci".split()


class Home:
    def __init__(self, root, rng):
        self.root = root
        self.rng = rng
        self.children = {"": set()}  # relative directory -> folded names of its subdirectories
        self.made = 0

    def add(self, rel):
        """Makes HOME/rel and its parents; returns False when a name folded alike is there."""
        parent = ""
        for name in rel.split("/"):
            path = parent + "/" + name if parent else name
            folded = name.lower()
            kids = self.children[parent]
            if path not in self.children:
                if folded in kids:
                    return False
                kids.add(folded)
                self.children[path] = set()
                os.mkdir(os.path.join(self.root, path))
                self.made += 1
            parent = path
        return True

    def child(self, parent, name):
        """Adds parent/name unless a term hides in the name or the name is taken; returns it or None."""
        low = name.lower()
        if any(t in low for t in TERMS):
            return None
        if parent not in self.children:
            self.add(parent)
        rel = parent + "/" + name if parent else name
        if rel in self.children or low in self.children[parent]:
            return None
        return rel if self.add(rel) else None

    def word(self):
        return "".join(self.rng.choice(SYLLABLES) for _ in range(self.rng.randint(2, 3)))


def grow(home, root, budget, names, depth=5):
    """Up to budget directories below root, breadth first, each level's names from names(level)."""
    start = home.made
    queue = [(root, 0)]
    while queue and home.made - start < budget:
        parent, level = queue.pop(0)
        if level >= depth:
            continue
        for _ in range(home.rng.randint(1, 7)):
            rel = home.child(parent, names(level))
            if rel:
                queue.append((rel, level + 1))
            if home.made - start >= budget:
                break


def kernel(home, budget):
    rng = home.rng
    start = home.made
    for name in KERNEL_TOP:
        home.child("linux", name)
    for arch in ARCHES:
        for sub in ARCH_SUB:
            home.child(f"linux/arch/{arch}", sub)
        home.child(f"linux/arch/{arch}/include", "asm")
        home.child(f"linux/arch/{arch}/include", "uapi")
        home.child(f"linux/arch/{arch}/boot", "dts")
    for fs in FS:
        home.child("linux/fs", fs)
    for net in NET:
        home.child("linux/net", net)
    for topic in DOC_TOPICS:
        home.child("linux/Documentation", topic)
    for sub in SUBSYSTEMS:
        home.child("linux/drivers", sub)
    rest = budget - (home.made - start)
    share = rest // len(SUBSYSTEMS) + 1
    for sub in SUBSYSTEMS:
        def names(level):
            if level == 0 and rng.random() < 0.5:
                return rng.choice(VENDORS)
            if rng.random() < 0.45:
                return rng.choice(DRIVER_SUB)
            return home.word() + rng.choice(("", "", str(rng.randint(1, 99)), "-" + home.word()))
        grow(home, f"linux/drivers/{sub}", min(share, budget - (home.made - start)), names, depth=4)
        if home.made - start >= budget:
            break


def sysroot(home, budget):
    rng = home.rng
    start = home.made
    usr = "opt/sysroot/usr"
    for top in USR_TOP:
        home.child(usr, top)
    for share in SHARE:
        home.child(usr + "/share", share)
    for lang in LANGS:
        if home.made - start < budget:
            home.child(usr + "/share/locale", lang)
            home.child(usr + f"/share/locale/{lang}", "LC_MESSAGES")
    for section in range(1, 9):
        home.child(usr + "/share/man", f"man{section}")
    while home.made - start < budget:
        pkg = "lib" * (rng.random() < 0.3) + home.word() + rng.choice(("", "", "2", "3", "-utils", "-common"))
        where = rng.choice(("share/doc", "share/doc", "include", "lib/x86_64-linux-gnu",
                            "lib/python3/dist-packages", "share"))
        rel = home.child(f"{usr}/{where}", pkg)
        if rel and where != "share/doc":
            grow(home, rel, min(rng.randint(0, 12), budget - (home.made - start)),
                 lambda level: rng.choice(MODULES) if rng.random() < 0.6 else home.word(), depth=3)
        elif rel and rng.random() < 0.3:
            home.child(rel, "examples")


def vendored(home, budget, root="lib/vendor"):
    rng = home.rng
    start = home.made
    while home.made - start < budget:
        pkg = f"{home.word()}-{rng.randint(0, 4)}.{rng.randint(0, 19)}.{rng.randint(0, 9)}"
        rel = home.child(root, pkg)
        if not rel:
            continue
        for sub in rng.sample(LIB_SUB, rng.randint(3, 8)):
            if home.made - start >= budget:
                break
            sub_rel = home.child(rel, sub)
            if sub_rel and sub in ("src", "include", "third_party", "bindings", "examples"):
                grow(home, sub_rel, min(rng.randint(2, 40), budget - (home.made - start)),
                     lambda level: rng.choice(MODULES) if rng.random() < 0.5 else home.word(), depth=3)


def projects(home, budget):
    rng = home.rng
    start = home.made
    made = 0
    while made < 40:
        name = f"{rng.choice(MODULES)}-{home.word()}"
        rel = home.child("projects", name)
        if not rel:
            continue
        made += 1
        for sub in PROJECT_SUB:
            if rng.random() < 0.7:
                home.child(rel, sub)
        grow(home, rel + "/src", budget // 60, lambda level: rng.choice(MODULES), depth=3)
        if rng.random() < 0.25:  # a Node project: its installed packages
            vendored(home, budget // 40, rel + "/node_modules")
        os.makedirs(os.path.join(home.root, rel, ".git", "objects"), exist_ok=True)  # hidden: left out
    home.add("projects/kestrel-notes")
    home.add("projects/Mein Café/Документы")
    home.add("projects/notes and drafts")


def work(home):
    for client in ("acme", "beta", "zeta"):
        for sub in ("backend/api", "backend/parser", "backend/tests", "backend/config",
                    "frontend/tests", "frontend/src", "docs"):
            home.add(f"work/client-{client}/{sub}")
    # A vendored copy inside one client's work: matches that come after every target.
    rng = home.rng
    for i in range(240):
        lib = f"work/client-zeta/vendor/{home.word()}{i:03d}"
        home.add(lib)
        home.add(lib + "/tests")
        if i % 2 == 0:
            home.add(lib + "/api")
        if i % 30 == 0:
            home.add(lib + "/" + rng.choice(("parser", "backend")))


def fold(name):
    """The name folded as listscan sorts and the picker matches: the letters A to Z alone."""
    return name.encode("utf-8", "surrogateescape").translate(FOLD)


FOLD = bytes.maketrans(b"ABCDEFGHIJKLMNOPQRSTUVWXYZ", b"abcdefghijklmnopqrstuvwxyz")


def list_order(home):
    """The directories in the order listscan writes them, relative to HOME, hidden ones left out."""
    out = []
    stack = [""]
    while stack:
        parent = stack.pop()
        kids = sorted((k for k in os.listdir(os.path.join(home, parent))
                       if not k.startswith(".") and os.path.isdir(os.path.join(home, parent, k))),
                      key=fold)
        rels = [parent + "/" + k if parent else k for k in kids]
        out.extend(rels)
        stack.extend(reversed(rels))
    return out


def positions(lines, target_of):
    """For each term: (position of its target among the lines that match it, 1-based, or 0; matches)."""
    found = {}
    for term, target in target_of.items():
        want = fold(term)
        pos = count = 0
        for line in lines:
            if want in fold(line.rsplit("/", 1)[-1]):
                count += 1
                if line == target:
                    pos = count
        found[term] = (pos, count)
    return found


def place(home, rng):
    """Plants names holding the terms in the bulk until every target stands where it should."""
    # Where such names grow: source trees, vendored libraries and projects (not the system copy).
    bulk = sorted(d for d in home.children if "/" in d and d.split("/")[0] in ("linux", "lib", "projects")
                  and d.count("/") >= 2)
    for _ in range(3):
        where = positions(list_order(home.root), {t[1]: t[2] for t in TASKS})
        done = True
        for kind, term, target, wanted, _ in TASKS:
            pos, _ = where[term]
            if pos > wanted:
                sys.exit(f"make_home: {kind} task: {target} is already at {pos}, past {wanted}")
            for _ in range(wanted - pos):
                done = False
                while True:
                    name = rng.choice(PLANTED[term])
                    parent = rng.choice(bulk)
                    rel = parent + "/" + name
                    if name.lower() not in home.children[parent] and home.add(rel):
                        break
        if done:
            return
    sys.exit("make_home: the positions did not settle")


def make(home_dir, total):
    rng = random.Random(20261226)
    os.makedirs(home_dir)
    home = Home(home_dir, rng)
    work(home)
    projects(home, total // 10)
    left = total - home.made - 700  # kept for the planted names
    kernel(home, int(left * 0.45))
    vendored(home, int(left * 0.3))
    sysroot(home, total - home.made - 700)
    place(home, rng)
    order = list_order(home_dir)
    where = positions(order, {t[1]: t[2] for t in TASKS})
    with open(home_dir.rstrip("/") + ".tasks", "w", encoding="utf-8") as out:
        for kind, term, target, _, decoys in TASKS:
            out.write("\t".join((kind, term, target, ":".join(decoys))) + "\n")
    print(f"{home_dir}: {len(order)} directories listed")
    for kind, term, target, wanted, _ in TASKS:
        pos, count = where[term]
        print(f"  {kind:9} {term:8} {pos:4} of {count:4}  {target}")


def check(list_file, tasks_file):
    """Prints, for each task, where its target stands in the list and how many lines match."""
    with open(list_file, "rb") as f:
        lines = [line.rstrip(b"\r\n").decode("utf-8", "surrogateescape") for line in f]
    root = tasks_file[:-len(".tasks")] if tasks_file.endswith(".tasks") else os.path.dirname(tasks_file)
    bad = 0
    for row in open(tasks_file, encoding="utf-8"):
        kind, term, target = row.rstrip("\n").split("\t")[:3]
        pos, count = positions(lines, {term: os.path.join(root, target)})[term]
        wanted = {t[0]: t[3] for t in TASKS}[kind]
        ok = pos == wanted
        bad += not ok
        print(f"{kind}\t{term}\t{pos}\t{count}\t{target}\t{'ok' if ok else 'WANTED ' + str(wanted)}")
    return 1 if bad else 0


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "--positions":
        sys.exit(check(sys.argv[2], sys.argv[3]))
    if len(sys.argv) not in (2, 3) or sys.argv[1].startswith("-"):
        sys.exit(__doc__.split("\n\n")[1])
    make(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 24000)


if __name__ == "__main__":
    main()
