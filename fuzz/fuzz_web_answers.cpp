// The update server's answers (status lines, headers, bodies, redirections,
// answers cut short) as wget hands them to the download job of the web
// update, with any keys pressed meanwhile.
//
// Input: a byte giving how many key bytes follow, those keys, then the raw
// answers of the server, one per connection, separated by "\n=====\n";
// once they run out a connection is closed unanswered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "fuzz.h"
#include "key_codes.h"
#include "machine_struct.h"
#include "numpad.h"
#include "settings.h"
#include "update.h"

namespace {

constexpr int kPort = 8080;
const char kSeparator[] = "\n=====\n";

std::mutex g_lock;
std::vector<std::string> g_vAnswers;
size_t g_uiNext = 0;

// Reads the request's head (or what comes within a second), then answers.
void serve(int iFd)
{
    std::string sRequest;
    char ac[1024];
    while (sRequest.find("\r\n\r\n") == std::string::npos && sRequest.size() < 65536) {
        struct pollfd rPoll = {iFd, POLLIN, 0};
        if (poll(&rPoll, 1, 1000) <= 0)
            break;
        ssize_t n = read(iFd, ac, sizeof ac);
        if (n <= 0)
            break;
        sRequest.append(ac, (size_t)n);
    }
    std::string sAnswer;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_uiNext < g_vAnswers.size())
            sAnswer = g_vAnswers[g_uiNext++];
    }
    for (size_t uiDone = 0; uiDone < sAnswer.size();) {
        ssize_t n = send(iFd, sAnswer.data() + uiDone, sAnswer.size() - uiDone, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        uiDone += (size_t)n;
    }
    close(iFd);
}

void server()
{
    int iListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(iListen >= 0);
    int iOn = 1;
    setsockopt(iListen, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof iOn);
    struct sockaddr_in rAddr = {};
    rAddr.sin_family = AF_INET;
    rAddr.sin_port = htons(kPort);
    rAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FUZZ_CHECK(bind(iListen, (struct sockaddr*)&rAddr, sizeof rAddr) == 0);
    FUZZ_CHECK(listen(iListen, 8) == 0);
    std::thread([iListen] {
        for (;;) {
            int iFd = accept4(iListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (iFd >= 0)
                serve(iFd);
        }
    }).detach();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pucData, size_t uiSize)
{
    static bool bOnce = false;
    fuzz_board_once(true);
    if (!bOnce) {
        bOnce = true;
        FUZZ_CHECK(store_setting("network", "updates", "http://127.0.0.1:8080/up") == 0);
        server();
    }
    config.ip_nocable = 0;
    FuzzInput rIn{pucData, uiSize};
    size_t uiKeys = std::min<size_t>(rIn.byte() % 16, rIn.uiSize);
    while (keyboard.key_is_pressed())
        keyboard.getche();
    for (size_t i = 0; i < uiKeys; i++)
        FUZZ_CHECK(keyboard.press_key(rIn.byte()) == 0);
    // Every question of the update is answered no once the keys run out,
    // however many of them the job's own key watch took.
    std::atomic<bool> bDone{false};
    std::thread rAnswers([&bDone] {
        while (!bDone) {
            if (!keyboard.key_is_pressed())
                keyboard.press_key(NUMPAD_SOFT3);
            usleep(20000);
        }
    });
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_vAnswers.clear();
        g_uiNext = 0;
        std::string sRest((const char*)rIn.pucData, rIn.uiSize);
        for (size_t uiFrom = 0;;) {
            size_t uiAt = sRest.find(kSeparator, uiFrom);
            g_vAnswers.push_back(sRest.substr(uiFrom, uiAt == std::string::npos ? std::string::npos : uiAt - uiFrom));
            if (uiAt == std::string::npos)
                break;
            uiFrom = uiAt + sizeof kSeparator - 1;
        }
    }
    int iResult = update_web();
    bDone = true;
    rAnswers.join();
    FUZZ_CHECK(iResult == 0 || iResult == -1);
    // wget ended and was reaped, whatever its answers were
    int iStatus = 0;
    FUZZ_CHECK(waitpid(-1, &iStatus, WNOHANG) <= 0);
    while (keyboard.key_is_pressed())
        keyboard.getche();
    return 0;
}
