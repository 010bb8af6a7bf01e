// The kernel's information files of the board: the temperature sensor's text
// and the product description. Both are read-only snapshots built at open.
#include "hostboard.h"

namespace {

// board/config: lm75=0 removes the sensor; temperature=VALUE sets its reading.
hb::NodeRegistrar lm75("/proc/lm75", [](int) {
    if (hb::device_absent("lm75"))
        return hb::absent();
    return hb::snapshot("Temperature: " + hb::config("temperature", "38.5") + " C\n");
});

// board/config: product_info=0 removes the file; product_type, hw_version and
// serial_number set its three lines.
hb::NodeRegistrar product_info("/proc/product.info", [](int) {
    if (hb::device_absent("product_info"))
        return hb::absent();
    return hb::snapshot("Type         : " + hb::config("product_type", "zq80") + "\n" +
                        "HW Version   : " + hb::config("hw_version", "2.1") + "\n" +
                        "SerialNumber : " + hb::config("serial_number", "ZQ80-0001234") + "\n");
});

}  // namespace
