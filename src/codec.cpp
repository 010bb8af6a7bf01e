// The registry of players by file extension, and the start of the player a file needs.
#include "codec.h"

#include <errno.h>
#include <strings.h>
#include <unistd.h>

#include "filelists.h"
#include "shared_file.h"

// Registry that init_codec_for_file searches for a player by extension.
codec zq80_codex;
codec_play_info_T codec_play_info;

// Packs a task function pointer into the long that an init function returns, so one value carries
// either a task or a status.
long codec_task_result(codec_task_fp pfTask)
{
    return reinterpret_cast<long>(pfTask);
}

// Values from CODEC_ERR_BAD_FILE up to 0 are status codes and give nullptr. Any other value is
// read back as a function pointer.
codec_task_fp codec_task_of(long lResult)
{
    if (lResult >= CODEC_ERR_BAD_FILE && lResult <= 0)
        return nullptr;
    return reinterpret_cast<codec_task_fp>(lResult);
}

// Links the node after current and closes the ring, so last->next is start and start->prev is
// last. A lone first node points to itself both ways. Always returns 0. A repeated extension adds
// a second node, and codec_find returns whichever comes first from start.
int codec::codec_register(std::string sExtension, std::string sName, codec_init_fp pInit, codec_close_fp pClose)
{
    codec_node* pNode = new codec_node;
    if (current != nullptr) {
        pNode->prev = current;
        current->next = pNode;
    }
    current = pNode;
    pNode->name = sName;
    pNode->extension = sExtension;
    pNode->init = pInit;
    pNode->close = pClose;
    last = pNode;
    if (start == nullptr)
        start = pNode;
    start->prev = last;
    pNode->next = start;
    return 0;
}

// The ring never reaches nullptr, so the loop stops before last and last is tested on its own.
// current is left at the matching node, or at last.
codec_init_fp codec::codec_find(std::string sExtension)
{
    if (start == nullptr)
        return nullptr;
    // Files copied from other computers often carry their extension in capitals.
    for (current = start; current != last; current = current->next) {
        if (strcasecmp(current->extension.c_str(), sExtension.c_str()) == 0)
            return current->init;
    }
    current = last;
    return strcasecmp(current->extension.c_str(), sExtension.c_str()) == 0 ? current->init : nullptr;
}

// Breaks the ring first, so that the walk from start ends at nullptr after deleting each node
// once.
codec::~codec()
{
    if (start == nullptr)
        return;
    last->next = nullptr;
    start->prev = nullptr;
    while (start != nullptr) {
        codec_node* pNext = start->next;
        delete start;
        start = pNext;
    }
    last = nullptr;
    current = nullptr;
}

// Gives CODEC_ERR_BAD_FILE only when the open fails with EINVAL. It gives 0 for any other failure,
// an unknown kind or no registered player, and otherwise the player's own result.
long init_codec_for_file(std::string sFile, char* pcPin)
{
    int fd = shared_file_open(sFile.c_str(), 0, 1);
    if (fd < 0)
        return errno == EINVAL ? CODEC_ERR_BAD_FILE : 0;
    // The descriptor only proves the file opens; the player opens it again by name.
    close(fd);
    tFileKind eKind = fl_file_kind(sFile.c_str());
    if (eKind == FILE_KIND_OTHER)
        return 0;
    codec_init_fp pInit = zq80_codex.codec_find(fl_kind_extension(eKind));
    if (pInit == nullptr)
        return 0;
    // The init signature takes char*; sFile outlives the call.
    return pInit(const_cast<char*>(sFile.c_str()), pcPin);
}
