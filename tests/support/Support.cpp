// The test support archive carries every subsystem of the library; see CMakeLists.txt.
