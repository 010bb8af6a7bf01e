// The crypto-card reader: a reader with an optional smart card that holds a
// number, a PIN and a 128-bit key, and enciphers 8-byte blocks with XTEA.
//
// board/config `card=`: no-reader (default, node absent), none (reader
// without a card), A or B, or L (a card whose answer to reset and number
// are longer than the program keeps). The card is looked up at every request,
// so a test can pull it (append `card=none`) or swap it (`card=B`) while the
// program holds the node open.
#include "hostboard.h"

#include <stdint.h>
#include <string.h>

namespace {

const unsigned long kCardPresent = 0x8004FC00UL;
const unsigned long kEncode = 0x8004FC01UL;
const unsigned long kDecode = 0x8004FC02UL;
const unsigned long kPinCheck = 0x8004FC04UL;
const unsigned long kCardNumber = 0x8004FC08UL;
const char* const kNode = "/dev/cryptocard";

struct Card {
    const char* atr;     // answer to reset, as text
    const char* number;  // fits the player's 12-character buffer
    const char* pin;
    uint32_t key[4];
};

const Card kCardA = {"3B6500A1", "1001000017", "1234", {0x9E3779B9, 0x7F4A7C15, 0xF39CC060, 0x5CEDC834}};
const Card kCardB = {"3B6500B2", "1001000025", "5678", {0x2545F491, 0x4F6CDD1D, 0xC2B2AE35, 0x27D4EB2F}};
const Card kCardLong = {
    "3B9F958131FE9F006A0145", "40001234567890123456789", "2468", {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A}};

std::string reader_config()
{
    return hb::config("card", "no-reader");
}

const Card* inserted()
{
    std::string c = reader_config();
    if (c == "A" || c == "a")
        return &kCardA;
    if (c == "B" || c == "b")
        return &kCardB;
    if (c == "L" || c == "l")
        return &kCardLong;
    return nullptr;
}

// XTEA, 32 cycles, on the block's two little-endian words.
void xtea_encipher(const uint32_t k[4], unsigned char* block)
{
    uint32_t v0, v1, sum = 0;
    const uint32_t delta = 0x9E3779B9;
    memcpy(&v0, block, 4);
    memcpy(&v1, block + 4, 4);
    for (int i = 0; i < 32; i++) {
        v0 += (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + k[sum & 3]);
        sum += delta;
        v1 += (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + k[(sum >> 11) & 3]);
    }
    memcpy(block, &v0, 4);
    memcpy(block + 4, &v1, 4);
}

void xtea_decipher(const uint32_t k[4], unsigned char* block)
{
    uint32_t v0, v1;
    const uint32_t delta = 0x9E3779B9;
    uint32_t sum = delta * 32;
    memcpy(&v0, block, 4);
    memcpy(&v1, block + 4, 4);
    for (int i = 0; i < 32; i++) {
        v1 -= (((v0 << 4) ^ (v0 >> 5)) + v0) ^ (sum + k[(sum >> 11) & 3]);
        sum -= delta;
        v0 -= (((v1 << 4) ^ (v1 >> 5)) + v1) ^ (sum + k[sum & 3]);
    }
    memcpy(block, &v0, 4);
    memcpy(block + 4, &v1, 4);
}

class CardReader : public hb::Device {
public:
    int ioctl(unsigned long request, void* arg) override
    {
        const char* name = request_name(request);
        if (!name) {
            errno = ENOTTY;
            return -1;
        }
        if (!arg) {
            errno = EFAULT;
            return -1;
        }
        const Card* card = inserted();
        if (!card) {
            hb::log_device(kNode, name, "no card");
            errno = ENOMEDIUM;
            return -1;
        }
        switch (request) {
        case kCardPresent:
            strcpy(static_cast<char*>(arg), card->atr);
            hb::log_device(kNode, name, card->atr);
            return 0;
        case kCardNumber:
            strcpy(static_cast<char*>(arg), card->number);
            hb::log_device(kNode, name, card->number);
            return 0;
        case kPinCheck: {
            // The PIN itself never reaches the log.
            const char* pin = static_cast<const char*>(arg);
            bool ok = strnlen(pin, 255) < 255 && strcmp(pin, card->pin) == 0;
            hb::log_device(kNode, name, ok ? "accepted" : "refused");
            if (ok)
                return 0;
            errno = EACCES;
            return -1;
        }
        case kEncode:
            xtea_encipher(card->key, static_cast<unsigned char*>(arg));
            hb::log_device(kNode, name, "ok");
            return 0;
        case kDecode:
            xtea_decipher(card->key, static_cast<unsigned char*>(arg));
            hb::log_device(kNode, name, "ok");
            return 0;
        }
        errno = ENOTTY;
        return -1;
    }

private:
    static const char* request_name(unsigned long request)
    {
        switch (request) {
        case kCardPresent: return "CC_REQ_CARDPRESENT";
        case kEncode: return "CC_REQ_ENCODE";
        case kDecode: return "CC_REQ_DECODE";
        case kPinCheck: return "CC_REQ_PINCHECK";
        case kCardNumber: return "CC_REQ_CARDNUMBER";
        }
        return nullptr;
    }
};

hb::NodeRegistrar reader(kNode, [](int) {
    std::string c = reader_config();
    if (c.empty() || c == "no-reader" || c == "0")
        return hb::absent();
    hb::OpenResult r;
    r.device = std::make_unique<CardReader>();
    return r;
});

}  // namespace
