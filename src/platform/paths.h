// File identity: whether two names lead to one file.
#pragma once
#include <string>

namespace kelvor {

/// True when the names a and b lead to the same file: the same file where both exist
/// (another path to it, a symbolic or hard link), else the same name, compared as the
/// file system compares names, in the same folder ("./a.dat" and "a.dat"; "A.DAT" too
/// on Windows), whatever the length of the paths.
bool same_file(const char* a, const char* b);

/// Names the folder that the data files and the picture go into (--output-dir); null or
/// empty: the current folder.
void set_output_folder(const char* folder);
/// The name under which a data file or the picture is opened: in the output folder,
/// unless it names a place of its own (an absolute path, a drive).
std::string output_path(const char* name);
/// Makes the output folder, and the folders above it, where missing. False, with errno,
/// when it cannot be made (or is a file).
bool make_output_folder();

}  // namespace kelvor
