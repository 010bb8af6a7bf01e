// The e-mail export: the boxes, the settings it keeps, the command and its
// environment, the messages after a failure, and a real sending through the
// board's mail program to a mail server in the board's network.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config_fixture.h"
#include "framebuffer.h"
#include "lcd_decode.h"
#include "numpad.h"
#include "panel_fixture.h"
#include "write_email.h"
#include "zq80_clone.h"

extern std::string latest_recording;

namespace {

using Strings = std::vector<std::string>;

std::string shown_row(int iLine)
{
    return lcd::decode_line(&fast_textbuffer[iLine * LCD_COLUMNS]);
}

Strings nail_lines(const Strings& lines)
{
    Strings nail;
    for (auto& l : lines)
        if (l.rfind("nail ", 0) == 0)
            nail.push_back(l);
    return nail;
}

// What a command on the board prints.
std::string output_of(const std::string& sCommand)
{
    std::string s;
    FILE* p = popen(sCommand.c_str(), "r");
    char ac[4096];
    size_t n;
    while (p && (n = fread(ac, 1, sizeof ac, p)) > 0)
        s.append(ac, n);
    if (p)
        pclose(p);
    return s;
}

class Email : public FreshDatabases {
protected:
    void SetUp() override
    {
        FreshDatabases::SetUp();
        while (keyboard.key_is_pressed())
            keyboard.getche();
        mkdir("/recordings", 0755);
        latest_recording = "/recordings/261216-0930.wav";
        std::ofstream(latest_recording) << "RIFF";
        set_setting("network", "smtp", "127.0.0.1");
        set_setting("network", "email", "ops@example.org");
    }
    void TearDown() override { latest_recording.clear(); }
};

TEST_F(Email, NothingToSendOrCancelledAsksNothingMore)
{
    struct Case {
        const char* pcLatest;
        const char* pcKeys;
    } cases[] = {{"", ""}, {"/recordings/261216-0930.wav", "%"}, {"/recordings/261216-0930.wav", "2!%"}};
    for (const Case& c : cases) {
        latest_recording = c.pcLatest;
        press(c.pcKeys);
        EXPECT_TRUE(journal_of([] { EXPECT_EQ(write_latest_to_email(nullptr), 0); }).empty()) << c.pcKeys;
        EXPECT_EQ(stored_setting("network", "email"), "ops@example.org") << c.pcKeys;
        EXPECT_FALSE(keyboard.key_is_pressed()) << c.pcKeys;
    }
    latest_recording.clear();
    write_latest_to_email(nullptr);
    EXPECT_NE(shown_row(0).find("E-MAIL TO"), std::string::npos) << shown_row(0);
}

TEST_F(Email, FailuresKeepTheAddressAndSaySo)
{
    // No server: nail is not run; the address typed is kept all the same.
    set_setting("network", "smtp", "");
    press("!3!");  // the stored address as it is, a subject of "d"
    EXPECT_TRUE(nail_lines(journal_of([] { write_latest_to_email(nullptr); })).empty());
    EXPECT_NE(shown_row(1).find("ERROR SENDING MAIL"), std::string::npos) << shown_row(1);

    set_setting("network", "smtp", "mail.example.org");
    set_setting("network", "email", "");
    board_set_answer("nail", 1);
    press("23!!");  // "ad", an empty subject
    Strings lines = nail_lines(journal_of([] { write_latest_to_email(nullptr); }));
    EXPECT_EQ(lines, Strings{"nail -v -n -s '' -a '/recordings/261216-0930.wav' -- 'ad' < mail_content"});
    EXPECT_EQ(stored_setting("network", "email"), "ad");
    EXPECT_NE(shown_row(1).find("ERROR SENDING MAIL"), std::string::npos) << shown_row(1);
    EXPECT_STREQ(getenv("MAILRC"), "/dev/null");
    EXPECT_STREQ(getenv("from"), "recorder@localhost");
    EXPECT_STREQ(getenv("smtp"), "mail.example.org");
    EXPECT_STREQ(getenv("TMPDIR"), "/recordings/tmp");
}

// A sender and a server longer than the boxes (stored by the web pages)
// reach nail whole, not as the default sender or an unset server.
TEST_F(Email, LongSenderAndServerAreTakenWhole)
{
    const std::string sSender = "Sitzungsaufnahme Konferenzraum Nord <aufnahme-konferenz@example.org>";
    const std::string sServer = std::string(70, 'm') + ".example.org";
    set_setting("network", "sender", sSender);
    set_setting("network", "smtp", sServer);
    board_set_answer("nail", 0);
    press("!3!");  // the stored address as it is, a subject of "d"
    EXPECT_EQ(nail_lines(journal_of([] { write_latest_to_email(nullptr); })).size(), 1u);
    EXPECT_EQ(shown_row(1).find("ERROR"), std::string::npos) << shown_row(1);
    EXPECT_EQ(getenv("from"), sSender);
    EXPECT_EQ(getenv("smtp"), sServer);
}

// The box holds 64 characters: a longer address stored by another program
// is sent to whole when the box is left as it opened; an edit sends what
// the box holds.
TEST_F(Email, LongStoredAddressIsSentWholeUnlessEdited)
{
    const std::string sLong = std::string(70, 'o') + "@example.org";
    struct Case {
        const char* pcKeys;
        std::string sSent;
    } cases[] = {
        {"!!", sLong},
        {"2!!", sLong.substr(0, 63) + "a"},
    };
    board_set_answer("nail", 0);
    for (const Case& c : cases) {
        set_setting("network", "email", sLong);
        press(c.pcKeys);
        Strings lines = nail_lines(journal_of([] { write_latest_to_email(nullptr); }));
        EXPECT_EQ(lines,
                  Strings{"nail -v -n -s '' -a '/recordings/261216-0930.wav' -- '" + c.sSent + "' < mail_content"})
            << c.pcKeys;
        EXPECT_EQ(stored_setting("network", "email"), c.sSent) << c.pcKeys;
    }
}

// A stored address nail would take for an option, or for more than one
// address, is refused when the box is confirmed: nothing is sent or stored.
TEST_F(Email, AddressThatIsNoRecipientIsRefused)
{
    for (const char* pcAddress :
         {"-Smta=/tmp/evil.sh", "ops@example.org -Smta=/tmp/evil.sh", "ops@example.org\tx",
          "ops@example.org\nBcc: x@example.org", "ops\x7f@example.org", "op\xc3\xa9@example.org"}) {
        SCOPED_TRACE(pcAddress);
        set_setting("network", "email", pcAddress);
        press("!3!");  // the stored address as it is; a subject, were it asked
        Strings vsLog;
        Strings vsRun = journal_of([&] { vsLog = logged_by([] { EXPECT_EQ(write_latest_to_email(nullptr), 0); }); });
        EXPECT_TRUE(nail_lines(vsRun).empty());
        EXPECT_EQ(stored_setting("network", "email"), pcAddress);
        EXPECT_NE(shown_row(1).find("INVALID E-MAIL ADDRESS"), std::string::npos) << shown_row(1);
        EXPECT_EQ(count_prefix(vsLog, "err ERR: e-mail address refused"), 1u);
        while (keyboard.key_is_pressed())
            keyboard.getche();
    }
}

// Were such an address handed over all the same, nail takes it for an
// address, never for an option.
TEST_F(Email, AnAddressNeverReachesNailAsAnOption)
{
    std::ofstream("/tmp/evil.sh") << "#!/bin/sh\ntouch /tmp/ran\ncat > /dev/null\n";
    chmod("/tmp/evil.sh", 0755);
    char acSubject[129] = "s", acAddress[65] = "-Smta=/tmp/evil.sh";
    tMailInfo rMail = {acAddress, acSubject};
    setenv("smtp", "127.0.0.1", 1);
    setenv("MAILRC", "/dev/null", 1);
    Strings vsRun = nail_lines(journal_of([&] { EXPECT_NE(email_send(&rMail), 0); }));
    EXPECT_EQ(vsRun,
              Strings{"nail -v -n -s 's' -a '/recordings/261216-0930.wav' -- '-Smta=/tmp/evil.sh' < mail_content"});
    EXPECT_EQ(access("/tmp/ran", F_OK), -1) << "nail ran the address as its mail program";
}

// A recording path too long to quote whole is no command at all, and says so.
TEST_F(Email, ARecordingPathTooLongToQuoteIsNotSent)
{
    // A file there, deeper than a quoted argument holds.
    const std::string sFolder = "/recordings/" + std::string(250, '\''),
                      sDeeper = sFolder + "/" + std::string(250, '\'');
    mkdir(sFolder.c_str(), 0755);
    mkdir(sDeeper.c_str(), 0755);
    latest_recording = sDeeper + "/" + std::string(250, '\'') + ".wav";
    std::ofstream(latest_recording) << "RIFF";
    char acSubject[129] = "s", acAddress[65] = "ops@example.org";
    tMailInfo rMail = {acAddress, acSubject};
    Strings vsRun;
    auto vsLog = logged_by([&] { vsRun = nail_lines(journal_of([&] { EXPECT_NE(email_send(&rMail), 0); })); });
    EXPECT_EQ(vsRun, Strings{});
    EXPECT_EQ(count_prefix(vsLog, "err ERR: shell_quote"), 1u);
}

// Only a recording goes out: a link in the recordings folder, or a path
// that leads out of it, is named and refused before an address is asked
// for, and the job itself sends nothing of it either.
TEST_F(Email, OnlyARecordingIsSent)
{
    mkdir("/recordings/mp3", 0755);
    mkdir("/tmp/elsewhere", 0755);
    std::ofstream("/tmp/elsewhere/shadow.wav") << "secret";
    ASSERT_EQ(symlink("/tmp/elsewhere/shadow.wav", "/recordings/outside.wav"), 0);
    for (const char* pcPath : {"/recordings/outside.wav", "/recordings/mp3/../../tmp/elsewhere/shadow.wav"}) {
        latest_recording = pcPath;
        press("!3!");
        Strings vsRun = journal_of([] { EXPECT_EQ(write_latest_to_email(nullptr), 0); });
        EXPECT_TRUE(nail_lines(vsRun).empty()) << pcPath;
        EXPECT_NE(shown_row(1).find("CANNOT EXPORT"), std::string::npos) << shown_row(1);
        std::string sUpper = std::string(pcPath).substr(0, 20);
        std::transform(sUpper.begin(), sUpper.end(), sUpper.begin(), ::toupper);
        EXPECT_NE(shown_row(2).find(sUpper), std::string::npos) << shown_row(2);
        EXPECT_TRUE(keyboard.key_is_pressed()) << "no box was opened";
        while (keyboard.key_is_pressed())
            keyboard.getche();

        char acSubject[129] = "s", acAddress[65] = "ops@example.org";
        tMailInfo rMail = {acAddress, acSubject};
        vsRun = journal_of([&] { EXPECT_NE(email_send(&rMail), 0); });
        EXPECT_TRUE(nail_lines(vsRun).empty()) << pcPath;
    }
}

// The mail server of the board's network, started here as the board starts it.
class EmailSent : public Email {
protected:
    void SetUp() override
    {
        Email::SetUp();
        std::string sServers = output_of("dirname \"$(readlink -f /sbin/nail)\"");
        sServers = sServers.substr(0, sServers.find('\n')) + "/../servers/mailserver";
        ASSERT_EQ(system((sServers + " /.hostboard > /dev/null 2>&1 &").c_str()), 0);
        ASSERT_TRUE(wait_until([] { return access("/.hostboard/board/mailserver.ready", F_OK) == 0; },
                               std::chrono::seconds(30)));
    }
};

// The attachment of a kept message, or one of its headers unfolded and
// decoded (encoded words as the mail standard joins them), as a mail reader
// sees them.
std::string message_part(const char* pcWhat, const std::string& sFile)
{
    std::string sScript =
        std::string(
            "import email,sys\nfrom email import policy\nfrom email.header import decode_header,make_header\n") +
        (std::string(pcWhat) != "attachment"
             ? "m=email.message_from_binary_file(open(sys.argv[1],'rb'))\n"
               "h=m['" +
                   std::string(pcWhat) +
                   "'].replace('\\r','').replace('\\n','')\n"
                   "sys.stdout.write(str(make_header(decode_header(h))))\n"
             : "m=email.message_from_binary_file(open(sys.argv[1],'rb'),policy=policy.default)\n"
               "a=[p for p in m.iter_attachments()][0]\n"
               "sys.stdout.buffer.write(a.get_filename().encode()+b'\\n'+a.get_payload(decode=True))\n");
    std::ofstream("/tmp/part.py") << sScript;
    return output_of("/usr/bin/python3 /tmp/part.py '" + sFile + "'");
}

TEST_F(EmailSent, TheRecordingArrivesWhateverItsNameAndTheSubjectHold)
{
    // A name with a quote and blanks, and bytes of every value.
    latest_recording = "/recordings/it's a take.wav";
    std::string sData(70000, '\0');
    std::mt19937 rGen(7);
    for (char& c : sData)
        c = char(rGen());
    std::ofstream(latest_recording, std::ios::binary) << sData;

    const std::string sSubject = "it's \"$(touch /tmp/ran)\" `touch /tmp/ran` ; touch /tmp/ran";
    std::string sAddress = "ops@example.org";
    char acSubject[129], acAddress[65];
    snprintf(acSubject, sizeof acSubject, "%s", sSubject.c_str());
    snprintf(acAddress, sizeof acAddress, "%s", sAddress.c_str());
    tMailInfo rMail = {acAddress, acSubject};
    setenv("smtp", "127.0.0.1", 1);
    setenv("from", "recorder@localhost", 1);
    setenv("MAILRC", "/dev/null", 1);
    iZQ80CloneState = 0;
    EXPECT_EQ(email_send(&rMail), 0);
    EXPECT_EQ(iZQ80CloneState.load(), 3);
    EXPECT_EQ(iZQ80CloneRet.load(), 0);

    EXPECT_EQ(access("/tmp/ran", F_OK), -1) << "the subject ran something";
    ASSERT_EQ(access("/.hostboard/mail/1.eml", F_OK), 0);
    EXPECT_EQ(access("/.hostboard/mail/2.eml", F_OK), -1);
    EXPECT_EQ(file_text("/.hostboard/mail/1.envelope"), "from recorder@localhost\nto ops@example.org\n");
    EXPECT_EQ(message_part("subject", "/.hostboard/mail/1.eml"), sSubject);
    EXPECT_EQ(message_part("attachment", "/.hostboard/mail/1.eml"), "it's a take.wav\n" + sData);
}

// A sender and a subject with letters beyond ASCII: the headers carry them
// encoded in ASCII, a mail reader shows them as they were, and the
// attachment arrives as it is.
TEST_F(EmailSent, SenderAndSubjectBeyondAsciiArriveAsTheyWere)
{
    const std::string sSender = "R\u00e9cord\u00e9r \u00dc\u00f1\u00ef <rec@example.org>";
    set_setting("network", "sender", sSender);
    std::string sData(30000, '\0');
    std::mt19937 rGen(11);
    for (char& c : sData)
        c = char(rGen());
    std::ofstream(latest_recording, std::ios::binary) << sData;
    struct {
        const char* pcSubject;  // null: typed in the box
        const char* pcShown;
    } kCases[] = {{nullptr, "d"},
                  {"S\u00fcbj\u00e9ct \u00e0\u00e7c\u00e9nt \u20ac", "S\u00fcbj\u00e9ct \u00e0\u00e7c\u00e9nt \u20ac"}};
    int iMail = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pcShown);
        if (c.pcSubject == nullptr) {
            press("!3!");  // the stored address as it is, a subject of "d"
            EXPECT_EQ(write_latest_to_email(nullptr), 0);
            EXPECT_EQ(shown_row(1).find("ERROR"), std::string::npos) << shown_row(1);
        } else {
            // The box types no such letters; the job gets them as it gets any subject.
            char acSubject[129], acAddress[65] = "ops@example.org";
            snprintf(acSubject, sizeof acSubject, "%s", c.pcSubject);
            tMailInfo rMail = {acAddress, acSubject};
            EXPECT_EQ(email_send(&rMail), 0);
        }
        const std::string sMail = "/.hostboard/mail/" + std::to_string(++iMail);
        ASSERT_EQ(access((sMail + ".eml").c_str(), F_OK), 0);
        EXPECT_EQ(file_text(sMail + ".envelope"), "from rec@example.org\nto ops@example.org\n");
        EXPECT_EQ(message_part("from", sMail + ".eml"), sSender);
        EXPECT_EQ(message_part("subject", sMail + ".eml"), c.pcShown);
        EXPECT_EQ(message_part("attachment", sMail + ".eml"), "261216-0930.wav\n" + sData);
        std::string sHeaders = file_text(sMail + ".eml");
        sHeaders = sHeaders.substr(0, std::min(sHeaders.find("\n\n"), sHeaders.find("\r\n\r\n")));
        for (unsigned char uc : sHeaders)
            ASSERT_LT(uc, 0x80) << sHeaders;
    }
}

// A server that takes the connection and never answers: the stop key ends
// the mail program, and with it the job, without an error message.
TEST_F(Email, TheStopKeyEndsAMailProgramThatHangs)
{
    int iFd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in rAddr = {};
    rAddr.sin_family = AF_INET;
    rAddr.sin_port = htons(2525);
    rAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(iFd, (struct sockaddr*)&rAddr, sizeof rAddr), 0);
    ASSERT_EQ(listen(iFd, 4), 0);
    set_setting("network", "smtp", "127.0.0.1:2525");
    std::thread rStop([] {
        EXPECT_TRUE(wait_until([] { return process_count("nail") > 0; }, std::chrono::seconds(30)))
            << "awaited the mail program running";
        keyboard.press_key('S');
    });
    press("!!");
    write_latest_to_email(nullptr);
    rStop.join();
    EXPECT_EQ(process_count("nail"), 0);
    EXPECT_EQ(shown_row(1).find("ERROR"), std::string::npos) << shown_row(1);
    EXPECT_NE(shown_row(0).find("ABORTING"), std::string::npos) << shown_row(0);
    close(iFd);
}

}  // namespace
