// Shell-style patterns for the exclusions: '*' any run of characters, '?' one character,
// '[abc]', '[a-z]', '[!a]' or '[^a]' one of (or none of) a set, and '\' making the next
// character literal (not on Windows, where it is the separator). Characters are UTF-8
// code points; bytes that are not UTF-8 stand for themselves. '*' also crosses
// separators, so a pattern can be matched against a name or a whole path.
#pragma once

#include <string>

namespace sk::cli {

// Windows compares without regard to ASCII case and takes '/' and '\' alike.
bool GlobMatch(const std::string& pattern, const std::string& text);

} // namespace sk::cli
