// The crypto card in the reader: presence, card number, PIN check, frame-group scrambling.
#include "cryptocard.h"

#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "log_report.h"

// Rotation of the in-application scrambler. Every device that is to play
// another's recordings must use the same value: never change it.
#define CC_ROTATE 11
// Room for any text the driver answers with; what is kept is cut to size.
#define CC_ANSWER_BUFFER 256

tCryptoCardInfo rCryptoCardInfo = {-1, 0, {0}, 0, 0};

static inline uint32_t rotl(uint32_t uiWord, int iBits)
{
    return (uiWord << iBits) | (uiWord >> (32 - iBits));
}
static inline uint32_t rotr(uint32_t uiWord, int iBits)
{
    return (uiWord >> iBits) | (uiWord << (32 - iBits));
}

int cc_init(const char* pcDevice)
{
    // A second open would leak the first descriptor.
    cc_close();
    rCryptoCardInfo.cc_fd = open(pcDevice, O_RDONLY);
    if (rCryptoCardInfo.cc_fd < 0) {
        logCallFailed("cc_init", "cc_init");
        return -1;
    }
    return 0;
}

int cc_close()
{
    if (rCryptoCardInfo.cc_fd >= 0)
        close(rCryptoCardInfo.cc_fd);
    rCryptoCardInfo.cc_fd = -1;
    return 0;
}

// Copies the driver's text into a buffer of the given size, cut to fit and always terminated.
static void copy_answer(char* pcTo, size_t uiSize, const char* pcAnswer)
{
    size_t uiLen = strnlen(pcAnswer, uiSize - 1);
    memcpy(pcTo, pcAnswer, uiLen);
    pcTo[uiLen] = 0;
}

int cc_cardpresent()
{
    char acAnswer[CC_ANSWER_BUFFER];
    memset(acAnswer, 0, sizeof acAnswer);
    if (rCryptoCardInfo.cc_fd < 0)
        return 0;
    if (ioctl(rCryptoCardInfo.cc_fd, CC_REQ_CARDPRESENT, acAnswer) != 0)
        return 0;
    acAnswer[sizeof acAnswer - 1] = 0;
    copy_answer(rCryptoCardInfo.acATR, sizeof rCryptoCardInfo.acATR, acAnswer);
    return 1;
}

int cc_cardnumber(char* pcBuffer, size_t uiSize)
{
    if (rCryptoCardInfo.cc_fd < 0 || uiSize == 0)
        return -1;
    char acAnswer[CC_ANSWER_BUFFER];
    memset(acAnswer, 0, sizeof acAnswer);
    if (ioctl(rCryptoCardInfo.cc_fd, CC_REQ_CARDNUMBER, acAnswer) != 0) {
        logCallFailed("CC_REQ_CARDNUMBER", "CC_REQ_CARDNUMBER");
        return -1;
    }
    acAnswer[sizeof acAnswer - 1] = 0;
    copy_answer(pcBuffer, uiSize, acAnswer);
    return 1;
}

int cc_pincheck(const char* pcPin)
{
    char acPin[CC_PIN_BUFFER];
    if (rCryptoCardInfo.cc_fd < 0)
        return 0;
    memset(acPin, 0, sizeof acPin);
    strncpy(acPin, pcPin, sizeof acPin - 1);
    int iResult = ioctl(rCryptoCardInfo.cc_fd, CC_REQ_PINCHECK, acPin);
    // The buffer held the PIN: leave nothing of it on the stack (a plain
    // memset of a buffer about to die may be left out by the compiler).
    explicit_bzero(acPin, sizeof acPin);
    return iResult == 0 ? 1 : 0;
}

// Words of a block in the processor's (little-endian) order.
static inline void get_words(const unsigned char* pucBlock, uint32_t* puiW0, uint32_t* puiW1)
{
    memcpy(puiW0, pucBlock, 4);
    memcpy(puiW1, pucBlock + 4, 4);
}

static inline void put_words(unsigned char* pucBlock, uint32_t uiW0, uint32_t uiW1)
{
    memcpy(pucBlock, &uiW0, 4);
    memcpy(pucBlock + 4, &uiW1, 4);
}

int cc_encode(void* pvBuffer, int iSize, int iContinuation)
{
    unsigned char* pucBuffer = static_cast<unsigned char*>(pvBuffer);
    if (iSize < 8)
        return -1;
    int iOffset = 0;
    if (iContinuation == 0) {
        unsigned char aucBlock[8];
        uint32_t uiP0, uiP1, uiC0, uiC1;
        memcpy(aucBlock, pucBuffer, 8);
        if (ioctl(rCryptoCardInfo.cc_fd, CC_REQ_ENCODE, aucBlock) != 0) {
            logCallFailed("CC_REQ_ENCODE", "CC_REQ_ENCODE");
            return -1;
        }
        get_words(pucBuffer, &uiP0, &uiP1);
        get_words(aucBlock, &uiC0, &uiC1);
        rCryptoCardInfo.uiXOR1 = uiP0 ^ uiC0;
        rCryptoCardInfo.uiXOR2 = uiP1 ^ uiC1;
        memcpy(pucBuffer, aucBlock, 8);
        iOffset = 8;
    }
    const uint32_t uiX1 = rCryptoCardInfo.uiXOR1, uiX2 = rCryptoCardInfo.uiXOR2;
    for (; iOffset + 8 <= iSize; iOffset += 8) {
        uint32_t uiW0, uiW1;
        get_words(pucBuffer + iOffset, &uiW0, &uiW1);
        put_words(pucBuffer + iOffset, rotl(uiW0, CC_ROTATE) ^ uiX1, rotr(uiW1, CC_ROTATE) ^ uiX2);
    }
    return iOffset;
}

int cc_decode(void* pvBuffer, int iSize, int iContinuation)
{
    unsigned char* pucBuffer = static_cast<unsigned char*>(pvBuffer);
    if (iSize < 8)
        return -1;
    int iOffset = 0;
    if (iContinuation == 0) {
        unsigned char aucBlock[8];
        uint32_t uiC0, uiC1, uiP0, uiP1;
        memcpy(aucBlock, pucBuffer, 8);
        int iResult = ioctl(rCryptoCardInfo.cc_fd, CC_REQ_DECODE, aucBlock);
        if (iResult != 0) {
            logCallFailed("CC_REQ_DECODE", "CC_REQ_DECODE");
            return iResult;
        }
        get_words(pucBuffer, &uiC0, &uiC1);
        get_words(aucBlock, &uiP0, &uiP1);
        rCryptoCardInfo.uiXOR1 = uiC0 ^ uiP0;
        rCryptoCardInfo.uiXOR2 = uiC1 ^ uiP1;
        memcpy(pucBuffer, aucBlock, 8);
        iOffset = 8;
    }
    const uint32_t uiX1 = rCryptoCardInfo.uiXOR1, uiX2 = rCryptoCardInfo.uiXOR2;
    for (; iOffset + 8 <= iSize; iOffset += 8) {
        uint32_t uiW0, uiW1;
        get_words(pucBuffer + iOffset, &uiW0, &uiW1);
        put_words(pucBuffer + iOffset, rotr(uiW0 ^ uiX1, CC_ROTATE), rotl(uiW1 ^ uiX2, CC_ROTATE));
    }
    return iOffset;
}
