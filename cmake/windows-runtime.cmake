# What the window needs beside it on Windows when Qt is built as DLLs: Qt's DLLs, the
# platform and style plugins, and MinGW's runtime DLLs (Qt's DLLs link the runtime
# dynamically, even though our own programs link it in). The target `windows_runtime` copies
# them into the folder of the programs, so that the window and its tests run from there, on
# Windows as under Wine; scripts/package-windows zips the window's share of them.
#
# TERVOX_WINDOWS_RUNTIME lists the files as DESTINATION|SOURCE, DESTINATION relative to the
# programs' folder.

set(modules Core Gui Widgets)
if(TERVOX_BUILD_TESTS)
    # For the window's Qt Test program.
    find_package(Qt6 6.4 REQUIRED COMPONENTS Test)
    list(APPEND modules Test)
endif()
set(TERVOX_WINDOWS_RUNTIME)
foreach(module IN LISTS modules)
    list(APPEND TERVOX_WINDOWS_RUNTIME "Qt6${module}.dll|$<TARGET_FILE:Qt6::${module}>")
endforeach()
list(APPEND TERVOX_WINDOWS_RUNTIME
    "platforms/qwindows.dll|$<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>"
    # The tests also run without a display.
    "platforms/qoffscreen.dll|$<TARGET_FILE:Qt6::QOffscreenIntegrationPlugin>"
    # The native look of the controls on Windows Vista and later.
    "styles/qwindowsvistastyle.dll|$<TARGET_FILE:Qt6::QWindowsVistaStylePlugin>")

if(MINGW OR CMAKE_CXX_COMPILER MATCHES "mingw32")
    foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${dll}
                        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        get_filename_component(path "${path}" REALPATH)
        if(EXISTS "${path}")
            list(APPEND TERVOX_WINDOWS_RUNTIME "${dll}|${path}")
        else()
            # A MinGW kit on Windows keeps them beside the compiler, on the PATH.
            message(STATUS "MinGW's ${dll} is not copied: the compiler does not say where it is")
        endif()
    endforeach()
endif()

set(commands)
foreach(entry IN LISTS TERVOX_WINDOWS_RUNTIME)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 destination)
    list(GET parts 1 source)
    list(APPEND commands COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${source}"
                                 "$<TARGET_FILE_DIR:tervox-converter>/${destination}")
endforeach()
add_custom_target(windows_runtime ALL
    COMMAND "${CMAKE_COMMAND}" -E make_directory "$<TARGET_FILE_DIR:tervox-converter>/platforms"
                                                 "$<TARGET_FILE_DIR:tervox-converter>/styles"
    ${commands}
    COMMENT "Copying Qt's and MinGW's DLLs beside the programs"
    VERBATIM)
