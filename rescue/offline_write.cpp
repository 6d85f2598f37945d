// Writing a changed hive of the disk: a backup beside it, then a complete, checked and
// synced copy renamed over it.
#include "rescue/offline_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "rescue/disk.h"
#include "rescue/hive_commit.h"

namespace sk::offline {

// Writes a changed hive: a backup beside it first (an earlier one with the same bytes
// serves again), then the whole hive to a temporary file in the same folder, checked by
// parsing it again, synced and renamed over the hive. A hive of which any part could not be
// read, or whose library process failed, is not written at all.
void Commit(CRescueState& s, CHiveFile& file) {
  const std::string pending = NotMadeText(file.changes);
  if (!file.hive.Failure().empty()) {
    s.Fail(file.label, file.hive.Failure() + "; the hive is left untouched; " + pending);
    return;
  }
  if (file.changes.empty())
    return;
  if (file.hive.IsDirty()) {
    s.Fail(file.label,
           "the hive holds changes not yet applied from its transaction logs (Windows was not shut down cleanly, "
           "or fast startup is on); start Windows once and shut it down fully, then run again; " +
               pending);
    return;
  }
  // The library makes the changes in memory first, also in a dry run (which then fails as
  // the run would), and a hive it fails on gets no backup.
  std::string applied;
  if (!file.hive.ApplyChanges(applied)) {
    s.Fail(file.label, applied + "; the hive is left untouched; " + pending);
    return;
  }
  if (s.options.bDryRun) {
    for (CChange change : file.changes) {
      change.action = change.action == "deleted" ? "would_delete" : "would_write";
      s.report.Change(change);
    }
    return;
  }
  const std::string folder = Dirname(file.path);
  if (IsReadOnlyMount(file.path)) {
    s.Fail(file.label, "the disk is mounted read-only; " + pending);
    return;
  }
  if (::access(file.path.c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK) != 0) {
    s.Fail(file.label, "not writable: " + ErrnoText(errno) + "; " + pending);
    return;
  }
  struct stat st {};
  if (::stat(file.path.c_str(), &st) != 0) {
    s.Fail(file.label, "cannot read: " + ErrnoText(errno) + "; " + pending);
    return;
  }
  std::string backup, temp, error;
  if (!FindIdenticalBackup(file.path, backup) && !MakeBackup(file.path, backup, error)) {
    s.Fail(file.label, error + "; " + pending);
    return;
  }
  if (!MakeTempBeside(file.path, temp, error)) {
    s.Fail(file.label, error + "; " + pending);
    return;
  }
  if (!file.hive.CommitTo(temp, HiveSizeBound(static_cast<uint64_t>(st.st_size)), error)) {
    ::unlink(temp.c_str());
    s.Fail(file.label, error + "; the hive is left untouched; " + pending);
    return;
  }
  CHive check;
  if (!check.Open(temp, error)) {
    ::unlink(temp.c_str());
    s.Fail(file.label, "the written hive does not read back (" + error + "); " + pending);
    return;
  }
  if (!ReplaceWith(temp, file.path, file.path, error)) {
    s.Fail(file.label, error + "; " + pending);
    return;
  }
  s.report.Note(s.Label(backup), "backup of " + file.label);
  for (const CChange& change : file.changes)
    s.report.Change(change);
}

// Temporaries that a commit ended before its rename left beside the hive: removed (or,
// in a dry run, named).
void RemoveLeftoverTemps(CRescueState& s, const std::string& hivePath) {
  for (const std::string& temp : FindLeftoverTemps(hivePath)) {
    if (s.options.bDryRun) {
      s.report.Note(s.Label(temp), "a temporary file left by an interrupted run; it would be removed");
    } else if (::unlink(temp.c_str()) == 0) {
      s.report.Note(s.Label(temp), "a temporary file left by an interrupted run; removed");
    } else {
      s.Fail(s.Label(temp), "a temporary file left by an interrupted run; cannot remove it: " + ErrnoText(errno));
    }
  }
}

} // namespace sk::offline
