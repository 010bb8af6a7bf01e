// The CD drive's node: present when the board has a drive (config cd=1).
#include "hostboard.h"

namespace {

class CdromDevice : public hb::Device {};

hb::NodeRegistrar cdrom("/dev/cdroms/cdrom0", [](int) {
    if (!hb::config_on("cd")) return hb::absent();
    hb::OpenResult r;
    r.device = std::make_unique<CdromDevice>();
    return r;
});

}  // namespace
