#include "access.h"

#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include "home.h"

int password_digest(const char* pcText, char* pcHex, size_t uiSize) {
    unsigned char aucDigest[EVP_MAX_MD_SIZE];
    unsigned int uiLen = 0;
    if (!pcText || !pcHex || uiSize < 33 ||
        EVP_Digest(pcText, strlen(pcText), aucDigest, &uiLen, EVP_md5(), nullptr) != 1 || uiLen != 16) {
        syslog(LOG_ERR, "ERR: password digest");
        return -1;
    }
    for (unsigned int i = 0; i < uiLen; i++) snprintf(pcHex + 2 * i, 3, "%02x", aucDigest[i]);
    return 0;
}

// Until the problem page exists, its first line goes to the info line.
void crypto_failure(const char* pcLine1, const char*, int (*)(void*)) { update_info(0, 20, 20, pcLine1); }
int security_password_check(void*) { return 0; }
