// Sends the latest recording by e-mail from a child task.
#include "write_email.h"

#include <libintl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "filelists.h"
#include "framebuffer.h"
#include "ini_config.h"
#include "paths.h"
#include "shared_file.h"
#include "timer.h"
#include "shell_quote.h"
#include "user_input_box.h"
#include "zq80_clone.h"

extern std::string latest_recording;

#define EMAIL_FIELD 65  // 64 characters and the terminator
// The longest address a mail path takes: one stored longer by another
// program is sent to whole when the box is left without an edit.
#define EMAIL_STORED 255
#define SUBJECT_FIELD 129
#define CAPTION_TEXT 100
#define PATH_TEXT 512
#define SENDER_DEFAULT "recorder@localhost"
#define MAIL_CHARSET "UTF-8"

// nail gets the subject, the attachment and the address each as one
// argument; its body is mail_content of the working directory.
int email_send(void* vParam)
{
    tMailInfo* prMail = (tMailInfo*)vParam;
    char acSubject[SHELL_QUOTED(SUBJECT_FIELD)], acPath[SHELL_QUOTED(PATH_TEXT)], acAddress[SHELL_QUOTED(EMAIL_STORED)];
    char acCommand[sizeof acSubject + sizeof acPath + sizeof acAddress + 40];
    int iResult = 1;

    iZQ80CloneState = CLONE_STATE_RUNNING;
    // The file checked goes out by its real path, never what a link leads to.
    std::string sReal;
    int iFd = export_file_open(latest_recording.c_str(), RECORDINGS_FOLDER, sReal);
    if (iFd < 0) {
        // Refused, and logged, by the check.
    } else if (shell_quote(acSubject, sizeof acSubject, prMail->pcSubject) == 0 &&
               shell_quote(acPath, sizeof acPath, sReal.c_str()) == 0 &&
               shell_quote(acAddress, sizeof acAddress, prMail->pcEMail) == 0) {
        // "--": the address is no option, whatever it starts with.
        snprintf(acCommand, sizeof acCommand, "nail -v -n -s %s -a %s -- %s < mail_content", acSubject, acPath,
                 acAddress);
        iResult = system(acCommand);
    } else {
        syslog(LOG_ERR, "ERR: shell_quote subject, recording or address too long, not sent");
    }
    if (iFd >= 0)
        close(iFd);
    iZQ80CloneRet = iResult;
    iZQ80CloneState = CLONE_STATE_DONE;
    return iResult;
}

// nail would read an address that begins with '-' as an option; blanks
// and control characters make it more than one address, or a header line;
// bytes beyond ASCII it refuses itself, only after the sending began.
// 1, with the message, for such an address.
static int address_refused(const char* pcAddress)
{
    int bRefused = pcAddress[0] == '-';
    for (const unsigned char* p = (const unsigned char*)pcAddress; *p; p++)
        if (*p <= ' ' || *p >= 0x7F)
            bRefused = 1;
    if (!bRefused)
        return 0;
    syslog(LOG_ERR, "ERR: e-mail address refused, it is no recipient");
    assert_lcd(
        "\x01"
        "Invalid E-Mail address");
    return 1;
}

// The environment is set here, before the job, while nothing else runs;
// the job only runs nail. 0 when the server is set.
static int prepare_sending(const char* pcAddress)
{
    setenv("MAILRC", "/dev/null", 1);
    std::string sSender = get_ini_whole("network", "sender");
    setenv("from", sSender.empty() ? SENDER_DEFAULT : sSender.c_str(), 1);
    // The settings hold their texts in UTF-8: told so, nail encodes a sender
    // or subject beyond ASCII in the headers instead of refusing the message.
    setenv("ttycharset", MAIL_CHARSET, 1);
    std::string sServer = get_ini_whole("network", "smtp");
    // The address is kept whatever happens next.
    save_ini_value("network", "email", pcAddress);
    if (sServer.empty()) {
        assert_lcd("Please set address of SMTP Server");
        return -1;
    }
    setenv("smtp", sServer.c_str(), 1);
    setenv("TMPDIR", RECORDINGS_TMP_FOLDER, 1);
    return 0;
}

// Only a recording goes out: anything else is named, with the reason,
// before an address is asked for. 1 when refused.
static int attachment_refused()
{
    std::string sReal;
    int iFd = export_file_open(latest_recording.c_str(), RECORDINGS_FOLDER, sReal);
    if (iFd >= 0) {
        close(iFd);
        return 0;
    }
    std::string sWhy = std::string("\x01") + strerror(errno);
    std::string sWhich = "\x01" + fl_printable(latest_recording.c_str());
    const char* pcTitle = gettext(
        "\x01"
        "Cannot export");
    message_rows(pcTitle, sWhich.c_str(), sWhy.c_str(), MESSAGE_SECONDS);
    return 1;
}

int write_latest_to_email(void*)
{
    char acEMail[EMAIL_FIELD] = "", acSubject[SUBJECT_FIELD] = "", acTitle[CAPTION_TEXT];
    char acStored[EMAIL_STORED] = "", acShown[EMAIL_FIELD], acCaption[CAPTION_TEXT];

    fast_text_cls();
    fast_l_printf_inv(1, 0,
                      gettext("\x01"
                              "E-Mail to"));
    fb_print();
    get_ini_string("network", "email", acStored, sizeof acStored);
    snprintf(acEMail, sizeof acEMail, "%.*s", (int)sizeof acEMail - 1, acStored);
    snprintf(acShown, sizeof acShown, "%s", acEMail);
    if (latest_recording.empty() || attachment_refused())
        return 0;
    snprintf(acTitle, sizeof acTitle, "%s",
             gettext("\x01"
                     "EMail to"));
    if (input_box_str(acTitle, acEMail, sizeof acEMail, 0, EMAIL_FIELD - 1, INPUTSTR_EMAIL) != 1)
        return 0;
    // The box holds no more than its field: left as it opened, the address
    // is the stored one, whole.
    char* pcAddress = strcmp(acEMail, acShown) == 0 ? acStored : acEMail;
    // Typed, or the stored one kept: neither is stored nor sent.
    if (address_refused(pcAddress))
        return 0;
    snprintf(acTitle, sizeof acTitle, "%s",
             gettext("\x01"
                     "Subject"));
    if (input_box_str(acTitle, acSubject, sizeof acSubject, 0, SUBJECT_FIELD - 1, INPUTSTR_ALPHASPACE) != 1)
        return 0;

    int iResult = 1;
    if (prepare_sending(pcAddress) == 0) {
        tMailInfo rRequest = {pcAddress, acSubject};
        snprintf(acCaption, sizeof acCaption, "\x01Mail to %.*s", (int)sizeof acCaption - 10, pcAddress);
        iZQ80CloneState = CLONE_STATE_IDLE;
        iZQ80CloneRet = 0;
        // A job that did not start or was stopped has been reported by the runner.
        iResult = zq80_clone(email_send, &rRequest, acCaption, CLONE_STATE_DONE, "nail");
        if (iResult == CLONE_RESULT_FAILED || iResult == CLONE_RESULT_ABORTED)
            return 0;
    }
    if (iResult != 0)
        assert_lcd(
            "\x01"
            "Error sending mail");
    return 0;
}
