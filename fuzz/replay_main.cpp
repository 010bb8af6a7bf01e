// Replays inputs through a fuzz target without the fuzzing engine: every file
// given, and every file of every folder given, once each, in name order. A
// finding ends the run as it would under the engine (sanitizer report or
// abort); a clean run prints how many inputs it replayed.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv)
{
    std::vector<std::filesystem::path> vFiles;
    for (int i = 1; i < argc; i++) {
        std::filesystem::path rPath(argv[i]);
        if (std::filesystem::is_directory(rPath)) {
            for (const auto& rEntry : std::filesystem::directory_iterator(rPath))
                if (rEntry.is_regular_file())
                    vFiles.push_back(rEntry.path());
        } else if (std::filesystem::exists(rPath)) {
            vFiles.push_back(rPath);
        } else {
            fprintf(stderr, "replay: %s does not exist\n", argv[i]);
            return 2;
        }
    }
    std::sort(vFiles.begin(), vFiles.end());
    for (const auto& rFile : vFiles) {
        std::ifstream rIn(rFile, std::ios::binary);
        std::vector<uint8_t> vData((std::istreambuf_iterator<char>(rIn)), std::istreambuf_iterator<char>());
        fprintf(stderr, "replay: %s (%zu bytes)\n", rFile.c_str(), vData.size());
        LLVMFuzzerTestOneInput(vData.data(), vData.size());
    }
    printf("replayed %zu inputs\n", vFiles.size());
    return vFiles.empty() ? 1 : 0;
}
