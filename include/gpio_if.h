// The GPIO node's requests: speaker, preamplifier word, phantom power.
#ifndef GPIO_IF_H
#define GPIO_IF_H

// Requests on /dev/gpio_func, each with a pointer to a 32-bit word.
#define GPIO_SPEAKER_ON 0x8004FE0AUL
#define GPIO_SPEAKER_OFF 0x8004FE0BUL
#define GPIO_PGA2500_WRITE 0x8004FE0EUL  // the tPGA2500_Config word
#define GPIO_PHANTOM_B 0x8004FE10UL      // 1 on, 0 off
#define GPIO_PHANTOM_A 0x8004FE12UL

extern int iFdGpio;

int gpio_open();
int gpio_do(unsigned long ulRequest, void* pvArg);

#endif
