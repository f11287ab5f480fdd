# The Windows executable: a console program carrying its application manifest.
if(MSVC)
  # The linker embeds a listed manifest itself; a resource script as well
  # would be a second RT_MANIFEST 1 and collide with it.
  target_sources(hello PRIVATE windows/hello.manifest)
else()
  enable_language(RC)
  target_sources(hello PRIVATE windows/hello.rc)
  # windres looks up the manifest named in the script on the include path.
  set_property(SOURCE windows/hello.rc APPEND PROPERTY INCLUDE_DIRECTORIES
                                                       ${PROJECT_SOURCE_DIR}/windows)
  # Nothing scans a resource script for what it includes: an edited
  # manifest must still rebuild hello.exe.
  set_property(SOURCE windows/hello.rc APPEND PROPERTY OBJECT_DEPENDS
                                                       ${PROJECT_SOURCE_DIR}/windows/hello.manifest)
  # The C++ runtime, libgcc and winpthread go inside hello.exe, so it runs
  # with no MinGW DLL beside it.
  target_link_options(hello PRIVATE -static)
  # No link time in the PE header, so the same sources give the same bytes.
  target_link_options(hello PRIVATE LINKER:--no-insert-timestamp)
  # The link map says what went in: the licence notices of the zip read it.
  target_link_options(hello PRIVATE LINKER:-Map=${PROJECT_BINARY_DIR}/hello.map)
endif()
