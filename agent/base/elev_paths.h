// The paths an elevated copy of the program accepts from the folders the user can write: only a
// file lying directly in one of the data folder's own subfolders, named as the program names its
// files there.
//
// The copy may run as another account (a standard user approves the prompt with an
// administrator's password), so the data folder is never its own %LOCALAPPDATA%\Zantor: it is the
// folder the paths it was handed lie in, and every path of one run must lie in the same one. What
// keeps that safe is the shape: the data folder is named as the program names it, nothing on the
// way is a link or reparse point, every output is a file created new with the program's name
// pattern, and every input is checked for its size and structure before it is used.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace zt {

// The data folder a path handed to an elevated copy lies in, by names only:
// "<data>\<sub>\<name>" with <data> an absolute folder on a drive letter (no UNC or device path)
// whose own name is "Zantor" or "Pravik" (the older name), <sub> the expected subfolder (names as
// the program writes them, byte for byte), no "." or ".." anywhere, the whole path valid UTF-8, every
// component a name the file system can create (winpath::valid_component), and <name> beginning
// with head and ending with tail. The data folder as written in path, or none.
std::optional<std::string> data_folder_of(std::string_view path, std::string_view sub, std::string_view head,
                                          std::string_view tail);

// Every folder from the drive's root down to folder (included) exists, is a folder and is no link,
// junction or other reparse point, and the folder's real location is the one its path names.
// Checked before an elevated copy changes anything; the file calls check again as they write.
bool plain_folder_chain(std::string_view folder);

// Where a folder of the data folder really lies, for the paths handed to an elevated copy (which
// refuses every link on its paths): the folder itself when no link is on its way; where a
// junction or link is (a profile or AppData moved to another disk), its target when that is a
// plain folder (plain_folder_chain) owned by the account, the profile folder's owner, or
// Administrators, SYSTEM or TrustedInstaller, which whoever owns it nobody but they and the account
// may change, nor what it will hold (quem_altera_pasta_e_conteudo); one the system owns below the
// profile must also let the account make and delete its files. Otherwise the sentence that says
// why not. The part of the folder that does not exist yet is kept as it is named.
Result<std::string, std::string> pasta_real_para_copia(std::string_view folder);

}  // namespace zt
