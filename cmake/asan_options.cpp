// id3lib deletes the tag iterators it creates for itself (in ID3_RemoveComments,
// ID3_GetComment, ...) through a base class without a virtual destructor. That
// is harmless with this allocator, but AddressSanitizer stops the program at it.
//
// The rest keeps the suite within its time on two cores: a recorder and its
// tests allocate and free large buffers all the time, and with the default
// 256 MB quarantine every one of them lands on fresh pages (a page fault each,
// dear in a virtual machine); only small blocks get the malloc fill, and a
// report's allocation stacks are ten frames deep. A block freed is still
// caught when used within the next 8 MB of frees.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0:quarantine_size_mb=8:thread_local_quarantine_size_kb=64:"
           "malloc_context_size=10:max_malloc_fill_size=256";
}
