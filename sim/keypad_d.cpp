// The board's keypad daemon: bytes arriving on the state folder's FIFO `keys`
// go one by one to standard output (the recorder's key pipe); its command pipe
// takes the log level.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static const char* kCommPipe = "/tmp/keypad_d_comm_pipe";

static void put_byte(unsigned char c)
{
    // Standard output is the recorder's non-blocking pipe: wait for room.
    for (;;) {
        ssize_t n = write(1, &c, 1);
        if (n == 1)
            return;
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        struct pollfd p {
            1, POLLOUT, 0
        };
        poll(&p, 1, 100);
    }
}

static void take_command(const char* buf, ssize_t len)
{
    std::string cmd(buf, size_t(len));
    size_t at = cmd.find("'l");
    if (at == std::string::npos)
        return;
    int level = std::atoi(cmd.c_str() + at + 2);
    FILE* f = fopen("/.hostboard/board/keypad_d.level", "w");
    if (f) {
        fprintf(f, "%d\n", level);
        fclose(f);
    }
}

int main()
{
    signal(SIGPIPE, SIG_IGN);
    FILE* lock = fopen("/var/lock/keypad_d.pid", "w");
    if (lock) {
        fprintf(lock, "%d\n", getpid());
        fclose(lock);
    }
    mkfifo(kCommPipe, 0666);
    // Read-write opens keep both FIFOs open when no writer is there.
    int keys = open("/.hostboard/keys", O_RDWR);
    int comm = open(kCommPipe, O_RDWR | O_NONBLOCK);
    if (keys < 0) {
        perror("keypad_d: keys");
        return 1;
    }
    struct pollfd fds[2] = {{keys, POLLIN, 0}, {comm, POLLIN, 0}};
    for (;;) {
        if (poll(fds, comm >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (fds[0].revents & POLLIN) {
            unsigned char buf[256];
            ssize_t n = read(keys, buf, sizeof buf);
            for (ssize_t i = 0; i < n; i++)
                put_byte(buf[i]);
        }
        if (comm >= 0 && (fds[1].revents & POLLIN)) {
            char buf[64];
            ssize_t n = read(comm, buf, sizeof buf);
            if (n > 0)
                take_command(buf, n);
        }
    }
}
