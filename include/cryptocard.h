// The crypto-card reader: its requests, the card's state and the scrambling calls.
#ifndef CRYPTOCARD_H
#define CRYPTOCARD_H

#include <stddef.h>
#include <stdint.h>

// Requests of the card reader's node; every argument is a pointer.
#define CC_REQ_CARDPRESENT 0x8004FC00UL  // buffer for the answer to reset; 0: card present
#define CC_REQ_ENCODE 0x8004FC01UL       // 8-byte block, enciphered in place
#define CC_REQ_DECODE 0x8004FC02UL       // 8-byte block, deciphered in place
#define CC_REQ_PINCHECK 0x8004FC04UL     // 255-byte buffer with the PIN text; 0: accepted
#define CC_REQ_CARDNUMBER 0x8004FC08UL   // buffer for the card number text

#define CC_PIN_BUFFER 255
// Frames are scrambled in groups; the card handles the first block of each.
#define CC_GROUP_FRAMES 32

typedef struct {
    int cc_fd;
    int bCardPresent;
    char acATR[13];  // the first 12 bytes of the answer to reset, terminated
    uint32_t uiXOR1;
    uint32_t uiXOR2;
} tCryptoCardInfo;

extern tCryptoCardInfo rCryptoCardInfo;

int cc_init(const char* pcDevice);
int cc_close();
int cc_cardpresent();
// The card number as text, cut to the buffer's size and terminated.
int cc_cardnumber(char* pcBuffer, size_t uiSize);
int cc_pincheck(const char* pcPin);
int cc_encode(void* pvBuffer, int iSize, int iContinuation);
int cc_decode(void* pvBuffer, int iSize, int iContinuation);

#endif
