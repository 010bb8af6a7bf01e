// CD export: the drive, the CD queue, data and audio CDs.
#ifndef WRITE_CD_H
#define WRITE_CD_H

#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <string>
#include <vector>

#include "linkedlist.h"
#include "paths.h"
#include "pipe_runner.h"

// ---- the CD drive ----

// Disc status codes: -10 the drive status request failed, -2 tray open,
// -1 no disc, 0 blank (or no information), 100 audio, 101-105 data, with
// the flags below added. Callers compare the complete value.
#define CD_DRIVE_ERROR (-10)
#define CD_MEDIA_CHANGED 0x100
#define CD_SESSION_CLOSED 0x200

// The disc information from cdrecord's table of contents, in 2048-byte blocks.
typedef struct {
    uint32_t uiLeadOut;    // ATIP lead-out start: the capacity
    uint32_t uiLastTrack;  // first block after the written data, 0 on a blank disc
    unsigned uiType : 4;   // 0 not recordable, 1 CD-R, 2 CD-RW
    unsigned uiState : 4;
} tCDInfo;
extern tCDInfo rCDInfo;
extern int iCDRom;  // the drive node, -1 while closed

int cd_init();
int cd_present();
int cd_myeject(void* pvData);
int cd_info();  // without CD_MEDIA_CHANGED
// 1 when the last cd_present saw a medium change, whatever the disc (the
// status code carries CD_MEDIA_CHANGED only for written discs).
extern std::atomic<int> iCDMediaChanged;
// 1 when the last CD worker job ended on the stop key.
extern int iCDStopped;
uint32_t cd_capacity_mb();
uint32_t cd_free_mb();
// Fills prInfo from a table of contents; stops at the first empty line.
int cd_parse_toc(FILE* prFile, tCDInfo* prInfo);

// ---- the CD worker jobs ----

// Progress of the CD job (before, running, done of each kind).
#define CD_STATE_IMAGE_BEFORE 0
#define CD_STATE_IMAGE_RUNNING 2
#define CD_STATE_IMAGE_DONE 3
#define CD_STATE_RECORD_BEFORE 4
#define CD_STATE_RECORD_RUNNING 5
#define CD_STATE_RECORD_DONE 6
#define CD_STATE_INFO_BEFORE 10
#define CD_STATE_INFO_RUNNING 11
#define CD_STATE_INFO_DONE 12
// Command codes of the cdrecord worker.
#define CDW_CMD_BLANK 3
#define CDW_CMD_TOC 5

// The CD unit's names for the runner's words iZQ80CloneState and
// iZQ80CloneRet (zq80_clone.h), holding the CD states above: written by the
// CD worker, read by the caller once it is done.
extern std::atomic<int>& cd_burn_state;
extern std::atomic<int>& cd_burn_ret;

// Runs prFnc(pvArg) through the child-task runner (zq80_clone.h) while the
// LCD shows the caption and a dot row, until cd_burn_state is iValue;
// cd_burn_ret, or -1 when it cannot be started or the stop key ended it.
// The caller sets cd_burn_state to the job's "before" value first.
// The keypad is read at once; the stop key ends a cdrecord worker's program
// with "killall cdrecord" and the runner's kill rounds, within its limit.
int cdw_start_clone(int (*prFnc)(void*), void* pvArg, char* pcCaption, int iValue);
int cdRecord(void* prParams);
int cdInfo(void* pvParams);
int cdw_blank_wrapper(void* pvData);
// Reads the disc information; shows its page unless pvData is -1.
int cdw_atip_wrapper(void* pvData);

// ---- the CD queue and the CD pages ----

class linkedlist;
struct tNode;
extern linkedlist* prGlobalCDList;

int cd_write_list(linkedlist* prCDList);
int cdw_tools_wrapper(void* pvData);
int cdw_clear_queue(void* pvData);
int cdw_write_latest_to_cd(void* pvData);
// Links the entry's recording into the queue folder under the name.
int cd_link(struct tNode* prNodeInfo, const std::string& sName);
// The names of the list's links in the queue folder, in list order: each
// entry's shown name, made unique among them and against the files in
// pcOnDisc (when given) that are not the entry's recording; -1 for a path
// outside the recordings.
int cd_queue_names(linkedlist* prList, std::vector<std::string>& rvsNames, const char* pcOnDisc = nullptr);
// Empties the queue folder and links every entry under its name; -1 (errno
// set) when one cannot be linked.
int cd_fill_queue(linkedlist* prList, std::vector<std::string>& rvsNames, const char* pcOnDisc = nullptr);
int cancel_action(void* pvData);
int cancel_action_2(void* pvData);
// The burns, from the Burn CD page.
int cd_burn_audio(void* pvData);
int cd_burn_data(void* pvData);

// ---- data and audio CD writing ----

// The one result of a burn step besides the pipe runner's (pipe_runner.h):
// the image step found no usable disc.
#define CD_NO_DISC (-4)

extern char acCDLabel[20];

int cd_burn_data_multi(void* pvData);
int cd_burn_data_close(void* pvData);
int cd_burn_data_next(int iType);
int start_burn_process(char cd_type);
// Removes the image of a data burn; -1 when it stays.
int cd_remove_image();
int start_burn_process_data(void* pvData);
int cd_burn_same_data(void* pvData);
// Makes the image for the session kind *prParams (1 first, 2 further): 0,
// CD_NO_DISC, or the pipe runner's result of mkisofs (PIPE_NOT_RUN when it
// is not run).
int cdMkIsoFS(void* prParams);
int cdCallBackMkIsoFs(void* pvArg, char* pcBuffer);
int cdCallBackBurnAudio(void* pvArg, char* pcBuffer);

int cd_burn_audio_close(void* pvData);
int cd_burn_audio_next(int iType, int iReburn);
// Converts the compressed recordings; the kinds met (1 WAV, 2 compressed),
// or the pipe runner's result of the conversion that did not end well.
int cdSox(void* pvParams);
int cdCallBackSox(void* pvArg, char* pcBuffer);
int cd_burn_same_audio(void* pvData);
int sqlite_cdcallback(void* pArg, int argc, char** argv, char** columnNames);

// ---- shared by the data and the audio CD pages ----

// How long a tool may write nothing before it counts as hung: cdrecord is
// silent while it calibrates and fixates, mkisofs while a further session's
// start is read from the disc, sox reports every fraction of a second.
#define CD_IMAGE_SILENT_SECONDS 120
#define CD_BURN_SILENT_SECONDS 300
#define CD_CONVERT_SILENT_SECONDS 60

// cdrecord's burn line: the options every burn takes, then pcOptions (the
// disc's kind, the image or the tracks); its progress is read by
// cdCallBackBurnAudio.
std::string cd_burn_line(const char* pcOptions);

typedef struct {
    const char* pcText;
    tMenuHandler pfHandler;  // null: the key does nothing
} tCdKey;

void cd_close();
uint64_t cd_free_bytes();
void cd_misc_page(const char* pcLine0, const char* pcLine1, const char* pcLine2, const tCdKey* prKeys);
const tCdKey* quit_keys();
void cd_message(const char* pcLine1, const char* pcLine2);
void cd_caption(const char* pcCaption);
void cd_aborted();
void cd_lock(int iLock, const char* pcName);
void cd_queue_failed(int iErr);
void cd_result_page(tMenuHandler pfBurnAgain);
int pipe_records(char* pcBuffer, int (*prRecord)(void* pvArg, const char* pcRecord), void* pvArg);

#endif
