# The options of the clang tree that serves both the sanitizer tests and the fuzz targets
# (sourced by tools/test.sh and tools/fuzz.sh). -O1 with line tables: the sanitizers'
# reports keep their file:line, and the tree builds in a fraction of a full debug build.
check_tree_options=(
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
  -DCMAKE_BUILD_TYPE=Release
  "-DCMAKE_C_FLAGS_RELEASE=-O1 -gline-tables-only -DNDEBUG"
  "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -gline-tables-only -DNDEBUG"
  -DQV_SANITIZE=ON -DQV_FUZZ=ON -DQV_BUILD_TESTS=ON -DQV_BUILD_BENCH=OFF
)
