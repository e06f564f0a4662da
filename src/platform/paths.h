// File identity: whether two names lead to one file.
#pragma once

namespace kelvor {

/// True when the names a and b lead to the same file: the same file where both exist
/// (another path to it, a symbolic or hard link), else the same name, compared as the
/// file system compares names, in the same folder ("./a.dat" and "a.dat"; "A.DAT" too
/// on Windows), whatever the length of the paths.
bool same_file(const char* a, const char* b);

}  // namespace kelvor
