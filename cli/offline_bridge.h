// The console's side of the offline rescue of a mounted Windows disk's registry: checks
// its root before the walk and, after it, hands the matched files over and reports each
// change. Builds without the rescue (Windows) refuse its options.
#pragma once

#include <functional>
#include <string>

#include "cli/console_view.h"
#include "cli/match_store.h"
#include "cli/options.h"

namespace sk::cli {

bool OfflineCheckRoot(const std::string& root, std::string& error);
// True when the disk is mounted read-only, so that nothing on it can be changed; `why` says
// so, and why Windows left it so when it did (a hibernated session in hiberfil.sys).
bool OfflineReadOnly(const std::string& root, std::string& why);
// The computer name the disk's Windows gives itself; "" when it does not say.
std::string OfflineComputerName(const std::string& root);
// From here on the walk follows no link out of the disk's root (a link to /proc/kmsg is
// never read). False when the root cannot be resolved.
bool OfflineConfineWalk(const std::string& root, std::string& error);
// Offline, what the clean tells before it changes a match: the match goes to the disk's
// journal (rescue/journal.h), from which a later run knows its traces. Empty without a disk,
// in a dry run and where there is no rescue.
std::function<void(const CMatch&)> OfflineJournalHook(const COptions& options, CConsoleView& view);
// Runs the rescue with the walk's matches; every change and error goes to the view. True
// when it wrote settings that take effect when the disk's Windows starts (the hardening,
// the immunization's registration).
bool OfflineRun(const COptions& options, CConsoleView& view);

} // namespace sk::cli
