# The Windows build's tests, cross-built and run under Wine through the toolchain's
# emulator (CMAKE_CROSSCOMPILING_EMULATOR): the unit and integration tests but for those
# that hold only on POSIX systems, each left out below with the reason, and the
# launcher end to end against nginx on the build machine (e2e.sh).
find_package(GTest REQUIRED)
include(GoogleTest)

set(unit_tests ${QUILL_UNIT_TEST_SOURCES})
list(REMOVE_ITEM unit_tests
  # Manual pages and bash completions are made for Linux installs only.
  unit/manual_test.cpp
  # The tool's standard output and standard error, kept apart by a shell's redirections.
  unit/publish_report_test.cpp
  # SIGINT, SIGTERM and SIGHUP are POSIX signals; a console's Ctrl+C is another mechanism,
  # which unit/interrupt_watcher_windows_test.cpp tests.
  unit/interrupt_watcher_test.cpp
  # RLIMIT_NOFILE, the soft limit of open descriptors, is POSIX's.
  unit/open_file_limit_test.cpp
)
set(integration_tests ${QUILL_INTEGRATION_TEST_SOURCES})
list(REMOVE_ITEM integration_tests
  # Symbolic links, FIFOs and device files left in the root: POSIX's kinds of file.
  integration/containment_test.cpp
  # A small tmpfs mounted for the test (a full disk): Linux's mounts.
  integration/full_disk_test.cpp
)

# What starts programs on Windows: runCommand and ChildProcess (support/process.h,
# support/child_process.h); and file times set exactly (support/file_times.h).
add_library(quill_test_process STATIC support/process_windows.cpp support/file_times_windows.cpp)
target_include_directories(quill_test_process PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quill_test_process PRIVATE quill_warnings psapi)

list(APPEND unit_tests ${QUILL_WINDOWS_UNIT_TEST_SOURCES})

add_executable(quill_unit_tests ${unit_tests})
target_link_libraries(quill_unit_tests PRIVATE quill_launcher_version quill_app quill_engine_internal quill_publish
                      quill_test_process quill_warnings GTest::gtest_main GTest::gmock simdjson::simdjson LibArchive::LibArchive PkgConfig::ZSTD)
target_include_directories(quill_unit_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/src/generated)
target_compile_definitions(quill_unit_tests PRIVATE
  QUILL_VECTORS_DIR="${QUILL_VECTORS_DIR}"
  QUILL_LAUNCHER_EXE="$<TARGET_FILE:quillmoor-launcher>"
  QUILL_PUBLISH_EXE="$<TARGET_FILE:quillmoor-publish>"
  QUILL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(quill_unit_tests quillmoor-launcher quillmoor-publish quill_platform_child)
target_compile_definitions(quill_unit_tests PRIVATE QUILL_PLATFORM_CHILD="$<TARGET_FILE:quill_platform_child>")

add_executable(quill_integration_tests ${integration_tests})
target_link_libraries(quill_integration_tests PRIVATE quill_launcher_version quill_app quill_engine_internal quill_publish
                      quill_test_server quill_test_process psapi LibArchive::LibArchive simdjson::simdjson quill_warnings GTest::gtest_main
                      GTest::gmock PkgConfig::ZSTD)
target_include_directories(quill_integration_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(quill_integration_tests PRIVATE QUILL_LAUNCHER_EXE="$<TARGET_FILE:quillmoor-launcher>")
add_dependencies(quill_integration_tests quillmoor-launcher)

# The Windows forms of the platform's file services (beside what the tests above show of
# them), and the engine over them where only Windows refuses: a game that holds its files
# open. Where Wine cannot stand for Windows, a test says so and is skipped.
add_executable(quill_windows_tests
  windows/busy_files_test.cpp
  windows/files_test.cpp
  windows/game_in_use_test.cpp
  windows/root_folder_test.cpp
)
target_link_libraries(quill_windows_tests PRIVATE quill_app quill_engine_internal quill_test_server quill_test_process
                      quill_warnings GTest::gtest_main GTest::gmock)
target_include_directories(quill_windows_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

# Listed when ctest starts rather than after the build: building needs no Wine.
gtest_discover_tests(quill_unit_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120 LABELS wine)
gtest_discover_tests(quill_integration_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                     PROPERTIES TIMEOUT 180 LABELS wine)
gtest_discover_tests(quill_windows_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120 LABELS wine)

# The launcher end to end (e2e.sh): the build machine's nginx and openssl, the programs
# under Wine. The signed manifest's scenario needs a launcher that trusts a key: a test
# launcher of its own, trusting a key made once for this build folder, which nothing else
# trusts.
find_program(QUILL_OPENSSL openssl REQUIRED)
set(signing_key ${CMAKE_CURRENT_BINARY_DIR}/e2e-signing-key.pem)
if(NOT EXISTS ${signing_key})
  execute_process(COMMAND ${QUILL_OPENSSL} genpkey -algorithm ed25519 -out ${signing_key} COMMAND_ERROR_IS_FATAL ANY)
endif()
# The raw public key is the last 32 bytes of its DER form.
execute_process(COMMAND ${QUILL_OPENSSL} pkey -in ${signing_key} -pubout -outform DER
                COMMAND tail -c 32
                COMMAND ${QUILL_OPENSSL} base64 -A
                OUTPUT_VARIABLE signing_public_key OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
quill_launcher_version(quill_launcher_version_signed ${QUILL_LAUNCHER_VERSION} KEYS ${signing_public_key})
add_executable(quillmoor-launcher-signed ${PROJECT_SOURCE_DIR}/src/app/main.cpp)
quill_window_modes(quillmoor-launcher-signed)
target_link_libraries(quillmoor-launcher-signed PRIVATE quill_launcher_version_signed quill_app quill_warnings)
add_custom_target(quill_e2e_programs ALL)
add_dependencies(quill_e2e_programs quillmoor-launcher quillmoor-launcher-signed quillmoor-publish next-launcher-zip)

foreach(scenario install-update self-update resume tampered)
  add_test(NAME WineEndToEnd.${scenario}
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/e2e.sh ${scenario} -- ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(WineEndToEnd.${scenario} PROPERTIES
    ENVIRONMENT "LAUNCHER=$<TARGET_FILE:quillmoor-launcher>;SIGNED_LAUNCHER=$<TARGET_FILE:quillmoor-launcher-signed>;PUBLISH=$<TARGET_FILE:quillmoor-publish>;NEXT_ZIP=${QUILL_NEXT_LAUNCHER_ZIP};NEXT_VERSION=${QUILL_NEXT_LAUNCHER_VERSION};SIGN_KEY=${signing_key};NGINX_TEMPLATE=${PROJECT_SOURCE_DIR}/scripts/nginx-store.conf.in"
    PASS_REGULAR_EXPRESSION "all checks passed" TIMEOUT 300 LABELS wine)
endforeach()
