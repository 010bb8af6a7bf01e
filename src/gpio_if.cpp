// The GPIO node behind the speaker, the preamplifier word and the phantom power.
#include "gpio_if.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include "paths.h"

int iFdGpio = -1;

int gpio_open()
{
    if (iFdGpio < 0)
        iFdGpio = open(GPIO_NODE, O_RDWR);
    return iFdGpio;
}

int gpio_do(unsigned long ulRequest, void* pvArg)
{
    if (gpio_open() < 0)
        return -1;
    return ioctl(iFdGpio, ulRequest, pvArg);
}
