// The DHCP client's result /tmp/dhcp.set, taken by the key dispatcher when
// the start script reports success: only addresses reach the settings.
#include <arpa/inet.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fuzz.h"
#include "ini_config.h"
#include "keys.h"
#include "linkedlist.h"
#include "machine_struct.h"
#include "menu.h"
#include "menu_declarations.h"

// The five network settings a lease may set; indexes 3 and 4 are the DNS servers.
static const char* const apcKeys[] = {"ip_address", "ip_subnet", "ip_gateway", "primary_dns", "secondary_dns"};

static std::string setting(const char* pcKey)
{
    char acValue[256] = "<none>";
    get_ini_string("network", pcKey, acValue, sizeof acValue);
    return acValue;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t uiSize)
{
    fuzz_board_once(true);
    menu_show(menudummy, bottom_menu_default);
    // A lease counts only while DHCP is on.
    config.ip_dhcp = 1;
    // Every key first holds one known address, so any later difference came from the file.
    std::string asBefore[5];
    for (int i = 0; i < 5; i++) {
        save_ini_value("network", apcKeys[i], "192.0.2.1");
        asBefore[i] = setting(apcKeys[i]);
    }
    fuzz_write_file("/tmp/dhcp.set", pucData, uiSize);
    keyboard.press_key(NUMPAD_DHCP_OK);
    list_menu_engine_run();
    // The dispatcher must remove the file, whatever its bytes.
    FUZZ_CHECK(access("/tmp/dhcp.set", F_OK) != 0);
    std::string sInput((const char*)pucData, uiSize);
    for (int i = 0; i < 5; i++) {
        std::string sValue = setting(apcKeys[i]);
        if (sValue == asBefore[i])
            continue;
        struct in_addr rAddress;
        // A changed value must parse as one IPv4 address; only a DNS server may be cleared.
        FUZZ_CHECK(inet_pton(AF_INET, sValue.c_str(), &rAddress) == 1 || (i >= 3 && sValue.empty()));
        // Nothing invented: the new value must occur somewhere in the file's bytes.
        FUZZ_CHECK(sInput.find(sValue) != std::string::npos);
    }
    return 0;
}
