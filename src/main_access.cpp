// The menu password check and the crypto-card problem page.
#include "access.h"

#include <libintl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>
#include <syslog.h>

#include "machine_struct.h"
#include "menu.h"
#include "menu_declarations.h"
#include "user_input_box.h"

int password_digest(const char* pcText, char* pcHex, size_t uiSize)
{
    unsigned char aucDigest[EVP_MAX_MD_SIZE];
    unsigned int uiLen = 0;
    if (!pcText || !pcHex || uiSize < 33 ||
        EVP_Digest(pcText, strlen(pcText), aucDigest, &uiLen, EVP_md5(), nullptr) != 1 || uiLen != 16) {
        syslog(LOG_ERR, "ERR: password digest");
        return -1;
    }
    for (unsigned int i = 0; i < uiLen; i++)
        snprintf(pcHex + 2 * i, 3, "%02x", aucDigest[i]);
    return 0;
}

void crypto_failure(const char* pcLine1, const char* pcLine2, int (*retry)(void*))
{
    menu_options_first.clear();
    bottom_menu.clear();
    bottom_menu.add("retry", retry);
    bottom_menu.add(" ", doetniks);
    bottom_menu.add(" ", doetniks);
    bottom_menu.add("return", default_menu_wrapper);
    bottom_menu.rewind();
    menu_options_first.add("\x01Problem", doetniks);
    menu_options_first.add(pcLine1, doetniks);
    menu_options_first.add(pcLine2, doetniks);
    menu_show(menu_options_first, bottom_menu);
}

// A stored value that is no digest ("*" locks the menu) matches no text.
int security_password_check(void*)
{
    char acEntry[36];
    char acDigest[33];
    memset(acEntry, 0, sizeof acEntry);
    if (input_box_str(gettext("\x01Password"), acEntry, sizeof acEntry, 0, 16, INPUTSTR_PASSWORD) != 1)
        return 0;
    int iDigest = password_digest(acEntry, acDigest, sizeof acDigest);
    // A plain memset of a buffer about to die may be left out by the compiler.
    explicit_bzero(acEntry, sizeof acEntry);
    int bMatch = iDigest == 0 && strcmp(acDigest, config.acPassword) == 0;
    explicit_bzero(acDigest, sizeof acDigest);
    return bMatch;
}
