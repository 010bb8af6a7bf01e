# Unit tests of the ARM build: the units whose arithmetic depends on the word
# size, cross-built with the ARM device library and run under the emulator,
# each on a board of its own as on the PC.
set(HOSTBOARD_TOOLS "" CACHE PATH "the PC build's sim folder: keypad_d and syslogd of the ARM tests' boards")
if(NOT EXISTS ${HOSTBOARD_TOOLS}/keypad_d OR NOT EXISTS ${HOSTBOARD_TOOLS}/syslogd)
    message(FATAL_ERROR "ARM tests need HOSTBOARD_TOOLS, the PC build's sim folder with keypad_d and syslogd")
endif()
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(FATAL_ERROR "ARM tests need qemu-arm-static")
endif()
# The board sees the checkout only: the sysroot and this tree must lie in it.
foreach(dir ${ARM_SYSROOT} ${CMAKE_BINARY_DIR})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
    if(rel MATCHES "^\\.\\.")
        message(FATAL_ERROR "ARM tests need ${dir} inside ${CMAKE_SOURCE_DIR}, where their boards see it")
    endif()
endforeach()

set(LAUNCHER ${CMAKE_SOURCE_DIR}/sim/sandbox --bin ${HOSTBOARD_TOOLS} --discard -- ${CMAKE_CROSSCOMPILING_EMULATOR})
# The WAV file and its sizes (record), the compressed file's frames and tag,
# the card's scrambling, scheduler and timers, catalogue, settings and
# configuration, the device records and clock chip (devices), and the
# compressed player's positions and byte counts (mad_play).
set(ARM_UNIT_TESTS test_main_record test_mp3m_encode test_id3_check test_cryptocard
    test_scheduler test_timer test_sqlite test_ini_config test_init_config test_preset test_devices
    test_mad_play)
list(GET ARM_UNIT_TESTS 0 first)
foreach(name ${ARM_UNIT_TESTS})
    add_executable(${name} ${name}.cpp)
    target_compile_options(${name} PRIVATE ${TEST_CODE_OPTIONS})
    test_headers(${name} ${first} <gtest/gtest.h> <gmock/gmock.h>)
    target_link_libraries(${name} PRIVATE -Wl,--no-as-needed hostboard -Wl,--as-needed unit_support zq80 lcddecode GTest::gtest_main GTest::gmock PkgConfig::MAD)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${LAUNCHER}")
    # A death test runs its program again, which the emulator's programs cannot.
    set(filter "-*DeathTest.*")
    # The player's transport tests record long files, which take the emulator too long.
    if(name STREQUAL "test_mad_play")
        set(filter "MadPlayer.*")
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 600 TEST_FILTER "${filter}" PROPERTIES TIMEOUT 300)
endforeach()
