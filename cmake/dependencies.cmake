# Libraries the recorder's units call.
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
find_package(OpenSSL REQUIRED)
target_link_libraries(zq80 PUBLIC PkgConfig::SQLITE3 OpenSSL::Crypto)
