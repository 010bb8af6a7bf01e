// The board's time client: ntpclient -h SERVER [-s] asks SERVER's time over
// SNTP (UDP port 123) and with -s sets the board's clock to it. Linked with
// the device library, so the clock it sets is the board's, which every
// program of the board reads.
//
// Scripted instead of asked (files in board/answers/):
//   ntpclient.status  the exit status; with it no server is asked
//   ntpclient.out     what it prints
//   ntpclient.time    the time it got then, Unix seconds (set with -s, status 0)
//   ntpclient.delay   board seconds it waits before it asks or answers
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const std::string kAnswers = "/.hostboard/board/answers/ntpclient";
constexpr uint32_t kNtpToUnix = 2208988800u;

bool read_file(const std::string& path, std::string& out)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
}

void board_sleep(double seconds)
{
    if (seconds <= 0)
        return;
    struct timespec ts;
    ts.tv_sec = time_t(seconds);
    ts.tv_nsec = long((seconds - double(ts.tv_sec)) * 1e9);
    nanosleep(&ts, nullptr);
}

int set_clock(double unix_seconds)
{
    struct timeval tv;
    tv.tv_sec = time_t(unix_seconds);
    tv.tv_usec = long((unix_seconds - double(tv.tv_sec)) * 1e6);
    if (settimeofday(&tv, nullptr) != 0) {
        perror("settimeofday");
        return 1;
    }
    return 0;
}

// The server's transmit time in Unix seconds, or a negative number.
double ask(const char* server)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo* res = nullptr;
    if (getaddrinfo(server, "123", &hints, &res) != 0 || !res) {
        fprintf(stderr, "ntpclient: unknown host %s\n", server);
        return -1;
    }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        freeaddrinfo(res);
        perror("socket");
        return -1;
    }
    double result = -1;
    for (int attempt = 0; attempt < 3 && result < 0; attempt++) {
        unsigned char packet[48] = {0};
        packet[0] = 0x1B;  // version 3, client
        if (sendto(fd, packet, sizeof packet, 0, res->ai_addr, res->ai_addrlen) != (ssize_t)sizeof packet) {
            perror("sendto");
            break;
        }
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            continue;
        unsigned char reply[128];
        ssize_t n = recv(fd, reply, sizeof reply, 0);
        if (n < 48 || (reply[0] & 0x7) != 4)
            continue;
        uint32_t sec, frac;
        memcpy(&sec, reply + 40, 4);
        memcpy(&frac, reply + 44, 4);
        sec = ntohl(sec);
        frac = ntohl(frac);
        if (sec == 0)
            continue;
        result = double(sec - kNtpToUnix) + double(frac) / 4294967296.0;
    }
    close(fd);
    freeaddrinfo(res);
    if (result < 0)
        fprintf(stderr, "ntpclient: no answer from %s\n", server);
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* server = nullptr;
    bool set = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "-h") && i + 1 < argc)
            server = argv[++i];
        else if (!strcmp(argv[i], "-s"))
            set = true;
        else if ((!strcmp(argv[i], "-c") || !strcmp(argv[i], "-i") || !strcmp(argv[i], "-p")) && i + 1 < argc)
            i++;
    }
    std::string text;
    if (read_file(kAnswers + ".delay", text))
        board_sleep(atof(text.c_str()));

    if (read_file(kAnswers + ".status", text)) {
        int status = atoi(text.c_str());
        if (read_file(kAnswers + ".out", text))
            fputs(text.c_str(), stdout);
        if (status == 0 && set && read_file(kAnswers + ".time", text) && set_clock(atof(text.c_str())) != 0)
            return 1;
        return status;
    }
    if (!server) {
        fprintf(stderr, "Usage: ntpclient -h SERVER [-s]\n");
        return 1;
    }
    double t = ask(server);
    if (t < 0)
        return 1;
    // day, second of the day, as the real client's one line does
    printf("%d %.3f\n", int(t / 86400) + 25567, t - 86400.0 * double(int64_t(t / 86400)));
    if (set && set_clock(t) != 0)
        return 1;
    return 0;
}
