# Windows programs (cross-built with mingw-w64). Filled in by the build of the .exe files.
