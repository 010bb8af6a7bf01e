// The CD writer behind /dev/cdroms/cdrom0: present when the board has a drive
// (config cd=1), with the disc of config `disc=`:
//
//   none        no disc
//   blank-r     blank CD-R (also "blank")
//   blank-rw    blank CD-RW
//   written-rw  CD-RW holding a closed data session
//   data-open   CD-R with a data session, appendable
//   data-closed CD-R with a data session, closed (also "data")
//   audio       pressed audio CD (no ATIP)
//
// The drive's own state (tray, lock, ejects) is board/cdrom, "key=value"
// lines, shared with the cdrecord stand-in; each change is logged in
// `devices` as a "state" line. A test opens or closes the tray by writing
// tray= there, and swaps the disc by appending disc= to the configuration
// (with the tray out and in, as a real swap goes). What cdrecord writes
// changes the disc's kind (cd_burnt=, cd_burnt_from= the disc put in), not the medium.
// Failing requests for tests: config cd_fail= a comma list of drive_status,
// drive_status_once (the first of every opened node), disc_status,
// media_changed, lockdoor, mmc, mount; cd_spinup_ms= makes each drive status
// request take that long; cd_mmc_len= the length the drive announces.
//
// Mounting the node (iso9660) mounts the disc's files, board/disc/, read-only
// at the mount point; a drive without a readable data disc refuses.
#include "hostboard.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace {

const char* const kNode = "/dev/cdroms/cdrom0";

struct Disc {
    const char* name;
    int disc_status;  // CDROM_DISC_STATUS
    int info_byte2;   // READ DISC INFORMATION byte 2
};

// Byte 2: disc status in bits 0-1 (0 empty, 1 appendable, 2 complete),
// state of the last session in bits 2-3 (3 complete), erasable bit 4.
const Disc kDiscs[] = {
    {"blank-r", CDS_NO_INFO, 0x00},  {"blank-rw", CDS_NO_INFO, 0x10},   {"written-rw", CDS_DATA_1, 0x1E},
    {"data-open", CDS_DATA_1, 0x01}, {"data-closed", CDS_DATA_1, 0x0E}, {"audio", CDS_AUDIO, 0x0E},
};

std::string disc_name()
{
    std::string d = hb::config("disc", "none");
    if (d == "blank")
        return "blank-r";
    if (d == "data")
        return "data-closed";
    return d;
}

const Disc* disc()
{
    std::string d = disc_name();
    for (const Disc& k : kDiscs)
        if (d == k.name)
            return &k;
    return nullptr;
}

std::mutex g_lock;

std::map<std::string, std::string> read_state()
{
    std::map<std::string, std::string> values{{"tray", "closed"}, {"lock", "0"}, {"ejects", "0"}};
    std::ifstream in(hb::state_path("board/cdrom"));
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 0)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
}

void write_state(const std::map<std::string, std::string>& values)
{
    std::ostringstream out, log;
    for (auto& [k, v] : values) {
        out << k << "=" << v << "\n";
        log << (log.tellp() > 0 ? " " : "") << k << "=" << v;
    }
    std::string text = out.str();
    hb::write_file_atomic(hb::state_path("board/cdrom"), text.data(), text.size());
    hb::log_device(kNode, "state", log.str());
}

bool tray_open()
{
    return read_state()["tray"] == "open";
}

bool fails(const std::string& request)
{
    std::string list = "," + hb::config("cd_fail") + ",";
    return list.find("," + request + ",") != std::string::npos;
}

// What the media-changed request compares: the disc and how often the tray
// has been out. Starts empty, so the first request after power-on reports a change.
std::string g_seen_media;

// A disc that cdrecord wrote is still the disc that was put in.
std::string current_media()
{
    auto s = read_state();
    std::string d = hb::config("disc", "none");
    std::string burnt = hb::config("cd_burnt");
    if (!burnt.empty() && burnt == d)
        d = hb::config("cd_burnt_from", d);
    return d + "/" + s["ejects"] + "/" + s["tray"];
}

class CdromDevice : public hb::Device {
public:
    int ioctl(unsigned long request, void* arg) override
    {
        std::lock_guard<std::mutex> hold(g_lock);
        long slot = long(arg);
        switch (request) {
        case CDROM_DRIVE_STATUS: {
            hb::log_device(kNode, "CDROM_DRIVE_STATUS", hb::hex((unsigned long)slot));
            long ms = atol(hb::config("cd_spinup_ms", "0").c_str());
            if (ms > 0)
                hb::board_sleep_us((unsigned long long)ms * 1000);
            if (fails("drive_status") || (fails("drive_status_once") && !drive_status_failed_)) {
                drive_status_failed_ = true;
                errno = EIO;
                return -1;
            }
            if (tray_open())
                return CDS_TRAY_OPEN;
            if (hb::config("cd_drive_status") == "noinfo")
                return CDS_NO_INFO;
            return disc() ? CDS_DISC_OK : CDS_NO_DISC;
        }
        case CDROM_MEDIA_CHANGED: {
            hb::log_device(kNode, "CDROM_MEDIA_CHANGED", hb::hex((unsigned long)slot));
            if (fails("media_changed")) {
                errno = EIO;
                return -1;
            }
            std::string now = current_media();
            bool changed = now != g_seen_media;
            g_seen_media = now;
            return changed ? 1 : 0;
        }
        case CDROM_DISC_STATUS: {
            hb::log_device(kNode, "CDROM_DISC_STATUS", hb::hex((unsigned long)slot));
            if (fails("disc_status")) {
                errno = EIO;
                return -1;
            }
            if (tray_open())
                return CDS_TRAY_OPEN;
            const Disc* d = disc();
            return d ? d->disc_status : CDS_NO_DISC;
        }
        case CDROM_LOCKDOOR: {
            hb::log_device(kNode, "CDROM_LOCKDOOR", std::to_string(slot));
            if (fails("lockdoor")) {
                errno = EIO;
                return -1;
            }
            auto s = read_state();
            std::string want = slot ? "1" : "0";
            if (s["lock"] != want) {
                s["lock"] = want;
                write_state(s);
            }
            return 0;
        }
        case CDROMEJECT: {
            hb::log_device(kNode, "CDROMEJECT", "-");
            auto s = read_state();
            if (s["lock"] == "1") {
                errno = EBUSY;
                return -1;
            }
            s["tray"] = "open";
            s["ejects"] = std::to_string(atol(s["ejects"].c_str()) + 1);
            write_state(s);
            return 0;
        }
        case CDROM_SEND_PACKET: return packet(static_cast<cdrom_generic_command*>(arg));
        default:
            hb::log_device(kNode, hb::hex(request), "unknown");
            errno = ENOTTY;
            return -1;
        }
    }

private:
    bool drive_status_failed_ = false;

    int packet(cdrom_generic_command* cgc)
    {
        if (!cgc) {
            errno = EFAULT;
            return -1;
        }
        hb::log_device(kNode, "CDROM_SEND_PACKET", hb::hex(cgc->cmd[0]));
        const Disc* d = disc();
        // READ DISC INFORMATION only; the rest as an unknown opcode.
        if (fails("mmc") || tray_open() || !d || cgc->cmd[0] != 0x51 || cgc->data_direction != CGC_DATA_READ) {
            cgc->stat = 2;  // check condition
            errno = EIO;
            return -1;
        }
        unsigned char block[64];
        memset(block, 0, sizeof block);
        unsigned announced = unsigned(atoi(hb::config("cd_mmc_len", "32").c_str()));
        if (announced > sizeof block - 2)
            announced = sizeof block - 2;
        block[0] = (unsigned char)(announced >> 8);
        block[1] = (unsigned char)announced;
        block[2] = (unsigned char)d->info_byte2;
        block[3] = 1;  // first track
        block[4] = 1;  // sessions
        block[5] = block[6] = 1;
        unsigned alloc = (unsigned(cgc->cmd[7]) << 8) | cgc->cmd[8];
        unsigned n = alloc < cgc->buflen ? alloc : cgc->buflen;
        if (n > announced + 2)
            n = announced + 2;
        if (n > 0 && !cgc->buffer) {
            errno = EFAULT;
            return -1;
        }
        memcpy(cgc->buffer, block, n);
        cgc->stat = 0;
        return 0;
    }
};

// Whether something is mounted on the folder already.
bool mounted_on(const char* target)
{
    char real[4096];
    if (!realpath(target, real))
        return false;
    std::ifstream in("/proc/self/mounts");
    std::string src, dir;
    while (in >> src >> dir) {
        if (dir == real)
            return true;
        std::getline(in, src);
    }
    return false;
}

int mount_disc(const char* target, const char* type, unsigned long flags)
{
    const std::string fstype = type ? type : "";
    std::lock_guard<std::mutex> hold(g_lock);
    hb::log_device(kNode, "mount", std::string(target) + " " + fstype + ((flags & MS_RDONLY) ? " ro" : " rw"));
    if (!hb::config_on("cd")) {
        errno = ENOENT;
        return -1;
    }
    const Disc* d = disc();
    if (tray_open() || !d) {
        errno = ENOMEDIUM;
        return -1;
    }
    if (fails("mount")) {
        errno = EIO;
        return -1;
    }
    // Only a data session holds a file system.
    if (fstype != "iso9660" || d->disc_status != CDS_DATA_1) {
        errno = EINVAL;
        return -1;
    }
    if (mounted_on(target)) {
        errno = EBUSY;
        return -1;
    }
    std::string files = hb::state_path("board/disc");
    mkdir(files.c_str(), 0755);
    if (::mount(files.c_str(), target, nullptr, MS_BIND, nullptr) != 0)
        return -1;
    // A CD is read-only whatever the caller asked.
    if (::mount(nullptr, target, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        int err = errno;
        umount2(target, MNT_DETACH);
        errno = err;
        return -1;
    }
    return 0;
}

hb::MountRegistrar cdrom_mount(kNode, mount_disc);

hb::NodeRegistrar cdrom(kNode, [](int flags) {
    if (!hb::config_on("cd"))
        return hb::absent();
    // Without O_NONBLOCK the driver wants a readable disc, as Linux does.
    if (!(flags & O_NONBLOCK) && (tray_open() || !disc())) {
        hb::OpenResult r;
        r.err = ENOMEDIUM;
        return r;
    }
    hb::OpenResult r;
    r.device = std::make_unique<CdromDevice>();
    return r;
});

}  // namespace
