// The paths an elevated copy of the program accepts from the folders the user can write: only a
// file lying directly in the expected folder, named as the program names its files there.
#pragma once
#include <string_view>

namespace zt {

// True when path lies directly in folder (the same prefix and folder names, byte for byte, no
// ".." anywhere) and its file name is valid UTF-8, begins with head and ends with tail.
bool directly_in_folder(std::string_view path, std::string_view folder, std::string_view head, std::string_view tail);

}  // namespace zt
