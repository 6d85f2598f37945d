#include "removal/app/run_events.h"

namespace sk {

void CRunEvents::Begin(int32_t mode, const std::string& targetA) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_nMode = mode;
  m_targetA = targetA;
  m_processes.clear();
  m_nFound = m_nCleaned = m_nRestart = m_nNotRemoved = m_nErrors = m_nRegistry = 0;
}

void CRunEvents::File(const char* pathA, const char* familyA, int32_t code) {
  ++m_nFound;
  pf::EEvent event = pf::EEvent::kFileNotRemoved;
  if (code == kCodeFound) {
    event = pf::EEvent::kFileFound;
  } else if (code == kCodeCleaned) {
    ++m_nCleaned;
    event = pf::EEvent::kFileCleaned;
  } else if (code == kCodeRestart) {
    ++m_nRestart;
    event = pf::EEvent::kFileCleaned;
  } else {
    ++m_nNotRemoved;
  }
  m_log.WriteAnsi(event, {pathA ? pathA : "", familyA ? familyA : "", ResultKey(code)});
}

void CRunEvents::Process(uint32_t pid, const char* imageA, const char* familyA, int32_t code) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (!m_processes.insert({pid, imageA ? imageA : ""}).second)
      return;
  }
  ++m_nFound;
  if (code == kCodeCleaned)
    ++m_nCleaned;
  m_log.WriteAnsi(pf::EEvent::kProcess,
                  {std::to_string(pid) + " " + (imageA ? imageA : ""), familyA ? familyA : "", ResultKey(code)});
}

void CRunEvents::Key(const char* pathA, uint32_t pid, bool bWritten) {
  m_log.WriteAnsi(pf::EEvent::kKeyRecovered,
                  {pathA ? pathA : "", "from the memory of process " + std::to_string(pid) +
                                           (bWritten ? "" : ", not written; the process is left running")});
}

void CRunEvents::Note(const char* pathA, ENoteAction action) {
  const char* word = action == ENoteAction::kFound     ? "note_found"
                     : action == ENoteAction::kDeleted ? "note_deleted"
                                                       : "note_not_deleted";
  if (action == ENoteAction::kNotDeleted)
    ++m_nErrors;
  m_log.WriteAnsi(pf::EEvent::kRansomNote, {pathA ? pathA : "", word});
}

void CRunEvents::System(ESystemAction action, const char* whereA, const char* nameA, bool bDone) {
  if (!bDone) {
    ++m_nErrors;
    return;
  }
  if (action == ESystemAction::kRunValueDeleted) {
    ++m_nRegistry;
    m_log.WriteAnsi(pf::EEvent::kRegistryChanged, {whereA ? whereA : "", nameA ? nameA : "", "deleted"});
  } else {
    m_log.WriteAnsi(pf::EEvent::kServiceRemoved,
                    {nameA ? nameA : "", action == ESystemAction::kServiceStopped ? "stopped" : "deleted"});
  }
}

void CRunEvents::End(bool bStopped, int64_t nFiles) {
  std::string targetA;
  int32_t mode = 0;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    targetA = m_targetA;
    mode = m_nMode;
  }
  const char* outcome = bStopped            ? "Stopped before the walk ended."
                        : m_nRestart > 0    ? "Restart the computer to finish the removal."
                        : m_nNotRemoved > 0 ? "Not everything found was removed."
                                            : "Done.";
  // A run the user stopped did not look at everything: it is told as failed.
  m_log.WriteAnsi(bStopped ? pf::EEvent::kRunFailed : pf::EEvent::kRunFinished,
                  {"sweepkit", mode == 1 ? "clean" : "scan", targetA, std::to_string(nFiles),
                   std::to_string(m_nFound.load()), std::to_string(m_nCleaned.load()),
                   std::to_string(m_nRestart.load()), std::to_string(m_nNotRemoved.load()),
                   std::to_string(m_nErrors.load()), std::to_string(m_nRegistry.load()), outcome});
}

} // namespace sk
