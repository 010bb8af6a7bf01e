# Libraries the recorder's units call.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
pkg_check_modules(MAD REQUIRED IMPORTED_TARGET mad)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
find_package(OpenSSL REQUIRED)
find_library(ID3_LIBRARY id3 REQUIRED)
find_path(ID3_INCLUDE_DIR id3/tag.h REQUIRED)
target_include_directories(zq80 ${ZQ80_USAGE} ${ID3_INCLUDE_DIR})
target_link_libraries(zq80 ${ZQ80_USAGE} PkgConfig::SQLITE3 PkgConfig::AVCODEC PkgConfig::MAD
    ${ID3_LIBRARY} PkgConfig::ZLIB OpenSSL::Crypto)
