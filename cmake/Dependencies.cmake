# Packages of the system (installed by tools/setup.sh).

find_package(ZLIB REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
find_package(nlohmann_json 3 REQUIRED)
find_package(FlatBuffers CONFIG REQUIRED)
find_program(QV_FLATC flatc REQUIRED)
if(QV_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QV_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
