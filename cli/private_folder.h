// Folders that the console writes into on behalf of an administrator (the quarantine):
// they must be the running account's own, or whoever may write in them could replace what
// is kept there.
#pragma once

#include <string>

#include "platform/platform.h"

namespace sk::cli {

// Linux: the open folder belongs to the user running and neither its group nor others may
// write in it; `why` says what is wrong otherwise. Windows: true (the folder's access list
// is its own concern there).
bool FolderIsPrivate(const pf::CFolder& folder, std::string& why);
// Makes the folder `name` inside `parent`: Linux mode 0700 whatever the umask; Windows a
// plain folder.
bool MakePrivateFolderAt(const pf::CFolder& parent, const char* name);

} // namespace sk::cli
