// The microphone preamplifiers' control word and the phantom-power switches.
#ifndef PGA2500_H
#define PGA2500_H

// The control words of the two microphone preamplifiers in one 32-bit word:
// channel B in the low half, channel A in the high half.
typedef struct {
    unsigned int bGainB : 6;
    unsigned int bZero2B : 2;
    unsigned int bGPO1B : 1;  // automatic gain control
    unsigned int bGPO2B : 1;  // 2.5 V phantom power
    unsigned int bGPO3B : 1;
    unsigned int bGPO4B : 1;
    unsigned int bOverloadB : 1;
    unsigned int bZero1B : 1;
    unsigned int bCMServerB : 1;
    unsigned int bDCServerB : 1;
    unsigned int bGainA : 6;
    unsigned int bZero2A : 2;
    unsigned int bGPO1A : 1;
    unsigned int bGPO2A : 1;
    unsigned int bGPO3A : 1;
    unsigned int bGPO4A : 1;
    unsigned int bOverloadA : 1;
    unsigned int bZero1A : 1;
    unsigned int bCMServerA : 1;
    unsigned int bDCServerA : 1;
} tPGA2500_Config;

// 48 V phantom power switches.
typedef struct {
    unsigned char bPhantomA : 1;
    unsigned char bPhantomB : 1;
    unsigned char cReserved : 6;
} tPhantom;

static_assert(sizeof(tPGA2500_Config) == 4, "the preamplifier word is 32 bits");
static_assert(sizeof(tPhantom) == 1, "the phantom switches are one byte");

#endif
