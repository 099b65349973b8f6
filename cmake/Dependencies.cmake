# The Debian 12 packages the build uses (setup.sh installs them).

find_package(Threads REQUIRED)
find_package(absl CONFIG REQUIRED)
find_package(Protobuf REQUIRED)
find_package(nlohmann_json 3.11 CONFIG REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(GTest CONFIG REQUIRED)
find_package(benchmark CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)

# BoringSSL, as Debian ships it for Android tools. Its headers must come before the OpenSSL 3 headers in
# /usr/include: as a system include directory it is searched before the compiler's own (/usr/include), and our
# -I directories hold no openssl/ folder.
set(VT_BORINGSSL_INCLUDE_DIR /usr/include/android)
find_library(VT_BORINGSSL_CRYPTO crypto PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android NO_DEFAULT_PATH REQUIRED)
add_library(boringssl_crypto SHARED IMPORTED GLOBAL)
set_target_properties(boringssl_crypto PROPERTIES
  IMPORTED_LOCATION ${VT_BORINGSSL_CRYPTO}
  INTERFACE_INCLUDE_DIRECTORIES ${VT_BORINGSSL_INCLUDE_DIR})
add_library(boringssl::crypto ALIAS boringssl_crypto)

find_library(VT_FARMHASH farmhash REQUIRED)
add_library(farmhash STATIC IMPORTED GLOBAL)
set_target_properties(farmhash PROPERTIES IMPORTED_LOCATION ${VT_FARMHASH})
