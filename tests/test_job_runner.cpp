// The job runner: order within a lane, lanes side by side, held lanes, time
// limits that end a command's whole group, servers left running, the
// priority of a job, and the process table read without a program.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "config_fixture.h"
#include "job_runner.h"

namespace {

using Strings = std::vector<std::string>;

Strings vDone;

void note_status(int iStatus, void* pvName)
{
    std::string sName = static_cast<const char*>(pvName);
    if (iStatus == JOB_OVERRUN)
        vDone.push_back(sName + " overrun");
    else if (iStatus >= 0 && WIFEXITED(iStatus))
        vDone.push_back(sName + " " + std::to_string(WEXITSTATUS(iStatus)));
    else
        vDone.push_back(sName + " ?");
}

std::string first_line(const std::string& sPath)
{
    std::ifstream in(sPath);
    std::string s;
    std::getline(in, s);
    return s;
}

class JobRunner : public KeypadPipeTest {
protected:
    void SetUp() override
    {
        KeypadPipeTest::SetUp();
        vDone.clear();
    }
    void TearDown() override
    {
        for (int i = 0; i < JOB_LANES; i++)
            job_lane_hold(i, 0);
        EXPECT_TRUE(run_jobs());
        KeypadPipeTest::TearDown();
    }
};

TEST_F(JobRunner, LaneRunsCommandsAndStepsInOrderWhileTheOtherLaneGoesOn)
{
    // The settings lane waits on a slow command; the recording lane does not.
    job_command(JOB_LANE_SETTINGS, "sleep 2; exit 4", 30, 0, note_status, (void*)"slow");
    job_step(JOB_LANE_SETTINGS, note_status, (void*)"step");
    job_command(JOB_LANE_SETTINGS, "exit 1", 30, 0, note_status, (void*)"after");
    job_command(JOB_LANE_RECORDING, "exit 2", 30, 0, note_status, (void*)"other");
    EXPECT_TRUE(job_lane_busy(JOB_LANE_SETTINGS));
    ASSERT_TRUE(run_jobs());
    EXPECT_EQ(vDone, (Strings{"other 2", "slow 4", "step 0", "after 1"}));
    EXPECT_FALSE(job_lane_busy(JOB_LANE_SETTINGS));
    EXPECT_FALSE(job_lane_busy(JOB_LANE_RECORDING));
}

TEST_F(JobRunner, HeldLaneStartsNothingUntilReleased)
{
    job_lane_hold(JOB_LANE_RECORDING, 1);
    job_command(JOB_LANE_RECORDING, "exit 0", 30, 0, note_status, (void*)"held");
    EXPECT_LT(job_poll(), 0);
    usleep(100000);
    EXPECT_LT(job_poll(), 0);
    EXPECT_TRUE(vDone.empty());
    EXPECT_TRUE(job_lane_busy(JOB_LANE_RECORDING));
    job_lane_hold(JOB_LANE_RECORDING, 0);
    ASSERT_TRUE(run_jobs());
    EXPECT_EQ(vDone, Strings{"held 0"});
}

// A command past its limit is ended with what it started, logged, and the
// lane goes on with the next.
TEST_F(JobRunner, OverrunEndsTheWholeGroupAndTheLaneGoesOn)
{
    Strings vLog = logged_by([] {
        job_command(JOB_LANE_SETTINGS, "sleep 300 & echo $! > /tmp/job_child; wait", 1, 0, note_status, (void*)"hang");
        job_command(JOB_LANE_SETTINGS, "exit 0", 30, 0, note_status, (void*)"next");
        ASSERT_TRUE(run_jobs(20000));
    });
    EXPECT_EQ(vDone, (Strings{"hang overrun", "next 0"}));
    EXPECT_EQ(count_prefix(vLog, "err ERR: sleep 300 & echo $! > /tmp/job_child; wait: no end within 1 s, stopped"),
              1u);
    pid_t iChild = atoi(first_line("/tmp/job_child").c_str());
    ASSERT_GT(iChild, 0);
    EXPECT_TRUE(wait_until([&] { return kill(iChild, 0) != 0; })) << "the command's own child lives on";
}

// One that ignores TERM gets KILL after the grace.
TEST_F(JobRunner, CommandIgnoringTermIsKilled)
{
    job_command(JOB_LANE_SETTINGS, "trap '' TERM; sleep 300", 1, 0, note_status, (void*)"stubborn");
    ASSERT_TRUE(run_jobs(20000));
    EXPECT_EQ(vDone, Strings{"stubborn overrun"});
    EXPECT_TRUE(wait_until([] { return process_count("sleep") == 0; })) << "the command's child lives on";
}

TEST_F(JobRunner, FailureIsLoggedOnlyWhenAsked)
{
    Strings vLog = logged_by([] {
        job_command(JOB_LANE_RECORDING, "exit 3", 30, JOB_LOG_FAILURE, nullptr, nullptr);
        job_command(JOB_LANE_RECORDING, "exit 5", 30, 0, nullptr, nullptr);
        job_command(JOB_LANE_RECORDING, "kill -9 $$", 30, JOB_LOG_FAILURE, nullptr, nullptr);
        ASSERT_TRUE(run_jobs());
    });
    EXPECT_EQ(count_prefix(vLog, "err ERR: exit 3: exit status 3"), 1u);
    EXPECT_EQ(count_prefix(vLog, "err ERR: exit 5"), 0u);
    EXPECT_EQ(count_prefix(vLog, "err ERR: kill -9 $$: ended by signal 9"), 1u);
}

// A server that stays in the foreground is done once started and left running.
TEST_F(JobRunner, BackgroundCommandIsLeftRunningAndHoldsNothing)
{
    job_command(JOB_LANE_SETTINGS, "exec sleep 300", 1, JOB_BACKGROUND, note_status, (void*)"server");
    job_command(JOB_LANE_SETTINGS, "exit 0", 30, 0, note_status, (void*)"next");
    ASSERT_TRUE(run_jobs(5000));
    EXPECT_EQ(vDone, (Strings{"server 0", "next 0"}));
    usleep(1500000);
    job_poll();
    EXPECT_TRUE(process_running("/bin/sleep")) << "not ended at the limit";
    system("killall sleep");
    EXPECT_TRUE(wait_until([] { return !process_running("sleep"); })) << "reaped once it ends";
}

TEST_F(JobRunner, JobRunsAtTheNormalPriorityWhateverTheRecorderRunsAt)
{
    ASSERT_EQ(setpriority(PRIO_PROCESS, 0, 19), 0);
    job_run(JOB_LANE_SETTINGS, "cut -d' ' -f19 /proc/self/stat > /tmp/job_nice");
    ASSERT_TRUE(run_jobs());
    EXPECT_EQ(first_line("/tmp/job_nice"), "0");
    setpriority(PRIO_PROCESS, 0, 0);
}

// The kernel keeps 15 characters of a program's name; an ended child that
// nobody has collected does not run.
TEST_F(JobRunner, ProcessTableFindsProgramsByTheirKernelName)
{
    ASSERT_EQ(system("cp /bin/sleep /tmp/stupid-ftpd.Linux6"), 0);
    pid_t iPid = fork();
    if (iPid == 0) {
        execl("/tmp/stupid-ftpd.Linux6", "stupid-ftpd.Linux6", "300", (char*)nullptr);
        _exit(127);
    }
    ASSERT_TRUE(wait_until([] { return process_running("/usr/local/stupid-ftpd/stupid-ftpd.Linux6"); }));
    EXPECT_FALSE(process_running("stupid-ftpd"));
    EXPECT_FALSE(process_running(""));
    kill(iPid, SIGKILL);
    EXPECT_TRUE(wait_until([] { return !process_running("stupid-ftpd.Linux6"); })) << "a zombie counts as ended";
    waitpid(iPid, nullptr, 0);
}

}  // namespace
