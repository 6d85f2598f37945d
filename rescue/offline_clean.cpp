// The offline clean: what the running clean does to the live registry (the worm's start-up
// values and services, and every auto-start entry and service that starts a matched file),
// done to the disk's hives in memory; offline_write.cpp writes them.
#include "rescue/offline_state.h"

#include <cstdlib>

#include "removal/detect/registry_match.h"
#include "rescue/traces.h"

namespace sk::offline {

namespace {

constexpr const char* kWormServices[] = {"RpcTftpd", "RpcPatch"};

constexpr const char* kRunKey = "Microsoft\\Windows\\CurrentVersion\\Run";
// The registry scan's keys, below a machine's Software or a user's Software.
constexpr const char* kAutoStartKeys[] = {"Microsoft\\Windows\\CurrentVersion\\Run",
                                          "Microsoft\\Windows\\CurrentVersion\\RunOnce",
                                          "Microsoft\\Windows\\CurrentVersion\\RunServices"};
// A 32-bit program's view of the machine's Software.
constexpr const char* kWow64Prefix = "Wow6432Node\\";

// The path with its folder's links resolved (the file itself may have become a folder or be
// gone by now); the path as given when the folder cannot be resolved.
std::string Canonical(const std::string& path) {
  const std::string normal = NormaliseLinuxPath(path);
  const size_t slash = normal.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : normal.substr(0, slash);
  char* real = ::realpath(folder.c_str(), nullptr);
  if (!real)
    return normal;
  std::string out = real;
  std::free(real);
  if (slash == std::string::npos)
    return out + "/" + normal;
  if (normal == "/")
    return normal;
  return (out == "/" ? "" : out) + normal.substr(slash);
}

// Files that an earlier clean of this disk neutralised and whose traces are still in
// place (rescue/traces.h): a run after one that was stopped before the registry was
// cleaned finds what the files matched then, by the same rules as this run's matches.
void AddTraces(CRescueState& s, std::vector<std::string>& windowsPaths) {
  std::vector<CJournalEntry> journal;
  std::string error;
  if (ReadJournal(s.map.root, journal, error) < 0) {
    s.Fail(s.Label(error), "no earlier clean is taken from it");
    return;
  }
  for (const CTrace& trace : FindTraces(s.map.root, journal)) {
    std::string windowsPath;
    if (!s.map.ToWindows(Canonical(trace.linuxPath), windowsPath))
      continue;
    bool bHave = false;
    for (const std::string& have : windowsPaths)
      bHave = bHave || EqualsNoCase(have, windowsPath); // matched in this run, or already found
    if (bHave)
      continue;
    s.report.Note(trace.linuxPath,
                  trace.what + " (this tool's journal): the registry entries that start it are removed");
    windowsPaths.push_back(windowsPath);
  }
}

// Writes the values of `key` without those marked; records each one removed.
void RemoveValues(CRescueState& s, CHiveFile& file, hive_node_h node, const std::string& keyPath,
                  const std::vector<CHiveValue>& values, const std::vector<bool>& remove) {
  std::vector<CHiveValue> keep;
  for (size_t i = 0; i < values.size(); ++i)
    if (!remove[i])
      keep.push_back(values[i]);
  if (keep.size() == values.size())
    return;
  std::string error;
  if (!file.hive.SetValues(node, keep, error)) {
    s.Fail(file.label, keyPath + ": " + error);
    return;
  }
  for (size_t i = 0; i < values.size(); ++i)
    if (remove[i])
      file.Record(keyPath, values[i].name, "deleted");
}

// The values of a key; false when there is no such key or its values cannot be read.
bool KeyValues(CHiveFile& file, const std::string& keyPath, hive_node_h& node, std::vector<CHiveValue>& values) {
  node = file.hive.Find(file.hive.Root(), keyPath);
  if (node == 0)
    return false;
  // A failure is the hive's: it is then not written, and its commit says so once.
  return file.hive.Values(node, values);
}

// The worm families' start-up values, recognised by the beginning of the name.
void CleanWormValues(CRescueState& s, CHiveFile& file, const std::string& keyPath) {
  hive_node_h node = 0;
  std::vector<CHiveValue> values;
  if (!KeyValues(file, keyPath, node, values))
    return;
  std::vector<bool> remove(values.size());
  for (size_t i = 0; i < values.size(); ++i)
    remove[i] = IsWormRunValueName(values[i].name);
  RemoveValues(s, file, node, keyPath, values, remove);
}

// The values of one auto-start key that start the matched files, by the registry scan's
// rules, for each file in turn over the values the files before it left: the default
// value and then every value whose data begins with the whole path; when the last value
// examined did not, every value whose data names a file of the
// same base name. The key is read
// and its texts expanded once, and its values are written once for all the files.
void ScanKeyForFiles(CRescueState& s, CHiveFile& file, const std::string& keyPath,
                     const std::vector<std::string>& paths, const CEnvironment& env) {
  hive_node_h node = 0;
  std::vector<CHiveValue> values;
  if (paths.empty() || !KeyValues(file, keyPath, node, values))
    return;
  std::vector<std::string> texts;
  for (const CHiveValue& v : values)
    texts.push_back(env.Expand(v.Text()));
  std::vector<bool> removed(values.size());
  std::vector<size_t> left;
  std::vector<bool> remove;
  for (const std::string& path : paths) {
    const CRegistryMatch match(path, CTextForm::Utf8());
    left.clear();
    for (size_t i = 0; i < values.size(); ++i)
      if (!removed[i])
        left.push_back(i);
    remove.assign(left.size(), false);
    bool bMatch = false;
    for (size_t k = 0; k < left.size(); ++k) {
      if (values[left[k]].name.empty() && match.StartsWithPath(texts[left[k]])) {
        remove[k] = true;
        bMatch = true;
      }
    }
    for (size_t k = 0; k < left.size(); ++k) {
      if (remove[k])
        continue;
      bMatch = match.StartsWithPath(texts[left[k]]);
      remove[k] = bMatch;
    }
    if (!bMatch)
      for (size_t k = 0; k < left.size(); ++k)
        remove[k] = remove[k] || match.NamesFileStem(texts[left[k]]);
    for (size_t k = 0; k < left.size(); ++k)
      if (remove[k])
        removed[left[k]] = true;
  }
  RemoveValues(s, file, node, keyPath, values, removed);
}

void CleanUserHive(CRescueState& s, CHiveFile& file, const std::vector<std::string>& windowsPaths,
                   const CEnvironment& env) {
  CleanWormValues(s, file, std::string("Software\\") + kRunKey);
  for (const char* key : kAutoStartKeys)
    ScanKeyForFiles(s, file, std::string("Software\\") + key, windowsPaths, env);
}

// In every control set: the worm services and every service whose image path names the
// whole path of a matched file.
void CleanServices(CRescueState& s, CHiveFile& file, const std::vector<std::string>& windowsPaths) {
  CHive& h = file.hive;
  std::vector<CRegistryMatch> matches;
  for (const std::string& path : windowsPaths)
    matches.emplace_back(path, CTextForm::Utf8());
  for (const std::string& set : s.controlSets) {
    const std::string servicesPath = set + "\\Services";
    const hive_node_h services = h.Find(h.Root(), servicesPath);
    if (services == 0)
      continue;
    std::vector<std::string> doomed;
    std::vector<hive_node_h> children;
    h.Children(services, children); // a failure is the hive's, reported when it is committed
    for (hive_node_h node : children) {
      const std::string name = h.Name(node);
      bool bDelete = false;
      for (const char* worm : kWormServices)
        bDelete = bDelete || EqualsNoCase(name, worm);
      // What the service starts: its image and, for a service in a shared host process,
      // the DLL the host loads (Parameters\ServiceDll, or ServiceDll on the key itself).
      std::vector<std::string> starts;
      std::string text;
      if (!bDelete && !matches.empty()) {
        if (ReadText(h, node, "ImagePath", text))
          starts.push_back(text);
        if (ReadText(h, h.Find(node, "Parameters"), "ServiceDll", text))
          starts.push_back(text);
        if (ReadText(h, node, "ServiceDll", text))
          starts.push_back(text);
      }
      for (const std::string& start : starts) {
        const std::string normal = NormaliseImagePath(start, s.env);
        for (const CRegistryMatch& match : matches)
          bDelete = bDelete || match.NamesPath(normal);
      }
      if (bDelete)
        doomed.push_back(name);
    }
    // Deleted by name after the listing, so that no deletion changes a list being read.
    for (const std::string& name : doomed) {
      const hive_node_h node = h.Find(services, name);
      // A failure is the hive's: it is then not written, and its commit names this
      // deletion among the changes not made.
      if (node != 0) {
        h.DeleteKey(node);
        file.Record(servicesPath + "\\" + name, "", "deleted");
      }
    }
  }
}

} // namespace

void Clean(CRescueState& s, const std::vector<std::string>& matchedPaths) {
  std::vector<std::string> windowsPaths;
  for (const std::string& path : matchedPaths) {
    std::string windowsPath;
    if (s.map.ToWindows(Canonical(path), windowsPath))
      windowsPaths.push_back(windowsPath);
    else
      s.report.PassedOver(path, "not on the Windows disk: the registry entries that start it are not looked for");
  }
  AddTraces(s, windowsPaths);
  if (s.software) {
    for (const char* view : {"", kWow64Prefix}) {
      const std::string prefix = view;
      CleanWormValues(s, *s.software, prefix + kRunKey);
      for (const char* key : kAutoStartKeys)
        ScanKeyForFiles(s, *s.software, prefix + key, windowsPaths, s.env);
    }
  }
  if (s.defaultUser)
    CleanUserHive(s, *s.defaultUser, windowsPaths, s.env);
  for (CProfile& profile : s.profiles)
    CleanUserHive(s, *profile.file, windowsPaths, profile.env);
  if (s.system)
    CleanServices(s, *s.system, windowsPaths);
}

} // namespace sk::offline
