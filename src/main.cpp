// The recorder: start-up, then passes of the main loop until one asks it to end.
#include "main.h"

int main()
{
    main_startup();
    int iPassCount = 0;
    for (;;) {
        if (main_loop_pass(&iPassCount) == -1)
            return 0;
    }
}
