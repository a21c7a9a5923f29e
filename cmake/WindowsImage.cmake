# The image settings of the launcher, shared with the programs it is measured against:
# a GUI-subsystem image for Windows 7 and later, relocatable with high-entropy ASLR,
# DEP-compatible, stripped, without resources, and with unused code and data left out.
#
# The image is reproducible: it holds no build time (--no-insert-timestamp) and no build
# directory (the prefix maps turn any path the compiler records into a relative one), and
# CMake links the same objects in the same order wherever the tree is.
function(use_launcher_code_settings target)
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections
        -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
endfunction()

function(use_launcher_image_settings target)
    use_launcher_code_settings(${target})
    target_link_options(${target} PRIVATE
        -s
        -Wl,--major-os-version,6,--minor-os-version,1
        -Wl,--major-subsystem-version,6,--minor-subsystem-version,1
        -Wl,--dynamicbase,--high-entropy-va,--nxcompat
        -Wl,--no-insert-timestamp
        -Wl,--gc-sections
        # Where each byte of the image comes from, for the size report. Named relative to the
        # build tree, where Ninja runs the link: CMake escapes a link option's path once too
        # often for Ninja's shell, so an absolute one breaks in a folder whose name holds a $.
        -Wl,-Map=$<PATH:RELATIVE_PATH,$<TARGET_FILE_DIR:${target}>,${CMAKE_BINARY_DIR}>/$<TARGET_FILE_BASE_NAME:${target}>.map)
endfunction()
