// The exposure step of a run: the MS17-010 / SMBv1 exposure of the system the run is on
// (Windows) or of the disk given with --windows-root (Linux), reported once, and with
// --harden the SMBv1 server turned off.
#pragma once

#include <string>

#include "cli/console_view.h"
#include "cli/options.h"

namespace sk::cli {

// Windows: reads the live system, reports it and, with --harden, writes the setting (each
// change a hardening record; a failure an error). Linux: reads the disk of --windows-root
// as it is before the rescue (whose commit writes its hardening); nothing without a disk.
void RunExposureStep(const COptions& options, CConsoleView& view);
// After the rescue, offline: reports the disk's exposure as the run leaves it, with what
// was found first when the run could change it; `bSettingsWritten`: the rescue wrote
// settings that take effect when the disk's Windows starts. Nothing on Windows.
void FinishExposureStep(const COptions& options, CConsoleView& view, bool bSettingsWritten);

// True once --harden was asked and the setting could not be written (live), or the disk's
// rescue run that was to write it failed (offline): the run then ends with exit status 2.
bool HardeningFailed();
void SetHardeningFailed();

// Offline: whether a change the rescue reports is the hardening's (the setting in one
// control set of the disk's SYSTEM), and if so the change with the value it replaced, as
// the exposure step read it before the rescue ran.
bool OfflineHardeningChange(const std::string& hive, const std::string& key, const std::string& value,
                            const std::string& action, CHardeningChange& out);

} // namespace sk::cli
