// Assembles a board's root in STATE/.root, run by board-init as the board's
// PID 1 in its own mount namespace:
//
//   board-root STATE BIN SIM
//
// The PC's /usr, /bin and /lib* read-only, the board's own /sbin (the PC's
// tools with the board's stand-ins over them), /dev, /proc, /tmp, the board's
// persistent folders from STATE/board/fs, the few /etc files programs need,
// the state folder at /.hostboard and the checkout and build tree at their
// own paths. One process instead of a mount, mkdir or ln each: a board
// starts for every test.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what)
{
    fprintf(stderr, "board-root: %s: %s\n", what.c_str(), strerror(errno));
    exit(1);
}

bool is_dir(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void mkdirs(const std::string& path)
{
    for (size_t at = 1; at <= path.size(); at++) {
        if (at < path.size() && path[at] != '/')
            continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            fail("mkdir " + part);
    }
}

void do_mount(const std::string& source, const std::string& target, const char* type, unsigned long flags,
              const std::string& data = "")
{
    if (mount(source.c_str(), target.c_str(), type, flags, data.empty() ? nullptr : data.c_str()) != 0)
        fail("mount " + source + " on " + target);
}

void bind(const std::string& from, const std::string& to, bool read_only)
{
    if (!is_dir(to))
        mkdirs(to);
    do_mount(from, to, nullptr, MS_BIND);
    // A bind mount takes read-only only on a remount.
    if (read_only)
        do_mount("none", to, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY);
}

// ln -sf
void link_over(const std::string& target, const std::string& name)
{
    if (symlink(target.c_str(), name.c_str()) == 0)
        return;
    if (errno != EEXIST || unlink(name.c_str()) != 0 || symlink(target.c_str(), name.c_str()) != 0)
        fail("symlink " + name);
}

std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// cp -as FROM/. TO/: folders made anew, a link for everything else.
void link_tree(const std::string& from, const std::string& to)
{
    for (const std::string& name : names_in(from)) {
        std::string src = from + "/" + name, dst = to + "/" + name;
        struct stat st;
        if (lstat(src.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            if (mkdir(dst.c_str(), 0755) == 0 || errno == EEXIST)
                link_tree(src, dst);
        } else {
            (void)symlink(src.c_str(), dst.c_str());
        }
    }
}

// cp -aL FILE DIR/: the content behind links, with mode, owner and times.
// A file that cannot be copied is left out: programs do without it.
void copy_file(const std::string& from, const std::string& dir)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (in >= 0)
            close(in);
        return;
    }
    std::string to = dir + from.substr(from.rfind('/'));
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        close(in);
        return;
    }
    char buf[65536];
    bool ok = true;
    for (ssize_t n; ok && (n = read(in, buf, sizeof buf)) > 0;)
        for (ssize_t done = 0; ok && done < n;) {
            ssize_t w = write(out, buf + done, size_t(n - done));
            ok = w > 0;
            done += ok ? w : 0;
        }
    (void)!fchown(out, st.st_uid, st.st_gid);
    (void)fchmod(out, st.st_mode & 07777);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)futimens(out, times);
    close(out);
    close(in);
}

void touch(const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        fail("create " + path);
    close(fd);
}

// What the build made for the board's /usr (compiled locales, the
// recorder's message catalogues) shows there beside the PC's own files.
void usr_extra(const std::string& root, const std::string& extra, const std::string& sub)
{
    if (!is_dir(extra) || !is_dir("/usr/" + sub))
        return;
    std::string at = root + "/usr/" + sub;
    std::string name = "board-" + sub.substr(sub.rfind('/') + 1);
    if (mount(name.c_str(), at.c_str(), "overlay", MS_RDONLY, ("lowerdir=" + extra + ":/usr/" + sub).c_str()) == 0)
        return;
    bind(extra, at, true);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: board-root STATE BIN SIM\n");
        return 2;
    }
    const std::string state = argv[1], bin = argv[2], sim = argv[3];
    const std::string checkout = sim.substr(0, sim.rfind('/'));
    const std::string fs = state + "/board/fs", r = state + "/.root";

    do_mount("none", "/", nullptr, MS_REC | MS_PRIVATE);
    mkdirs(r);
    do_mount("board-root", r, "tmpfs", 0, "mode=0755");
    for (const char* d : {"usr", "sbin", "dev", "proc", "tmp", ".hostboard", "recordings", "var", "mnt", "root", "etc"})
        mkdirs(r + "/" + d);

    bind("/usr", r + "/usr", true);
    usr_extra(r, bin + "/locales", "lib/locale");
    usr_extra(r, bin + "/../locale", "share/locale");
    for (const char* l : {"lib", "lib32", "lib64", "libx32", "bin"}) {
        std::string pc = std::string("/") + l;
        struct stat st;
        if (lstat(pc.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlink(pc.c_str(), target, sizeof target - 1);
            if (n < 0)
                fail("readlink " + pc);
            target[n] = 0;
            if (symlink(target, (r + pc).c_str()) != 0)
                fail("symlink " + r + pc);
        } else if (S_ISDIR(st.st_mode)) {
            bind(pc, r + pc, true);
        }
    }
    // /sbin is the board's own: the PC's tools, with the board's stand-ins over them.
    link_tree("/usr/sbin", r + "/sbin");
    for (const std::string& tool : names_in(sim + "/tools"))
        if (tool[0] != '.')
            link_over(sim + "/tools/" + tool, r + "/sbin/" + tool);
    // Stand-ins built with the device library, whose clock is the board's.
    link_over(bin + "/ntpclient", r + "/sbin/ntpclient");
    // The mail program runs under its own name, as checkproc and killproc know it.
    mkdirs(r + "/sbin/.mail");
    link_over("/usr/bin/s-nail", r + "/sbin/.mail/nail");

    do_mount("board-dev", r + "/dev", "tmpfs", 0, "mode=0755");
    for (const char* n : {"null", "zero", "full", "random", "urandom", "tty"}) {
        touch(r + "/dev/" + n);
        do_mount(std::string("/dev/") + n, r + "/dev/" + n, nullptr, MS_BIND);
    }
    mkdirs(r + "/dev/pts");
    mkdirs(r + "/dev/shm");
    do_mount("devpts", r + "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666");
    if (symlink("pts/ptmx", (r + "/dev/ptmx").c_str()) != 0)
        fail("symlink ptmx");
    do_mount("board-shm", r + "/dev/shm", "tmpfs", 0, "mode=1777");
    do_mount("proc", r + "/proc", "proc", 0);
    do_mount("board-tmp", r + "/tmp", "tmpfs", 0, "mode=1777");

    // The board's persistent parts; /etc keeps its resolv.conf and init.d there.
    for (const char* d : {"recordings", "var", "mnt", "root", "etc"})
        bind(fs + "/" + d, r + "/" + d, false);
    for (const char* f : {"passwd", "group", "shadow", "nsswitch.conf", "hosts", "host.conf", "ld.so.cache",
                          "ld.so.conf", "protocols", "services", "localtime"})
        copy_file(std::string("/etc/") + f, r + "/etc");
    for (const char* d : {"ld.so.conf.d", "alternatives"}) {
        std::string pc = std::string("/etc/") + d;
        if (is_dir(pc))
            bind(pc, r + pc, true);
    }
    if (access((r + "/etc/resolv.conf").c_str(), F_OK) != 0)
        touch(r + "/etc/resolv.conf");
    bind(state, r + "/.hostboard", false);
    // The checkout and its build tree, read-only at their own paths.
    bind(checkout, r + checkout, true);
    if (bin.compare(0, checkout.size() + 1, checkout + "/") != 0)
        bind(bin, r + bin, true);

    link_over(bin + "/keypad_d", r + "/root/main_program/keypad_d");
    if (sethostname("board", 5) != 0)
        fail("sethostname");
    return 0;
}
