# The libraries' dependencies as imported targets. Included by the build and, installed, by
# QuorinConfig.cmake, so both sides resolve the same target names. QUORIN_FIND is
# find_package while building and find_dependency for a consumer of the installed package.
if(NOT COMMAND quorin_find)
  macro(quorin_find)
    find_package(${ARGV} REQUIRED)
  endmacro()
endif()

quorin_find(Threads)
# The build needs curl's headers; the libraries load libcurl.so.4 when they first send, so the
# installed package's consumer needs libcurl only where the package links it (QUORIN_LINK_CURL).
if(NOT DEFINED QUORIN_PACKAGE_LINKS_CURL OR QUORIN_PACKAGE_LINKS_CURL)
  quorin_find(CURL)
endif()
quorin_find(EXPAT)
quorin_find(ZLIB)
quorin_find(uriparser CONFIG)
# Debian's RE2 ships a pkg-config file and no CMake package.
quorin_find(PkgConfig)
if(NOT TARGET PkgConfig::RE2)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
endif()
# The host player's engine on FFmpeg's demuxers (hostplayer/FfmpegPlayback) needs libavformat;
# Debian's FFmpeg ships pkg-config files only.
if(NOT TARGET PkgConfig::KIVO_LIBAV)
  pkg_check_modules(KIVO_LIBAV REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil)
endif()

# The embedded ad-insertion service (Quorin::service), when the package has it. Debian's
# cpp-httplib, like RE2, ships only a pkg-config file.
if(QUORIN_PACKAGE_HAS_SERVICE)
  quorin_find(nlohmann_json CONFIG)
  if(NOT TARGET httplib::httplib)
    pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
    add_library(httplib::httplib ALIAS PkgConfig::CPP_HTTPLIB)
  endif()
  # Its segments' audio and video are encoded with libavcodec.
  if(NOT TARGET PkgConfig::LIBAVCODEC)
    pkg_check_modules(LIBAVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
  endif()
endif()
