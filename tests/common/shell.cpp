#include "tests/common/shell.h"

#include <sys/wait.h>

#include <cstdio>

namespace sk::test {

std::string Capture(const std::string& command, int* status, EStderr err) {
  static const char* const kRedirect[] = {" 2>/dev/null", " 2>&1", ""};
  std::string out;
  FILE* p = ::popen((command + kRedirect[static_cast<int>(err)]).c_str(), "r");
  if (!p)
    return out;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof(buffer), p)) > 0)
    out.append(buffer, got);
  const int rc = ::pclose(p);
  if (status)
    *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

HiveExport ExportHive(const std::string& path) {
  HiveExport out;
  std::string key;
  const std::string text = Capture("hivexregedit --export " + Quote(path) + " '\\'");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      key = line.substr(1, line.size() - 2);
      if (!key.empty() && key[0] == '\\')
        key.erase(0, 1);
      out[key];
    } else if (!line.empty() && line[0] == '@') {
      out[key][""] = line;
    } else if (!line.empty() && line[0] == '"') {
      std::string name;
      size_t i = 1;
      for (; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size())
          ++i;
        name += line[i];
      }
      out[key][name] = line;
    }
  }
  return out;
}

} // namespace sk::test
