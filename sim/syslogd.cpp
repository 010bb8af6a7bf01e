// The board's syslog receiver: one "PRIORITY MESSAGE" line per datagram.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

// Set by the SIGTERM handler and read by the receive loop.
static volatile sig_atomic_t g_stop = 0;

static std::string format(const char* buf, size_t len)
{
    // Severity names indexed by the low three bits of the priority.
    static const char* names[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
    std::string s(buf, len);
    // Without a "<n>" prefix the line is reported as info.
    int pri = 6;
    size_t pos = 0;
    if (!s.empty() && s[0] == '<') {
        size_t end = s.find('>');
        if (end != std::string::npos) {
            // Only the severity bits are kept; "<30>" gives 30 & 7 = 6, "info".
            pri = std::atoi(s.substr(1, end - 1).c_str()) & 7;
            pos = end + 1;
        }
    }
    // "Mmm dd hh:mm:ss " as the C library writes it.
    if (s.size() >= pos + 16 && s[pos + 3] == ' ' && s[pos + 6] == ' ' && s[pos + 9] == ':' && s[pos + 15] == ' ')
        pos += 16;
    // "ident: " or "ident[pid]: "
    size_t colon = s.find(": ", pos);
    if (colon != std::string::npos) {
        // An ident must be non-empty and contain no whitespace, so "kernel: x" loses "kernel: "
        // but "a b: c" stays whole.
        bool ident = colon > pos;
        for (size_t i = pos; i < colon; i++)
            if (std::isspace((unsigned char)s[i]))
                ident = false;
        if (ident)
            pos = colon + 2;
    }
    std::string msg = s.substr(pos);
    // Trailing newlines and NULs are dropped, and exactly one newline is added.
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == '\0'))
        msg.pop_back();
    return std::string(names[pri]) + " " + msg + "\n";
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: syslogd SOCKET LOGFILE\n");
        return 2;
    }
    int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", argv[1]);
    // A socket file left from an earlier run would make bind fail.
    unlink(argv[1]);
    if (sock < 0 || bind(sock, (struct sockaddr*)&addr, sizeof addr) < 0) {
        perror("syslogd: bind");
        return 1;
    }
    // Lets a process of any user send to the socket.
    chmod(argv[1], 0666);
    int out = open(argv[2], O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (out < 0) {
        perror("syslogd: log file");
        return 1;
    }
    struct sigaction sa {};
    // No SA_RESTART, so a blocking recv returns EINTR on TERM and the loop retries it without
    // blocking.
    sa.sa_handler = [](int) { g_stop = 1; };
    sigaction(SIGTERM, &sa, nullptr);
    // A longer datagram is cut to this size by recv.
    char buf[8192];
    for (;;) {
        // On TERM, drain what is queued, then end.
        ssize_t n = recv(sock, buf, sizeof buf, g_stop ? MSG_DONTWAIT : 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Once stopping, the first error (EAGAIN on an empty queue) ends the loop; other
            // errors are skipped.
            if (g_stop)
                break;
            continue;
        }
        std::string line = format(buf, size_t(n));
        (void)!write(out, line.data(), line.size());
    }
    return 0;
}
