// id3lib deletes the tag iterators it creates for itself (in ID3_RemoveComments,
// ID3_GetComment, ...) through a base class without a virtual destructor. That
// is harmless with this allocator, but AddressSanitizer stops the program at it.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}
