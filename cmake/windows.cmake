# The Windows executable: a console program carrying its application manifest.
enable_language(RC)
target_sources(hello PRIVATE windows/hello.rc)
# windres finds the manifest on the include path, and nothing scans a resource script: an edited manifest rebuilds it.
set_source_files_properties(windows/hello.rc PROPERTIES INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/windows
                            OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/windows/hello.manifest)
# The C++ runtime, libgcc and winpthread inside, so no MinGW DLL goes beside; no link time in the header; a map of
# what went in, for the zip's notices.
target_link_options(hello PRIVATE -static LINKER:--no-insert-timestamp LINKER:-Map=${PROJECT_BINARY_DIR}/hello.map)
