// Folders that the console writes into on behalf of an administrator (the quarantine):
// they must be the running account's own, or whoever may write in them could replace what
// is kept there.
#pragma once

#include <string>

#include "platform/platform.h"

namespace sk::cli {

// Linux: the open folder belongs to the user running and neither its group nor others may
// write in it; `why` says what is wrong otherwise. Windows: its owner and access list, read
// through its held handle, let no one but the administrators change it.
bool FolderIsPrivate(const pf::CFolder& folder, std::string& why);
// Makes the folder `name` inside `parent`: Linux mode 0700 whatever the umask; Windows with
// an access list of SYSTEM and the Administrators alone.
bool MakePrivateFolderAt(const pf::CFolder& parent, const char* name);

} // namespace sk::cli
